// Ownership and identity rules of the expression value tree.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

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

// Nodes reuse dropped blocks kept per thread: a node may be made on one thread, dropped
// on another and outlive the thread that made it; no two live nodes share a block.
TEST(ValueTree, NodesCrossThreadsAndOutliveTheirThread)
{
    using Nodes = std::vector<std::unique_ptr<TPSValueGlobalVar>>;
    auto make = [](Nodes& into, uint32_t from, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            into.push_back(std::make_unique<TPSValueGlobalVar>());
            into.back()->FAddress = from + i;
        }
    };
    Nodes kept;
    std::thread([&] {
        Nodes dropped;
        make(dropped, 0, 3000); // fills the thread's free lists, then past their limit
        dropped.clear();
        make(kept, 0, 2000); // reuses them
    }).join(); // the thread's kept blocks go back to the heap here
    make(kept, 2000, 2000);
    std::set<const void*> blocks;
    for (uint32_t i = 0; i < kept.size(); ++i) {
        ASSERT_EQ(kept[i]->FAddress, i);
        blocks.insert(kept[i].get());
    }
    EXPECT_EQ(blocks.size(), kept.size());
    std::thread([&] { kept.resize(1000); }).join(); // dropped on a third thread
    Nodes again;
    make(again, 0, 3000);
    std::set<const void*> live;
    for (auto& n : kept) live.insert(n.get());
    for (auto& n : again) EXPECT_TRUE(live.insert(n.get()).second);
    for (uint32_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i]->FAddress, i);
}

} // namespace
