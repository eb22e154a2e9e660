/*
 * Checks the declarations that each compile starts with and the calls by which a host adds its own
 * types, variables, constants and routines. Registration works only while a compile is running, so
 * most tests do their work inside the OnUses hook, reached through InCompile, and What turns a
 * refused call into its error text. Tests about what a program really uses read the procedure
 * table in OnBeforeOutput instead, once the body has been compiled. The expected type numbers
 * depend on the set of standard types and their order, so a change there touches several tests.
 */
#include <gtest/gtest.h>

#include "test_helpers.h"

using namespace vesk::script;

namespace {

// Runs f inside a compile's registration window (the OnUses hook for "SYSTEM").
template <class F> void InCompile(F f, const std::string& program = "begin end.") {
    // A new compiler for each call, so names registered by one test cannot clash with those of
    // another.
    TPSPascalCompiler c;
    bool ran = false;
    c.OnUses = [&](TPSPascalCompiler& cc, const std::string& name) {
        // The standard types and routines can already be found when the hook is called with this
        // name, and tests rely on that. Calls for other names pass through with true, so the
        // compile goes on.
        if (name == "SYSTEM") {
            f(cc);
            ran = true;
        }
        return true;
    };
    // The result is ignored because the checks are made inside f. A program that fails to compile
    // does not fail the test by itself.
    c.Compile(program);
    // Without this check, a compile that never reached the hook would pass with nothing tested. An
    // exception that leaves f also keeps ran false and shows up here.
    EXPECT_TRUE(ran);
}

// Returns the text of a compiler exception so that a check fits on one line. Other exception types
// pass through, and a call that succeeds gives a text that matches no expected error.
std::string What(const std::function<void()>& f) {
    try {
        f();
    } catch (const EPSCompilerException& e) {
        return e.what();
    }
    return "(no exception)";
}

} // namespace

TEST(StandardDeclarations, TypeNumbersAndFindType) {
    InCompile([](TPSPascalCompiler& c) {
        // The numbered rows take up 0 to 27 without a gap. Aliases share the entry of their
        // target: "integer" answers LONGINT with 11 and "TVarType" answers WORD with 13. Rows with
        // kAllOnes are types that have no number yet.
        struct Row {
            const char* name;
            TPSBaseType base;
            uint32_t finalNo;
            const char* found; // what FindType answers (aliases resolve)
        } rows[] = {
            {"Byte", btU8, 27, "BYTE"},          {"Boolean", btEnum, 26, "BOOLEAN"},
            {"LongBool", btEnum, 25, "LONGBOOL"}, {"WordBool", btEnum, 24, "WORDBOOL"},
            {"ByteBool", btEnum, 23, "BYTEBOOL"}, {"Char", btChar, 22, "CHAR"},
            {"WideChar", btWideChar, 21, "WIDECHAR"}, {"WideString", btWideString, 20, "WIDESTRING"},
            {"UnicodeString", btUnicodeString, 19, "UNICODESTRING"}, {"AnsiString", btString, 18, "ANSISTRING"},
            {"String", btUnicodeString, 17, "STRING"}, {"NativeString", btUnicodeString, 16, "NATIVESTRING"},
            {"AnyString", btString, 15, "ANYSTRING"}, {"ShortInt", btS8, 14, "SHORTINT"},
            {"Word", btU16, 13, "WORD"},          {"SmallInt", btS16, 12, "SMALLINT"},
            {"LongInt", btS32, 11, "LONGINT"},    {"___Pointer", btPointer, 0, "___POINTER"},
            {"LongWord", btU32, 10, "LONGWORD"},  {"integer", btS32, 11, "LONGINT"},
            {"cardinal", btU32, 10, "LONGWORD"},  {"tbtString", btString, 9, "TBTSTRING"},
            {"Int64", btS64, 8, "INT64"},         {"Single", btSingle, 7, "SINGLE"},
            {"Double", btDouble, 6, "DOUBLE"},    {"Extended", btExtended, 5, "EXTENDED"},
            {"Currency", btCurrency, 4, "CURRENCY"}, {"PChar", btPChar, 3, "PCHAR"},
            {"Variant", btVariant, 2, "VARIANT"}, {"!NotificationVariant", btNotificationVariant, 1, "!NOTIFICATIONVARIANT"},
            {"TVariantArray", btArray, kAllOnes, "TVARIANTARRAY"},
            {"TIFException", btEnum, kAllOnes, "TIFEXCEPTION"}, {"TVarType", btU16, 13, "WORD"},
            {"IDispatch", btInterface, kAllOnes, "IDISPATCH"},
        };
        for (auto& r : rows) {
            TPSType* t = c.FindType(r.name);
            // A failed ASSERT returns from the lambda only, so the rest of this block is skipped
            // while the compile continues.
            ASSERT_NE(t, nullptr) << r.name;
            EXPECT_EQ(t->FBaseType, r.base) << r.name;
            EXPECT_EQ(t->FFinalTypeNo, r.finalNo) << r.name;
            EXPECT_EQ(t->FName, r.found) << r.name;
        }
        EXPECT_EQ(c.FindType("NoSuchType"), nullptr);
        // These compare pointers: the compiler's shortcut fields must be the very objects that
        // FindType answers, not equal copies.
        EXPECT_EQ(c.FDefaultBoolType, c.FindType("BOOLEAN"));
        EXPECT_EQ(c.FAnyString, c.FindType("ANYSTRING"));
        // The highest value of the enum agrees with its last constant, erCustomError, which the
        // next test expects to be 24.
        EXPECT_EQ(static_cast<TPSEnumType*>(c.FindType("TIFEXCEPTION"))->FHighValue, 24u);
        EXPECT_EQ(static_cast<TPSEnumType*>(c.FindType("LONGBOOL"))->FHighValue, 2147483647u);
        // FindBaseType answers the first plain type of a code, marking new ones used.
        EXPECT_EQ(c.FindBaseType(btS32)->FName, "LONGINT");
        // AnsiString, AnyString and tbtString all have the code btString, so this also fixes which
        // of the three is answered.
        EXPECT_EQ(c.FindBaseType(btString)->FName, "ANSISTRING");
        // No type with this code exists yet, so the first call creates one without a name and
        // gives it the next number, 28. The second call must find it again and not create another.
        TPSType* fresh = c.FindBaseType(btResourcePointer);
        EXPECT_TRUE(fresh->FName.empty());
        EXPECT_EQ(c.FindBaseType(btResourcePointer), fresh);
        EXPECT_EQ(fresh->FFinalTypeNo, 28u);
        // The four boolean types have the base type btEnum, so the base type alone cannot tell
        // them from other enums; IsBoolean has to.
        for (const char* b : {"Boolean", "LongBool", "WordBool", "ByteBool"}) EXPECT_TRUE(c.IsBoolean(c.FindType(b)));
        EXPECT_FALSE(c.IsBoolean(c.FindType("Byte")));
    });
}

