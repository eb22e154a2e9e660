// Key derivation, password check, checksum conversion and AES-256-CBC of the
// RAR 5.0 format, over OpenSSL.
#pragma once

#include "rar5_format.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace vesk::unrar {

struct TRar5Keys {
    std::array<uint8_t, 32> Key{};      // AES-256 key
    std::array<uint8_t, 32> HashKey{};  // key of the checksum HMAC
    std::array<uint8_t, kPswCheckSize> PswCheck{};
    TRar5Keys() = default;
    TRar5Keys(const TRar5Keys&) = default;
    TRar5Keys& operator=(const TRar5Keys&) = default;
    ~TRar5Keys();
};

// PBKDF2-HMAC-SHA256 over the UTF-8 password: the key after 2^count rounds, the
// hash key after 16 more and the password check after 16 more again.
bool deriveRar5Keys(std::string_view password, const uint8_t* salt, unsigned kdfCount, TRar5Keys& out);

// The checksum stored for encrypted data when the hash key is in use.
uint32_t convertCrcWithHashKey(uint32_t crc, const std::array<uint8_t, 32>& hashKey);

// The 12-byte check field: 8 bytes of check value and 4 bytes of its SHA-256.
bool pswCheckSumValid(const uint8_t* check12);
void pswCheckSum(const uint8_t* check8, uint8_t* sum4);

bool randomBytes(uint8_t* out, size_t n);

// AES-CBC without padding (256-bit keys for RAR 5.0, 128-bit for RAR 4), streamed
// in whole 16-byte blocks.
class TAesCbc {
public:
    TAesCbc();
    ~TAesCbc();
    TAesCbc(const TAesCbc&) = delete;
    TAesCbc& operator=(const TAesCbc&) = delete;
    bool init(bool encrypt, const uint8_t* key, const uint8_t* iv16, size_t keyBytes = 32);
    // In place; size must be a multiple of 16.
    bool update(uint8_t* data, size_t size);

private:
    struct Deleter {
        void operator()(EVP_CIPHER_CTX* ctx) const;
    };
    std::unique_ptr<EVP_CIPHER_CTX, Deleter> FCtx;
};

} // namespace vesk::unrar
