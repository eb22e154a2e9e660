// Seed programs of the container fuzz target. The test checks that each seed loads
// and runs as intended; with VESK_CORPUS_OUT set it also writes them to that folder
// (tests/fuzz/corpus/container is made this way, but for the compiled ref_*.ifps).
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "asm.h"
#include "runtime_fixture.h"

namespace vesk::ps::test {
namespace {

// Host function behind the "host" seed: it writes 42 into the top stack cell, which the script has
// pushed beforehand to receive the result.
bool SeedHost(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack)
{
    // Index -1 is the topmost cell, so the write needs at least one cell; on an empty stack the
    // call still succeeds and stores nothing.
    if (Stack->Count() >= 1)
        Stack->SetInt(-1, 42);
    return true;
}

struct Seed {
    std::string name;
    std::string bytes;
    // The result RunScript must give, not whether the bytes load: a seed has to load even when its
    // run is meant to stop with an error.
    bool runs;
};

std::vector<Seed> MakeSeeds()
{
    std::vector<Seed> seeds;
    // Wraps a body into a complete container. Bodies address the globals by the order they are
    // added here: G0 is Var(0), FLAG 1, TEXT 2, the record 3, the array 4, the variant 5 and the
    // pointer 6. A variable inserted in between would shift the later numbers in the seeds.
    const auto program = [](const std::function<void(TPSContainerBuilder&, Asm&)>& body) {
        TPSContainerBuilder b;
        AddWorldTypes(b);
        b.AddVar(tS32, "G0");
        b.AddVar(tU8, "FLAG");
        b.AddVar(tString, "TEXT");
        b.AddVar(tRecord);
        b.AddVar(tArrayS32);
        b.AddVar(tVariant);
        b.AddVar(tPointer);
        Asm a;
        body(b, a);
        b.AddProc(a.Done(), "!MAIN");
        return b.Build();
    };
    seeds.push_back({"loop", program([](TPSContainerBuilder&, Asm& a) {
                         const int top = a.NewLabel(), end = a.NewLabel();
                         a.Bind(top);
                         // FLAG takes the result of G0 < 50 and the next jump leaves the loop once
                         // it is false. From a G0 of 0 the body runs for 0 to 49, so TEXT gains
                         // fifty characters.
                         a.w.Op(opCompare).Byte(cmpLess).Var(1).Var(0).Const<std::int32_t>(tS32, 50);
                         a.CondJump(opCondNotGoto, end, 1);
                         a.w.Op(opInc).Var(0);
                         a.w.Op(opCalc).Byte(otAdd).Var(2).ConstStr(tString, "x");
                         a.Jump(opGoto, top);
                         a.Bind(end);
                         a.w.Op(opRet);
                     }),
                     true});
    seeds.push_back({"call", program([](TPSContainerBuilder& b, Asm& a) {
                         Asm f;
                         // Caller cells count back from the last push: 1 is the reference to G0, 2
                         // the constant 5. Writing through cell 1 therefore changes the global
                         // itself, first to 5 and then, multiplied by 3, to 15.
                         f.w.Op(opAssign).Var(PSCallerCell(1)).Var(PSCallerCell(2));
                         f.w.Op(opCalc).Byte(otMul).Var(PSCallerCell(1)).Const<std::int32_t>(tS32, 3);
                         f.w.Op(opRet);
                         b.AddProc(f.Done(), "TRIPLE", "6 @6");
                         a.w.Op(opPush).Const<std::int32_t>(tS32, 5);
                         a.w.Op(opPushVar).Var(0);
                         a.w.Op(opCall).U32(0); // procedures of the body come before the main one
                         // Drops the two arguments. The jump distance of 0 simply continues with
                         // the next instruction.
                         a.w.Op(opPop2Goto).I32(0);
                         a.w.Op(opRet);
                     }),
                     true});
    seeds.push_back({"host", program([](TPSContainerBuilder& b, Asm& a) {
                         b.AddHostProc("SEEDHOST");
                         // Makes the cell for the result before the call; SeedHost fills it with
                         // 42, the assignment copies it to G0, and the pop balances this push.
                         a.w.Op(opPushType).U32(tS32);
                         a.w.Op(opCall).U32(0);
                         a.w.Op(opAssign).Var(0).Var(PSLocal(1));
                         a.w.Op(opPop).Op(opRet);
                     }),
                     true});
    seeds.push_back({"tryexcept", program([](TPSContainerBuilder&, Asm& a) {
                         const int exc = a.NewLabel(), end = a.NewLabel(), fin = a.NewLabel(), iend = a.NewLabel();
                         // The outer block has only an except part, the inner one only a finally
                         // part, so one error passes through both kinds of handler.
                         a.EnterTry(-1, exc, -1, end);
                         a.EnterTry(fin, -1, -1, iend);
                         // Division by zero raises, so the inner block's regular end below is not
                         // reached. The finally part raises G0 from 0 to 1, the error travels on
                         // to the outer except part, which lowers it to 0 again, and the handled
                         // error lets the run succeed.
                         a.w.Op(opCalc).Byte(otDiv).Var(0).Const<std::int32_t>(tS32, 0);
                         a.LeaveTry(tpEndTry);
                         a.Bind(fin);
                         a.w.Op(opInc).Var(0);
                         a.LeaveTry(tpEndFinally);
                         a.Bind(iend);
                         a.LeaveTry(tpEndTry);
                         a.Bind(exc);
                         a.w.Op(opDec).Var(0);
                         a.LeaveTry(tpEndExcept);
                         a.Bind(end);
                         a.w.Op(opRet);
                     }),
                     true});
    seeds.push_back({"breakfinally", program([](TPSContainerBuilder&, Asm& a) {
                         const int top = a.NewLabel(), fin = a.NewLabel(), end = a.NewLabel(), after = a.NewLabel(),
                                   cont = a.NewLabel();
                         a.Bind(top);
                         a.EnterTry(fin, -1, -1, end);
                         a.w.Op(opCompare).Byte(cmpEqual).Var(1).Var(0).Const<std::int32_t>(tS32, 3);
                         a.CondJump(opCondNotGoto, cont, 1);
                         // Leaves the loop from inside the try block, so the finally part has to
                         // run before control arrives at the target. With G0 counting 0, 1, 2, 3,
                         // the first three passes end normally and the fourth takes this way out,
                         // skipping the increment.
                         a.LeaveTryJump(1, after);
                         a.Bind(cont);
                         a.LeaveTry(tpEndTry);
                         a.Bind(fin);
                         a.w.Op(opCalc).Byte(otAdd).Var(2).ConstStr(tString, "f");
                         a.LeaveTry(tpEndFinally);
                         a.Bind(end);
                         a.w.Op(opInc).Var(0);
                         a.Jump(opGoto, top);
                         a.Bind(after);
                         a.w.Op(opRet);
                     }),
                     true});
    seeds.push_back({"values", program([](TPSContainerBuilder&, Asm& a) {
                         a.w.Op(opAssign).Index(3, 1).Const<std::int32_t>(tS32, 7);
                         a.w.Op(opAssign).Var(5).Index(3, 1);
                         a.w.Op(opCalc).Byte(otAdd).Var(5).ConstStr(tString, "1");
                         // The pointer now refers to TEXT, so the assignment that follows lands in
                         // that global. Afterwards it is given a copy of the record instead.
                         a.w.Op(opSetPointer).Var(6).Var(2);
                         a.w.Op(opAssign).Var(6).ConstStr(tString, "via pointer");
                         a.w.Op(opSetCopyPointer).Var(6).Var(3);
                         // Tests whether 2 is in a set whose byte is 4, that is, with only bit 2
                         // on, and puts the answer in FLAG.
                         a.w.Op(opCompare).Byte(cmpIn).Var(1).Const<std::uint8_t>(tU8, 2).Const<std::uint8_t>(tSet5, 4);
                         a.w.Op(opNegate).Var(0);
                         a.w.Op(opIntegerNot).Var(0);
                         a.w.Op(opBooleanNot).Var(1);
                         a.w.Op(opSetFlag).Var(1).Byte(1);
                         a.w.Op(opFlagGoto).I32(0);
                         // Text does not convert to a 32-bit integer, so even if everything before
                         // succeeds the run stops here; hence the expected result is false.
                         a.w.Op(opAssign).Var(0).ConstWStr(tUnicodeString, u"12");
                         a.w.Op(opRet);
                     }),
                     false});
    seeds.push_back({"callvar", program([](TPSContainerBuilder& b, Asm& a) {
                         // A procedure of a single return instruction. It becomes number 0 and the
                         // main procedure number 1, which the two calls below rely on.
                         b.AddProc(std::string(1, char(opRet)), "NOTHING");
                         a.w.Op(opCallVar).Const<std::uint32_t>(tProcPtr, 0);
                         a.w.Op(opCallVar).Const<std::uint32_t>(tProcPtr, 1); // the main procedure: refused
                         a.w.Op(opRet);
                     }),
                     false});
    return seeds;
}

TEST(Seeds, LoadRunAndOptionallyWrite)
{
    const char* out = std::getenv("VESK_CORPUS_OUT");
    for (const auto& s : MakeSeeds()) {
        // A new executor for each seed, so no globals, stack cells or error state carry over from
        // the previous one.
        TPSExec e;
        e.RegisterFunctionName("SEEDHOST", SeedHost, nullptr, nullptr);
        // A failed load ends the whole test, as there is nothing to run; a wrong run result is
        // only recorded, and the seed is still written.
        ASSERT_TRUE(e.LoadData(s.bytes)) << s.name << " " << int(e.ExceptionCode());
        EXPECT_EQ(e.RunScript(), s.runs) << s.name << " " << int(e.ExceptionCode());
        if (out) {
            // Binary mode keeps the container bytes exact where text mode would translate line
            // ends.
            std::ofstream f(std::filesystem::path(out) / (s.name + ".ifps"), std::ios::binary);
            f.write(s.bytes.data(), static_cast<std::streamsize>(s.bytes.size()));
        }
    }
}

} // namespace
} // namespace vesk::ps::test
