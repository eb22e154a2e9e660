// The component's protocol: which entries Test delivers, how it stops, how it fails.
#include "rar_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vesk::services {
namespace {

// Binary mode keeps the archive bytes as they are. A file that cannot be opened gives an empty
// string and no error, so a wrong path shows up only in the later comparison.
std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void writeFile(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Opens the archive with several entries once per test and collects the names of its text files,
// so that the tests can ask for entries by index. The expected four names are asserted first,
// because the tests use files[0] to files[3] without checking.
class RarComponent : public RarTest {
protected:
    void SetUp() override
    {
        RarTest::SetUp();
        // A skip in the base SetUp only ends that function, so it has to be asked for here before
        // the library is used.
        if (IsSkipped())
            return;
        rar = probe.make(dll());
        ASSERT_TRUE(rar->OpenFile(fixture("rar5-stored-subdirs-unicode.rar"))) << probe.errorText();
        for (const std::string& name : probe.listed)
            if (name.find(".txt") != std::string::npos)
                files.push_back(name);
        ASSERT_EQ(files.size(), 4u);
        // Opening the archive has already reported to the probe. Clearing it lets each test count
        // only what its own call to Test causes.
        probe.reset();
    }
    // Declared before rar and therefore destroyed after it, so the probe is still there for as
    // long as the component may report to it.
    Probe probe;
    std::unique_ptr<TRAR> rar;
    std::vector<std::string> files; // in archive order
};

TEST_F(RarComponent, TestDeliversExactlyTheListedEntriesInArchiveOrder)
{
    // Listed in reverse: delivery still follows the archive, and stops after the last wanted one.
    EXPECT_TRUE(rar->Test(files[2] + "\r\n" + files[1] + "\r\n"));
    // Each record in done is a name with its result code, where 0 means that the entry was read
    // successfully.
    ASSERT_EQ(probe.done.size(), 2u);
    EXPECT_EQ(probe.done[0], std::make_pair(files[1], 0));
    EXPECT_EQ(probe.done[1], std::make_pair(files[2], 0));
    EXPECT_EQ(probe.data.size(), 2u);
    EXPECT_TRUE(probe.errors.empty());
}

TEST_F(RarComponent, NamesAreMatchedExactly)
{
    std::string upper = files[0];
    // The cast is needed because toupper is undefined for the negative values that a signed char
    // has for non-ASCII bytes.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // Without a letter to change, the name would still match and the test would show nothing.
    ASSERT_NE(upper, files[0]);
    EXPECT_FALSE(rar->Test(upper));
    EXPECT_TRUE(probe.done.empty());
    EXPECT_TRUE(probe.data.empty());
}

TEST_F(RarComponent, AMissingNameReadsToTheEndAndFails)
{
    // The found entry is delivered in full before the missing name is known, so callers may
    // already hold data when Test returns false.
    EXPECT_FALSE(rar->Test(files[3] + "\r\nnot/there.txt"));
    ASSERT_EQ(probe.done.size(), 1u);
    EXPECT_EQ(probe.done[0].first, files[3]);
    EXPECT_FALSE(probe.data[files[3]].empty());
}

TEST_F(RarComponent, AnEmptyListProcessesOnlyTheFirstEntry)
{
    // An empty list does not mean every entry: one is processed and the pass then ends with
    // success.
    EXPECT_TRUE(rar->Test(""));
    ASSERT_EQ(probe.done.size(), 1u);
}

TEST_F(RarComponent, ANegativeMemoryAnswerStopsThePass)
{
    // The answer is given when the first chunk arrives, so exactly one chunk is seen. The entry is
    // still reported as done, with a code other than 0, and the second wanted entry is never
    // started.
    probe.memoryAnswer = [](const std::string&) { return -1; };
    EXPECT_FALSE(rar->Test(files[0] + "\r\n" + files[1]));
    EXPECT_EQ(probe.chunkOrder.size(), 1u);
    ASSERT_EQ(probe.done.size(), 1u);
    EXPECT_NE(probe.done[0].second, 0);
    // The last listed entry counts too: stopping it is a failure.
    probe.reset();
    EXPECT_FALSE(rar->Test(files[0]));
    EXPECT_EQ(probe.chunkOrder.size(), 1u);
}

TEST(RarLibrary, AMissingOrUnsafeLibraryIsNotLoaded)
{
    // Besides a missing path, a bare file name must be refused as well: the system loader would
    // look for it in its own search paths, and the result would depend on the machine.
    for (const char* name : { "/nonexistent/libunrar.so", "libunrar.so",
                              "" }) {
        SCOPED_TRACE(name);
        Probe p;
        auto rar = p.make(name);
        EXPECT_FALSE(rar->OpenFile("/tmp/whatever.rar"));
        EXPECT_FALSE(rar->isDLLLoaded());
        // A failed load reports one error and one operation, and OpenFile returns false without an
        // exception, unlike the missing archive in the next test.
        EXPECT_EQ(p.errors, std::vector<int>{ RAR_COMPONENT_ERROR });
        EXPECT_EQ(p.operations, std::vector<TRAROperation>{ TRAROperation::roInitArchive });
        EXPECT_EQ(rar->GetDllVersion(), 0u);
    }
}

TEST_F(RarTest, AMissingArchiveIsAnAssertionFailure)
{
    Probe p;
    auto rar = p.make(dll());
    const std::string missing = (test::freshTempDir("rar-missing") / "gone.rar").string();
    try {
        rar->OpenFile(missing);
        FAIL() << "no exception";
    } catch (const EAssertionFailed& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
    }
    // The failed open leaves no archive behind, so Test throws too, while the version shows that
    // the library itself was loaded.
    EXPECT_THROW(rar->Test("a"), EAssertionFailed);
    EXPECT_GT(rar->GetDllVersion(), 0u);
}

// Damage to a copy of the one-member fixture: each gives its error and never a successful delivery.
TEST_F(RarTest, DamagedArchivesFailWithTheirErrorCode)
{
    const std::string original = readFile(fixture("rar5-stored.rar"));
    // Find where the member's bytes lie by reading it first.
    Probe first;
    auto reader = first.make(dll());
    ASSERT_TRUE(reader->OpenFile(fixture("rar5-stored.rar")));
    ASSERT_TRUE(reader->Test("helloworld.txt"));
    const std::string content = first.data["helloworld.txt"];
    // The member is stored without compression, so its text appears in the archive unchanged and a
    // search gives its offset. The damage below is placed relative to this offset.
    const std::size_t at = original.find(content);
    ASSERT_NE(at, std::string::npos);

    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
        std::vector<int> codes; // acceptable first error codes
    };
    // Each function takes its string by value and so changes a copy, which leaves original intact
    // for the next case. The offsets hit a data byte, a byte shortly before the data, and a cut
    // that keeps the first 10 data bytes.
    const std::vector<Case> cases = {
        { "flipped data byte", [&](std::string s) { s[at + 3] ^= 0x20; return s; }, { 12 } },
        { "flipped header byte", [&](std::string s) { s[at - 6] ^= 0x01; return s; }, { 12, 13 } },
        { "truncated in the data", [&](std::string s) { return s.substr(0, at + 10); }, { 18, 12, 13 } },
    };
    const auto dir = test::freshTempDir("rar-damaged");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".rar");
        writeFile(path, c.damage(original));
        Probe p;
        auto rar = p.make(dll());
        const bool opened = rar->OpenFile(path.string());
        // Damage may already be noticed on opening. Test then must not run, and the case still
        // counts as long as an error was recorded.
        const bool tested = opened && rar->Test("helloworld.txt");
        EXPECT_FALSE(tested);
        ASSERT_FALSE(p.errors.empty());
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), p.errors.front()), c.codes.end()) << p.errorText();
        for (const auto& [name, r] : p.done)
            EXPECT_NE(r, 0) << name;
    }
}

