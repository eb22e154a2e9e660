// Interpreter, calls, exception frames, host routines, host entry points and threads.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "asm.h"
#include "script/runtime/interp/ps_builtins.h"
#include "runtime_fixture.h"

namespace vesk::ps::test {
namespace {

// These are the global numbers, which follow the order of the AddVar calls in Program. A global
// that a test adds afterwards gets number 4 or higher, so inserting one between these four would
// shift the operands of every test below.
constexpr std::uint32_t G0 = 0, GFlag = 1, GCount = 2, G3 = 3;

// Common start of the test scripts: the world types plus four globals. Tests append their own
// globals and procedures through b. Procedures are numbered in the order they are added, script
// and host ones together, so "!MAIN" is procedure 0 and the next one added is the 1 that opCall
// names.
struct Program {
    TPSContainerBuilder b;
    Program()
    {
        // The types go in first because the AddVar calls below refer to them by number.
        AddWorldTypes(b);
        b.AddVar(tS32, "G0");
        b.AddVar(tU8, "FLAG");
        b.AddVar(tS32, "COUNT");
        b.AddVar(tS32, "G3");
    }
};

// Emits an instruction that fails with ErDivideByZero whatever G0 holds. It is the standard way to
// raise an error in the tests below, and its encoded length of 16 bytes matters to the test that
// checks error positions.
void DivZero(Asm& a) { a.w.Op(opCalc).Byte(otDiv).Var(G0).Const<std::int32_t>(tS32, 0); }
// Leaves a trace in COUNT, so a test can tell from the final number which parts of a body ran and
// how often.
void Count(Asm& a) { a.w.Op(opInc).Var(GCount); }

// Reads a global as an integer from the host side, after or between runs.
std::int32_t Global(TPSExec& e, std::uint32_t n) { return VGetInt(e.GetVarNo(n)); }

TEST(Interpreter, LoopAndArithmetic)
{
    Program p;
    Asm a;
    const int top = a.NewLabel(), end = a.NewLabel();
    a.w.Op(opAssign).Var(G0).Const<std::int32_t>(tS32, 5);
    a.Bind(top);
    // The comparison stores its result in FLAG, which the conditional jump then reads. G0 goes 5,
    // 10, 20, 40, 80, 160, and 160 is the first value that is not below 100, so the jump to the
    // end is taken there.
    a.w.Op(opCompare).Byte(cmpLess).Var(GFlag).Var(G0).Const<std::int32_t>(tS32, 100);
    a.CondJump(opCondNotGoto, end, GFlag);
    a.w.Op(opCalc).Byte(otMul).Var(G0).Const<std::int32_t>(tS32, 2);
    a.Jump(opGoto, top);
    a.Bind(end);
    a.w.Op(opRet);
    p.b.AddProc(a.Done(), "!MAIN");
    TPSExec e;
    ASSERT_TRUE(e.LoadData(p.b.Build()));
    EXPECT_TRUE(e.RunScript());
    EXPECT_EQ(Global(e, G0), 160);
    // A run that reaches its end goes back to isLoaded, while a failed one stays in isPaused, as
    // later tests check.
    EXPECT_EQ(e.Status(), isLoaded);
    EXPECT_EQ(e.Stack().Count(), 0u);
}

// Feeds hand-written bytes to the interpreter, one malformed or borderline body per row, and
// expects a script error code instead of a crash. The explicit lengths in the std::string
// constructors are needed because the bodies contain zero bytes, at which a plain C string would
// end. Jump offsets count from the end of the jump, so an offset of 0 lands on the next
// instruction.
TEST(Interpreter, BodyEdges)
{
    struct Case {
        std::string body;
        bool ok;
        TPSError err;
    } cases[] = {
        {std::string(1, char(opRet)), true, ErNoError},
        {std::string(1, char(opNop)), false, ErOutOfRange},                 // runs off its end
        {std::string(1, char(10)), false, erInvalidOpcode},
        {std::string(1, char(27)), false, erInvalidOpcode},
        {std::string("\x06\x00\x00\x00\x00\x09", 6), true, ErNoError},     // jump of 0
        {std::string("\x06\x10\x00\x00\x00\x09", 6), false, ErOutOfRange}, // jump past the end
        {std::string("\x06\x00\x00", 3), false, ErOutOfRange},             // truncated offset
        {std::string("\x04", 1), false, erOutOfStackRange},                 // pop of an empty stack
        {std::string("\x05\xFF\x00\x00\x00", 5), false, erOutOfProcRange},
        {std::string("\x0B\xFF\x00\x00\x00", 5), false, erInvalidType},     // push of an unknown type
        {std::string("\x14\x00", 2), false, ErOutOfRange},                  // leave-try without a frame
        {std::string("\x17\x00\x00\x00\x00\x60", 6), false, erOutOfStackRange}, // return-address cell of main
        {std::string("\x17\x00\x01\x00\x00\x60", 6), false, erOutOfStackRange}, // first local: none pushed
        {std::string("\x17\x00\x07\x00\x00\x00", 6), false, erOutOfGlobalVarsRange},
        {std::string("\x17\x04\x00\x00\x00\x00", 6), false, erInvalidOpcodeParameter}, // unknown operand kind
        {std::string("\x17\x01\x00\x00\x00\x00\x09", 7), false, erInvalidOpcodeParameter}, // inc of a constant
        {std::string("\x13\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 17), false, ErOutOfRange},
    };
    for (const auto& c : cases) {
        Program p;
        p.b.AddProc(c.body, "!MAIN");
        TPSExec e;
        // Loading must succeed even for the broken bodies: their errors are expected at run time,
        // when the instruction is reached.
        ASSERT_TRUE(e.LoadData(p.b.Build()));
        // The pointer difference is the row index, printed to identify the row that failed.
        EXPECT_EQ(e.RunScript(), c.ok) << &c - cases;
        EXPECT_EQ(e.ExceptionCode(), c.err) << &c - cases;
    }
}

// Reads and writes a record field, a static array element and a dynamic array element through
// operands with an index. The first program ends in an error on purpose; the table after it gives
// each bad index a program of its own, since a script stops at its first unhandled error.
TEST(Interpreter, IndexedOperands)
{
    Program p;
    const std::uint32_t rec = p.b.AddVar(tRecord);
    const std::uint32_t sa = p.b.AddVar(tStaticWChar3);
    const std::uint32_t dyn = p.b.AddVar(tArrayS32);
    // A signed 8-bit cell, so that the index read from it really is -1 and not 255.
    const std::uint32_t idx8 = p.b.AddVar(tS8);
    Asm a;
    a.w.Op(opAssign).Index(rec, 1).Const<std::int32_t>(tS32, 42);
    a.w.Op(opAssign).Var(G0).Index(rec, 1);
    a.w.Op(opAssign).Index(sa, 2).Const<char16_t>(tWideChar, u'z');
    a.w.Op(opAssign).Var(G3).Index(sa, 2);
    a.w.Op(opAssign).Var(idx8).Const<std::int8_t>(tS8, -1);
    a.w.Op(opAssign).Var(GCount).VarIndex(dyn, idx8); // -1 as an index is out of range everywhere
    a.w.Op(opRet);
    p.b.AddProc(a.Done(), "!MAIN");
    TPSExec e;
    ASSERT_TRUE(e.LoadData(p.b.Build()));
    EXPECT_FALSE(e.RunScript());
    EXPECT_EQ(e.ExceptionCode(), ErOutOfRange);
    // What was assigned before the failing instruction stays in the globals, so the two good round
    // trips can be checked after the failed run.
    EXPECT_EQ(Global(e, G0), 42);
    EXPECT_EQ(Global(e, G3), 'z');

    // Each row is a global, a constant index and the expected error. Index 3 lies just past the
    // three characters of the static array, the dynamic array is still empty so even 0 is too
    // high, and an integer cannot be indexed at all.
    struct Bad {
        std::uint32_t var, idx;
        TPSError err;
    } bad[] = {{rec, 3, ErOutOfRange}, {sa, 3, ErOutOfRange}, {dyn, 0, ErOutOfRange}, {G0, 0, erInvalidType}};
    for (const auto& c : bad) {
        Asm b;
        b.w.Op(opAssign).Var(G0).Index(c.var, c.idx);
        b.w.Op(opRet);
        Program q;
        // These must be added in the same order as in the first program, because the table uses
        // the numbers (rec, sa, dyn) that were handed out there.
        q.b.AddVar(tRecord);
        q.b.AddVar(tStaticWChar3);
        q.b.AddVar(tArrayS32);
        q.b.AddProc(b.Done(), "!MAIN");
        TPSExec x;
        ASSERT_TRUE(x.LoadData(q.b.Build()));
        EXPECT_FALSE(x.RunScript());
        EXPECT_EQ(x.ExceptionCode(), c.err);
    }
}

// Calls: parameters are pushed last to first, then the result (as a reference).
TEST(Interpreter, CallWithParametersAndResult)
{
    Program p;
    // PSCallerCell counts down from the top of what the caller pushed: 1 is the result, 2 is a and
    // 3 is b. The body copies a into the result and then subtracts b, so 9 and 2 give 7.
    Asm f; // function Sub(a, b): result := a - b
    f.w.Op(opAssign).Var(PSCallerCell(1)).Var(PSCallerCell(2));
    f.w.Op(opCalc).Byte(otSub).Var(PSCallerCell(1)).Var(PSCallerCell(3));
    f.w.Op(opRet);
    Asm m;
    m.w.Op(opPush).Const<std::int32_t>(tS32, 2); // b
    m.w.Op(opPush).Const<std::int32_t>(tS32, 9); // a
    // Pushes a reference to G0 rather than a copy, so what the function assigns to its result cell
    // lands directly in G0.
    m.w.Op(opPushVar).Var(G0);                   // result
    m.w.Op(opCall).U32(1);
    // The caller removes the three cells it pushed; the called procedure leaves them in place.
    m.w.Op(opPop).Op(opPop).Op(opPop).Op(opRet);
    p.b.AddProc(m.Done(), "!MAIN");
    p.b.AddProc(f.Done(), "SUB", "6 @6 @6");
    TPSExec e;
    ASSERT_TRUE(e.LoadData(p.b.Build()));
    EXPECT_TRUE(e.RunScript()) << int(e.ExceptionCode());
    EXPECT_EQ(Global(e, G0), 7);
    // Procedure names are found without regard to case: it was added as "SUB".
    EXPECT_EQ(e.GetProc("sub"), 1u);

    // The host runs the same function: parameters and result are heap cells.
    ASSERT_TRUE(e.LoadData(p.b.Build()));
    TPSHeapVariantPtr b(CreateHeapVariant(e.GetTypeNo(tS32))), av(CreateHeapVariant(e.GetTypeNo(tS32))),
        r(CreateHeapVariant(e.GetTypeNo(tS32)));
    VSetInt(av.get(), 50);
    VSetInt(b.get(), 8);
    // The list has the order in which a script pushes: b, then a, then the result cell. 50 - 8
    // gives 42, and the result is read from the cell that the host still owns.
    EXPECT_TRUE(e.RunProc({b.get(), av.get(), r.get()}, 1));
    EXPECT_EQ(VGetInt(r.get()), 42);
    EXPECT_EQ(e.Stack().Count(), 0u);
    EXPECT_EQ(e.Status(), isLoaded);
    // Only procedures 0 and 1 exist, so 7 is refused with an error code and a false return, not
    // with an exception.
    EXPECT_FALSE(e.RunProc({}, 7));
    EXPECT_EQ(e.ExceptionCode(), erOutOfProcRange);

    // With host values, paired with the declaration from the last parameter to the first.
    EXPECT_EQ(e.RunProcP({TVariant::FromInt(9), TVariant::FromInt(2)}, 1).AsInteger(), 7);
    // Host values are converted to the declared parameter type: the string "30" becomes the
    // integer 30, and 30 - 8 is 22. A string that is no number, such as the "x" below, is refused
    // as an invalid parameter.
    EXPECT_EQ(e.RunProcPN({TVariant::FromString("30"), TVariant::FromInt(8)}, "Sub").AsInteger(), 22);
    // Runs f and returns the text of what it threw. When nothing is thrown the result is "no
    // exception", so a call that wrongly succeeds shows up as a plain text mismatch.
    const auto message = [&](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const std::exception& x) {
            return x.what();
        }
        return "no exception";
    };
    EXPECT_EQ(message([&] { e.RunProcP({TVariant::FromInt(1)}, 1); }), "Not enough parameters");
    EXPECT_EQ(message([&] { e.RunProcP({TVariant::FromInt(1), TVariant::FromInt(1), TVariant::FromInt(1)}, 1); }),
              "Too many parameters");
    EXPECT_EQ(message([&] { e.RunProcPN({}, "nothing"); }), "Unknown procedure");
    EXPECT_EQ(message([&] { e.RunProcP({TVariant::FromString("x"), TVariant::FromInt(1)}, 1); }), "Invalid parameter");
}

bool HostAdd(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* Stack)
{
    // function HostAdd(a, b): result cell on top, then a, then b.
    Stack->SetInt(-1, Stack->GetInt(-2) + Stack->GetInt(-3));
    return true;
}
// Reports failure without setting an error, in which case the interpreter supplies
// erCouldNotCallProc itself.
bool HostFalse(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*) { return false; }
// Sets an error before returning false; that error and its text must be kept and not replaced by
// erCouldNotCallProc.
bool HostOwnError(TPSExec* e, TPSExternalProcRec*, TPSStack*, TPSStack*)
{
    e->CMD_Err2(erCustomError, "mine");
    return false;
}
// The exception carries its own location, procedure 7 and position 99, which must be reported in
// place of the location of the call.
bool HostThrowPS(TPSExec* e, TPSExternalProcRec*, TPSStack*, TPSStack*)
{
    throw EPSException("host says no", e, 7, 99);
}
// A standard exception becomes erException with the text of what(), whereas EDivByZero below maps
// to the same code as a division by zero in the script itself.
bool HostThrowStd(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*) { throw std::runtime_error("boom"); }
bool HostDiv(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*) { throw EDivByZero(); }

// Calls one host routine per row from a script and checks how its outcome, be it a return value,
// an error it set or a C++ exception, turns into the script's error code and text.
TEST(HostRoutines, CallsAndFailures)
{
    struct Case {
        TPSProcPtr proc;
        bool ok;
        TPSError err;
        const char* param;
    } cases[] = {
        {HostAdd, true, ErNoError, ""},
        {HostFalse, false, erCouldNotCallProc, ""},
        {HostOwnError, false, erCustomError, "mine"},
        {HostThrowPS, false, erCustomError, "host says no"},
        {HostThrowStd, false, erException, "boom"},
        {HostDiv, false, ErDivideByZero, "Division by zero"},
    };
    for (const auto& c : cases) {
        Program p;
        Asm m;
        m.w.Op(opPush).Const<std::int32_t>(tS32, 4);
        m.w.Op(opPush).Const<std::int32_t>(tS32, 3);
        // Makes an empty result cell on top of the two parameters. It is the third cell main has
        // pushed, hence PSLocal(3) below, and HostAdd sees it at index -1.
        m.w.Op(opPushType).U32(tS32);
        m.w.Op(opCall).U32(1);
        m.w.Op(opAssign).Var(G0).Var(PSLocal(3));
        m.w.Op(opRet);
        p.b.AddProc(m.Done(), "!MAIN");
        p.b.AddHostProc("HostAdd");
        TPSExec e;
        // Both spellings name the same routine. Had this earlier registration been chosen, the
        // HostAdd row would end in erCouldNotCallProc.
        e.RegisterFunctionName("hostadd", HostFalse, nullptr, nullptr);
        e.RegisterFunctionName("HostAdd", c.proc, nullptr, nullptr); // the newest registration wins
        ASSERT_TRUE(e.LoadData(p.b.Build()));
        EXPECT_EQ(e.RunScript(), c.ok);
        EXPECT_EQ(e.ExceptionCode(), c.err);
        EXPECT_EQ(e.ExceptionString(), c.param);
        if (c.ok) {
            EXPECT_EQ(Global(e, G0), 7);
        }
        // The location is compared just for this row, as its routine is the one that names a
        // location of its own.
        if (c.proc == HostThrowPS) {
            EXPECT_EQ(e.ExceptionProcNo(), 7u);
            EXPECT_EQ(e.ExceptionPos(), 99u);
        }
    }
}

// Whether the statement hook runs before a host routine follows the routine (and its
// data) the record is bound to now, also where the record is bound again after it was
// asked: the same built-in handler with another number, then a routine of the host.
TEST(HostRoutines, HookBeforeARoutineFollowsItsBinding)
{
    TPSExec e;
    TPSExternalProcRec r(&e);
    r.FProcPtr = HostAdd;
    EXPECT_FALSE(PSBuiltinNeedsNoHook(&r));
    const struct {
        const char* name;
        bool noHook;
    } rows[] = {{"SQRT", true}, {"RAISEEXCEPTION", false}, {"LENGTH", true}, {"EXCEPTIONPARAM", false},
                {"SQRT", true}};
    // One record is bound again and again, so an answer remembered from an earlier row would be
    // wrong in the next. SQRT returns at the end to test the change from false back to true.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(e.ImportProc(row.name, r));
        EXPECT_EQ(PSBuiltinNeedsNoHook(&r), row.noHook);
        EXPECT_EQ(PSBuiltinNeedsNoHook(&r), row.noHook); // asked again
    }
    // Here the record is changed by hand, without ImportProc. The last row left the answer at
    // true, so it must turn to false from the changed fields alone.
    r.FProcPtr = HostAdd;
    r.FExt1 = nullptr;
    EXPECT_FALSE(PSBuiltinNeedsNoHook(&r));
}

// try/except/finally: each row is a main body, the counter it must leave and the outcome.
TEST(ExceptionFrames, Table)
{
    // One script per row. The body function emits the code of main, count is the expected COUNT at
    // the end, and ok and err are the expected result of RunScript and the error left behind.
    // Amounts such as 1, 10 and 100 are chosen so that the sum shows which parts ran.
    struct Case {
        const char* name;
        std::function<void(Asm&)> body;
        std::int32_t count;
        bool ok;
        TPSError err;
    };
    const Case cases[] = {
        {"except handles", [](Asm& a) {
             const int exc = a.NewLabel(), end = a.NewLabel();
             // The arguments are the labels of the finally part, the except part, the second
             // finally part and the end, with -1 for a part the statement does not have.
             a.EnterTry(-1, exc, -1, end);
             DivZero(a);
             a.LeaveTry(tpEndTry);
             a.Bind(exc);
             Count(a);
             a.LeaveTry(tpEndExcept);
             a.Bind(end);
             Count(a);
             a.w.Op(opRet);
         }, 2, true, ErNoError},
        {"finally keeps the error", [](Asm& a) {
             const int fin = a.NewLabel(), end = a.NewLabel();
             a.EnterTry(fin, -1, -1, end);
             DivZero(a);
             a.LeaveTry(tpEndTry);
             a.Bind(fin);
             Count(a);
             // Ending the finally part raises the pending error again. No outer frame handles it,
             // so the run fails with COUNT at 1.
             a.LeaveTry(tpEndFinally);
             a.Bind(end);
             Count(a); // not reached
             a.w.Op(opRet);
         }, 1, false, ErDivideByZero},
        {"nested finally inside except", [](Asm& a) {
             const int exc = a.NewLabel(), end = a.NewLabel(), fin = a.NewLabel(), iend = a.NewLabel();
             a.EnterTry(-1, exc, -1, end);
             a.EnterTry(fin, -1, -1, iend);
             DivZero(a);
             a.LeaveTry(tpEndTry);
             a.Bind(fin);
             Count(a);
             // The error is still pending here and goes on to the outer frame, whose except part
             // adds 10 to the 1 counted above. The code at iend is skipped.
             a.LeaveTry(tpEndFinally);
             a.Bind(iend);
             a.LeaveTry(tpEndTry);
             a.Bind(exc);
             a.w.Op(opCalc).Byte(otAdd).Var(GCount).Const<std::int32_t>(tS32, 10);
             a.LeaveTry(tpEndExcept);
             a.Bind(end);
             a.w.Op(opRet);
         }, 11, true, ErNoError},
        {"error inside finally", [](Asm& a) {
             const int fin = a.NewLabel(), end = a.NewLabel();
             a.EnterTry(fin, -1, -1, end);
             // The try part is empty, so the finally part is entered the normal way. The error
             // raised in it must not enter it a second time, which would make COUNT 2.
             a.LeaveTry(tpEndTry);
             a.Bind(fin);
             Count(a);
             DivZero(a);
             a.LeaveTry(tpEndFinally);
             a.Bind(end);
             a.w.Op(opRet);
         }, 1, false, ErDivideByZero},
        {"second finally raising runs once", [](Asm& a) {
             const int exc = a.NewLabel(), fin2 = a.NewLabel(), end = a.NewLabel();
             a.EnterTry(-1, exc, fin2, end);
             a.LeaveTry(tpEndTry);
             a.Bind(exc);
             a.w.Op(opCalc).Byte(otAdd).Var(GCount).Const<std::int32_t>(tS32, 100);
             a.LeaveTry(tpEndExcept);
             a.Bind(fin2);
             Count(a);
             // An error raised in the second finally must neither run that part again (COUNT would
             // be 2) nor reach the except part of the same statement (COUNT would pass 100).
             DivZero(a);
             a.LeaveTry(tpEndFinally2);
             a.Bind(end);
             a.w.Op(opRet);
         }, 1, false, ErDivideByZero},
        {"except then second finally", [](Asm& a) {
             const int exc = a.NewLabel(), fin2 = a.NewLabel(), end = a.NewLabel();
             a.EnterTry(-1, exc, fin2, end);
             DivZero(a);
             a.LeaveTry(tpEndTry);
             a.Bind(exc);
             a.w.Op(opCalc).Byte(otAdd).Var(GCount).Const<std::int32_t>(tS32, 10);
             // Leaving the except part continues with the second finally, not with the end: 10 + 1
             // = 11.
             a.LeaveTry(tpEndExcept);
             a.Bind(fin2);
             Count(a);
             a.LeaveTry(tpEndFinally2);
             a.Bind(end);
             a.w.Op(opRet);
         }, 11, true, ErNoError},
        {"exit through finally", [](Asm& a) {
             const int fin = a.NewLabel(), end = a.NewLabel();
             a.EnterTry(fin, -1, -1, end);
             // Returning from inside a try runs the finally part first and then completes the
             // return, so the 100 added after the end label does not show up.
             a.w.Op(opRet);
             a.LeaveTry(tpEndTry);
             a.Bind(fin);
             Count(a);
             a.LeaveTry(tpEndFinally);
             a.Bind(end);
             a.w.Op(opCalc).Byte(otAdd).Var(GCount).Const<std::int32_t>(tS32, 100);
             a.w.Op(opRet);
         }, 1, true, ErNoError},
        {"break out of try-finally in a loop", [](Asm& a) {
             // repeat try if count = 3 then break; finally G3 += 1 end; count += 1 until false
             const int top = a.NewLabel(), fin = a.NewLabel(), end = a.NewLabel(), after = a.NewLabel(),
                       nobreak = a.NewLabel();
             a.Bind(top);
             a.EnterTry(fin, -1, -1, end);
             a.w.Op(opCompare).Byte(cmpEqual).Var(GFlag).Var(GCount).Const<std::int32_t>(tS32, 3);
             a.CondJump(opCondNotGoto, nobreak, GFlag);
             // Leaves one frame, running its finally part on the way, and then goes on at the
             // label. The finally part has run for COUNT 0, 1 and 2 and now runs for 3, so G3 is 4
             // before it is multiplied. Jumping first and running the finally part afterwards
             // would give 31 instead of 40.
             a.LeaveTryJump(1, after);
             a.Bind(nobreak);
             a.LeaveTry(tpEndTry);
             a.Bind(fin);
             a.w.Op(opInc).Var(G3);
             a.LeaveTry(tpEndFinally);
             a.Bind(end);
             Count(a);
             a.Jump(opGoto, top);
             a.Bind(after);
             a.w.Op(opCalc).Byte(otMul).Var(G3).Const<std::int32_t>(tS32, 10);
             a.w.Op(opRet);
         }, 3, true, ErNoError},
        {"break out of two nested try-finally", [](Asm& a) {
             // repeat try try break finally count += 1 end finally count += 10 end until false
             const int top = a.NewLabel(), f1 = a.NewLabel(), e1 = a.NewLabel(), f2 = a.NewLabel(), e2 = a.NewLabel(),
                       after = a.NewLabel();
             a.Bind(top);
             a.EnterTry(f1, -1, -1, e1);
             a.EnterTry(f2, -1, -1, e2);
             // Leaves two frames, the inner one first. Both finally parts run once, 1 + 10 = 11,
             // before control arrives at the label; a plain jump would leave COUNT at 0.
             a.LeaveTryJump(2, after);
             a.LeaveTry(tpEndTry);
             a.Bind(f2);
             Count(a);
             a.LeaveTry(tpEndFinally);
             a.Bind(e2);
             a.LeaveTry(tpEndTry);
             a.Bind(f1);
             a.w.Op(opCalc).Byte(otAdd).Var(GCount).Const<std::int32_t>(tS32, 10);
             a.LeaveTry(tpEndFinally);
             a.Bind(e1);
             a.Jump(opGoto, top);
             a.Bind(after);
             a.w.Op(opRet);
         }, 11, true, ErNoError},
        {"try-except inside a finally keeps the pending exit", [](Asm& a) {
             const int fin = a.NewLabel(), end = a.NewLabel(), exc = a.NewLabel(), iend = a.NewLabel();
             a.EnterTry(fin, -1, -1, end);
             // The return is pending while the finally part runs. Handling the division error in
             // the nested try must clear that error without losing the return.
             a.w.Op(opRet);
             a.LeaveTry(tpEndTry);
             a.Bind(fin);
             a.EnterTry(-1, exc, -1, iend);
             DivZero(a);
             a.LeaveTry(tpEndTry);
             a.Bind(exc);
             Count(a);
             a.LeaveTry(tpEndExcept);
             a.Bind(iend);
             a.LeaveTry(tpEndFinally);
             a.Bind(end);
             a.w.Op(opCalc).Byte(otAdd).Var(GCount).Const<std::int32_t>(tS32, 100); // skipped: the exit goes on
             a.w.Op(opRet);
         }, 1, true, ErNoError},
    };
    for (const auto& c : cases) {
        Program p;
        Asm a;
        c.body(a);
        p.b.AddProc(a.Done(), "!MAIN");
        TPSExec e;
        ASSERT_TRUE(e.LoadData(p.b.Build()));
        EXPECT_EQ(e.RunScript(), c.ok) << c.name;
        EXPECT_EQ(e.ExceptionCode(), c.err) << c.name;
        EXPECT_EQ(Global(e, GCount), c.count) << c.name;
        if (std::string(c.name) == "break out of try-finally in a loop") {
            EXPECT_EQ(Global(e, G3), 40); // finally ran four times, then the loop ended
        }
        // Holds for the failing rows too: an error that no frame handles has used up every frame
        // by the time the run stops.
        EXPECT_EQ(e.ExceptionFrameCount(), 0u) << c.name;
    }
}

TEST(ExceptionFrames, ErrorIsReportedWithProcedureAndPosition)
{
    Program p;
    Asm inner;
    // Moves the division away from byte 0, so its start (1) and its end (17) are both
    // distinguishable from a position left at zero.
    inner.w.Op(opNop);
    DivZero(inner); // ends at byte 1 + 1 + 1 + 5 + 9 = 17
    inner.w.Op(opRet);
    Asm m;
    m.w.Op(opCall).U32(1).Op(opRet);
    p.b.AddProc(m.Done(), "!MAIN");
    p.b.AddProc(inner.Done(), "INNER");
    TPSExec e;
    int calls = 0;
    std::uint32_t seenProc = 0, seenPos = 0;
    // Records what the handler is told, to compare it with what the interpreter reports
    // afterwards. Calls without an error are not counted.
    e.OnException = [&](TPSExec*, TPSError err, const tbtString&, std::exception_ptr, std::uint32_t proc, std::uint32_t pos) {
        if (err != ErNoError) {
            ++calls;
            seenProc = proc;
            seenPos = pos;
        }
    };
    ASSERT_TRUE(e.LoadData(p.b.Build()));
    EXPECT_FALSE(e.RunScript());
    EXPECT_EQ(e.Status(), isPaused);
    EXPECT_EQ(e.ExceptionCode(), ErDivideByZero);
    // The procedure is the one in which the error arose, INNER, and not main, which called it.
    EXPECT_EQ(e.ExceptionProcNo(), 1u);
    EXPECT_EQ(e.ExceptionPos(), 17u);
    EXPECT_EQ(e.ExceptionInstructionPos(), 1u); // where the failing instruction starts
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenProc, 1u);
    EXPECT_EQ(seenPos, 17u);
    // Turns the stored error into a C++ exception for hosts that prefer one over the return value.
    EXPECT_THROW(e.RaiseCurrentException(), std::exception);
}

TEST(ExceptionFrames, LastExceptionInsideExceptPart)
{
    // Static because the routine is registered as a plain function pointer, so its lambda cannot
    // capture locals.
    static TPSError seen;
    static std::uint32_t seenPos;
    Program p;
    Asm m;
    const int exc = m.NewLabel(), end = m.NewLabel();
    m.EnterTry(-1, exc, -1, end);
    DivZero(m);
    m.LeaveTry(tpEndTry);
    m.Bind(exc);
    m.w.Op(opCall).U32(1);
    m.LeaveTry(tpEndExcept);
    m.Bind(end);
    m.w.Op(opRet);
    p.b.AddProc(m.Done(), "!MAIN");
    p.b.AddHostProc("PEEK");
    TPSExec e;
    e.RegisterFunctionName("PEEK", [](TPSExec* x, TPSExternalProcRec*, TPSStack*, TPSStack*) {
        seen = x->LastEx();
        seenPos = x->LastExPos();
        // Inside an except part the current error is already cleared and the handled one is found
        // through LastEx. If it were still set, this would return false and the script would fail,
        // which the check of RunScript would show.
        return x->ExceptionCode() == ErNoError;
    }, nullptr, nullptr);
    ASSERT_TRUE(e.LoadData(p.b.Build()));
    EXPECT_TRUE(e.RunScript());
    EXPECT_EQ(seen, ErDivideByZero);
    EXPECT_EQ(seenPos, PSExceptEntered);
}

// A script calls a host routine inside a try, and that routine runs a failing procedure on the
// same interpreter. The failure must end the nested run and come back as false from RunProc. If it
// reached the except part of main, COUNT would gain 100 instead of 1.
TEST(ExceptionFrames, NestedHostRunNeverUnwindsIntoOuterFrames)
{
    static std::int32_t nestedResult;
    Program p;
    Asm m; // try Nested(); count += 1 except count += 100 end
    const int exc = m.NewLabel(), end = m.NewLabel();
    m.EnterTry(-1, exc, -1, end);
    m.w.Op(opCall).U32(1);
    Count(m);
    m.LeaveTry(tpEndTry);
    m.Bind(exc);
    m.w.Op(opCalc).Byte(otAdd).Var(GCount).Const<std::int32_t>(tS32, 100);
    m.LeaveTry(tpEndExcept);
    m.Bind(end);
    m.w.Op(opRet);
    Asm failing;
    DivZero(failing);
    failing.w.Op(opRet);
    p.b.AddProc(m.Done(), "!MAIN");
    p.b.AddHostProc("NESTED");
    p.b.AddProc(failing.Done(), "FAILING");
    TPSExec e;
    e.RegisterFunctionName("NESTED", [](TPSExec* x, TPSExternalProcRec*, TPSStack*, TPSStack*) {
        // Procedure 2 is FAILING: main is 0 and this host routine is 1.
        nestedResult = x->RunProc({}, 2) ? 1 : 0;
        x->CMD_Err(ErNoError); // the host swallows the nested failure
        return true;
    }, nullptr, nullptr);
    ASSERT_TRUE(e.LoadData(p.b.Build()));
    EXPECT_TRUE(e.RunScript()) << int(e.ExceptionCode());
    EXPECT_EQ(nestedResult, 0);
    EXPECT_EQ(Global(e, GCount), 1);
}

// The script loops forever, so each RunScript here returns only because another thread calls Pause
// or Stop.
TEST(Threads, PauseAndStopFromAnotherThread)
{
    Program p;
    Asm m;
    const int top = m.NewLabel();
    m.Bind(top);
    Count(m);
    m.Jump(opGoto, top);
    p.b.AddProc(m.Done(), "!MAIN");
    TPSExec e;
    ASSERT_TRUE(e.LoadData(p.b.Build()));
    std::atomic<bool> done{false};
    std::thread runner([&] {
        e.RunScript();
        done = true;
    });
    // Pausing before the run has begun would have nothing to act on, so the test waits until the
    // other thread is inside the script.
    while (e.Status() != isRunning)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(10)); // let the loop run a while
    e.Pause();
    // The globals are read only after the join: until then the script thread may still be writing
    // COUNT.
    runner.join();
    EXPECT_EQ(e.Status(), isPaused);
    EXPECT_TRUE(done);
    const std::int32_t atPause = Global(e, GCount);
    EXPECT_GT(atPause, 0);

