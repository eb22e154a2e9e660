#pragma once
// The store's memory cache: unpacked entries in insertion order (oldest first),
// each held as a shared buffer so a reader keeps its bytes even when the entry
// is evicted or removed meanwhile. One mutex guards every access.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace vesk::services {

using TStoreBuffer = std::shared_ptr<const QByteArray>;

class TVeskStoreCache {
public:
    explicit TVeskStoreCache(std::uint32_t limit) : FCacheLimit(limit) {}

    TStoreBuffer Find(const QString& name) const;
    // Appends the entry unless one of that name is cached already; with Evict, the
    // oldest entries then go until at most CacheLimit are left. The cached buffer
    // for the name (the new one or the one already there) is returned.
    TStoreBuffer Add(const QString& name, TStoreBuffer data, bool Evict);
    bool Remove(const QString& name);
    QStringList Names() const;
    std::size_t Count() const;
    bool OverLimit() const;
    std::uint32_t CacheLimit() const;
    void SetCacheLimit(std::uint32_t limit);
    void Clear();

private:
    struct Item {
        QString name;
        TStoreBuffer data;
    };
    mutable std::mutex FLock;
    std::uint32_t FCacheLimit;
    std::list<Item> FMemories;
    QHash<QString, std::list<Item>::iterator> FIndex;
};

} // namespace vesk::services
