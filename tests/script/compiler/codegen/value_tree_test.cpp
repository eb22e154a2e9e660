// Ownership and identity rules of the expression value tree.
#include <gtest/gtest.h>

#include "script/compiler/symbols.h"
#include "script/compiler/value_tree.h"

namespace {

using namespace vesk::script;

std::unique_ptr<TPSValueAllocatedStackVar> Temp(TPSInternalProcedure& p)
{
    p.FProcVars.push_back(std::make_unique<TPSProcVar>());
    p.FData.push_back(11); // stands for the push
    auto t = std::make_unique<TPSValueAllocatedStackVar>();
    t->FProc = &p;
    t->FLocalVarNo = static_cast<int32_t>(p.FProcVars.size()) - 1;
    return t;
}

TEST(ValueTree, TemporariesPopNewestFirst)
{
    TPSInternalProcedure p;
    p.FProcVars.push_back(std::make_unique<TPSProcVar>()); // a declared local stays
    {
        auto a = Temp(p);
        auto b = Temp(p);
        EXPECT_EQ(p.FProcVars.size(), 3u);
        b.reset();
        a.reset();
    }
    EXPECT_EQ(p.FProcVars.size(), 1u);
    EXPECT_EQ(p.FData, std::string("\x0b\x0b\x04\x04"));
}

TEST(ValueTree, ReplaceFreesItsNewValueAndHandsBackTheOld)
{
    TPSInternalProcedure p;
    auto rep = std::make_unique<TPSValueReplace>();
    auto old = std::make_unique<TPSValueNil>();
    TPSValue* oldRaw = old.get();
    rep->SetOld(std::move(old));
    rep->SetNew(Temp(p));
    PPSValue back = rep->TakeOld();
    EXPECT_EQ(back.get(), oldRaw);
    rep.reset();
    EXPECT_TRUE(p.FProcVars.empty());
    EXPECT_EQ(p.FData, std::string("\x0b\x04"));

    // a field read out of a call result: the field cell is newer than the record cell
    auto both = std::make_unique<TPSValueReplace>();
    both->SetOld(Temp(p));
    both->SetNew(Temp(p));
    both.reset(); // must not trip the LIFO check
    EXPECT_TRUE(p.FProcVars.empty());
}

TEST(ValueTree, ArrayDeleteHandsTheItemOver)
{
    TPSValueArray arr;
    arr.Add(std::make_unique<TPSValueNil>());
    arr.Add(std::make_unique<TPSValueNil>());
    arr.Add(std::make_unique<TPSValueNil>());
    PPSValue taken = arr.Delete(1);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(arr.Count(), 2u);
    EXPECT_EQ(arr.Delete(5), nullptr);
}

TEST(ValueTree, SameRegComparesClassNumberAndSelectors)
{
    auto make = [](uint32_t no, PPSValue index) {
        auto v = std::make_unique<TPSValueGlobalVar>();
        v->FAddress = no;
        auto f = std::make_unique<TPSSubNumber>();
        f->FSubNo = 1;
        v->RecAdd(std::move(f));
        if (index) {
            auto s = std::make_unique<TPSSubValue>();
            s->FSubNo = std::move(index);
            v->RecAdd(std::move(s));
        } else {
            auto s = std::make_unique<TPSSubNumber>();
            s->FSubNo = 3;
            v->RecAdd(std::move(s));
        }
        return v;
    };
    auto a = make(4, nullptr), b = make(4, nullptr), c = make(5, nullptr);
    EXPECT_TRUE(SameReg(a.get(), b.get()));
    EXPECT_FALSE(SameReg(a.get(), c.get()));
    auto local = std::make_unique<TPSValueLocalVar>();
    local->FLocalVarNo = 4;
    auto global = std::make_unique<TPSValueGlobalVar>();
    global->FAddress = 4;
    EXPECT_FALSE(SameReg(local.get(), global.get()));
    // equal index expressions that are different objects are not the same variable
    auto x = make(4, std::make_unique<TPSValueNil>()), y = make(4, std::make_unique<TPSValueNil>());
    EXPECT_FALSE(SameReg(x.get(), y.get()));
}

} // namespace