TEST(StandardDeclarations, RoutinesConstantsAndInterfaces) {
    InCompile([](TPSPascalCompiler& c) {
        const char* routines[] = {
            "INTTOSTR", "STRTOINT", "STRTOINTDEF", "COPY", "POS", "DELETE", "INSERT", "GETARRAYLENGTH",
            "SETARRAYLENGTH", "STRGET", "STRGET2", "STRSET", "WSTRGET", "WSTRSET", "VARARRAYGET", "VARARRAYSET",
            "ANSIUPPERCASE", "ANSILOWERCASE", "UPPERCASE", "LOWERCASE", "TRIM", "LENGTH", "SETLENGTH", "LOW",
            "HIGH", "DEC", "INC", "INCLUDE", "EXCLUDE", "SIN", "COS", "SQRT", "ROUND", "TRUNC", "INT", "PI", "ABS",
            "STRTOFLOAT", "FLOATTOSTR", "PADL", "PADR", "PADZ", "REPLICATE", "STRINGOFCHAR", "UNASSIGNED",
            "VARISEMPTY", "NULL", "VARISNULL", "VARTYPE", "RAISELASTEXCEPTION", "RAISEEXCEPTION", "EXCEPTIONTYPE",
            "EXCEPTIONPARAM", "EXCEPTIONPROC", "EXCEPTIONPOS", "EXCEPTIONTOSTRING", "STRTOINT64", "INT64TOSTR",
            "STRTOINT64DEF", "SIZEOF", "IDISPATCHINVOKE", "!ASSIGNED", "!NOTIFICATIONVARIANTSET",
            "!NOTIFICATIONVARIANTGET",
        };
        // The equal count and the two loops below work together: each registered name must be in
        // the list and each listed name must be found, so a routine added or removed on either
        // side fails the test.
        ASSERT_EQ(c.GetRegProcCount(), std::size(routines));
        for (size_t i = 0; i < c.GetRegProcCount(); ++i) {
            bool known = false;
            for (auto* r : routines) known = known || c.GetRegProc(i)->FName == r;
            EXPECT_TRUE(known) << c.GetRegProc(i)->FName;
        }
        for (auto* r : routines) EXPECT_NE(c.UseExternalProc(r), nullptr) << r;
        // Signatures and import bytes.
        TPSRegProc* del = nullptr;
        for (size_t i = 0; i < c.GetRegProcCount(); ++i)
            if (c.GetRegProc(i)->FName == "DELETE") del = c.GetRegProc(i);
        ASSERT_NE(del, nullptr);
        // The first byte tells whether there is a result, and one byte per parameter follows, 1
        // for var and 0 otherwise. Delete has no result and three parameters, the first of them
        // var. The length is passed because a plain literal would end at the first zero byte.
        EXPECT_EQ(del->FImportDecl, std::string("\0\1\0\0", 4));
        // The leading 0 stands for no result, "!" marks a parameter passed by reference and "@"
        // one passed by value.
        EXPECT_EQ(c.MakeDecl(*del->FDecl), "0 !ANYSTRING @LONGINT @LONGINT");
        TPSParametersDecl* setLen = c.UseExternalProc("SetLength");
        ASSERT_EQ(setLen->ParamCount(), 2u);
        // SetLength declares its first parameter without a type, which is held as a null FType.
        // Code that walks parameters must test for it before reading the type's name.
        EXPECT_EQ(setLen->GetParam(0)->FType, nullptr);
        EXPECT_EQ(setLen->GetParam(0)->FMode, pmInOut);
        EXPECT_EQ(setLen->GetParam(1)->FType->FName, "LONGINT");
        TPSParametersDecl* inv = c.UseExternalProc("IDispatchInvoke");
        EXPECT_EQ(inv->GetParam(3)->FType->FName, "!OPENARRAYOFVARIANT");
        EXPECT_EQ(c.UseExternalProc("!ASSIGNED")->FResult, c.FDefaultBoolType);

        struct {
            const char* name;
            uint16_t value;
        } consts[] = {{"varEmpty", 0}, {"varString", 256}, {"varAny", 257}, {"varByRef", 16384},
                      {"varUString", 258}, {"varTypeMask", 4095}};
        // These are Word constants and are read through tu16. The enum constants below, True and
        // erCustomError, are read through tu32.
        for (auto& k : consts) {
            TPSConstant* t = c.GetConstant(k.name);
            ASSERT_NE(t, nullptr) << k.name;
            EXPECT_EQ(t->FValue->FType->FName, "WORD");
            EXPECT_EQ(t->FValue->tu16, k.value) << k.name;
        }
        EXPECT_EQ(c.GetConstant("True")->FValue->tu32, 1u);
        EXPECT_EQ(c.GetConstant("erCustomError")->FValue->tu32, 24u);
        TPSInterface* disp = c.FindInterface("IDispatch");
        EXPECT_EQ(disp->FInheritedFrom, c.FindInterface("IUnknown"));
        // The count includes inherited methods: three from IUnknown and four of its own. The first
        // own method therefore has slot 3, after slots 0 to 2 of the parent.
        EXPECT_EQ(disp->MethodCount(), 7u);
        EXPECT_EQ(disp->FMethods[0].FSlot, 3u);
        EXPECT_TRUE(disp->FType->FExportName);
        // An unknown interface raises an exception, unlike FindType, which answers null for an
        // unknown name.
        EXPECT_EQ(What([&] { c.FindInterface("IFoo"); }), "Unknown interface: IFoo");
    });
}

