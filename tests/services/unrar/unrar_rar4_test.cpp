// Hand-made RAR 2.9-4.x archives for what the fixtures do not show: members of
// the older compression versions, damaged blocks and sizes, and every cut.
#include "unrar_test_util.h"

#include <gtest/gtest.h>

#include <map>

using namespace vesk::test;

namespace {

// Appends the low 16 bits of v, low byte first, as RAR headers store numbers. Higher bits are
// dropped: 0x12345 appends 0x45, 0x23.
void put16(std::string& s, unsigned v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

// Low half first, so the four bytes come out little-endian: 0x11223344 becomes 44 33 22 11.
void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A block: CRC, type, flags, size, then the type's fields.
std::string block(uint8_t type, unsigned flags, const std::string& fields)
{
    std::string b;
    b += static_cast<char>(type);
    put16(b, flags);
    // Counts the whole header: 2 bytes CRC, 1 type, 2 flags, 2 size, then the fields. Member data
    // that follows the block is not part of it.
    put16(b, static_cast<unsigned>(7 + fields.size()));
    b += fields;
    std::string out;
    // The header check is the low 16 bits of a CRC32 over everything after the CRC field, so it
    // can only be worked out once the type, flags and size are in place.
    put16(out, vesk::unrar::crc32Update(0, b.data(), b.size()) & 0xFFFF);
    return out + b;
}

// One member to write. The defaults give a valid stored file; a test overrides only the field it
// wants to be wrong.
struct TRar4Member {
    std::string Name = "a.txt";
    std::string Data = "data";
    unsigned UnpVer = 29;
    unsigned Method = 0x30;
    // UINT64_MAX means "use the real length of Data". Any other value goes into the header as it
    // is, while the data itself stays unchanged.
    uint64_t DeclaredPack = UINT64_MAX;
    uint64_t DeclaredUnp = UINT64_MAX;
};

std::string rar4Archive(const std::vector<TRar4Member>& members)
{
    // The explicit length keeps the final zero byte, which a plain C string would lose.
    std::string out("Rar!\x1A\x07\x00", 7);
    // This main header takes 13 bytes after the 7 of the signature, so the first file header
    // starts at offset 20. The damage test counts on that.
    out += block(0x73, 0, std::string(6, '\0'));
    for (const auto& m : members) {
        const uint64_t pack = m.DeclaredPack == UINT64_MAX ? m.Data.size() : m.DeclaredPack;
        const uint64_t unp = m.DeclaredUnp == UINT64_MAX ? m.Data.size() : m.DeclaredUnp;
        // Sizes over 32 bits need their high halves in the header. A size of 1 << 40 gives a low
        // half of 0 and a high half of 256.
        const bool large = (pack >> 32) || (unp >> 32);
        std::string f;
        put32(f, static_cast<uint32_t>(pack));
        put32(f, static_cast<uint32_t>(unp));
        f += '\x03'; // Unix
        put32(f, vesk::unrar::crc32Update(0, m.Data.data(), m.Data.size()));
        put32(f, (44u << 25) | (1u << 21) | (1u << 16)); // 2024-01-01
        f += static_cast<char>(m.UnpVer);
        f += static_cast<char>(m.Method);
        put16(f, static_cast<unsigned>(m.Name.size()));
        put32(f, 0100644);
        // The high halves must stand between the attributes and the name, and flag 0x0100 below
        // must agree with them, or the reader would take them for the start of the name.
        if (large) {
            put32(f, static_cast<uint32_t>(pack >> 32));
            put32(f, static_cast<uint32_t>(unp >> 32));
        }
        f += m.Name;
        // Flag 0x8000 says that data follows the header, with the packed size as its length. The
        // data is appended outside block(), so the header CRC does not cover it.
        out += block(0x74, 0x8000 | (large ? 0x0100 : 0), f) + m.Data;
    }
    return out + block(0x7B, 0x4000, "");
}

} // namespace

TEST(UnrarRar4, MembersAreReadOrRefusedWithTheirCode)
{
    const auto dir = freshTempDir("unrar-rar4");
    auto& api = TUnrarApi::get();
    // Checked first because every case below calls through this pointer.
    ASSERT_NE(api.LastMessage, nullptr);
    const struct {
        const char* what;
        TRar4Member member;
        int result;
        const char* message; // part of the library's message
    } cases[] = {
        {"stored", {"a/b.txt", "stored bytes"}, ERAR_SUCCESS, ""},
        {"RAR 1.5 compression", {"v15.txt", "xxxx", 15, 0x33}, ERAR_UNKNOWN_FORMAT, "unpack version 15"},
        {"RAR 2.0 compression", {"v20.txt", "xxxx", 20, 0x33}, ERAR_UNKNOWN_FORMAT, "unpack version 20"},
        {"RAR 2.6 compression", {"v26.txt", "xxxx", 26, 0x35}, ERAR_UNKNOWN_FORMAT, "unpack version 26"},
        {"unknown method", {"m.txt", "xxxx", 29, 0x39}, ERAR_UNKNOWN_FORMAT, "method"},
        {"stored sizes differ", {"s.txt", "xxxx", 20, 0x30, UINT64_MAX, 9}, ERAR_BAD_DATA, "s.txt"},
        {"64-bit size past the end", {"h.txt", "xxxx", 29, 0x30, uint64_t{1} << 40, uint64_t{1} << 40}, ERAR_EREAD,
         "past the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A second, valid member follows the tested one to show whether the reader finds its way
        // past a refusal.
        writeFile(dir / "t.rar", rar4Archive({c.member, {"next.txt", "next"}}));
        RAROpenArchiveDataEx od;
        std::memset(&od, 0, sizeof od);
        // ArcName is a plain pointer into this string, so the string has to outlive the open call.
        std::string p = (dir / "t.rar").string();
        od.ArcName = p.data();
        od.OpenMode = RAR_OM_EXTRACT;
        HANDLE h = api.OpenArchiveEx(&od);
        ASSERT_NE(h, nullptr) << od.OpenResult;
        auto hd = std::make_unique<RARHeaderDataEx>();
        std::memset(hd.get(), 0, sizeof *hd);
        ASSERT_EQ(api.ReadHeaderEx(h, hd.get()), ERAR_SUCCESS);
        EXPECT_EQ(std::string(hd->FileName), c.member.Name);
        EXPECT_EQ(hd->UnpVer, c.member.UnpVer);
        EXPECT_EQ(api.ProcessFile(h, RAR_TEST, nullptr, nullptr), c.result);
        char message[256];
        api.LastMessage(h, message, sizeof message);
        // An empty expected text is found in any message, so the stored case puts no demand on it.
        EXPECT_NE(std::string(message).find(c.message), std::string::npos) << message;
        // The next member is still reached unless the first one's data is not there.
        if (c.result != ERAR_EREAD) {
            ASSERT_EQ(api.ReadHeaderEx(h, hd.get()), ERAR_SUCCESS);
            EXPECT_EQ(api.ProcessFile(h, RAR_TEST, nullptr, nullptr), ERAR_SUCCESS);
            EXPECT_EQ(api.ReadHeaderEx(h, hd.get()), ERAR_END_ARCHIVE);
        }
        api.CloseArchive(h);
    }
}

TEST(UnrarRar4, DamagedBlocksAndEveryCutFailCleanly)
{
    const auto dir = freshTempDir("unrar-rar4-damage");
    const std::string good = rar4Archive({{"one.txt", "first member"}, {"two.txt", "second member"}});
    std::string badCrc = good;
    // Offset 3 in the block is the low byte of the flags. The stored CRC is left alone and no
    // longer matches.
    badCrc[20 + 3] ^= 0x01; // a byte of the first file header
    std::string badType = good;
    badType[20 + 2] = 0x7F; // with its CRC made to fit: still refused
    {
        // Reads the block size back from offsets 5 and 6. The casts to uint8_t stop a byte above
        // 0x7F from being sign-extended.
        const uint16_t size = static_cast<uint8_t>(badType[20 + 5]) | (static_cast<uint8_t>(badType[20 + 6]) << 8);
        // The CRC skips its own two bytes. For one.txt the header is 39 bytes (7 + 25 + 7 for the
        // name), so 37 are summed.
        const uint32_t crc = vesk::unrar::crc32Update(0, badType.data() + 20 + 2, size - 2);
        badType[20] = static_cast<char>(crc & 0xFF);
        badType[21] = static_cast<char>((crc >> 8) & 0xFF);
    }
    for (const auto& [what, bytes] : {std::pair{"header CRC", badCrc}, std::pair{"block type", badType}}) {
        SCOPED_TRACE(what);
        writeFile(dir / "d.rar", bytes);
        const TReadResult r = readArchive(dir / "d.rar");
        EXPECT_EQ(r.OpenResult, ERAR_SUCCESS);
        EXPECT_TRUE(r.Members.empty());
        EXPECT_EQ(r.EndResult, ERAR_BAD_DATA);
    }
    // A member comes out whole only when its data is all there.
    const std::map<std::string, size_t> ends = {{"one.txt", good.find("first member") + 12},
                                                {"two.txt", good.find("second member") + 13}};
    int whole = 0;
    // The archive is 130 bytes: one.txt's data ends at 71 and two.txt's at 123. Cuts from 71 on
    // may give the first member, and only those from 123 on the second.
    for (size_t len = 0; len < good.size(); ++len) {
        writeFile(dir / "c.rar", good.substr(0, len));
        const TReadResult r = readArchive(dir / "c.rar");
        for (const auto& m : r.Members) {
            if (m.Result != ERAR_SUCCESS)
                continue;
            ++whole;
            // at() throws for a name that is not in the map, so a garbled name cannot pass
            // unnoticed.
            EXPECT_LE(ends.at(m.Name), len) << "cut at " << len;
        }
    }
    // Without this the loop would also pass if no member were ever read.
    EXPECT_GT(whole, 0);
}

// RAR 2.9-4.x keeps the archive comment in a "CMT" service block; a Unicode one
// as UTF-16 text, marked in the block's attributes.
TEST(UnrarRar4, ArchiveCommentsComeBackWhole)
{
    const auto dir = freshTempDir("unrar-rar4-comment");
    const std::string text = "Комментарий ✓ 注釈 comment";
    std::u16string wide = u"Комментарий ✓ 注釈 comment";
    std::string utf16;
    // Writes each UTF-16 unit low byte first. The text has no characters outside the basic plane,
    // so each unit is one character.
    for (char16_t c : wide) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    const struct {
        const char* what;
        std::string data;
        uint32_t attributes;
    } cases[] = {
        {"UTF-16, marked", utf16, 1},
        {"UTF-8", text, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The comment block stands before the member, right after the main header.
        writeFile(dir / "c.rar", rar4Signature() + rar4Block(0x73, 0, std::string(6, '\0')) +
                                     rar4Stored("CMT", c.data, 0, UINT64_MAX, 0x7A, c.attributes) +
                                     rar4Stored("a.txt", "member") + rar4Block(0x7B, 0x4000, ""));
        const TReadResult r = readArchive(dir / "c.rar");
        EXPECT_EQ(r.OpenResult, ERAR_SUCCESS);
        EXPECT_EQ(r.CommentState, 1u);
        // Both encodings must come back as the same UTF-8 text.
        EXPECT_EQ(r.Comment, text);
        // The comment block must not be listed as a member of its own.
        ASSERT_EQ(r.Members.size(), 1u);
        EXPECT_EQ(r.Members[0].Result, ERAR_SUCCESS);
    }
}
