/*
 * Calls VeskLoadConfig on byte blocks pre-filled with a garbage value, then reads the result back
 * by offset to see both what was written and what was left alone. The load helper runs the call
 * and returns the storage folder, saveFolder reads the second folder from the same block, and both
 * decode through textAt. The tests cover the record's layout and bounds, the folders derived from
 * the program path, paths too long for a field, and repeated calls. Every test makes its own
 * blocks, so no state passes between them.
 */
#include "config/VeskConfig.h"

#include "base/utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kRecord = sizeof(TConfigData);
constexpr unsigned char kGarbage = 0xA5;

// The block is larger than the record, so a write past the record's end lands in owned memory and
// shows up as a changed garbage byte.
struct Block {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(VESK_CONFIG_BLOCK_SIZE, kGarbage);
    TConfigData* cfg() { return reinterpret_cast<TConfigData*>(bytes.data()); }
};

// Joins byte pairs low byte first and stops at the first NUL or after the given number of units,
// so an unterminated field can't run the read into its neighbour.
std::u16string textAt(const TConfigData* cfg, size_t offset, size_t units)
{
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(cfg) + offset;
    for (size_t i = 0; i < units; ++i) {
        const char16_t c = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        if (c == 0)
            break;
        out.push_back(c);
    }
    return out;
}

std::u16string load(const std::u16string& exe, Block& b)
{
    VeskLoadConfig(exe.c_str(), b.cfg());
    return textAt(b.cfg(), offsetof(TConfigData, StorageFolder), 1025);
}

std::u16string saveFolder(Block& b) { return textAt(b.cfg(), offsetof(TConfigData, SaveDataFolder), 2049); }

// The units count the whole array with its terminator, so the next field can start at offset + 2 *
// units: GameTitle's 257 units take 0x202 bytes, which is where Edition begins.
struct ConstText {
    const char* name;
    size_t offset;
    size_t units;
    std::u16string value;
};

// The product texts as the build set them (narrow UTF-8 literals).
std::u16string u16(const char* utf8) { return vesk::utf::Utf8ToUtf16(utf8); }

std::vector<ConstText> constantTexts()
{
    return {
        {"GameTitle", 0x0000, 257, u16(VESK_PRODUCT_TITLE)},
        {"Edition", 0x0202, 257, u"Package Product"},
        {"ArchiveName", 0x0C06, 257, u16(VESK_PRODUCT_ARCHIVE)},
        {"ArchivePassphrase", 0x0E08, 257, u16(VESK_PRODUCT_PASSPHRASE)},
        {"ScriptPath", 0x100A, 257, u16(VESK_PRODUCT_SCRIPT)},
        {"SubVersion", 0x2226, 129, u"Service Pack 1"},
        {"MakerName", 0x2328, 129, u16(VESK_PRODUCT_MAKER)},
        {"WebSite", 0x242A, 129, u16(VESK_PRODUCT_WEBSITE)},
    };
}

TEST(VeskLoadConfig, FillsGarbageBlockWithinTheRecordOnly)
{
    Block b;
    const std::u16string exe = u"/opt/games/demo/vesk";
    EXPECT_EQ(load(exe, b), u"/opt/games/demo/storage/");
    EXPECT_EQ(saveFolder(b), u"/opt/games/demo/savedata/");

    // Constant texts: the text, then NUL code units to the end of the array.
    for (const ConstText& t : constantTexts()) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(textAt(b.cfg(), t.offset, t.units), t.value);
        // For SubVersion, 14 units of text end at 0x2242, and the zeros must run on to 0x2328,
        // where MakerName starts.
        for (size_t i = t.offset + 2 * t.value.size(); i < t.offset + 2 * t.units; ++i)
            ASSERT_EQ(b.bytes[i], 0) << "byte " << i;
    }
    // Folder texts: one NUL, and the caller's bytes behind it untouched.
    const size_t storageEnd = offsetof(TConfigData, StorageFolder) + 2 * (std::u16string(u"/opt/games/demo/storage/").size() + 1);
    // The 24 units and their NUL take 50 bytes, so this is byte 50 of the field, the first one not
    // written.
    EXPECT_EQ(b.bytes[storageEnd], kGarbage);
    // The last byte of the 1025-unit array, at 2 * 1025 - 1.
    EXPECT_EQ(b.bytes[offsetof(TConfigData, StorageFolder) + 2049], kGarbage);
    const size_t saveEnd = offsetof(TConfigData, SaveDataFolder) + 2 * (std::u16string(u"/opt/games/demo/savedata/").size() + 1);
    EXPECT_EQ(b.bytes[saveEnd], kGarbage);
    EXPECT_EQ(b.bytes[offsetof(TConfigData, SaveDataFolder) + 4097], kGarbage);

    // Numbers and reserved fields.
    for (size_t i = 0x220E; i < 0x2216; ++i)
        EXPECT_EQ(b.bytes[i], 0);
    int32_t reserved = 0;
    // Offset 0x2216 is not a multiple of four, so the value is copied out rather than read through
    // an int32_t pointer.
    std::memcpy(&reserved, b.bytes.data() + 0x2216, 4);
    EXPECT_EQ(reserved, 11);
    for (size_t i = 0x221A; i < 0x2226; ++i)
        EXPECT_EQ(b.bytes[i], 0);

    // Nothing at or after the record's end.
    for (size_t i = kRecord; i < b.bytes.size(); ++i)
        ASSERT_EQ(b.bytes[i], kGarbage) << "byte " << i;
    // WebSite's 129 units from 0x242A end exactly here, so the record has no tail padding.
    EXPECT_EQ(kRecord, 0x252Cu);
}

