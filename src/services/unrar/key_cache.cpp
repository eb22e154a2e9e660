/*
 * Returns archive keys from a process-wide list and derives them on a miss. Both public functions
 * reduce their inputs to a SHA-256 id and hand lookup two callbacks, one that derives into an
 * entry and one that copies the wanted keys out. The list is shared by all threads, so it is
 * touched only while cacheLock is held.
 */
#include "key_cache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace vesk::unrar {

namespace {

// When full, the entry added first is dropped, however recently it was used.
constexpr size_t kMaxEntries = 32;

struct TEntry {
    std::array<uint8_t, 32> Id{}; // SHA-256 over format, kdf count, salt and password
    TRar5Keys Keys5;
    TRar4Keys Keys4;
    ~TEntry() { OPENSSL_cleanse(Id.data(), Id.size()); }
};

std::mutex& cacheLock()
{
    static std::mutex m;
    return m;
}

std::deque<TEntry>& cache()
{
    static std::deque<TEntry> c;
    return c;
}

// The salt length goes in front of the salt so that bytes cannot shift between salt and password
// and give the same id. The joined buffer holds the plain password and is therefore wiped after
// hashing.
std::array<uint8_t, 32> idOf(uint8_t format, unsigned kdf, const uint8_t* salt, size_t saltLen, std::string_view password)
{
    std::string buf;
    buf.push_back(static_cast<char>(format));
    buf.push_back(static_cast<char>(kdf));
    buf.push_back(static_cast<char>(salt ? saltLen : 0));
    if (salt)
        buf.append(reinterpret_cast<const char*>(salt), saltLen);
    buf.append(password);
    std::array<uint8_t, 32> id{};
    unsigned int n = 0;
    EVP_Digest(buf.data(), buf.size(), id.data(), &n, EVP_sha256(), nullptr);
    OPENSSL_cleanse(buf.data(), buf.size());
    return id;
}

template <class Derive, class Pick>
bool lookup(const std::array<uint8_t, 32>& id, Derive derive, Pick pick)
{
    {
        std::lock_guard<std::mutex> lock(cacheLock());
        for (auto& e : cache())
            if (e.Id == id) {
                pick(e);
                return true;
            }
    }
    // Derived outside the lock: two threads may both derive once, no one waits.
    TEntry fresh;
    // A failed derivation returns before pick and before the insert, so the caller's out stays as
    // it was and the failure is not remembered.
    fresh.Id = id;
    if (!derive(fresh))
        return false;
    pick(fresh);
    std::lock_guard<std::mutex> lock(cacheLock());
    if (cache().size() >= kMaxEntries)
        cache().pop_front();
    cache().push_back(fresh);
    return true;
}

} // namespace

bool cachedRar5Keys(std::string_view password, const uint8_t* salt16, unsigned kdfCount, TRar5Keys& out)
{
    // Tested before the lookup, so an excessive count from an archive costs no derivation.
    if (kdfCount > kMaxKdfCount)
        return false;
    return lookup(
        idOf(5, kdfCount, salt16, kSaltSize, password),
        [&](TEntry& e) { return deriveRar5Keys(password, salt16, kdfCount, e.Keys5); },
        [&](const TEntry& e) { out = e.Keys5; });
}

bool cachedRar4Keys(std::string_view password, const uint8_t* salt8, TRar4Keys& out)
{
    // The leading 4, against 5 above, keeps ids of the two formats apart even for equal salt and
    // password.
    return lookup(
        idOf(4, 0, salt8, kRar4SaltSize, password), [&](TEntry& e) { return deriveRar4Keys(password, salt8, e.Keys4); },
        [&](const TEntry& e) {
            out.Key = e.Keys4.Key;
            out.Iv = e.Keys4.Iv;
        });
}

} // namespace vesk::unrar
