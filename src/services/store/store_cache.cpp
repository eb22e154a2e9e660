/*
 * Keeps a list of entries for age order and a hash from name to list iterator, so lookup and
 * removal need no walk. List iterators survive insertions and removals of other items, which lets
 * the hash hold them. Both containers change together under FLock, and each name occurs once in
 * both.
 */
#include "services/store/store_cache.h"

namespace vesk::services {

TStoreBuffer TVeskStoreCache::Find(const QString& name) const
{
    std::lock_guard g(FLock);
    const auto it = FIndex.constFind(name);
    return it == FIndex.constEnd() ? TStoreBuffer {} : (*it)->data;
}

TStoreBuffer TVeskStoreCache::Add(const QString& name, TStoreBuffer data, bool Evict)
{
    std::lock_guard g(FLock);
    const auto it = FIndex.constFind(name);
    if (it != FIndex.constEnd())
        return (*it)->data;
    // A name already cached keeps its buffer and its age; the new buffer is dropped.
    FMemories.push_back(Item { name, data });
    FIndex.insert(name, std::prev(FMemories.end()));
    if (Evict) {
        while (FMemories.size() > FCacheLimit) {
            // The hash entry goes first, because the name is read from the item about to be
            // popped. With limit 2 and a, b cached, adding c removes a; with limit 0 the new entry
            // goes too, yet the caller still gets its buffer.
            FIndex.remove(FMemories.front().name);
            FMemories.pop_front();
        }
    }
    return data;
}

bool TVeskStoreCache::Remove(const QString& name)
{
    std::lock_guard g(FLock);
    const auto it = FIndex.find(name);
    if (it == FIndex.end())
        return false;
    FMemories.erase(*it);
    FIndex.erase(it);
    return true;
}

QStringList TVeskStoreCache::Names() const
{
    std::lock_guard g(FLock);
    QStringList names;
    names.reserve(qsizetype(FMemories.size()));
    for (const Item& item : FMemories)
        names.append(item.name);
    return names;
}

std::size_t TVeskStoreCache::Count() const
{
    std::lock_guard g(FLock);
    return FMemories.size();
}

bool TVeskStoreCache::OverLimit() const
{
    std::lock_guard g(FLock);
    return FMemories.size() > FCacheLimit;
}

std::uint32_t TVeskStoreCache::CacheLimit() const
{
    std::lock_guard g(FLock);
    return FCacheLimit;
}

void TVeskStoreCache::SetCacheLimit(std::uint32_t limit)
{
    std::lock_guard g(FLock);
    // Nothing is evicted here; a later Add of a new name with Evict trims to the lowered limit.
    FCacheLimit = limit;
}

void TVeskStoreCache::Clear()
{
    std::lock_guard g(FLock);
    FIndex.clear();
    FMemories.clear();
}

} // namespace vesk::services