TEST(VeskLoadConfig, PassphraseHasTheProductShape)
{
    const std::u16string p = u16(VESK_PRODUCT_PASSPHRASE);
    EXPECT_EQ(p.size(), 11u);
    EXPECT_EQ(std::count(p.begin(), p.end(), u':'), 1);
}

// The folder is the path up to its last slash, with "/storage/" or "/savedata/" appended. A bare
// "Game" leaves nothing before it, while "/Game" keeps its root slash, which gives the double one.
TEST(VeskLoadConfig, FolderEdgeCases)
{
    struct Case {
        std::u16string exe, storage, save;
    } cases[] = {
        {u"/Applications/Game.app/Contents/MacOS/Game", u"/Applications/Game.app/Contents/MacOS/storage/",
         u"/Applications/Game.app/Contents/MacOS/savedata/"},
        {u"Game", u"/storage/", u"/savedata/"},
        {u"/Game", u"//storage/", u"//savedata/"},
        {u"/a//Game", u"/a//storage/", u"/a//savedata/"},
        {u"/games/\U0001F3AE\u30B2\u30FC\u30E0/run", u"/games/\U0001F3AE\u30B2\u30FC\u30E0/storage/",
         u"/games/\U0001F3AE\u30B2\u30FC\u30E0/savedata/"},
        // Empty path: no folder at all rather than a folder in the root.
        {u"", u"", u""},
    };
    for (const Case& c : cases) {
        // Narrows each UTF-16 unit to a char, which garbles the non-ASCII path, but only in the
        // failure label.
        SCOPED_TRACE(std::string(c.exe.begin(), c.exe.end()));
        Block b;
        EXPECT_EQ(load(c.exe, b), c.storage);
        EXPECT_EQ(saveFolder(b), c.save);
    }
    // A null path must give the same empty folders as an empty one.
    Block b;
    VeskLoadConfig(nullptr, b.cfg());
    EXPECT_EQ(textAt(b.cfg(), offsetof(TConfigData, StorageFolder), 1025), u"");
    EXPECT_EQ(saveFolder(b), u"");
}

TEST(VeskLoadConfig, FolderThatDoesNotFitIsLeftEmptyNotCut)
{
    // Storage holds 1024 code units, "/storage/" is 9 of them; save data holds 2048, "/savedata/" 10.
    const auto exeWithDir = [](size_t dirLen) { return u"/" + std::u16string(dirLen - 1, u'd') + u"/Game"; };
    // 1015 units of folder plus 9 fill all 1024, leaving the terminator in the last unit, bytes
    // 2048 and 2049.
    const std::u16string fits = exeWithDir(1024 - 9);
    Block b;
    EXPECT_EQ(load(fits, b).size(), 1024u);
    EXPECT_EQ(b.bytes[offsetof(TConfigData, StorageFolder) + 2048], 0);
    EXPECT_EQ(b.bytes[offsetof(TConfigData, StorageFolder) + 2049], 0);

    // One unit more makes 1025, so storage stays empty, yet 1016 + 10 still fits the save data
    // field: each folder is judged by itself.
    const std::u16string tooLong = exeWithDir(1024 - 8);
    Block c;
    EXPECT_EQ(load(tooLong, c), u"");
    EXPECT_EQ(saveFolder(c), std::u16string(tooLong.begin(), tooLong.end() - 5) + u"/savedata/");

    // 2039 + 10 is 2049, one over the save data limit, so now both are empty.
    Block d;
    EXPECT_EQ(load(exeWithDir(2048 - 9), d), u"");
    EXPECT_EQ(saveFolder(d), u"");

    // A path with no NUL in reach is over-long; nothing of it is copied.
    std::u16string huge(10000, u'x');
    huge[5000] = u'/';
    Block e;
    EXPECT_EQ(load(huge, e), u"");
    for (size_t i = kRecord; i < e.bytes.size(); ++i)
        ASSERT_EQ(e.bytes[i], kGarbage);
}

TEST(VeskLoadConfig, RepeatedCallsWriteTheSame)
{
    Block a, b;
    load(u"/x/y/z", a);
    load(u"/x/y/z", b);
    // The second call meets a block that is already filled. Comparing whole blocks, garbage
    // included, shows that it leaves the same bytes as a single call.
    load(u"/x/y/z", b);
    EXPECT_EQ(a.bytes, b.bytes);
}

} // namespace
