// The class bridge: host classes, interfaces and Variant dispatch, compiled and run,
// and the same programs after the container is written out and loaded again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "script/compiler/ps_component.h"
#include "script/host/sample_classes.h"

namespace vesk::test {
namespace {

using vesk::script::TPSScript;

// A component with the sample library; echo() collects output.
struct ClassHost {
    TPSScript ps;
    // What echo() received, converted to UTF-8, in call order. Nothing here clears it, so a second
    // Run() on the same host appends to the first run's lines.
    std::vector<std::string> out;

    // The defaults register the whole sample library; tests that want a registration with a gap or
    // an altered class pass their own lists. The callbacks set up below capture this, so a host
    // has to stay where it was built: a copied or moved one would still write into the old
    // object's out.
    explicit ClassHost(std::vector<const TPSClassDesc*> classes = {&StrListClass(), &ShapeClass(), &SquareClass(),
                                                                   &ClickerClass(), &CounterHolderClass(),
                                                                   &SettingsClass(), &MoreSettingsClass(),
                                                                   &IntfMakerClass()},
                       std::vector<const TPSIntfDesc*> interfaces = {&CounterIntf(), &DerivedIntf()})
    {
        ps.Classes = std::move(classes);
        ps.Interfaces = std::move(interfaces);
        ps.OnCompImport = [](TPSScript*, vesk::script::TPSPascalCompiler* c) {
            // Declared by name first so that the event type can name it; its description completes it.
            c->AddClassN(nullptr, "TObject");
            // Programs such as class_event declare variables of this type themselves, so it has to
            // exist before their source is compiled.
            c->AddTypeS("TNotifyEvent", "procedure(Sender: TObject);");
        };
        // A test that needs further declarations wraps this callback and calls the old one first,
        // as HostObjectsInScriptGlobals does. Replacing it outright would take echo() away from
        // the script.
        ps.OnCompile = [this](TPSScript* s) {
            s->AddMethodEx("procedure echo(s: string);", std::function<void(const std::u16string&)>(
                                                             [this](const std::u16string& v) { out.push_back(Utf16ToUtf8(v)); }));
            // Each call makes a new TDispObj, which is why class_dispatch keeps the result in V
            // and makes its calls through that one Variant.
            s->AddMethodEx("function GetDisp: Variant;",
                           std::function<TVariant()>([] { return TVariant::FromIntf(new TDispObj); }));
        };
        // The declarations repeat those given to AddMethodEx above and must be kept in step with
        // them. A routine added only to OnCompile would work in a freshly compiled script but be
        // missing when SetCompiled loads a container into a new host.
        ps.OnExecImport = [this](TPSScript*, TPSExec* se) {
            // A loaded container finds its host routines without a compile.
            RegisterHostHandler(*se, "procedure echo(s: string);",
                                std::function<void(const std::u16string&)>(
                                    [this](const std::u16string& v) { out.push_back(Utf16ToUtf8(v)); }));
            RegisterHostHandler(*se, "function GetDisp: Variant;",
                                std::function<TVariant()>([] { return TVariant::FromIntf(new TDispObj); }));
        };
    }
    // Returns an empty string on success, so tests compare the result with "". On failure it joins
    // the compiler's messages, one per line; if there are none, the executer's error text is
    // returned instead. Exceptions are not caught, and
    // InterfaceMethodsNamingUnknownTypesAreRefused depends on their passing through.
    std::string Compile(const std::string& src)
    {
        // The source goes in as a single entry, and its embedded newlines separate the rows that
        // the error positions in later tests count.
        ps.Script() = {src};
        if (ps.Compile())
            return "";
        std::string m;
        for (std::size_t i = 0; i < ps.CompilerMessageCount(); ++i)
            m += ps.CompilerErrorToStr(i) + "\n";
        return m.empty() ? ps.ExecErrorToString() : m;
    }
    // Follows the same convention as Compile(): empty on success, otherwise the error text. It
    // works equally after Compile() and after SetCompiled() on ps.
    std::string Run() { return ps.Execute() ? "" : ps.ExecErrorToString(); }
};

// Compiles with a full host of its own and returns the compiled form as raw bytes held in a
// string. That host is gone when the function returns, so whoever loads the bytes can rely only on
// their own registration.
std::string Container(const std::string& src)
{
    ClassHost h;
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
    // cannot be used in a function that returns a string. After a failed compile the function
    // therefore still goes on to GetCompiled().
    EXPECT_EQ(h.Compile(src), "");
    std::string data;
    h.ps.GetCompiled(data);
    return data;
}

struct Program {
    const char* Seed; // file name in the container fuzz corpus
    const char* Name;
    const char* Source;
    // The exact echo() lines in order, compared after the compiled run and again after the
    // reloaded one. In class_event, for example, the first Click has no handler and prints
    // nothing, two clicks and the direct call E(K) bring n to 3, and the click after OnClick :=
    // nil adds no line.
    std::vector<std::string> Expected;
};

// A new entry must free each object it creates, because the test expects none left with the
// executer after the run. In class_intf, C, D and D2 reach one counter: C.Next gives 1 and 2,
// AddTo turns 10 into 12, D.Next gives 3, and D2.Next gives 4 even though H was freed before it.
// In class_with, "with S, L" takes Area and Describe from the square and IndexOf from the list,
// giving "9 1 shape of size 3".
const Program kPrograms[] = {
    {"class_with", "with on objects",
     "var L: TStrList; S: TSquare;\n"
     "begin\n"
     "  L := TStrList.Create;\n"
     "  with L do\n"
     "  begin\n"
     "    Add('a'); Add('b');\n"
     "    echo(IntToStr(Count));\n"
     "    Sorted := True;\n"
     "    if Sorted then echo(Strings[1]);\n"
     "  end;\n"
     "  S := TSquare.Create(3);\n"
     "  with S, L do echo(IntToStr(Round(Area)) + ' ' + IntToStr(IndexOf('b')) + ' ' + Describe);\n"
     "  L.Free; S.Free;\n"
     "end.",
     {"2", "b", "9 1 shape of size 3"}},
    {"class_list", "list",
     "var L, M: TStrList; a, b: Integer;\n"
     "begin\n"
     "  L := TStrList.Create;\n"
     "  L.Add('x'); L.Add('y');\n"
     "  echo(IntToStr(L.Count));\n"
     "  echo(L[1]); L[0] := 'z'; echo(L.Strings[0]);\n"
     "  echo(IntToStr(L.IndexOf('y')));\n"
     "  L.Sorted := True; if L.Sorted then echo('sorted');\n"
     "  a := 1; b := 2; L.Swap(a, b); echo(IntToStr(a) + IntToStr(b));\n"
     "  M := TStrList.Create; M.Add('m'); L.AddAll(M); echo(L[2]);\n"
     "  echo(L.ClassName);\n"
     "  M.Free; L.Free;\n"
     "end.",
     {"2", "y", "z", "1", "sorted", "21", "m", "TStrList"}},
    {"class_virtual", "virtual, descendants, casts",
     "var S: TShape; Q: TSquare; O: TObject;\n"
     "begin\n"
     "  S := TShape.Create(2); echo(IntToStr(Round(S.Area)));\n"
     "  Q := TSquare.Create(3); echo(IntToStr(Round(Q.Area))); echo(Q.Describe); echo(Q.ClassName);\n"
     "  echo(IntToStr(Q.Scaled(4)));\n"
     "  S.Free; S := Q;\n"
     "  echo(IntToStr(Round(S.Area)));\n"
     "  if S is TSquare then echo('is square');\n"
     "  O := S; if not (O is TStrList) then echo('not a list');\n"
     "  Q := nil; Q := S as TSquare; echo(Q.ClassName);\n"
     "  Q := TSquare(O);\n"
     "  if Q = S then echo('same');\n"
     "  S := nil; if S = nil then echo('nil'); if S <> Q then echo('differ');\n"
     "  Q.Free;\n"
     "end.",
     {"12", "9", "shape of size 3", "TSquare", "12", "9", "is square", "not a list", "TSquare", "same", "nil", "differ"}},
    {"class_event", "event property",
     "var K: TClicker; n: Integer; E: TNotifyEvent;\n"
     "procedure Clicked(Sender: TObject);\n"
     "begin n := n + 1; echo('clicked ' + Sender.ClassName); end;\n"
     "begin\n"
     "  K := TClicker.Create;\n"
     "  K.Click;\n"
     "  K.OnClick := @Clicked;\n"
     "  K.Click; K.Click;\n"
     "  E := K.OnClick; E(K);\n"
     "  echo(IntToStr(n));\n"
     "  K.OnClick := nil; K.Click;\n"
     "  K.Free;\n"
     "end.",
     {"clicked TClicker", "clicked TClicker", "clicked TClicker", "3"}},
    // The host's own handler read into a procedure value, called from the script and put back.
    {"class_event_host", "host event handler",
     "var K: TClicker; E: TNotifyEvent;\n"
     "procedure Clicked(Sender: TObject); begin echo('script'); end;\n"
     "begin\n"
     "  K := TClicker.Create; K.CountClicks;\n"
     "  E := K.OnClick; E(K);\n"
     "  K.OnClick := @Clicked; K.Click;\n"
     "  K.OnClick := E; K.Click;\n"
     "  echo(IntToStr(K.Counted));\n"
     "  K.Free;\n"
     "end.",
     {"script", "2"}},
    {"class_intf", "interfaces",
     "type IMyCounter = interface(IUnknown) ['{76543210-BA98-FEDC-0123-456789ABCDEF}']\n"
     "  function Next: Integer; procedure AddTo(var X: Integer); end;\n"
     "var H: TCounterHolder; C: ICounter; D, D2: IMyCounter; x: Integer;\n"
     "begin\n"
     "  H := TCounterHolder.Create;\n"
     "  C := ICounter(H);\n"
     "  echo(IntToStr(C.Next)); echo(IntToStr(C.Next));\n"
     "  x := 10; C.AddTo(x); echo(IntToStr(x));\n"
     "  D := C as IMyCounter; echo(IntToStr(D.Next));\n"
     "  D2 := IMyCounter(H); C := nil; H.Free;\n"
     "  echo(IntToStr(D2.Next));\n"
     "  D := nil; if D = nil then echo('nil');\n"
     "end.",
     {"1", "2", "12", "3", "4", "nil"}},
    {"class_named_props", "properties whose handlers take the name; class methods",
     "var S: TSettings;\n"
     "begin\n"
     "  echo(TSettings.Describe('a ')); echo(TMoreSettings.Describe('b '));\n"
     "  echo(TSettings.Kind + ' ' + TMoreSettings.Kind);\n"
     "  echo(IntToStr(TMoreSettings.Twice(21)));\n"
     "  S := TMoreSettings.Create;\n"
     "  echo(S.Describe('c ') + ' ' + S.Kind);\n"
     "  S.Width := 3; S.Height := 4;\n"
     "  echo(IntToStr(S.Width * S.Height));\n"
     "  S.Item[2] := 'b'; echo(S.Item[2] + S.Item[1]);\n"
     "  echo(S.Seen);\n"
     "  S.Free;\n"
     "end.",
     {"a TSettings", "b TMoreSettings", "plain more", "42", "c TMoreSettings more", "12", "b",
      "WIDTH=3,HEIGHT=4,WIDTH,HEIGHT,ITEM[2],ITEM[2],ITEM[1]"}},
    {"class_intf_types", "interface methods naming classes and interfaces; assignments that ask the object",
     "var D, D2: IDerived; B: IBase; U: IUnknown; L: TStrList;\n"
     "procedure Show(X: IBase); begin echo(X.Name); end;\n"
     "begin\n"
     "  D := TIntfMaker.Make(0); B := D; echo(B.Name);\n"
     "  D2 := D.Twin; if D2.Same(D) then echo('same');\n"
     "  L := TStrList.Create; D.FillList(L); echo(L[0]); L.Free;\n"
     "  D := TIntfMaker.Make(1); B := D; echo(B.Name); Show(D);\n"
     "  if not D.Same(D) then echo('not the same');\n"
     "  U := D; D := nil; D2 := nil; B := nil; U := nil;\n"
     "end.",
     {"derived", "same", "filled", "tear-off", "tear-off", "not the same"}},
    {"class_dispatch", "dispatch",
     "var V: Variant;\n"
     "begin\n"
     "  V := GetDisp;\n"
     "  echo(IntToStr(V.Add(2, 3)));\n"
     "  echo(V.Name); V.Name := 'renamed'; echo(V.Name);\n"
     "  echo(V.Join('a', 1, True));\n"
     "end.",
     {"5", "disp", "renamed", "a,1,True"}},
};

// A host's object put into a script global is seen by the script as the object itself;
// an object of another class, or an unknown name, is refused at the call.
TEST(ClassBridge, HostObjectsInScriptGlobals)
{
    ClassHost h;
    // The capture copies the current callback before the assignment replaces it. Calling
    // h.ps.OnCompile from inside the lambda instead would call the lambda itself without end.
    h.ps.OnCompile = [&h, base = h.ps.OnCompile](TPSScript* s) {
        base(s);
        // The variables are added during the compile so that the source can use Host and Num
        // without declaring them.
        EXPECT_TRUE(s->AddRegisteredVariable("Host", "TStrList"));
        EXPECT_TRUE(s->AddRegisteredVariable("Num", "Integer"));
    };
    ASSERT_EQ(h.Compile("begin\n  Host.Add('from script');\n  echo(IntToStr(Host.Count) + ' ' + Host[0]);\nend."), "");
    // The list lives on the test's stack and stays the test's own: the script only borrows it and
    // must not free it. Host is set back to null further down, before the list goes out of scope.
    TStrList list(StrListClass());
    // This item sits at index 0 before the script runs. The script's Add makes the count 2, and
    // Host[0] is still the host's string, hence "2 from host".
    list.Items.push_back(u"from host");
    TShape shape(ShapeClass(), 1);
    EXPECT_FALSE(h.ps.SetVarToInstance("HOST", &shape));
    EXPECT_FALSE(h.ps.SetVarToInstance("Nothing", &list));
    EXPECT_TRUE(h.ps.SetVarToInstance("Num", &list)); // not of a class type: left alone
    // Shows that the true result above does not mean something was stored: the integer still holds
    // zero, not part of an object's address.
    EXPECT_EQ(PSRead<std::int32_t>(h.ps.GetVariable("Num")->Data()), 0);
    ASSERT_TRUE(h.ps.SetVarToInstance("Host", &list));
    ASSERT_EQ(h.Run(), "");
    EXPECT_EQ(h.out, std::vector<std::string>{"2 from host"});
    EXPECT_EQ(list.Items.size(), 2u);
    // Null is accepted for a variable of a class type and empties it. The next run then fails on
    // its first statement, Host.Add.
    EXPECT_TRUE(h.ps.SetVarToInstance("Host", nullptr));
    EXPECT_EQ(h.Run(), "Null Pointer Exception");
}

// Runs each program in two fresh hosts, once straight after compiling and once from the container
// bytes, against the same expected output. The inner blocks matter: both hosts are destroyed
// before the live counts are read, so references still held by an executer do not disturb the
// comparison.
TEST(ClassBridge, ProgramsRunAfterCompileAndAfterReload)
{
    for (const auto& p : kPrograms) {
        SCOPED_TRACE(p.Name);
        // The counters are global to the process, so the test compares with their values at the
        // start of each program instead of with zero.
        const int before = gCountersAlive.load(), beforeIntf = gIntfObjsAlive.load();
        {
            ClassHost h;
            ASSERT_EQ(h.Compile(p.Source), "");
            ASSERT_EQ(h.Run(), "");
            EXPECT_EQ(h.out, p.Expected);
            // Checked while the executer is still alive, so the zero comes from the script's own
            // Free calls and not from cleanup at teardown.
            EXPECT_EQ(PSAdoptedCount(h.ps.Exec()), 0u);
        }
        {
            const std::string data = Container(p.Source);
            // With VESK_CORPUS_OUT set, the containers are written there as seeds of the
            // container fuzz target (tests/fuzz/corpus/container/class_*.ifps are made so).
            if (const char* dir = std::getenv("VESK_CORPUS_OUT")) {
                // Opened in binary mode because a container is raw bytes, and text mode on Windows
                // would alter those that look like line ends.
                std::ofstream f(std::filesystem::path(dir) / (std::string(p.Seed) + ".ifps"), std::ios::binary);
                f.write(data.data(), static_cast<std::streamsize>(data.size()));
            }
            // This host never compiles: it knows the program only from the bytes, and echo and
            // GetDisp reach it through OnExecImport.
            ClassHost h;
            h.ps.SetCompiled(data);
            ASSERT_EQ(h.Run(), "");
            EXPECT_EQ(h.out, p.Expected);
        }
        // Every interface the runs held has been released.
        EXPECT_EQ(gCountersAlive.load(), before);
        EXPECT_EQ(gIntfObjsAlive.load(), beforeIntf);
    }
}


// Objects that a script creates and does not free belong to the executer, which outlives the run.
// They stay alive after Execute() returns and go when the executer is cleared.
TEST(ClassBridge, ObjectsLeftByTheScriptAreFreedWithTheExecuter)
{
    ClassHost h;
    ASSERT_EQ(h.Compile("var L: TStrList; H: TCounterHolder; C: ICounter;\n"
                        "begin L := TStrList.Create; H := TCounterHolder.Create; C := ICounter(H); end."),
              "");
    ASSERT_EQ(h.Run(), "");
    // Two, for the list in L and the holder in H. C is an interface reference and is not part of
    // this count, although it too keeps something alive until Clear().
    EXPECT_EQ(PSAdoptedCount(h.ps.Exec()), 2u);
    EXPECT_GE(gCountersAlive.load(), 1);
    h.ps.Exec().Clear();
    EXPECT_EQ(PSAdoptedCount(h.ps.Exec()), 0u);
    // An absolute zero, unlike the relative check in the previous test, so it also relies on
    // earlier tests in the process having left no counter alive.
    EXPECT_EQ(gCountersAlive.load(), 0);
}

// Run-time errors: the text and the source position of the failing statement.
TEST(ClassBridge, RunTimeErrorsAndTheirPositions)
{
    struct Case {
        // Statements put into the program on a single line. Keep them on one line, since the row
        // check below expects the failure there. The variables start out nil or null, which
        // several cases rely on, and a variable whose object was freed is expected to fail just
        // like one that was never assigned.
        const char* Body;
        // The whole error text, compared for equality. Errors raised by host code carry the prefix
        // "Exception: ", as with the list index 5 on an empty list; those of the script engine
        // itself do not.
        const char* Text;
    } cases[] = {
        {"L.Add('x');", "Null Pointer Exception"},
        {"L := TStrList.Create; L.Free; L.Add('x');", "Null Pointer Exception"},
        {"L := TStrList.Create; L.Free; L.Free;", "Null Pointer Exception"},
        {"L := TStrList.Create; L.Free; echo(IntToStr(L.Count));", "Null Pointer Exception"},
        {"L := TStrList.Create; L.Free; L.Sorted := True;", "Null Pointer Exception"},
        {"S := TShape.Create(1); Q := S as TSquare;", "Cannot cast an object"},
        {"S := TShape.Create(1); Q := TSquare(S);", "Cannot cast an object"},
        {"D := C as IMyCounter;", "Cannot cast an interface"},
        {"C.Next;", "Null Pointer Exception"},
        {"L := TStrList.Create; echo(L[5]);", "Exception: List index out of bounds (5)"},
        {"V.Foo(1);", "Variant is null, cannot invoke"},
        {"V := GetDisp; V.Foo;", "Exception: Unknown method 'Foo'"},
        {"V := 3; V.Foo;", "Interface not supported"},
        {"echo(T.Kind);", "Null Pointer Exception"},
        {"T.Width := 1;", "Could not call proc"},
        {"echo(IntToStr(T.Height));", "Could not call proc"},
        {"T := TSettings.Create; T.Free; echo(T.Item[0]);", "Null Pointer Exception"},
        {"DD := TIntfMaker.Make(2); BB := DD;", "Interface not supported"},
        {"L := TStrList.Create; L.Free; DD := TIntfMaker.Make(0); DD.FillList(L);", "Null Pointer Exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Body);
        ClassHost h;
        // The position check counts these rows: the type takes 1 and 2, the variables 3 and 4,
        // begin is 5, echo('start') is 6 and the body is 7. Adding a line before the body means
        // changing the expected row.
        const std::string src = "type IMyCounter = interface(IUnknown) ['{76543210-BA98-FEDC-0123-456789ABCDEF}']\n"
                                "  function Next: Integer; end;\n"
                                "var L: TStrList; S: TShape; Q: TSquare; C: ICounter; D: IMyCounter; V: Variant; T: TSettings;\n"
                                "  DD: IDerived; BB: IBase;\n"
                                "begin\n"
                                "  echo('start');\n"
                                "  " +
                                std::string(c.Body) + "\n  echo('not reached');\nend.";
        // The source has to compile, so that the error under test can only come from running it.
        ASSERT_EQ(h.Compile(src), "");
        EXPECT_EQ(h.Run(), c.Text);
        // The single line proves two things: the run got as far as the body, and it stopped there
        // without reaching the last echo.
        EXPECT_EQ(h.out, std::vector<std::string>{"start"});
        EXPECT_EQ(h.ps.ExecErrorRow(), 7u);
    }
}

TEST(ClassBridge, CompileErrors)
{
    struct Case {
        // The last two cases ask a class name for a member that needs an object. Describe can be
        // called on TSettings, where it is a class method, but not on TShape.
        const char* Body;
        // Only a part of the message, searched for in the joined text. Cases that care about the
        // position include it as (row:column).
        const char* Message;
    } cases[] = {
        // A read-only property is reported after the value; an unknown member by its upper-case name.
        {"L.Count := 3 + 4;", "(3:19): Read-only property"},
        {"L.Nothing;", "(3:5): Unknown identifier 'NOTHING'"},
        {"with L do Add(Nothing);", "(3:17): Unknown identifier 'Nothing'"},
        {"L := TStrList.Make;", "Unknown identifier 'Make'"},
        {"L := TShape.Create(1);", "Type mismatch"},
        {"S := TStrList(L);", "Type mismatch"},
        {"TShape.Describe;", "Unknown identifier 'Describe'"},
        {"echo(TSettings.Width);", "Unknown identifier 'Width'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Body);
        ClassHost h;
        // The body is row 3 and is indented by two, so its first character is column 3. In
        // "L.Count := 3 + 4;" column 19 is the semicolon, which shows that the whole value was
        // read before the error was reported; in "L.Nothing;" column 5 is where the member name
        // starts.
        const std::string m = h.Compile("var L: TStrList; S: TShape;\nbegin\n  " + std::string(c.Body) + "\nend.");
        EXPECT_NE(m.find(c.Message), std::string::npos) << m;
    }
}

// A container is loaded only against a registration that has every member it names,
// with the same parameters; anything else is refused at load.
TEST(ClassBridge, LoadRefusesUnregisteredClassesAndMembers)
{
    // Uses the Add method and the setter of Sorted, the two members that the altered classes below
    // take away or change.
    const std::string data = Container("var L: TStrList;\nbegin L := TStrList.Create; L.Add('a'); L.Sorted := True;\n"
                                       "echo(L[0]); L.Free; end.");
    // Each altered class is a copy of the real description with one member changed and the class
    // name kept, so the loader still finds the class and the refusal comes from that member. The
    // parenthesis in "Add(" keeps AddAll from being removed as well.
    static const TPSClassDesc noAdd = [] {
        TPSClassDesc c = StrListClass();
        std::erase_if(c.Methods, [](const TPSClassMethodDesc& m) { return m.Decl.find("Add(") != tbtString::npos; });
        return c;
    }();
    // Add keeps its name and result but takes its string by reference. The handler changes along
    // with the declaration, because registration refuses a pair that disagrees and the load check
    // would never be reached.
    static const TPSClassDesc varAdd = [] {
        TPSClassDesc c = StrListClass();
        for (auto& m : c.Methods)
            if (m.Decl.find("Add(") != tbtString::npos)
                m = {"function Add(var S: string): Integer;",
                     PSMethod(std::function<std::int32_t(TStrList&, std::u16string&)>(
                         [](TStrList&, std::u16string&) { return 0; }))};
        return c;
    }();
    // Only the setter is emptied. The container assigns Sorted, so a registration that can merely
    // read it is not enough.
    static const TPSClassDesc readOnlySorted = [] {
        TPSClassDesc c = StrListClass();
        for (auto& p : c.Properties)
            if (p.Name == "Sorted")
                p.Set = {};
        return c;
    }();
    // Types lists the property's own type first and its index types after it, so "Boolean Integer"
    // is a Boolean property with one integer index.
    static const TPSClassDesc sortedIndexed = [] {
        TPSClassDesc c = StrListClass();
        for (auto& p : c.Properties)
            if (p.Name == "Sorted")
                p.Types = "Boolean Integer";
        for (auto& p : c.Properties)
            if (p.Name == "Sorted") {
                // Both handlers must follow the new Types: the index comes last, after the object
                // in the getter and after the object and the value in the setter.
                p.Get = PSMethod(std::function<bool(TStrList&, std::int32_t)>([](TStrList&, std::int32_t) { return false; }));
                p.Set = PSMethod(std::function<void(TStrList&, bool, std::int32_t)>([](TStrList&, bool, std::int32_t) {}));
            }
        return c;
    }();
    // Puts a method where the property was. The name alone would match, but a property setter is
    // imported with an @ after its name, and a method does not satisfy that.
    static const TPSClassDesc sortedAsMethod = [] {
        TPSClassDesc c = StrListClass();
        std::erase_if(c.Properties, [](const TPSClassPropertyDesc& p) { return p.Name == "Sorted"; });
        c.Methods.push_back({"procedure Sorted;", PSMethod(std::function<void(TStrList&)>([](TStrList&) {}))});
        return c;
    }();
    struct Case {
        const char* Name;
        std::vector<const TPSClassDesc*> Classes;
        // Compared as a prefix. The closing bar makes the last name match in full, and the case
        // without the class stops at the class name, so it does not depend on which member is
        // looked up first.
        const char* Import; // the refused import text starts so
    } cases[] = {
        {"class not registered", {&ShapeClass()}, "class:TSTRLIST|"},
        {"method missing", {&noAdd}, "class:TSTRLIST|ADD|"},
        {"method with other parameters", {&varAdd}, "class:TSTRLIST|ADD|"},
        {"property without setter", {&readOnlySorted}, "class:TSTRLIST|SORTED@|"},
        {"property with other index count", {&sortedIndexed}, "class:TSTRLIST|SORTED@|"},
        {"property registered as method", {&sortedAsMethod}, "class:TSTRLIST|SORTED@|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // No interfaces are registered, because IDerived has a method naming TStrList. With only
        // TShape present, that would fail with a different exception before the imports were
        // examined.
        ClassHost h(c.Classes, {});
        try {
            h.ps.SetCompiled(data);
            ADD_FAILURE() << "loaded";
        } catch (const vesk::script::EPSScriptError& e) {
            // rfind with position 0 can match only at the start, so a result of 0 means that the
            // message begins with the given text.
            EXPECT_EQ(std::string(e.what()).rfind(std::string("Cannot Import ") + c.Import, 0), 0u) << e.what();
        }
    }
    // The full registration loads it.
    ClassHost ok;
    ok.ps.SetCompiled(data);
    EXPECT_EQ(ok.Run(), "");
    EXPECT_EQ(ok.out, std::vector<std::string>{"a"});
}

// An interface method may name a class or interface the host registers; one that names
// a type nobody registered is refused when the script is loaded or compiled.
TEST(ClassBridge, InterfaceMethodsNamingUnknownTypesAreRefused)
{
    // An empty program uses neither class nor interface, so a refusal can come only from what the
    // host registers.
    const std::string data = Container("begin end.");
    // Both routes register the host's interfaces, and each must refuse them in the same way.
    for (const bool compile : {false, true}) {
        SCOPED_TRACE(compile ? "compile" : "load");
        ClassHost h({&ShapeClass()}, {&DerivedIntf()}); // IDerived.FillList names TStrList
        try {
            if (compile)
                h.Compile("begin end.");
            else
                h.ps.SetCompiled(data);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            // This is std::invalid_argument and not the EPSScriptError of a refused import: the
            // fault lies in the host's registration, not in the container. The type is named in
            // upper case.
            EXPECT_NE(std::string(e.what()).find("Unknown type 'TSTRLIST'"), std::string::npos) << e.what();
        }
    }
    // Registered, the same interface loads; its ancestor came with it.
    ClassHost ok({&StrListClass()}, {&DerivedIntf()});
    EXPECT_NO_THROW(ok.ps.SetCompiled(data));
}

TEST(ClassBridge, RegistrationRefusesHandlersThatDisagreeWithTheirDeclaration)
{
    // The declaration promises an Integer while the handler returns a string. Registration
    // compares the two and throws, so the mismatch shows up before a script could call the method.
    TPSClassDesc bad;
    bad.Name = "TBad";
    bad.Ancestor = &PSTObjectClass();
    bad.Methods.push_back({"function Size: Integer;", PSMethod(std::function<std::u16string(TStrList&)>(
                                                          [](TStrList&) { return std::u16string(); }))});
    TPSRuntimeClassImporter ri;
    EXPECT_THROW(RegisterClassDescRuntime(ri, bad), std::invalid_argument);

    // Class methods and properties that take their name, each with a handler of the wrong kind.
    const auto classFn = PSClassMethod(std::function<std::int32_t(const TPSClassDesc&)>([](const TPSClassDesc&) { return 1; }));
    const auto objFn = PSMethod(std::function<std::int32_t(TStrList&)>([](TStrList&) { return 1; }));
    const auto namedGet = PSMethod(std::function<std::int32_t(TStrList&, tbtString)>([](TStrList&, tbtString) { return 1; }));
    struct Case {
        const char* Name;
        // Adds one mismatched member to an otherwise empty class, so the exception can have no
        // other cause.
        std::function<void(TPSClassDesc&)> Fill;
    } cases[] = {
        {"class method without a class handler", [&](TPSClassDesc& c) { c.Methods.push_back({"class function N: Integer;", objFn}); }},
        {"method with a class handler",
         [&](TPSClassDesc& c) {
             TPSClassMethodDesc m;
             // The declaration lacks the word "class", yet the handler is put in ClassFn. The case
             // before it is the reverse: a class function given an object handler.
             m.Decl = "function N: Integer;";
             m.ClassFn = classFn;
             c.Methods.push_back(m);
         }},
        {"class method of another result",
         [&](TPSClassDesc& c) {
             TPSClassMethodDesc m;
             // Here both sides are class methods and only the result differs, string against a
             // 32-bit integer.
             m.Decl = "class function N: string;";
             m.ClassFn = classFn;
             c.Methods.push_back(m);
         }},
        {"named property whose getter lacks the name",
         [&](TPSClassDesc& c) {
             TPSClassPropertyDesc p;
             p.Name = "N";
             p.Types = "Integer";
             // PassName requires the getter to accept the property's name after the object, and
             // objFn takes the object alone.
             p.PassName = true;
             p.Get = objFn;
             c.Properties.push_back(p);
         }},
        {"plain property whose getter takes a name",
         [&](TPSClassDesc& c) {
             TPSClassPropertyDesc p;
             p.Name = "N";
             p.Types = "Integer";
             // PassName is left unset and Types lists no index, so nothing accounts for the
             // getter's second parameter.
             p.Get = namedGet;
             c.Properties.push_back(p);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPSClassDesc d;
        d.Name = "TBad";
        d.Ancestor = &PSTObjectClass();
        c.Fill(d);
        // A new importer for each case, so that using the name TBad again cannot itself be the
        // reason for the exception.
        TPSRuntimeClassImporter r;
        EXPECT_THROW(RegisterClassDescRuntime(r, d), std::invalid_argument);
    }
}

} // namespace
} // namespace vesk::test
