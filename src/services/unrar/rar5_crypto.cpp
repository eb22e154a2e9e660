/*
 * Derives the RAR 5.0 key set from a password and salt, and applies it: checksum conversion,
 * password check fields and AES-CBC over caller buffers. The derivation primes one HMAC object
 * with the password and then chains its output through three stages, whose results become the AES
 * key, the hash key and the folded password check. The cipher object is separate: it must be
 * initialised first, then fed blocks in order, since its chaining state lives on between calls.
 */
#include "rar5_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <cstring>

namespace vesk::unrar {

TRar5Keys::~TRar5Keys()
{
    // OPENSSL_cleanse is not optimised away, as a plain memset on a dying object may be.
    OPENSSL_cleanse(Key.data(), Key.size());
    OPENSSL_cleanse(HashKey.data(), HashKey.size());
}

namespace {

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// HMAC-SHA256 with the inner and outer pad states prepared once, since the
// derivation runs tens of thousands of rounds with one key.
class THmacSha256 {
public:
    bool init(const uint8_t* key, size_t keyLen)
    {
        uint8_t block[64] = {};
        // HMAC wants a key of exactly one 64-byte block. A 70-byte password is replaced by its
        // 32-byte digest, a 10-byte one is copied, and zeros fill the rest.
        if (keyLen > sizeof block) {
            unsigned int n = 0;
            if (!EVP_Digest(key, keyLen, block, &n, EVP_sha256(), nullptr))
                return false;
        } else if (keyLen > 0) {
            std::memcpy(block, key, keyLen);
        }
        uint8_t ipad[64], opad[64];
        for (int i = 0; i < 64; ++i) {
            ipad[i] = block[i] ^ 0x36;
            opad[i] = block[i] ^ 0x5C;
        }
        OPENSSL_cleanse(block, sizeof block);
        FInner.reset(EVP_MD_CTX_new());
        FOuter.reset(EVP_MD_CTX_new());
        FWork.reset(EVP_MD_CTX_new());
        const bool ok = FInner && FOuter && FWork && EVP_DigestInit_ex(FInner.get(), EVP_sha256(), nullptr) &&
                        EVP_DigestUpdate(FInner.get(), ipad, 64) &&
                        EVP_DigestInit_ex(FOuter.get(), EVP_sha256(), nullptr) &&
                        EVP_DigestUpdate(FOuter.get(), opad, 64);
        OPENSSL_cleanse(ipad, sizeof ipad);
        OPENSSL_cleanse(opad, sizeof opad);
        return ok;
    }

