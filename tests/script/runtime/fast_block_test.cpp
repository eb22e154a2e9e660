// Blocks of translated number instructions are made from the frame as it stands when
// they are first reached; a container may reach the same code with other cells (other
// types, another depth). Those runs must take the plain path, with its results.
#include "asm.h"
#include "runtime_fixture.h"

namespace vesk::ps::test {
namespace {

constexpr std::uint32_t BI = 0, BCount = 1, BFlag = 2, BD = 3, BB = 4, BExtra = 5;

struct BlockOutcome {
    std::int32_t i, extra, count;
    double d;
    std::uint32_t b;
    bool translated;
};

BlockOutcome RunContainer(const std::string& container, bool translate, std::uint64_t budget = 0)
{
    TPSExec e;
    e.SetTranslation(translate);
    e.SetInstructionBudget(budget);
    EXPECT_TRUE(e.LoadData(container));
    EXPECT_TRUE(e.RunScript());
    return {VGetInt(e.GetVarNo(BI)), VGetInt(e.GetVarNo(BExtra)), VGetInt(e.GetVarNo(BCount)), VGetReal(e.GetVarNo(BD)), VGetUInt(e.GetVarNo(BB)),
            e.ProcTranslated(1) && e.ProcTranslated(0)};
}

// The world's types and the globals B* name, in that order.
void AddBlockVars(TPSContainerBuilder& b)
{
    AddWorldTypes(b);
    b.AddVar(tS32, "I");
    b.AddVar(tS32, "COUNT");
    b.AddVar(tU8, "FLAG");
    b.AddVar(tDouble, "D");
    b.AddVar(tU8, "B");
    b.AddVar(tS32, "EXTRA");
}

TEST(FastBlocks, ReachedWithOtherCellsTakeThePlainPath)
{
    TPSContainerBuilder b;
    AddBlockVars(b);

    // Main: call Bump on an Integer cell many times (its block is made for an Integer
    // there), then on a Double and on a Byte cell; then run a block with a temporary
    // once at its usual depth and once with one more cell below it.
    Asm m;
    const int top = m.NewLabel(), done = m.NewLabel(), shared = m.NewLabel(), again = m.NewLabel(),
              out = m.NewLabel();
    m.Bind(top);
    m.w.Op(opCompare).Byte(cmpLess).Var(BFlag).Var(BCount).Const<std::int32_t>(tS32, 5000);
    m.CondJump(opCondNotGoto, done, BFlag);
    m.w.Op(opPushType).U32(tS32);
    m.w.Op(opAssign).Var(PSLocal(1)).Var(BCount);
    m.w.Op(opCall).U32(1);
    m.w.Op(opCalc).Byte(otAdd).Var(BI).Var(PSLocal(1));
    m.w.Op(opPop);
    m.w.Op(opInc).Var(BCount);
    m.Jump(opGoto, top);
    m.Bind(done);
    m.w.Op(opPushType).U32(tDouble);
    m.w.Op(opAssign).Var(PSLocal(1)).Const<double>(tDouble, 2.5);
    m.w.Op(opCall).U32(1);
    m.w.Op(opAssign).Var(BD).Var(PSLocal(1));
    m.w.Op(opPop);
    m.w.Op(opPushType).U32(tU8);
    m.w.Op(opAssign).Var(PSLocal(1)).Const<std::uint8_t>(tU8, 90);
    m.w.Op(opCall).U32(1);
    m.w.Op(opAssign).Var(BB).Var(PSLocal(1));
    m.w.Op(opPop);
    // The shared block: temp := 7; I := I + temp, entered 5000 times with nothing
    // below, then with the extra cell where the temporary would be.
    m.w.Op(opAssign).Var(BCount).Const<std::int32_t>(tS32, 0);
    m.Bind(again);
    m.w.Op(opCompare).Byte(cmpGreaterEqual).Var(BFlag).Var(BCount).Const<std::int32_t>(tS32, 5000);
    m.CondJump(opCondGoto, out, BFlag);
    m.w.Op(opInc).Var(BCount);
    // A string cell ends any block, so the next one starts at the label.
    m.w.Op(opPushType).U32(tString);
    m.w.Op(opPop);
    m.Bind(shared);
    m.w.Op(opPushType).U32(tS32);
    m.w.Op(opAssign).Var(PSLocal(1)).Const<std::int32_t>(tS32, 7);
    m.w.Op(opCalc).Byte(otAdd).Var(BI).Var(PSLocal(1));
    m.w.Op(opPop);
    m.w.Op(opCompare).Byte(cmpEqual).Var(BFlag).Var(BCount).Const<std::int32_t>(tS32, 6000);
    m.CondJump(opCondGoto, out, BFlag);
    m.Jump(opGoto, again);
    m.Bind(out);
    m.w.Op(opCompare).Byte(cmpEqual).Var(BFlag).Var(BCount).Const<std::int32_t>(tS32, 6000);
    const int end = m.NewLabel();
    m.CondJump(opCondGoto, end, BFlag);
    m.w.Op(opAssign).Var(BCount).Const<std::int32_t>(tS32, 6000);
    m.w.Op(opPushType).U32(tS32);
    m.Jump(opGoto, shared);
    m.Bind(end);
    m.w.Op(opAssign).Var(BExtra).Var(PSLocal(1));
    m.w.Op(opPop);
    m.w.Op(opRet);
    b.AddProc(m.Done(), "!MAIN");

    // Bump: its parameter := (parameter + 1) * 3, a block of two instructions.
    Asm p;
    p.w.Op(opCalc).Byte(otAdd).Var(PSCallerCell(1)).Const<std::int32_t>(tS32, 1);
    p.w.Op(opCalc).Byte(otMul).Var(PSCallerCell(1)).Const<std::int32_t>(tS32, 3);
    p.w.Op(opRet);
    b.AddProc(p.Done(), "BUMP");

    const std::string c = b.Build();
    const BlockOutcome plain = RunContainer(c, false);
    const BlockOutcome fast = RunContainer(c, true);
    EXPECT_TRUE(fast.translated);
    EXPECT_DOUBLE_EQ(plain.d, 10.5);
    EXPECT_EQ(plain.b, 17u); // (90 + 1) * 3 = 273, the low 8 bits
    EXPECT_EQ(plain.extra, 7);
    EXPECT_EQ(fast.i, plain.i);
    EXPECT_EQ(fast.d, plain.d);
    EXPECT_EQ(fast.b, plain.b);
    EXPECT_EQ(fast.extra, plain.extra);
    // An instruction budget stops both after the same instruction: a block runs only
    // where the budget has room for all of it.
    // Every stopping point within a few passes of each loop.
    std::vector<std::uint64_t> budgets;
    for (std::uint64_t n = 0; n < 24; ++n)
        for (std::uint64_t at : {6000u, 61000u})
            budgets.push_back(at + n);
    for (std::uint64_t budget : budgets) {
        SCOPED_TRACE(budget);
        const BlockOutcome p = RunContainer(c, false, budget);
        const BlockOutcome f = RunContainer(c, true, budget);
        EXPECT_EQ(f.i, p.i);
        EXPECT_EQ(f.d, p.d);
        EXPECT_EQ(f.b, p.b);
        EXPECT_EQ(f.extra, p.extra);
        EXPECT_EQ(f.count, p.count);
    }
}

// A recursion whose calls pass their second parameter as an Integer, entered from a
// call that passes it as a 16-bit number: the block after the recursive call, made for
// the Integer and found to hold on the frames the recursion makes, must not run on the
// first frame, which its caller made with other cells.
TEST(FastBlocks, ReturnToAFrameAnotherCallMadeTakesThePlainPath)
{
    TPSContainerBuilder b;
    AddBlockVars(b);

    // Main: Rec(4, x) 300 times, x a 16-bit -5.
    Asm m;
    const int top = m.NewLabel(), done = m.NewLabel();
    m.Bind(top);
    m.w.Op(opCompare).Byte(cmpLess).Var(BFlag).Var(BCount).Const<std::int32_t>(tS32, 300);
    m.CondJump(opCondNotGoto, done, BFlag);
    m.w.Op(opPushType).U32(tS16);
    m.w.Op(opAssign).Var(PSLocal(1)).Const<std::int16_t>(tS16, -5);
    m.w.Op(opPushType).U32(tS32);
    m.w.Op(opAssign).Var(PSLocal(2)).Const<std::int32_t>(tS32, 4);
    m.w.Op(opCall).U32(1);
    m.w.Op(opPop);
    m.w.Op(opPop);
    m.w.Op(opInc).Var(BCount);
    m.Jump(opGoto, top);
    m.Bind(done);
    m.w.Op(opRet);
    b.AddProc(m.Done(), "!MAIN");

    // Rec(n, x): if n > 0 then begin Rec(n - 1, 3 as an Integer); I := I + x end.
    Asm r;
    const int leaf = r.NewLabel();
    r.w.Op(opCompare).Byte(cmpGreater).Var(BFlag).Var(PSCallerCell(1)).Const<std::int32_t>(tS32, 0);
    r.CondJump(opCondNotGoto, leaf, BFlag);
    r.w.Op(opPushType).U32(tS32);
    r.w.Op(opAssign).Var(PSLocal(1)).Const<std::int32_t>(tS32, 3);
    r.w.Op(opPushType).U32(tS32);
    r.w.Op(opAssign).Var(PSLocal(2)).Var(PSCallerCell(1));
    r.w.Op(opCalc).Byte(otSub).Var(PSLocal(2)).Const<std::int32_t>(tS32, 1);
    r.w.Op(opCall).U32(1);
    r.w.Op(opPop);
    r.w.Op(opPop);
    r.w.Op(opCalc).Byte(otAdd).Var(BI).Var(PSCallerCell(2));
    r.Bind(leaf);
    r.w.Op(opRet);
    b.AddProc(r.Done(), "REC");

    // (A statement starts each procedure, as in compiled scripts: the chain then goes on
    // with the block after a call without looking for statements there.)
    struct Lined : TPSExec {
        std::uint32_t IsStatementStart(const TPSInternalProcRec*, std::uint32_t Position) const override
        {
            return Position == 0 ? 1 : 0;
        }
    };
    const std::string c = b.Build();
    for (const bool translate : {false, true}) {
        SCOPED_TRACE(translate);
        Lined e;
        e.SetTranslation(translate);
        ASSERT_TRUE(e.LoadData(c));
        ASSERT_TRUE(e.RunScript());
        EXPECT_EQ(VGetInt(e.GetVarNo(BI)), 300 * (3 * 3 - 5));
        EXPECT_EQ(e.ProcTranslated(1), translate);
    }
}

} // namespace
} // namespace vesk::ps::test