TEST(StandardDeclarations, EveryStandardRoutineCanBeCalled) {
    // Names a handful of routines twice: each enters the procedure table once.
    TPSPascalCompiler c;
    size_t procs = 0;
    // Counted here because the body has been compiled by now, so each routine it calls has its
    // entry.
    c.OnBeforeOutput = [&](TPSPascalCompiler& cc) {
        procs = cc.FProcs.size();
        return true;
    };
    ASSERT_TRUE(c.Compile("var s: String; i: Integer;\nbegin\n s := IntToStr(1); s := IntToStr(2);\n"
                          " i := Length(s); i := StrToInt(s); Delete(s, 1, 1);\nend."))
        << test::Joined(c);
    EXPECT_EQ(procs, 5u); // !MAIN, INTTOSTR, LENGTH, STRTOINT, DELETE
}

// With no compile running, registration and GetTypeCount throw, but the lookups simply find
// nothing, even for standard names: null for a type and -1 for a routine.
TEST(Registration, OutsideACompile) {
    TPSPascalCompiler c;
    const std::string outside = "This function can only be called from within the OnUses event";
    EXPECT_EQ(What([&] { c.AddType("T", btU8); }), outside);
    EXPECT_EQ(What([&] { c.AddHostFunction("procedure P;"); }), outside);
    EXPECT_EQ(What([&] { c.GetTypeCount(); }), outside);
    EXPECT_EQ(c.FindType("Byte"), nullptr);
    EXPECT_EQ(c.FindProc("IntToStr"), -1);
}