    // Needs a successful init. Each pass works on a copy of a primed state, so FInner and FOuter
    // stay reusable. The input is consumed before out is written, which lets deriveRar5Keys pass
    // the same buffer as both.
    bool mac(const uint8_t* data, size_t len, uint8_t out[32])
    {
        uint8_t inner[32];
        unsigned int n = 0;
        if (!EVP_MD_CTX_copy_ex(FWork.get(), FInner.get()) || !EVP_DigestUpdate(FWork.get(), data, len) ||
            !EVP_DigestFinal_ex(FWork.get(), inner, &n))
            return false;
        if (!EVP_MD_CTX_copy_ex(FWork.get(), FOuter.get()) || !EVP_DigestUpdate(FWork.get(), inner, 32) ||
            !EVP_DigestFinal_ex(FWork.get(), out, &n))
            return false;
        return true;
    }

private:
    MdCtx FInner, FOuter, FWork;
};

} // namespace

bool deriveRar5Keys(std::string_view password, const uint8_t* salt, unsigned kdfCount, TRar5Keys& out)
{
    // Checked before the shift below, and it also caps the work that a count taken from an archive
    // can demand. On a later failure out may be partly filled, so use it only after true.
    if (kdfCount > kMaxKdfCount)
        return false;
    THmacSha256 hmac;
    if (!hmac.init(reinterpret_cast<const uint8_t*>(password.data()), password.size()))
        return false;
    uint8_t saltBlock[kSaltSize + 4];
    std::memcpy(saltBlock, salt, kSaltSize);
    // PBKDF2 appends the block number, big-endian, to the salt. One SHA-256 block already gives
    // the 32 bytes needed, so the number is always 1.
    saltBlock[kSaltSize] = 0;
    saltBlock[kSaltSize + 1] = 0;
    saltBlock[kSaltSize + 2] = 0;
    saltBlock[kSaltSize + 3] = 1;
    uint8_t u[32], fn[32];
    if (!hmac.mac(saltBlock, sizeof saltBlock, u))
        return false;
    std::memcpy(fn, u, 32);
    // The first HMAC above counts as a round, hence the minus one: a kdfCount of 15 gives 32768
    // rounds, 32767 of them in the loop. u and fn carry on across stages, so the later results
    // stand for 32784 and 32800 rounds.
    const uint64_t rounds[3] = {(uint64_t{1} << kdfCount) - 1, 16, 16};
    uint8_t* results[3] = {out.Key.data(), out.HashKey.data(), nullptr};
    uint8_t checkFull[32];
    results[2] = checkFull;
    for (int stage = 0; stage < 3; ++stage) {
        for (uint64_t i = 0; i < rounds[stage]; ++i) {
            if (!hmac.mac(u, 32, u))
                return false;
            for (int j = 0; j < 32; ++j)
                fn[j] ^= u[j];
        }
        std::memcpy(results[stage], fn, 32);
    }
    out.PswCheck.fill(0);
    // Folds 32 bytes to 8: byte 0 is the XOR of bytes 0, 8, 16 and 24.
    for (int i = 0; i < 32; ++i)
        out.PswCheck[i % kPswCheckSize] ^= checkFull[i];
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(fn, sizeof fn);
    OPENSSL_cleanse(checkFull, sizeof checkFull);
    return true;
}

uint32_t convertCrcWithHashKey(uint32_t crc, const std::array<uint8_t, 32>& hashKey)
{
    // Laid out byte by byte, low byte first, so the HMAC input is the same on any host.
    uint8_t raw[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
                      static_cast<uint8_t>(crc >> 24)};
    uint8_t digest[32] = {};
    unsigned int n = 0;
    HMAC(EVP_sha256(), hashKey.data(), static_cast<int>(hashKey.size()), raw, sizeof raw, digest, &n);
    uint32_t result = 0;
    // XORs the digest as eight little-endian words; byte 5, for example, lands in bits 8 to 15.
    for (int i = 0; i < 32; ++i)
        result ^= static_cast<uint32_t>(digest[i]) << ((i & 3) * 8);
    return result;
}

void pswCheckSum(const uint8_t* check8, uint8_t* sum4)
{
    uint8_t digest[32];
    SHA256(check8, kPswCheckSize, digest);
    std::memcpy(sum4, digest, kPswCheckSumSize);
}

// Reads 12 bytes. True means the field agrees with itself, not that a password matches it.
bool pswCheckSumValid(const uint8_t* check12)
{
    uint8_t sum[kPswCheckSumSize];
    pswCheckSum(check12, sum);
    return std::memcmp(sum, check12 + kPswCheckSize, kPswCheckSumSize) == 0;
}

bool randomBytes(uint8_t* out, size_t n)
{
    return n <= INT_MAX && RAND_bytes(out, static_cast<int>(n)) == 1;
}

void TAesCbc::Deleter::operator()(EVP_CIPHER_CTX* ctx) const
{
    EVP_CIPHER_CTX_free(ctx);
}

TAesCbc::TAesCbc() = default;
TAesCbc::~TAesCbc() = default;

// May be called again to start a new stream with the same context. Any keyBytes other than 16
// selects AES-256, so key must then hold 32 bytes.
bool TAesCbc::init(bool encrypt, const uint8_t* key, const uint8_t* iv16, size_t keyBytes)
{
    if (!FCtx)
        FCtx.reset(EVP_CIPHER_CTX_new());
    if (!FCtx)
        return false;
    if (EVP_CipherInit_ex(FCtx.get(), keyBytes == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), nullptr, key, iv16, encrypt ? 1 : 0) != 1)
        return false;
    // With padding on, decryption would hold back the last block and update would see a short
    // outLen.
    EVP_CIPHER_CTX_set_padding(FCtx.get(), 0);
    return true;
}

bool TAesCbc::update(uint8_t* data, size_t size)
{
    if (!FCtx || size % 16 != 0)
        return false;
    while (size > 0) {
        // OpenSSL takes an int length. The cap of 2^30 is a multiple of 16, so each chunk is whole
        // blocks and the output length must equal the input length.
        const int chunk = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
        int outLen = 0;
        if (EVP_CipherUpdate(FCtx.get(), data, &outLen, data, chunk) != 1 || outLen != chunk)
            return false;
        data += chunk;
        size -= static_cast<size_t>(chunk);
    }
    return true;
}

} // namespace vesk::unrar