    done = false;
    std::thread resumer([&] {
        e.RunScript();
        done = true;
    });
    // Also watches done, so that a resumed run which returns before it is seen running cannot
    // leave this loop spinning forever.
    while (e.Status() != isRunning && !done)
        std::this_thread::yield();
    e.Stop();
    resumer.join();
    EXPECT_EQ(e.Status(), isLoaded);
    // Neither going on from the pause nor the stop resets the globals, so the counter cannot fall
    // below its value at the pause.
    EXPECT_GE(Global(e, GCount), atPause);
    e.Pause(); // no effect when loaded
    EXPECT_EQ(e.Status(), isLoaded);
}

// An unhandled error leaves the script paused with its cells still on the stack, where they can be
// inspected. Cleanup leaves them alone in that state; Stop removes them and returns to isLoaded.
TEST(Threads, StopWhilePausedClearsStacks)
{
    Program p;
    Asm m;
    m.w.Op(opPushType).U32(tString);
    DivZero(m);
    m.w.Op(opRet);
    p.b.AddProc(m.Done(), "!MAIN");
    TPSExec e;
    ASSERT_TRUE(e.LoadData(p.b.Build()));
    EXPECT_FALSE(e.RunScript());
    EXPECT_EQ(e.Status(), isPaused);
    EXPECT_EQ(e.Stack().Count(), 1u);
    e.Cleanup(); // nothing while paused
    EXPECT_EQ(e.Stack().Count(), 1u);
    e.Stop();
    EXPECT_EQ(e.Status(), isLoaded);
    EXPECT_EQ(e.Stack().Count(), 0u);
}