TEST(Registration, DuplicatesAndFailures) {
    InCompile([](TPSPascalCompiler& c) {
        c.AddVariableN("V", "Byte");
        // Names are compared without regard to case, and the message repeats the spelling of the
        // refused call.
        EXPECT_EQ(What([&] { c.AddVariableN("v", "Byte"); }), "Duplicate identifier 'v'"); // always refused
        EXPECT_EQ(What([&] { c.AddVariableN("Result", "Byte"); }), "Duplicate identifier 'Result'");
        EXPECT_EQ(What([&] { c.AddVariable("W", nullptr); }), "Invalid type for variable W");
        c.AddConstantN("K", "Byte");
        EXPECT_NO_THROW(c.AddConstantN("K", "Byte")); // duplicates allowed by default
        EXPECT_EQ(What([&] { c.AddConstant("K2", nullptr); }), "Unable to register constant K2");
        // The declaration ends before the element type, so parsing fails and the error names the
        // type that was to be registered.
        EXPECT_EQ(What([&] { c.AddTypeS("Bad", "array of"); }), "Unable to register type Bad");
        EXPECT_EQ(What([&] { c.AddTypeCopy("C", nullptr); }), "Invalid Type");
        // With duplicates forbidden, a name must be free across kinds: a type "v" clashes with the
        // variable V from above, and Result is taken although nobody registered it.
        c.FAllowDuplicateRegister = false;
        EXPECT_EQ(What([&] { c.AddType("byte", btU8); }), "Duplicate identifier 'byte'");
        EXPECT_EQ(What([&] { c.AddType("v", btU8); }), "Duplicate identifier 'v'");
        EXPECT_EQ(What([&] { c.AddType("Result", btU8); }), "Duplicate identifier 'Result'");
        EXPECT_EQ(What([&] { c.AddConstantN("Result", "Byte"); }), "Duplicate identifier 'Result'");
        EXPECT_EQ(What([&] { c.AddTypeS("Byte", "Word"); }), "Duplicate identifier 'Byte'");
        // Put back to the default, since the compile goes on with this object after the hook
        // returns.
        c.FAllowDuplicateRegister = true;
    });
}

