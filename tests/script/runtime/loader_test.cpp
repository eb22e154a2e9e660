// Container loader: layout written by the assembler, binding, and damaged containers.
#include <cstring>

#include "runtime_fixture.h"

namespace vesk::ps::test {
namespace {

// Copies the value's bytes in host order, so hand-made containers match the loader only on a
// little-endian machine.
std::string U32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Kind(std::uint8_t k) { return std::string(1, static_cast<char>(k)); }
// An attribute count of zero. Each type entry ends with an attribute count, so a hand-made entry
// that leaves it out fails with erUnexpectedEof.
const std::string kNoAttr = U32(0);

// Seven 4-byte fields make 28 bytes, the last one written as zero. The counts are taken as given
// and not compared with what the caller appends, which lets a row claim three types and supply
// one.
std::string Header(std::uint32_t types, std::uint32_t procs, std::uint32_t vars, std::uint32_t main = PSNoMainProc,
                   std::uint32_t build = PSCurrentBuildNo, std::uint32_t magic = PSValidHeader)
{
    return U32(magic) + U32(build) + U32(types) + U32(procs) + U32(vars) + U32(main) + U32(0);
}

TEST(Loader, LayoutAndLookups)
{
    TPSContainerBuilder b;
    const auto s32 = b.AddType(btS32, "Integer");
    b.AddType(btU8, "Boolean");
    // Each of the two bodies is a single opRet byte, which is where the 2 in the size check below
    // comes from.
    b.AddProc(std::string(1, char(opRet)), "!MAIN");
    b.AddProc(std::string(1, char(opRet)), "Helper", "-1 @0");
    b.AddVar(s32, "Score");
    b.AddVar(s32);
    const std::string c = b.Build();
    // Header, then the type entries; the first body sits right after the variable table.
    TPSHeader h;
    std::memcpy(&h, c.data(), sizeof h);
    EXPECT_EQ(h.HDR, 0x53504649u);
    EXPECT_EQ(std::string(c.data(), 4), "IFPS");
    EXPECT_EQ(h.TypeCount, 2u);
    // !MAIN was added first, so its number is 0; no separate call on the builder sets the main
    // procedure.
    EXPECT_EQ(h.MainProcNo, 0u);
    EXPECT_EQ(c.size(), b.BodyAreaOffset() + 2);

    TPSExec e;
    ASSERT_TRUE(e.LoadData(c));
    EXPECT_EQ(e.Status(), isLoaded);
    // Lookups ignore case: the type was stored as "Integer" and is asked for as "integer".
    EXPECT_EQ(e.GetType("integer"), 0u);
    EXPECT_EQ(e.GetType("nothing"), InvalidVal);
    EXPECT_EQ(e.GetProc("helper"), 1u);
    EXPECT_EQ(e.GetVar("score"), 0u);
    EXPECT_EQ(e.GetVarCount(), 2u);
    // The second variable has no name and is reached by its number. The valid numbers are 0 and 1,
    // so asking for 2 gives a null pointer.
    EXPECT_EQ(e.GetGlobalVar(1)->FType->BaseType(), btS32);
    EXPECT_EQ(e.GetGlobalVar(2), nullptr);
    // The cast is unchecked. It holds because Helper was added with a body, which makes it a
    // script procedure and not a host one.
    EXPECT_EQ(static_cast<TPSInternalProcRec*>(e.GetProcNo(1))->ExportDecl(), "-1 @0");
}

TEST(Loader, BuildNumbersAndAttributes)
{
    // 12 and 23 are the ends of the accepted range; DamagedContainersAreRefused covers 11 and 24
    // just outside it.
    for (std::uint32_t build : {12u, 20u, 21u, 23u}) {
        TPSContainerBuilder b;
        b.SetBuildNo(build);
        b.AddType(btS32);
        b.AddProc("", "!MAIN");
        TPSExec e;
        EXPECT_TRUE(e.LoadData(b.Build())) << build;
    }
    // An attribute with one value; a registered attribute type sees it and may refuse the load.
    const std::string attr = U32(1) + U32(4) + "NOTE" + U32(1) + U32(0) + U32(77);
    const std::string c = Header(1, 0, 0) + Kind(btS32) + attr;
    TPSExec e;
    ASSERT_TRUE(e.LoadData(c));
    TPSRuntimeAttribute* a = e.GetTypeNo(0)->Attributes().FindAttribute("note");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(VGetInt(a->GetValue(0)), 77);
    // The handler stays with the executer across loads. It refuses the value 77, so the same bytes
    // that loaded above now fail and the earlier program is gone.
    e.RegisterAttributeType([](TPSExec*, const tbtString&, TPSRuntimeAttribute* x) { return VGetInt(x->GetValue(0)) != 77; },
                            "NOTE");
    EXPECT_FALSE(e.LoadData(c));
    EXPECT_EQ(e.Status(), isNotLoaded);
}

// Only its address matters here: these tests load containers with host routines but do not run
// them.
bool Dummy(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*) { return true; }
// Claims the import: it fills in the routine pointer and returns true. The tag points to the
// caller's counter.
bool ClassImport(TPSExec*, TPSExternalProcRec* p, void* tag)
{
    *static_cast<int*>(tag) += 1;
    p->FProcPtr = Dummy;
    return true;
}
// Counts the call but binds nothing; returning false leaves the import open for another handler.
bool Decline(TPSExec*, TPSExternalProcRec*, void* tag)
{
    *static_cast<int*>(tag) += 100;
    return false;
}

TEST(Loader, BindingHostRoutines)
{
    TPSContainerBuilder b;
    b.AddProc("", "!MAIN");
    b.AddHostProc("Echo");
    TPSExec e;
    EXPECT_FALSE(e.LoadData(b.Build()));
    EXPECT_EQ(e.ExceptionCode(), erCannotImport);
    // The builder stored "Echo" in upper case, and the error text carries the name as stored.
    EXPECT_EQ(e.ExceptionString(), "ECHO");
    e.RegisterFunctionName("echo", Dummy, nullptr, nullptr);
    EXPECT_TRUE(e.LoadData(b.Build()));

    // A name that is not upper case in the container is not found.
    const std::string lower = Header(0, 1, 0) + Kind(PSProcFormHostName) + Kind(4) + "echo";
    EXPECT_FALSE(e.LoadData(lower));
    EXPECT_EQ(e.ExceptionCode(), erCannotImport);

    // Nameless imports go to the handlers of their declaration prefix and to the catch-all ones.
    int classHits = 0, anyHits = 0;
    // The order of these two calls matters. With the catch-all handler registered last it would be
    // asked first, and anyHits would be 100 after the first load.
    e.AddSpecialProcImport("", Decline, &anyHits);
    e.AddSpecialProcImport("class", ClassImport, &classHits);
    const std::string decl = std::string("class:TFoo|Bar");
    // The zero after the form byte is an empty name; a 4-byte length and the declaration follow
    // it.
    const std::string c = Header(0, 1, 0) + Kind(PSProcFormHostDecl) + Kind(0) + U32(decl.size()) + decl;
    EXPECT_TRUE(e.LoadData(c));
    EXPECT_EQ(classHits, 1);
    EXPECT_EQ(anyHits, 0); // newest first: "class" answered
    // Without a colon there is no prefix to match, so the catch-all handler is reached and
    // declines. The load then fails, and the error text is the declaration because there is no
    // name to show.
    const std::string noColon = Header(0, 1, 0) + Kind(PSProcFormHostDecl) + Kind(0) + U32(3) + "abc";
    EXPECT_FALSE(e.LoadData(noColon));
    EXPECT_EQ(anyHits, 100);
    EXPECT_EQ(e.ExceptionString(), "abc");
}

TEST(Loader, DamagedContainersAreRefused)
{
    const std::string main1 = Kind(PSProcFormScript);
    struct Case {
        const char* name;
        std::string bytes;
        TPSError err;
    };
    // Type 0 is a byte and each of the 70 records holds the type before it. Every reference is
    // valid by itself, so it is the depth alone that the loader refuses.
    std::string nested;
    {
        TPSContainerBuilder b;
        std::uint32_t t = b.AddType(btU8);
        for (int i = 0; i < 70; ++i)
            t = b.AddRecordType({t});
        nested = b.Build();
    }
    // Several rows sit on a boundary. The short header has 27 of 28 bytes. In "static array too
    // large", 0x1FFFFFFF elements of 8 bytes come to 0xFFFFFFF8, which still fits 32 bits but must
    // be refused. In "body overflowing", 28 + 0xFFFFFFFF wraps to 27 in 32 bits, so a range check
    // on a 32-bit sum would let it pass.
    const Case cases[] = {
        {"empty", "", erInvalidHeader},
        {"short header", Header(0, 0, 0).substr(0, 27), erInvalidHeader},
        {"bad magic", Header(0, 0, 0, PSNoMainProc, 23, 0x53504648), erInvalidHeader},
        {"build 11", Header(0, 0, 0, PSNoMainProc, 11), erInvalidHeader},
        {"build 24", Header(0, 0, 0, PSNoMainProc, 24), erInvalidHeader},
        {"type code 0", Header(1, 0, 0) + Kind(0) + kNoAttr, erInvalidType},
        {"type code 15", Header(1, 0, 0) + Kind(15) + kNoAttr, erInvalidType},
        {"type code 27", Header(1, 0, 0) + Kind(27) + kNoAttr, erInvalidType},
        {"type code 40", Header(1, 0, 0) + Kind(40) + kNoAttr, erInvalidType},
        {"types missing", Header(3, 0, 0) + Kind(btU8) + kNoAttr, erUnexpectedEof},
        {"huge type count", Header(0xFFFFFFFF, 0, 0), erUnexpectedEof},
        {"record of a later type", Header(1, 0, 0) + Kind(btRecord) + U32(1) + U32(0) + kNoAttr, ErOutOfRange},
        {"record without fields", Header(1, 0, 0) + Kind(btRecord) + U32(0) + kNoAttr, erUnexpectedEof},
        {"array of a later type", Header(1, 0, 0) + Kind(btArray) + U32(0) + kNoAttr, ErTypeMismatch},
        {"static array too long",
         Header(2, 0, 0) + Kind(btU8) + kNoAttr + Kind(btStaticArray) + U32(0) + U32(0x20000000) + U32(0) + kNoAttr,
         erUnexpectedEof},
        {"static array too large",
         Header(2, 0, 0) + Kind(btDouble) + kNoAttr + Kind(btStaticArray) + U32(0) + U32(0x1FFFFFFF) + U32(0) + kNoAttr,
         erUnexpectedEof},
        {"set of 257", Header(1, 0, 0) + Kind(btSet) + U32(257) + kNoAttr, ErTypeMismatch},
        {"proc type info 256", Header(1, 0, 0) + Kind(btProcPtr) + U32(256) + std::string(256, '\0') + kNoAttr,
         erUnexpectedEof},
        {"class name 256", Header(1, 0, 0) + Kind(btClass) + U32(256) + std::string(256, 'A') + kNoAttr, erUnexpectedEof},
        {"export name too long", Header(1, 0, 0) + Kind(btU8 | 0x80) + U32(0x40000001), erInvalidType},
        {"export name missing", Header(1, 0, 0) + Kind(btU8 | 0x80) + U32(5) + "AB", erUnexpectedEof},
        {"attribute count missing", Header(1, 0, 0) + Kind(btU8), erUnexpectedEof},
        {"attribute name past end", Header(1, 0, 0) + Kind(btU8) + U32(1) + U32(100) + "X", ErOutOfRange},
        {"attribute of a later type", Header(1, 0, 0) + Kind(btU8) + U32(1) + U32(1) + "A" + U32(1) + U32(5), ErOutOfRange},
        {"attribute value missing", Header(1, 0, 0) + Kind(btS32) + U32(1) + U32(1) + "A" + U32(1) + U32(0) + "\1",
         ErOutOfRange},
        {"attribute of a record", nested.substr(0, 28) /* placeholder replaced below */, erInvalidType},
        {"nesting too deep", nested, erInvalidType},
        {"body past the end", Header(0, 1, 0) + main1 + U32(1000) + U32(1), erUnexpectedEof},
        {"body overflowing", Header(0, 1, 0) + main1 + U32(28) + U32(0xFFFFFFFF), erUnexpectedEof},
        {"empty body", Header(0, 1, 0) + main1 + U32(28) + U32(0), erUnexpectedEof},
        {"export name length", Header(0, 1, 0) + main1 + U32(0) + U32(1) + U32(0x40000001), erUnexpectedEof},
        {"host declaration past end", Header(0, 1, 0) + Kind(3) + Kind(0) + U32(50) + "x", erUnexpectedEof},
        {"variable of an unknown type", Header(1, 0, 1) + Kind(btU8) + kNoAttr + U32(1) + Kind(0), erInvalidType},
        {"variable entry cut", Header(1, 0, 1) + Kind(btU8) + kNoAttr + U32(0), erUnexpectedEof},
        {"variable name cut", Header(1, 0, 1) + Kind(btU8) + kNoAttr + U32(0) + Kind(1) + U32(9) + "AB", erUnexpectedEof},
        {"main out of range", Header(0, 0, 0, 0), erNoMainProc},
    };
    for (const auto& c : cases) {
        std::string bytes = c.bytes;
        // The row is found by its name, so renaming it means changing this test too. Type 1 is a
        // record with one byte field, and its attribute "A" has a value of type 1, the record
        // itself; a record cannot be an attribute value.
        if (std::string(c.name) == "attribute of a record")
            bytes = Header(2, 0, 0) + Kind(btU8) + kNoAttr + Kind(btRecord) + U32(1) + U32(0) + U32(1) + U32(1) + "A" +
                    U32(1) + U32(1);
        TPSExec e;
        EXPECT_FALSE(e.LoadData(bytes)) << c.name;
        EXPECT_EQ(e.ExceptionCode(), c.err) << c.name;
        EXPECT_EQ(e.Status(), isNotLoaded) << c.name;
        // Rows such as "variable of an unknown type" read a good type entry before they fail, so a
        // zero count shows that a failed load drops what it had already read.
        EXPECT_EQ(e.GetTypeCount(), 0u) << c.name;
        EXPECT_EQ(e.ExceptionProcNo(), InvalidVal) << c.name;
    }
}

TEST(Loader, EveryTruncationIsRefused)
{
    TPSContainerBuilder b;
    AddWorldTypes(b);
    b.AddVar(tString, "NAME");
    b.AddVar(tRecord);
    // The length 13 has to be given: the literal starts with a zero byte, and without a length the
    // string would be empty.
    b.AddProc(std::string("\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x05\x09", 13), "!MAIN");
    b.AddProc(std::string(1, char(opRet)), "OTHER", "-1");
    const std::string full = b.Build();
    TPSExec e;
    // If the whole container did not load, the refusals below would prove nothing about
    // truncation.
    ASSERT_TRUE(e.LoadData(full));
    // Runs from the empty container to one byte short. The bodies lie at the end, so the longest
    // prefix cuts the last body. One executer serves all rounds, which also shows that a refused
    // load leaves no earlier program in place.
    for (std::size_t n = 0; n < full.size(); ++n) {
        EXPECT_FALSE(e.LoadData(full.substr(0, n))) << n;
        EXPECT_NE(e.ExceptionCode(), ErNoError) << n;
        EXPECT_EQ(e.Status(), isNotLoaded);
    }
    // A main procedure number of all ones loads; running it does nothing.
    TPSContainerBuilder none;
    none.AddType(btU8);
    // The executer has just refused many containers; a good one must still load and clear the
    // recorded error.
    ASSERT_TRUE(e.LoadData(none.Build()));
    EXPECT_FALSE(e.RunScript());
    EXPECT_EQ(e.ExceptionCode(), ErNoError);
}

} // namespace
} // namespace vesk::ps::test