// Main calls itself without end, each time pushing one more string cell. This must end as an
// ordinary script error when the stack limit is reached, and Stop must then be able to release all
// the cells.
TEST(Interpreter, RunawayRecursionIsAStackError)
{
    Program p;
    Asm m;
    m.w.Op(opPushType).U32(tString);
    m.w.Op(opCall).U32(0);
    m.w.Op(opRet);
    p.b.AddProc(m.Done(), "!MAIN");
    TPSExec e;
    // A small limit makes the recursion run out after little work.
    e.SetStackLimit(256 * 1024);
    ASSERT_TRUE(e.LoadData(p.b.Build()));
    EXPECT_FALSE(e.RunScript());
    EXPECT_EQ(e.ExceptionCode(), erOutOfStackRange);
    e.Stop();
    EXPECT_EQ(e.Stack().Count(), 0u);
}

// A reference may be stored where it cannot outlast the data it points to. The first program shows
// permitted cases; the other two each end in a refused opSetPointer, reported as
// erInvalidOpcodeParameter.
TEST(Interpreter, ReferencesMustNotOutliveTheirTargets)
{
    Program p;
    const std::uint32_t gp = p.b.AddVar(tPointer);
    const std::uint32_t gs = p.b.AddVar(tString);
    Asm ok;
    ok.w.Op(opPushType).U32(tPointer);              // local 1
    ok.w.Op(opSetPointer).Var(PSLocal(1)).Var(gs);  // a local may refer to a global
    ok.w.Op(opAssign).Var(PSLocal(1)).ConstStr(tString, "through");
    ok.w.Op(opSetCopyPointer).Var(gp).Var(gs);      // the global owns a heap copy...
    ok.w.Op(opSetPointer).Var(gp).Var(G0);          // ...which it releases before referring elsewhere
    // Assigning to a pointer cell writes to its target, so this changes G0 to 5 while gp goes on
    // referring to it.
    ok.w.Op(opAssign).Var(gp).Const<std::int32_t>(tS32, 5);
    ok.w.Op(opPop).Op(opRet);
    p.b.AddProc(ok.Done(), "!MAIN");
    TPSExec e;
    ASSERT_TRUE(e.LoadData(p.b.Build()));
    EXPECT_TRUE(e.RunScript()) << int(e.ExceptionCode());
    EXPECT_EQ(PSStrGet8(e.GetVarNo(gs)->Data()), "through");
    EXPECT_EQ(Global(e, G0), 5);

    Program q;
    q.b.AddVar(tPointer);
    Asm bad;
    bad.w.Op(opPushType).U32(tString);
    // Global 4 is the pointer added just above, the first one after the four of Program.
    bad.w.Op(opSetPointer).Var(4).Var(PSLocal(1)); // a global referring to a local would dangle
    bad.w.Op(opRet);
    q.b.AddProc(bad.Done(), "!MAIN");
    ASSERT_TRUE(e.LoadData(q.b.Build()));
    EXPECT_FALSE(e.RunScript());
    EXPECT_EQ(e.ExceptionCode(), erInvalidOpcodeParameter);

    // Copying a reference is judged by the data it refers to: an older local may take
    // a newer cell's reference to a global (a var argument through a computed path)...
    Program c;
    const std::uint32_t cg = c.b.AddVar(tPointer);
    const std::uint32_t cs = c.b.AddVar(tString);
    Asm copy;
    copy.w.Op(opPushType).U32(tPointer);                        // local 1: the argument cell
    copy.w.Op(opPushType).U32(tPointer);                        // local 2: the computed path
    copy.w.Op(opSetPointer).Var(PSLocal(2)).Var(cs);
    copy.w.Op(opSetPointer).Var(PSLocal(1)).Var(PSLocal(2));
    copy.w.Op(opAssign).Var(PSLocal(1)).ConstStr(tString, "copied");
    // ...but a global may not take one that refers to a local.
    copy.w.Op(opPushType).U32(tString);                         // local 3
    copy.w.Op(opSetPointer).Var(PSLocal(2)).Var(PSLocal(3));
    copy.w.Op(opSetPointer).Var(cg).Var(PSLocal(2));
    copy.w.Op(opPop).Op(opPop).Op(opPop).Op(opRet);
    c.b.AddProc(copy.Done(), "!MAIN");
    ASSERT_TRUE(e.LoadData(c.b.Build()));
    EXPECT_FALSE(e.RunScript());
    EXPECT_EQ(e.ExceptionCode(), erInvalidOpcodeParameter);
    // This assignment through local 1 came before the refused instruction, which proves that the
    // copy of the reference was accepted and led to the global string.
    EXPECT_EQ(PSStrGet8(e.GetVarNo(cs)->Data()), "copied");
}

