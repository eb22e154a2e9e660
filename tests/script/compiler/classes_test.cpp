// Compile-time classes: the import texts that calls of class members, casts, nil and
// interface methods become, their sharing, and the registration's refusals.
#include <gtest/gtest.h>

#include "script/compiler/classes.h"
#include "script/runtime/host/ps_classes.h"
#include "test_helpers.h"

namespace vesk::script::test {
namespace {

using vesk::ps::PSTObjectClass;
using vesk::ps::TPSClassDesc;

// Built once, on the first call, and kept for the life of the process. Derived() stores the
// address of this object as its ancestor, so it must stay a static and never become a temporary.
const TPSClassDesc& Base()
{
    static const TPSClassDesc d = [] {
        TPSClassDesc c;
        c.Name = "TBase";
        c.Ancestor = &PSTObjectClass();
        c.Constructors.push_back({"constructor Create;", nullptr, nullptr});
        c.Methods.push_back({"function Get(var X: Integer; Y: string): Integer;", {}});
        vesk::ps::TPSClassPropertyDesc p;
        p.Name = "Flag";
        p.Types = "Boolean";
        // Handlers that do nothing are enough, since these tests only compile. Giving Flag both a
        // getter and a setter lets the test program assign it as well as read it.
        p.Get.Invoke = p.Set.Invoke = [](vesk::ps::TPSObject*, vesk::ps::TPSHostCall&) {};
        c.Properties.push_back(p);
        p.Name = "Items";
        p.Types = "String Integer Integer";
        // The same p is pushed twice, so Items keeps the getter copied from Flag, and only the
        // setter is cleared. Its type list puts the value type first and the index types after it,
        // which is why B[1, 2] yields a string.
        p.Set = {};
        p.Default = true;
        c.Properties.push_back(p);
        return c;
    }();
    return d;
}
const TPSClassDesc& Derived()
{
    static const TPSClassDesc d = [] {
        TPSClassDesc c;
        c.Name = "TDerived";
        c.Ancestor = &Base();
        // This flag is what the construction warnings counted in
        // AbstractClassWarnsOnEveryConstruction depend on.
        c.Abstract = true;
        return c;
    }();
    return d;
}

// Compiles with the two classes registered; answers the import texts of the nameless
// external procedures, in procedure order.
std::vector<std::string> Imports(TPSPascalCompiler& c, const std::string& src, bool& ok)
{
    std::vector<std::string> texts;
    // Only Derived is registered, yet the programs also declare TBase variables, so registering a
    // class has to bring in its ancestor too.
    c.OnUses = [](TPSPascalCompiler& s, const std::string& name) {
        if (name == "SYSTEM")
            RegisterClassDesc(s, Derived());
        return true;
    };
    c.OnBeforeOutput = [&texts](TPSPascalCompiler& s) {
        // An empty FName picks out the imports the compiler makes for members, casts and nil;
        // external procedures registered under a name are skipped.
        for (size_t i = 0; i < s.GetProcCount(); ++i)
            if (auto* e = dynamic_cast<TPSExternalProcedure*>(s.GetProc(i)); e && e->FRegProc && e->FRegProc->FName.empty())
                texts.push_back(e->FRegProc->FImportDecl);
        return true;
    };
    ok = c.Compile(src);
    return texts;
}

// Builds the string byte by byte because the signatures contain zeros, at which a plain C string
// literal would end.
std::string B(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

TEST(CompileTimeClasses, ImportTexts)
{
    TPSPascalCompiler c;
    bool ok = false;
    const auto texts = Imports(c,
                               "type IX = interface(IUnknown) ['{00000001-0000-0000-0000-000000000000}']\n"
                               "  procedure A; function F(var X: Integer): Integer; end;\n"
                               "var B: TBase; D: TDerived; O: TObject; x: Integer; s: string; I, J: IX;\n"
                               "begin\n"
                               "  D.Get(x, 'a'); B.Get(x, s);\n"
                               "  D.Flag := True; if B.Flag then s := B[1, 2];\n"
                               "  B := nil; B := TBase(O); D := TDerived(O);\n"
                               "  x := I.F(x); x := J.F(x);\n"
                               "end.",
                               ok);
    ASSERT_TRUE(ok) << Joined(c);
    // The order is that of first use. D.Get and B.Get share the first entry, writing Flag gives
    // FLAG@ and reading it gives FLAG. The casts to TBase and TDerived share one entry, as do I.F
    // and J.F; the interface's procedure A is not called and so adds none.
    const std::vector<std::string> expected = {
        // a member reached through a descendant names the class that declares it; one import per member
        "class:TBASE|GET|" + B({0, 1, 1, 0}),
        "class:TBASE|FLAG@|" + B({1, 0, 0, 0}),
        "class:TBASE|FLAG|" + B({1, 0, 0, 0}),
        "class:TBASE|ITEMS|" + B({3, 0, 0, 0}),
        "class:-",
        // one cast procedure per class, whatever the target
        "class:+",
        "intf:." + B({4, 0, 0, 0, 3, 1, 1}),
    };
    EXPECT_EQ(texts, expected);
}

TEST(CompileTimeClasses, AbstractClassWarnsOnEveryConstruction)
{
    TPSPascalCompiler c;
    bool ok = false;
    Imports(c, "var D: TDerived; B: TBase;\nbegin D := TDerived.Create; D := TDerived.Create; B := TBase.Create; end.", ok);
    ASSERT_TRUE(ok) << Joined(c);
    size_t warnings = 0;
    // Each message counts at most once, however it spells the word. Two constructions of TDerived
    // must give 2, and the one of TBase must add nothing.
    for (const auto& m : Messages(c))
        warnings += m.find("abstract") != std::string::npos || m.find("Abstract") != std::string::npos;
    EXPECT_EQ(warnings, 2u) << Joined(c);
}

TEST(CompileTimeClasses, RegistrationRefusals)
{
    TPSPascalCompiler c;
    std::vector<std::string> errors;
    c.OnUses = [&errors](TPSPascalCompiler& s, const std::string& name) {
        if (name != "SYSTEM")
            return true;
        TPSCompileTimeClass* cl = RegisterClassDesc(s, Base());
        // One name for each refusal: Get is a method, Flag is a property without indexes, and
        // Nothing does not exist. Each call has its own try, so one refusal does not keep the next
        // name from being tested.
        for (const char* n : {"Get", "Flag", "Nothing"}) {
            try {
                cl->SetDefaultPropery(n);
            } catch (const EPSCompilerException& e) {
                errors.push_back(e.what());
            }
        }
        // A type list naming an unknown type registers nothing.
        const size_t before = cl->Count();
        // Of these two registrations only Pair may raise the count; Bad fails on its second type.
        cl->RegisterProperty("Bad", "Integer TNoSuchType", iptR);
        cl->RegisterProperty("Pair", "String Integer", iptR);
        EXPECT_EQ(cl->Count(), before + 1);
        TPSHostClassItem* item = nullptr;
        EXPECT_TRUE(cl->Property_Find("PAIR", item));
        // A type list carries no parameter names, so the index parameter gets a generated one.
        EXPECT_EQ(item->FDecl->GetParam(0)->FOrgName, "param1");
        // A class named first is completed later with its parent.
        TPSCompileTimeClass* late = s.AddClassN(nullptr, "TLate");
        EXPECT_EQ(s.AddClassN(cl, "TLate"), late);
        EXPECT_EQ(late->FInheritsFrom, cl);
        return true;
    };
    ASSERT_TRUE(c.Compile("begin end.")) << Joined(c);
    // Checked after Compile, so the test also fails if the SYSTEM callback never ran, because the
    // list would then be empty.
    EXPECT_EQ(errors, (std::vector<std::string>{"Not a property", "Not an array property", "Unknown Property"}));
}

} // namespace
} // namespace vesk::script::test