TEST_F(RarTest, ANonAsciiArchivePathOpens)
{
    const auto dir = test::freshTempDir("rar-path") / "アーカイブ";
    std::filesystem::create_directories(dir);
    const auto path = dir / "ストレージ.rar";
    writeFile(path, readFile(fixture("rar5-stored.rar")));
    Probe p;
    auto rar = p.make(dll());
    ASSERT_TRUE(rar->OpenFile(path.string())) << p.errorText();
    EXPECT_TRUE(rar->Test("helloworld.txt"));
    EXPECT_EQ(p.data["helloworld.txt"].size(), 29u);
}

TEST(RarFileHelpers, SelfExtractingKindsByExecutableHeader)
{
    // Builds a 256-byte executable header. The four bytes at 0x3C give the offset of the newer
    // header, here 0x80, where the signature stands, followed at +4 by the machine number, low
    // byte first: 0x014C becomes 4C 01. Without a signature that offset stays 0, which is the
    // plain DOS case.
    auto image = [](const std::string& sig, unsigned machine) {
        std::string s(0x100, '\0');
        s[0] = 'M';
        s[1] = 'Z';
        if (!sig.empty()) {
            s[0x3C] = char(0x80);
            s.replace(0x80, sig.size(), sig);
            s[0x80 + 4] = char(machine & 0xFF);
            s[0x80 + 5] = char(machine >> 8);
        }
        return s;
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool sfx;
    };
    // The PE signature needs its explicit length of 4 because it ends in two zero bytes. The two
    // PE cases differ only in the machine number, so that number alone decides between them, and
    // "short" ends before the offset at 0x3C.
    const std::vector<Case> cases = {
        { "dos", image("", 0), true },
        { "pe32", image(std::string("PE\0\0", 4), 0x014C), true },
        { "pe32+", image(std::string("PE\0\0", 4), 0x8664), false },
        { "ne", image("NE", 0), true },
        { "elf", std::string("\x7f" "ELF") + std::string(60, '\0'), false },
        { "short", "MZ", false },
    };
    const auto dir = test::freshTempDir("rar-sfx");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = dir / c.name;
        writeFile(p, c.bytes);
        EXPECT_EQ(isSFX(p.string()), c.sfx);
        EXPECT_EQ(GetFileSize(p.string()), std::int64_t(c.bytes.size()));
        EXPECT_GT(GetFileModifyDate(p.string()), 25569.0);
    }
    // A missing file gives false and zeros and does not throw, so a caller cannot tell it from an
    // empty file by its size.
    EXPECT_FALSE(isSFX((dir / "missing").string()));
    EXPECT_EQ(GetFileSize((dir / "missing").string()), 0);
    EXPECT_EQ(GetFileModifyDate((dir / "missing").string()), 0.0);
}

} // namespace
} // namespace vesk::services
