/*
 * Turns a pass-phrase into a password, by a library's export if one can be called and by MD5
 * otherwise. The path decides first: only an absolute one is loaded. A failed load or an absent
 * export falls through to the MD5 form, while an export that was called has the final word.
 */
#include "services/sysutils/storage_password.h"

#include "base/utf.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <dlfcn.h>
#include <memory>

namespace vesk {

namespace {

#if defined(__APPLE__)
constexpr const char* kConfigLibrary = "libVeskConfig.dylib";
#else
constexpr const char* kConfigLibrary = "libVeskConfig.so";
#endif

// Counted in UTF-16 units without the terminator, so the buffer below has 1025 units.
constexpr std::int32_t kMaxPasswordChars = 1024;

// Closes the library in every case.
struct LibraryHandle {
    void* handle = nullptr;
    ~LibraryHandle()
    {
        if (handle)
            dlclose(handle);
    }
};

} // namespace

std::string MD5AnsiString(std::string_view s)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Any failed digest step returns an empty string; the context is freed on every path.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1
        || EVP_DigestUpdate(ctx.get(), s.data(), s.size()) != 1
        || EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1)
        return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA3 becomes "a3", and the 16 digest bytes give 32 characters.
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0F]);
    }
    return text;
}

std::filesystem::path ConfigLibraryIn(const std::filesystem::path& folder)
{
    // An empty folder must stay empty: joined with the name it would give a bare file name, a
    // relative path.
    return folder.empty() ? std::filesystem::path() : folder / kConfigLibrary;
}

std::string DeriveStoragePassword(std::string_view passphrase, const std::filesystem::path& libraryPath)
{
    if (libraryPath.is_absolute()) {
        // An absolute path never goes through the library search path; a library
        // already loaded from there is simply referenced again.
        LibraryHandle lib{dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL)};
        if (lib.handle) {
            if (auto proc = reinterpret_cast<VeskStorageConfigProc>(dlsym(lib.handle, "VeskStorageConfig"))) {
                std::u16string key = utf::Utf8ToUtf16(passphrase);
                // Zero-filled, so an export that writes nothing yields an empty password, not the
                // MD5 form.
                std::array<char16_t, kMaxPasswordChars + 1> buffer{};
                proc(key.c_str(), buffer.data(), kMaxPasswordChars);
                buffer[kMaxPasswordChars] = u'\0'; // an export that fills the buffer still ends here
                std::string password = utf::Utf16ToUtf8(std::u16string_view(buffer.data()));
                // The whole buffer is wiped, not just the text before the terminator. The library
                // stays loaded until lib goes out of scope, after the export's last use.
                OPENSSL_cleanse(buffer.data(), buffer.size() * sizeof(char16_t));
                OPENSSL_cleanse(key.data(), key.size() * sizeof(char16_t));
                return password;
            }
        }
    }
    return MD5AnsiString(passphrase);
}

} // namespace vesk