// A reference to an array element shares ownership of the block that holds the element, so it
// stays usable after the array variable has moved on to another value.
TEST(Interpreter, ReferencesIntoArraysKeepTheBlock)
{
    Program p;
    const std::uint32_t tPtrArray = p.b.AddArrayType(tPointer);
    const std::uint32_t ga = p.b.AddVar(tArrayS32);
    const std::uint32_t gEmpty = p.b.AddVar(tArrayS32);
    Asm ok;
    ok.w.Op(opPushType).U32(tPointer);                     // local 1
    ok.w.Op(opSetPointer).Var(PSLocal(1)).Index(ga, 1);    // refers to ga[1]
    ok.w.Op(opAssign).Var(ga).Var(gEmpty);                 // the array lets go of its block...
    ok.w.Op(opAssign).Var(PSLocal(1)).Const<std::int32_t>(tS32, 7); // ...which the reference still holds
    ok.w.Op(opPop).Op(opRet);
    p.b.AddProc(ok.Done(), "!MAIN");
    TPSExec e;
    ASSERT_TRUE(e.LoadData(p.b.Build()));
    // Globals start out empty, so the host sizes the array between loading and running. Length 2
    // is the least that makes ga[1] exist.
    PSDynArraySetLength(e.GetVarNo(ga)->Data(), e.GetVarNo(ga)->FType, 2);
    EXPECT_TRUE(e.RunScript()) << int(e.ExceptionCode());
    // The write through the reference went to the old block; the variable itself took over the
    // empty array.
    EXPECT_EQ(PSDynArrayGetLength(e.GetVarNo(ga)->Data(), e.GetVarNo(ga)->FType), 0);

    // A reference stored in an element may not hold an array block: it could hold its
    // own and never be freed.
    Program q;
    // tPtrArray was returned by the other builder. The number is valid here only if this builder
    // assigns the same one, which is checked before it is used.
    ASSERT_EQ(q.b.AddArrayType(tPointer), tPtrArray);
    const std::uint32_t qa = q.b.AddVar(tArrayS32);
    const std::uint32_t qRefs = q.b.AddVar(tPtrArray);
    Asm bad;
    bad.w.Op(opSetPointer).Index(qRefs, 0).Index(qa, 0);
    bad.w.Op(opRet);
    q.b.AddProc(bad.Done(), "!MAIN");
    ASSERT_TRUE(e.LoadData(q.b.Build()));
    // Both arrays get one element so that index 0 is valid on either side. Otherwise the run would
    // fail with a range error and say nothing about the rule on references.
    PSDynArraySetLength(e.GetVarNo(qa)->Data(), e.GetVarNo(qa)->FType, 1);
    PSDynArraySetLength(e.GetVarNo(qRefs)->Data(), e.GetVarNo(qRefs)->FType, 1);
    EXPECT_FALSE(e.RunScript());
    EXPECT_EQ(e.ExceptionCode(), erInvalidOpcodeParameter);
}

TEST(Globals, CleanupReturnsGlobalsToEmpty)
{
    Program p;
    const std::uint32_t s = p.b.AddVar(tString);
    Asm m;
    m.w.Op(opAssign).Var(G0).Const<std::int32_t>(tS32, 9);
    m.w.Op(opAssign).Var(s).ConstStr(tString, "text");
    m.w.Op(opRet);
    p.b.AddProc(m.Done(), "!MAIN");
    TPSExec e;
    ASSERT_TRUE(e.LoadData(p.b.Build()));
    ASSERT_TRUE(e.RunScript());
    // Looks the global up by name, again without regard to case, as it was added as "G0".
    EXPECT_EQ(VGetInt(e.GetVar2("g0")), 9);
    EXPECT_EQ(PSStrGet8(e.GetVarNo(s)->Data()), "text");
    // After a finished run the script is loaded and not paused, so Cleanup does take effect:
    // numbers go back to 0 and strings to empty.
    e.Cleanup();
    EXPECT_EQ(Global(e, G0), 0);
    EXPECT_EQ(PSStrGet8(e.GetVarNo(s)->Data()), "");
}

} // namespace
} // namespace vesk::ps::test
