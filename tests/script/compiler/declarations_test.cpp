/*
 * Compiles short scripts with TPSPascalCompiler and compares the outcome, both the messages with
 * their row and column and the declared symbols. Build makes a fresh compiler, lets a setup
 * function install hooks and options, and then compiles, so programs share no state; Errors cuts
 * its messages down to the errors. Where a check needs the compiler's own tables, the test drives
 * the compiler directly and looks at them from a hook that runs during Compile. Host names and
 * attributes are registered in OnUses, which is called for SYSTEM even when a script has no uses
 * clause.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "test_helpers.h"

using namespace vesk::script;

namespace {

// Holds copies, since the compiler inside Build is destroyed before a test looks at the outcome.
struct Result {
    bool ok;
    std::vector<std::string> messages;
};

// The setup function has to run before Compile, because hooks such as OnUses fire while the
// program is being compiled. The default nullptr makes an empty std::function, which is skipped
// and leaves the compiler with its default options.
Result Build(const std::string& program, const std::function<void(TPSPascalCompiler&)>& setup = nullptr) {
    TPSPascalCompiler c;
    if (setup) setup(c);
    bool ok = c.Compile(program);
    return {ok, test::Messages(c)};
}

// Searching backwards from position 0 can match at the front alone, so this is a prefix test.
// Hints fall away, which lets a test expect an exact error list although its script leaves
// variables unused. The order of the messages is kept.
std::vector<std::string> Errors(const Result& r) {
    std::vector<std::string> e;
    for (auto& m : r.messages)
        if (m.rfind("[Error]", 0) == 0) e.push_back(m);
    return e;
}

} // namespace

// One program that must compile without errors while it uses each declaration section together
// with the others, so that a later declaration can build on an earlier one.
TEST(Declarations, EveryKindCompiles) {
    // Several parts depend on each other. C3 is 10 * 2 + 1 = 21, and C1 also serves as an array
    // bound. Fwd is declared forward and gets its body further down with the same parameters. L1,
    // L2 and Lx are set in their blocks, because a label that is declared but not set is an error.
    // TEmpty runs from 5 to 4 and is a legal array of length 0.
    const char* program = R"(program All;
uses Extra;
label L1, L2;
const
  C1 = 10;
  C2 = 'x' + 'y';
  C3 = C1 * 2 + 1;
  C4 = 1.5;
type
  TEnum = (eA, eB, eC);
  TSet = set of TEnum;
  TCharSet = set of Char;
  TByteSet = set of Byte;
  TDyn = array of Integer;
  TStat = array[1..C1] of Byte;
  TEmpty = array[5..4] of Byte;
  TRec = record
    a, b: Integer;
    s: String;
    inner: record x: Byte; end;
  end;
  TProc = procedure(x: Integer; var y: String);
  TFunc = function: Boolean;
  TNoArgs = procedure;
  TAlias = Integer;
  TIntf = interface(IUnknown) ['{11111111-2222-3333-4444-555555555555}']
    procedure Foo;
    function Bar(x: Integer): Integer; stdcall;
  end;
  [Tag(3)] TTagged = Byte;
var
  g1, g2: Integer;
  gRec: TRec;
  gAnon: array of TRec;
  gStat: array[0..3] of TEnum;
  gAlias: TAlias;
  gSet: TSet;
  gProc: TProc;
  gIntf: TIntf;
  Integer_: TAlias;
procedure Fwd(a: Integer); forward;
function F(const a: Integer; var b: String; out c: Byte): Integer;
var l: Integer;
label Lx;
begin
Lx:
  l := a;
  c := 1;
  Result := l;
end;
procedure Fwd(a: Integer);
begin
end;
procedure Ex(a: Integer); external 'lib';
[Tag(7)] procedure WithAttr; export;
begin
end;
function NoParams: Byte;
begin
  Result := 0;
end;
begin
L1:
L2:
  g1 := C3;
  g2 := g1;
end.)";
    Result r = Build(program, [](TPSPascalCompiler& c) {
        // Runs for SYSTEM and again for the unit named in the uses clause; returning true accepts
        // the unit, so Extra needs no content of its own.
        c.OnUses = [](TPSPascalCompiler& cc, const std::string& name) {
            // The name test keeps Tag from being registered a second time when the hook runs for
            // Extra. SYSTEM comes first, so the attribute is known before the declarations that
            // carry it.
            if (name == "SYSTEM") {
                TPSAttributeType* tag = cc.AddAttributeType();
                tag->SetOrgName("Tag");
                TPSAttributeTypeField* f = tag->AddField();
                f->SetFieldOrgName("Value");
                // The field's type decides which values the script may pass: Tag(3) and Tag(7) fit
                // Integer, while a value of another type would be a type mismatch.
                f->FFieldType = cc.FindType("Integer");
            }
            return true;
        };
        // Without this hook the external clause is not accepted at all: the compiler then expects
        // a semicolon at that place, as a row of ErrorMessages shows. The hook receives the parsed
        // parameters and the text after the external keyword, and hands back ownership of a new
        // registration.
        c.OnExternalProc = [](TPSPascalCompiler&, TPSParametersDecl* d, const std::string& name,
                              const std::string& ext) {
            EXPECT_EQ(ext, "lib");
            auto rp = std::make_unique<TPSRegProc>();
            rp->FOrgName = name;
            rp->SetName(FastUpperCase(name));
            // The parsed parameters belong to the compiler, so they are assigned into the
            // declaration of the new object instead of being kept by pointer.
            rp->FDecl->Assign(*d);
            return rp;
        };
    });
    EXPECT_TRUE(r.ok) << ::testing::PrintToString(r.messages);
    EXPECT_TRUE(Errors(r).empty()) << ::testing::PrintToString(r.messages);
}

// Looks at the symbol tables from inside the compilation and at the parameter numbers reported
// through OnUseVariable.
TEST(Declarations, SymbolsAsDeclared) {
    TPSPascalCompiler c;
    // Set as the last step of the hook below. If the hook is not called, or leaves early, this
    // stays false and the test fails instead of passing with its checks skipped.
    bool checked = false;
    std::vector<std::pair<int, uint32_t>> paramUses; // (number, procedure)
    // Keeps the uses of parameters and ignores other kinds of variables, so the list holds
    // parameter numbers in the order they are reported.
    c.OnUseVariable = [&](TPSPascalCompiler&, TPSVariableType t, int32_t no, uint32_t proc, uint32_t, const std::string&) {
        if (t == ivtParam) paramUses.push_back({no, proc});
    };
    c.OnBeforeOutput = [&](TPSPascalCompiler& cc) {
        auto* e = static_cast<TPSEnumType*>(cc.FindType("T"));
        // The members a, b and c are numbered 0, 1 and 2, so the highest value is 2, which is also
        // the value of the constant c. That constant carries the enum itself as its type.
        EXPECT_EQ(e->FHighValue, 2u);
        EXPECT_EQ(cc.GetConstant("c")->FValue->tu32, 2u);
        EXPECT_EQ(cc.GetConstant("c")->FValue->FType, e);
        auto* s = static_cast<TPSStaticArrayType*>(cc.FindType("A"));
        // The lower bound is stored as the start offset and the length counts both ends: 10 - 1 +
        // 1 = 10. For Z the same sum is 4 - 5 + 1 = 0.
        EXPECT_EQ(s->FStartOffset, 1);
        EXPECT_EQ(s->FLength, 10u);
        EXPECT_EQ(static_cast<TPSStaticArrayType*>(cc.FindType("Z"))->FLength, 0u);
        auto* r = static_cast<TPSRecordType*>(cc.FindType("R"));
        EXPECT_EQ(r->RecValCount(), 2u);
        // Leaves before RecVal(1) is read when the record does not have its two fields. The return
        // value is still true, so the compilation goes on and the failure shows up in the
        // expectations.
        if (r->RecValCount() != 2) return true;
        EXPECT_EQ(r->RecVal(1)->FFieldOrgName, "Second");
        EXPECT_EQ(r->RecVal(1)->FType->FName, "LONGINT"); // the alias is followed
        EXPECT_EQ(cc.FindType("L")->FName, "LONGINT");   // FindType follows a declared alias too
        EXPECT_EQ(cc.FVars[0]->FOrgName, "Byte");        // a variable may take a type's name
        checked = true;
        return true;
    };
    ASSERT_TRUE(c.Compile("type T = (a, b, c);\n A = array[1..10] of Integer;\n Z = array[5..4] of Byte;\n"
                          " L = Integer;\n R = record First: Byte; Second: L; end;\n"
                          "var Byte: T;\n"
                          "function F(x, y: Integer): Integer;\nbegin Result := x + y; end;\n"
                          "procedure P(x: Integer);\nbegin end;\n"
                          "begin Byte := c; end."))
        << test::Joined(c);
    EXPECT_TRUE(checked);
    // A function numbers its parameters from 1 (0 is the result), a procedure from 0.
    // (Uses inside the bodies are reported too; the declarations come first.)
    ASSERT_GE(paramUses.size(), 3u);
    // F is procedure 1 and P is procedure 2. The parameters x and y of F are the first two
    // entries, so they can be checked by index. The entry for P's parameter comes after the uses
    // of x and y in F's body, and so it is searched for instead.
    EXPECT_EQ(paramUses[0], (std::pair<int, uint32_t>{1, 1}));
    EXPECT_EQ(paramUses[1], (std::pair<int, uint32_t>{2, 1}));
    EXPECT_NE(std::find(paramUses.begin(), paramUses.end(), std::pair<int, uint32_t>{0, 2}), paramUses.end());
}

// Finds the exact limit on the length: 0..536870911 has 536870912 elements and is accepted, and
// one element more is refused. The error is placed at the token after the offending bound, so
// column 28 is the closing bracket and column 19, for the bound 1.5, is the two dots.
TEST(Declarations, StaticArrayBounds) {
    EXPECT_TRUE(Build("type A = array[0..536870911] of Byte;\nbegin end.").ok);
    EXPECT_EQ(Errors(Build("type A = array[0..536870912] of Byte;\nbegin end.")),
              std::vector<std::string>{"[Error] (1:28): Type mismatch"});
    EXPECT_EQ(Errors(Build("type A = array[1.5..2] of Byte;\nbegin end.")),
              std::vector<std::string>{"[Error] (1:19): Type mismatch"});
    // Counting both ends here gives 2^63 elements, one more than a signed 64-bit integer can hold.
    // The range must still be refused and not wrap round to a small or negative length.
    EXPECT_EQ(Errors(Build("type A = array[0..$7FFFFFFFFFFFFFFF] of Byte;\nbegin end.")),
              std::vector<std::string>{"[Error] (1:36): Type mismatch"});
}

// Hints leave the result successful, and their order is fixed: the locals of F, then its Result,
// then the globals. A and B share the position 3:5, where their list starts, although B stands at
// column 8. Result has no place of its own in the text and is reported where the function begins.
// Assigning to Used is enough to count as a use.
TEST(Declarations, UnusedVariableHints) {
    Result r = Build("var G, Used: Integer;\n"
                   "function F: Integer;\nvar A, B: Byte;\nbegin\nend;\n"
                   "begin Used := 1; end.");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.messages, (std::vector<std::string>{"[Hint] (3:5): Variable 'A' never used",
                                                     "[Hint] (3:5): Variable 'B' never used",
                                                     "[Hint] (2:1): Variable 'Result' never used",
                                                     "[Hint] (1:5): Variable 'G' never used"}));
}

// A script may declare a procedure under a registered host name as long as nothing has used the
// host function yet.
TEST(Declarations, ScriptProcedureMayTakeAnUnusedHostName) {
    auto setup = [](TPSPascalCompiler& c) {
        c.OnUses = [](TPSPascalCompiler& cc, const std::string&) {
            // The hook ignores the unit name, which works because the scripts here have no uses
            // clause; a further unit would register Echo again.
            cc.AddHostFunction("procedure Echo(S: String);");
            return true;
        };
    };
    EXPECT_TRUE(Build("procedure Echo(S: String);\nbegin end;\nbegin Echo('x'); end.", setup).ok);
    Result used = Build("procedure Early;\nbegin Echo('x'); end;\nprocedure Echo(S: String);\nbegin end;\nbegin end.", setup);
    EXPECT_EQ(Errors(used), std::vector<std::string>{"[Error] (3:11): Duplicate identifier 'ECHO'"});
}

// Each error a declaration or the driver reports, with its exact place.
TEST(Declarations, ErrorMessages) {
    // Each row pairs a program with the one error it must give. When a token is missing, the
    // position is that of the token found in its place: in "program P begin end." the semicolon is
    // missed at column 11, where begin starts. A duplicate name is reported at its second
    // appearance. Labels are quoted in upper case, variables and types as they were typed.
    struct Case {
        const char* program;
        const char* error;
    } cases[] = {
        {"", "[Error] (1:1): Unexpected end of file"},
        {"program", "[Error] (1:8): Identifier expected"},
        {"program P begin end.", "[Error] (1:11): Semicolon (';') expected"},
        {"unit U;\nbegin end.", "[Error] (1:1): 'BEGIN' expected"},
        {"uses SYSTEM;\nbegin end.", "[Error] (1:6): Duplicate identifier 'SYSTEM'"},
        {"uses A B;\nbegin end.", "[Error] (1:8): Semicolon (';') expected"},
        {"var a: Byte;\nuses A;\nbegin end.", "[Error] (2:1): 'BEGIN' expected"},
        {"end.", "[Error] (1:1): 'BEGIN' expected"},
        {"x", "[Error] (1:1): 'BEGIN' expected"},
        {"begin end", "[Error] (1:10): period ('.') expected"},
        {"begin", "[Error] (1:6): Unexpected end of file"},
        {"{ open\nbegin end.", "[Error] (1:1): Comment error"},
        {"begin 'abc\nend.", "[Error] (1:7): String error"},
        {"begin #12x end.", "[Error] (1:7): Char error"},
        {"begin ! end.", "[Error] (1:7): Syntax error"},
        {"type T = ;\nbegin end.", "[Error] (1:10): Identifier expected"},
        {"type T Byte;\nbegin end.", "[Error] (1:8): is ('=') expected"},
        {"type T = Byte\nbegin end.", "[Error] (2:1): Semicolon (';') expected"},
        {"type T = Nope;\nbegin end.", "[Error] (1:10): Unknown type 'Nope'"},
        {"type Byte = Word;\nbegin end.", "[Error] (1:6): Duplicate identifier 'Byte'"},
        {"type T = (a, b;\nbegin end.", "[Error] (1:15): Closing parenthesis expected"},
        {"type T = (a, Byte);\nbegin end.", "[Error] (1:14): Duplicate identifier 'Byte'"},
        {"type T = set Byte;\nbegin end.", "[Error] (1:14): 'OF' expected"},
        {"type T = set of Word;\nbegin end.", "[Error] (1:17): Type mismatch"},
        {"type T = set of Nope;\nbegin end.", "[Error] (1:17): Unknown identifier 'Nope'"},
        {"type T = array[1 2] of Byte;\nbegin end.", "[Error] (1:18): period ('.') expected"},
        {"type T = array[1..2 of Byte;\nbegin end.", "[Error] (1:21): Closing square bracket (']') expected"},
        {"type T = array Byte;\nbegin end.", "[Error] (1:16): 'OF' expected"},
        {"type T = record a: Byte end;\nbegin end.", "[Error] (1:25): Semicolon (';') expected"},
        {"type T = record a: Byte; b, a: Word; end;\nbegin end.", "[Error] (1:29): Duplicate identifier 'a'"},
        {"type T = record a Byte; end;\nbegin end.", "[Error] (1:19): colon (':') expected"},
        {"type T = record end;\nbegin end.", "[Error] (1:17): Identifier expected"},
        {"type T = procedure(a Byte);\nbegin end.", "[Error] (1:22): colon (':') expected"},
        {"type T = function(a: Nope): Byte;\nbegin end.", "[Error] (1:22): Unknown identifier 'Nope'"},
        {"type T = interface(Nope) ['{00000000-0000-0000-0000-000000000000}'] end;\nbegin end.",
         "[Error] (1:20): Unknown type 'Nope'"},
        {"type T = interface(Byte) ['{00000000-0000-0000-0000-000000000000}'] end;\nbegin end.",
         "[Error] (1:20): Type mismatch"},
        {"type T = interface(IUnknown) '{00000000-0000-0000-0000-000000000000}' end;\nbegin end.",
         "[Error] (1:30): Opening square brackets ('[') expected"},
        {"type T = interface(IUnknown) [1] end;\nbegin end.", "[Error] (1:31): String Expected"},
        {"type T = interface(IUnknown) ['nope'] end;\nbegin end.", "[Error] (1:31): 'nope' is not a valid GUID value"},
        {"type T = interface(IUnknown) ['{00000000-0000-0000-0000-000000000000}'] 5 end;\nbegin end.",
         "[Error] (1:73): Invalid method"},
        {"var ;\nbegin end.", "[Error] (1:5): Identifier expected"},
        {"var a Byte;\nbegin end.", "[Error] (1:7): colon (':') expected"},
        {"var a, a: Byte;\nbegin end.", "[Error] (1:8): Duplicate identifier 'a'"},
        {"var a: Byte; a: Word;\nbegin end.", "[Error] (1:14): Duplicate identifier 'a'"},
        {"var Result: Byte;\nbegin end.", "[Error] (1:5): Duplicate identifier 'Result'"},
        {"var IntToStr: Byte;\nbegin IntToStr := 1; end.", ""}, // an unused registered name is free
        {"label a, ;\nbegin end.", "[Error] (1:10): Identifier expected"},
        {"label a b;\nbegin end.", "[Error] (1:9): comma (',') expected"},
        {"label a, a;\nbegin end.", "[Error] (1:10): Duplicate identifier 'A'"},
        {"label a;\nbegin end.", "[Error] (2:11): Label 'A' not set"},
        {"procedure ;\nbegin end.", "[Error] (1:11): Identifier expected"},
        {"procedure P(a: Byte; a: Word);\nbegin end;\nbegin end.", "[Error] (1:22): Duplicate identifier 'a'"},
        {"procedure P(Result: Byte);\nbegin end;\nbegin end.", "[Error] (1:13): Duplicate identifier 'Result'"},
        {"procedure P(P: Byte);\nbegin end;\nbegin end.", "[Error] (1:13): Duplicate identifier 'P'"},
        {"function F: Byte\nbegin end;\nbegin end.", "[Error] (2:1): Semicolon (';') expected"},
        {"function F Byte;\nbegin end;\nbegin end.", "[Error] (1:12): colon (':') expected"},
        {"procedure P;\nvar a: Byte;\nend;\nbegin end.", "[Error] (3:1): 'BEGIN' expected"},
        {"procedure P; forward;\nprocedure P(a: Byte);\nbegin end;\nbegin end.",
         "[Error] (3:1): Forward Parameter Mismatch"},
        {"procedure P; forward;\nprocedure P; forward;\nbegin end.", "[Error] (3:1): 'BEGIN' expected"},
        {"procedure P; forward;\nbegin end.", "[Error] (1:1): Unsatisfied Forward P"},
        {"procedure P; external 'x';\nbegin end.", "[Error] (1:14): Semicolon (';') expected"},
        {"procedure P;\nbegin end.\nbegin end.", "[Error] (2:10): Semicolon (';') expected"},
        {"var B: Byte;\nprocedure B;\nbegin end;\nbegin end.", "[Error] (2:11): Duplicate identifier 'B'"},
        {"[Nope(1)] procedure P;\nbegin end;\nbegin end.", "[Error] (1:2): Unknown identifier ''"},
    };
    // Each row gets its own compiler through Build, so names declared in one row cannot collide
    // with those of the next.
    for (auto& c : cases) {
        Result r = Build(c.program);
        std::vector<std::string> want;
        // A row without error text expects an empty list and, two lines further on, a successful
        // compile. Comparing whole lists also catches follow-up errors, since a failing program
        // must stop after its first one.
        if (*c.error) want.push_back(c.error);
        EXPECT_EQ(Errors(r), want) << c.program;
        EXPECT_EQ(r.ok, want.empty()) << c.program;
    }
}

// Covers the bracketed attributes before a procedure: the values they take, the punctuation around
// them and the host's right to refuse one.
TEST(Declarations, AttributeSyntax) {
    auto setup = [](TPSPascalCompiler& c) {
        // Adds the three attributes without looking at the unit name, so the scripts in this test
        // must go without a uses clause to have them registered once.
        c.OnUses = [](TPSPascalCompiler& cc, const std::string&) {
            TPSAttributeType* a = cc.AddAttributeType();
            a->SetOrgName("Two");
            TPSAttributeTypeField* f1 = a->AddField();
            f1->SetFieldOrgName("A");
            f1->FFieldType = cc.FindType("Integer");
            TPSAttributeTypeField* hidden = a->AddField();
            hidden->SetFieldOrgName("H");
            hidden->FFieldType = cc.FindType("Byte");
            // A hidden field takes no value from the script. Two has three fields in the order A,
            // H, B, yet the script writes Two(1, 'x'): 1 goes to A and 'x' to B.
            hidden->FHidden = true;
            TPSAttributeTypeField* f2 = a->AddField();
            f2->SetFieldOrgName("B");
            f2->FFieldType = cc.FindType("AnsiString");
            // An attribute without fields still needs its parentheses: [Mark()] compiles, while
            // [Mark] fails at the closing bracket.
            TPSAttributeType* none = cc.AddAttributeType();
            none->SetOrgName("Mark");
            TPSAttributeType* veto = cc.AddAttributeType();
            veto->SetOrgName("Veto");
            // Returning false refuses the attribute for that procedure and makes the whole
            // compilation fail.
            veto->OnApplyAttributeToProc = [](TPSPascalCompiler&, TPSProcedure*, TPSAttribute*) { return false; };
            return true;
        };
    };
    EXPECT_TRUE(Build("[Two(1, 'x')] procedure P;\nbegin end;\n[Mark()] procedure Q;\nbegin end;\nbegin end.", setup).ok);
    struct Case {
        const char* program;
        const char* error;
    } cases[] = {
        {"[Mark] procedure P;\nbegin end;\nbegin end.", "[Error] (1:6): opening parenthesis ('(')expected"},
        {"[Two(1 'x')] procedure P;\nbegin end;\nbegin end.", "[Error] (1:8): comma (',') expected"},
        {"[Two('x', 'y')] procedure P;\nbegin end;\nbegin end.", "[Error] (1:9): Type mismatch"},
        {"[Two(1, 'x'] procedure P;\nbegin end;\nbegin end.", "[Error] (1:12): Closing parenthesis expected"},
        {"[Two(1, 'x') procedure P;\nbegin end;\nbegin end.", "[Error] (1:14): Closing square bracket (']') expected"},
        {"[1] procedure P;\nbegin end;\nbegin end.", "[Error] (1:2): Identifier expected"},
    };
    for (auto& c : cases) EXPECT_EQ(Errors(Build(c.program, setup)), std::vector<std::string>{c.error}) << c.program;
    Result vetoed = Build("[Veto()] procedure P;\nbegin end;\nbegin end.", setup);
    EXPECT_FALSE(vetoed.ok);
}

// Shows what each option allows. Without it, the same kind of program is an error in
// ErrorMessages: a unit, a program without begin, and an empty text.
TEST(Declarations, UnitsAndOptions) {
    auto unitOk = [](TPSPascalCompiler& c) { c.FAllowUnit = true; };
    // A heading in the interface part acts like a forward declaration, so the implementation has
    // to supply the body. Leaving it out, as the next program does, is reported as an unsatisfied
    // forward at the heading's own position.
    EXPECT_TRUE(Build("unit U;\ninterface\nprocedure P;\nimplementation\nprocedure P;\nbegin end;\nend.", unitOk).ok);
    EXPECT_EQ(Errors(Build("unit U;\ninterface\nprocedure P;\nimplementation\nend.", unitOk)),
              std::vector<std::string>{"[Error] (3:1): Unsatisfied Forward P"});
    EXPECT_TRUE(Build("var a: Byte;\nend.", [](TPSPascalCompiler& c) { c.FAllowNoBegin = true; }).ok);
    EXPECT_TRUE(Build("", [](TPSPascalCompiler& c) { c.FAllowNoEnd = true; }).ok);
    Result s = Build("program P;\nbegin\nend.");
    EXPECT_TRUE(s.ok);
    EXPECT_TRUE(s.messages.empty());
}

TEST(Declarations, HooksAroundProcedures) {
    std::vector<std::string> events;
    Result r = Build("procedure Alpha;\nbegin end;\nbegin end.", [&](TPSPascalCompiler& c) {
        c.OnFunctionStart = [&](const std::string& n, int32_t, int32_t row, int32_t col) {
            events.push_back("start " + n + " " + std::to_string(row) + ":" + std::to_string(col));
        };
        c.OnFunctionEnd = [&](const std::string& n, int32_t, int32_t row, int32_t col) {
            events.push_back("end " + n + " " + std::to_string(row) + ":" + std::to_string(col));
        };
        c.OnExportCheck = [&](TPSPascalCompiler&, TPSInternalProcedure* p, const std::string& decl) {
            events.push_back("export " + p->FName + " " + decl);
            return true;
        };
    });
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(events, (std::vector<std::string>{"start Alpha 1:1", "end Alpha 3:1", "export !MAIN 0", "export ALPHA 0"}));
    // A refusal by the export hook adds no message, so a caller has to test the result of Compile
    // and cannot rely on the message list to notice the failure.
    Result vetoed = Build("begin end.", [](TPSPascalCompiler& c) {
        c.OnExportCheck = [](TPSPascalCompiler&, TPSInternalProcedure*, const std::string&) { return false; };
    });
    EXPECT_FALSE(vetoed.ok);
    EXPECT_TRUE(vetoed.messages.empty());
}

// Nests types 3000 levels deep. The array text is otherwise well formed, so its refusal comes from
// the depth alone, and the compiler has to report failure and return normally.
TEST(Declarations, DeepTypesAreRefused) {
    std::string deep = "type T = ";
    for (int i = 0; i < 3000; ++i) deep += "array of ";
    deep += "Byte;\nbegin end.";
    Result r = Build(deep);
    EXPECT_FALSE(r.ok);
    // The text ends at its deepest point with 3000 records open, so the compiler must also get
    // back out of an unfinished nesting with a plain failure.
    std::string rec = "type T = ";
    for (int i = 0; i < 3000; ++i) rec += "record a: ";
    EXPECT_FALSE(Build(rec).ok);
}
