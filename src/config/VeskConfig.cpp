// libVeskConfig: hands the program its product texts, folders, archive name,
// main script name and pass-phrase. No state, no allocation, no file access.
#include "VeskConfig.h"

#include <cstddef>
#include <cstring>
#include <iterator>

// Product texts come from the build settings (cmake/VeskProduct.cmake).
#ifndef VESK_PRODUCT_TITLE
#error "VESK_PRODUCT_TITLE must come from the build settings"
#endif
#ifndef VESK_PRODUCT_PASSPHRASE
#error "VESK_PRODUCT_PASSPHRASE must come from the build settings"
#endif

namespace {

// Narrow literals from the build become UTF-16 through concatenation with u"".
constexpr const char16_t kGameTitle[] = u"" VESK_PRODUCT_TITLE;
constexpr const char16_t kEdition[] = u"Package Product";
constexpr const char16_t kArchiveName[] = u"" VESK_PRODUCT_ARCHIVE;
constexpr const char16_t kPassphrase[] = u"" VESK_PRODUCT_PASSPHRASE;
constexpr const char16_t kScriptPath[] = u"" VESK_PRODUCT_SCRIPT;
constexpr const char16_t kSubVersion[] = u"Service Pack 1";
constexpr const char16_t kMakerName[] = u"" VESK_PRODUCT_MAKER;
constexpr const char16_t kWebSite[] = u"" VESK_PRODUCT_WEBSITE;
constexpr const char16_t kStorageSuffix[] = u"/storage/";
constexpr const char16_t kSaveDataSuffix[] = u"/savedata/";
constexpr char16_t kSeparator = u'/';

// Longest ExePath looked at; a longer one (or one without a NUL within reach)
// gives empty folder fields.
constexpr size_t kMaxExePath = 4096;

// Every constant text must leave room for its NUL.
static_assert(std::size(kGameTitle) <= 257, "product title is longer than 256 code units");
static_assert(std::size(kArchiveName) <= 257, "archive name is longer than 256 code units");
static_assert(std::size(kPassphrase) <= 257, "pass-phrase is longer than 256 code units");
static_assert(std::size(kScriptPath) <= 257, "script name is longer than 256 code units");
static_assert(std::size(kMakerName) <= 129, "maker name is longer than 128 code units");
static_assert(std::size(kWebSite) <= 129, "web address is longer than 128 code units");

// The whole array: the text and NULs to its end, so no earlier byte survives.
template <size_t N, size_t M>
void fillText(VeskChar16 (&field)[N], const char16_t (&text)[M])
{
    static_assert(M <= N);
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text, (M - 1) * sizeof(char16_t));
}

// The folder text and one NUL; the bytes behind the NUL are left alone. A text
// that does not fit whole is left empty, since a folder cut inside its name
// would send files somewhere else.
template <size_t N, size_t M>
void fillFolder(VeskChar16 (&field)[N], const char16_t* dir, size_t dirLen, bool valid, const char16_t (&suffix)[M])
{
    constexpr size_t limit = N - 1;
    const size_t total = dirLen + (M - 1);
    if (!valid || total > limit) {
        field[0] = 0;
        return;
    }
    std::memcpy(field, dir, dirLen * sizeof(char16_t));
    std::memcpy(field + dirLen, suffix, (M - 1) * sizeof(char16_t));
    field[total] = 0;
}

} // namespace

extern "C" VESK_CONFIG_EXPORT void VESK_CONFIG_CALL VeskLoadConfig(const VeskChar16* ExePath, TConfigData* Config)
{
    if (Config == nullptr)
        return;
    fillText(Config->ArchiveName, kArchiveName);
    std::memset(Config->Reserved3, 0, sizeof Config->Reserved3);
    fillText(Config->MakerName, kMakerName);
    fillText(Config->WebSite, kWebSite);
    fillText(Config->GameTitle, kGameTitle);
    fillText(Config->SubVersion, kSubVersion);
    fillText(Config->ArchivePassphrase, kPassphrase);
    fillText(Config->Edition, kEdition);
    std::memset(Config->Reserved1, 0, sizeof Config->Reserved1);
    const int32_t reserved = 11;
    std::memcpy(&Config->ReservedValue, &reserved, sizeof reserved);
    std::memset(Config->Reserved2, 0, sizeof Config->Reserved2);
    fillText(Config->ScriptPath, kScriptPath);

    // The directory of ExePath: everything before its last separator; a
    // separator that is the first character stays ("/Game" -> "/", so the
    // folders become "//storage/").
    size_t len = 0;
    bool valid = ExePath != nullptr;
    if (valid) {
        while (len <= kMaxExePath && ExePath[len] != 0)
            ++len;
        valid = len > 0 && len <= kMaxExePath;
    }
    size_t dirLen = 0;
    if (valid) {
        size_t last = len;
        for (size_t i = len; i-- > 0;) {
            if (ExePath[i] == kSeparator) {
                last = i;
                break;
            }
        }
        if (last == len)
            dirLen = 0;
        else if (last == 0)
            dirLen = 1;
        else
            dirLen = last;
    }
    fillFolder(Config->StorageFolder, ExePath, dirLen, valid, kStorageSuffix);
    fillFolder(Config->SaveDataFolder, ExePath, dirLen, valid, kSaveDataSuffix);
}