TEST(Registration, HostFunctions) {
    InCompile([](TPSPascalCompiler& c) {
        TPSRegProc* f = c.AddHostFunction("function F(var A, B: Integer; const S: String): Boolean;");
        // One result byte, then one byte per parameter: A and B share the word var and so both get
        // 1, while the const parameter S gets 0, like one passed by value.
        EXPECT_EQ(f->FImportDecl, std::string("\1\1\1\0", 4));
        EXPECT_EQ(f->FOrgName, "F");
        ASSERT_EQ(f->FDecl->ParamCount(), 3u);
        EXPECT_EQ(f->FDecl->GetParam(0)->FMode, pmInOut);
        EXPECT_EQ(f->FDecl->GetParam(2)->FMode, pmIn);
        EXPECT_EQ(f->FDecl->FResult->FName, "BOOLEAN");
        // A procedure without parameters still has its result byte, and empty parentheses make no
        // difference. The string is built with a count because a literal "\0" would give an empty
        // string.
        EXPECT_EQ(c.AddHostFunction("procedure P;")->FImportDecl, std::string(1, '\0'));
        EXPECT_EQ(c.AddHostFunction("procedure P2();")->FImportDecl, std::string(1, '\0'));
        EXPECT_EQ(c.AddHostFunction("function G(var X: Integer; Y: Byte): Integer;")->FImportDecl,
                  std::string("\1\1\0", 3));
        TPSRegProc* w = c.AddHostFunction("procedure W1(A: array of Word);");
        TPSRegProc* w2 = c.AddHostFunction("procedure W2(A: array of Word; B: array of const);");
        // The open array type is named after the base type of its element, not after the declared
        // name Word. The second declaration finds the type under that name, so both parameters
        // share one object.
        EXPECT_EQ(w->FDecl->GetParam(0)->FType->FName, "!OPENARRAYOFU16");
        EXPECT_EQ(w->FDecl->GetParam(0)->FType, w2->FDecl->GetParam(0)->FType);
        EXPECT_EQ(static_cast<TPSArrayType*>(w->FDecl->GetParam(0)->FType)->FArrayTypeNo->FName, "WORD");
        EXPECT_EQ(w2->FDecl->GetParam(1)->FType->FName, "!OPENARRAYOFCONST");

        // AddHostFunction puts the whole declaration into its error, whereas AddFunction further
        // down names only the routine, and nothing at all when the text does not start as a
        // routine.
        EXPECT_EQ(What([&] { c.AddHostFunction("procedure Q(X: NoType);"); }),
                  "Unable to register function procedure Q(X: NoType);");
        EXPECT_EQ(What([&] { c.AddHostFunction("begin"); }), "Unable to register function begin");
        // Routines are refused as duplicates although the compiler's default setting lets a
        // constant be registered twice.
        EXPECT_EQ(What([&] { c.AddHostFunction("procedure P;"); }), "Duplicate identifier 'procedure P;'");
        EXPECT_EQ(What([&] { c.AddHostFunction("function IntToStr(i: Int64): String;"); }),
                  "Duplicate identifier 'function IntToStr(i: Int64): String;'");
        EXPECT_EQ(What([&] { c.AddFunction("procedure X(Y: Nope);"); }), "Unable to register function X");
        EXPECT_EQ(What([&] { c.AddFunction("var X;"); }), "Unable to register function ");
        // The name has 300 characters, so only the first 30 characters of the message are
        // compared, up to the "pr" of "procedure".
        EXPECT_EQ(What([&] { c.AddHostFunction("procedure " + std::string(300, 'N') + ";"); }).substr(0, 30),
                  "Unable to register function pr");

        // ParseMethod: declaration positions and the constructor form.
        TPSParametersDecl d;
        std::string name;
        // Starts as true so that the later check for false proves that ParseMethod sets it.
        bool ctor = true;
        ASSERT_TRUE(c.ParseMethod("", "procedure Z(a, b: Byte; out c: Word)", name, d, ctor));
        EXPECT_FALSE(ctor);
        // Both names of the group "a, b" carry the position of "a": "procedure Z(" is 12
        // characters long, so "a" is at column 13, and "b" reports 13 as well.
        EXPECT_EQ(d.GetParam(1)->FDeclareCol, 13u); // the group's first name
        EXPECT_EQ(d.GetParam(2)->FMode, pmOut);
        // A constructor is refused when no class name is given. The declaration is left as it was,
        // so the next check still sees the parameters of Z.
        EXPECT_FALSE(c.ParseMethod("", "constructor Create", name, d, ctor));
        // The export form uses final type numbers in place of names and -1 for no result: Byte is
        // 27, Word is 13, and the out parameter is marked "!" like a var one.
        EXPECT_EQ(c.MakeExportDecl(d), "-1 @27 @27 !13");
    });
}

TEST(Registration, UnusedHostRoutineStaysOut) {
    TPSPascalCompiler c;
    // Registers on each call without looking at the name. That works because the program names no
    // units; a second call would be refused as a duplicate.
    c.OnUses = [](TPSPascalCompiler& cc, const std::string&) {
        cc.AddHostFunction("procedure Used(X: Integer);");
        cc.AddHostFunction("procedure NotUsed;");
        return true;
    };
    std::vector<std::string> names;
    c.OnBeforeOutput = [&](TPSPascalCompiler& cc) {
        // The table also holds the program's own procedures, such as the main block, so only
        // entries for external routines are kept. Used is called twice but must appear once.
        for (auto& p : cc.FProcs)
            if (auto* e = dynamic_cast<TPSExternalProcedure*>(p.get())) names.push_back(e->FRegProc->FName);
        return true;
    };
    ASSERT_TRUE(c.Compile("begin Used(1); Used(2); end.")) << test::Joined(c);
    EXPECT_EQ(names, std::vector<std::string>{"USED"});
}

TEST(Registration, ExceptionInUsesBecomesAnError) {
    TPSPascalCompiler c;
    // The hook lets the exception escape. Compile has to catch it, return false and report its
    // text as an ordinary error at the start of the program.
    c.OnUses = [](TPSPascalCompiler& cc, const std::string&) {
        cc.AddHostFunction("procedure Broken(X: Unknown);");
        return true;
    };
    EXPECT_FALSE(c.Compile("begin end."));
    EXPECT_EQ(test::Messages(c),
              std::vector<std::string>{"[Error] (1:1): Unable to register function procedure Broken(X: Unknown);"});
    TPSPascalCompiler refused;
    // Returning false stops the compile without a message, so a caller has to look at the result
    // of Compile and cannot judge success by an empty message list.
    refused.OnUses = [](TPSPascalCompiler&, const std::string&) { return false; };
    EXPECT_FALSE(refused.Compile("begin end."));
    EXPECT_EQ(refused.GetMsgCount(), 0u);
}
