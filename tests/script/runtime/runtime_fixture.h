/*
 * Builds a container with a fixed list of types, loads it into an executer before each test, and
 * makes cells of those types for the operators to work on. AddWorldTypes adds the types in the
 * order of the enumerators, so an enumerator serves as the type number passed to Type and Cell.
 * Calc and Compare clear the recorded error, run one operator on the cells' data and return the
 * error it left.
 */
#pragma once
// A loaded executer with one type of each kind, and heap cells to feed the operators.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "script/runtime/interp/ps_assembler.h"
#include "script/runtime/interp/ps_exec.h"

namespace vesk::ps::test {

// Type numbers of TypeWorld's container.
enum T : std::uint32_t {
    tU8, tS8, tU16, tS16, tU32, tS32, tSingle, tDouble, tExtended, tString, tS64, tChar, tWideString, tWideChar,
    tUnicodeString, tCurrency, tVariant, tSet5, tSet5b, tPointer, tProcPtr, tRecord, tRecordB, tArrayS32,
    tArrayVariant, tStaticWChar3, tClass, tPChar, tBoolean, tTypeCount
};

inline void AddWorldTypes(TPSContainerBuilder& b)
{
    b.AddType(btU8);
    b.AddType(btS8);
    b.AddType(btU16);
    b.AddType(btS16);
    b.AddType(btU32);
    b.AddType(btS32);
    b.AddType(btSingle);
    b.AddType(btDouble);
    b.AddType(btExtended);
    b.AddType(btString);
    b.AddType(btS64);
    b.AddType(btChar);
    b.AddType(btWideString);
    b.AddType(btWideChar);
    b.AddType(btUnicodeString);
    b.AddType(btCurrency);
    b.AddType(btVariant);
    // Two equal sets, and two equal records below, give distinct type records for the tests that
    // expect a mismatch.
    b.AddSetType(5);
    b.AddSetType(5);
    b.AddType(btPointer);
    b.AddProcPtrType(std::string("\0", 1));
    b.AddRecordType({tU8, tS32, tDouble});
    b.AddRecordType({tU8, tS32, tDouble});
    b.AddArrayType(tS32);
    b.AddArrayType(tVariant);
    b.AddStaticArrayType(tWideChar, 3);
    b.AddClassType("TOBJECT");
    b.AddType(btPChar);
    b.AddType(btU8, "BOOLEAN");
}

class TypeWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        TPSContainerBuilder b;
        AddWorldTypes(b);
        b.AddProc(std::string(1, char(opRet)), "!MAIN");
        ASSERT_TRUE(exec.LoadData(b.Build())) << int(exec.ExceptionCode());
    }
    TPSTypeRec* Type(std::uint32_t t) { return exec.GetTypeNo(t); }
    PPSVariant Cell(std::uint32_t t)
    {
        // The vector owns the cell; callers get a plain pointer that stays valid until the test
        // ends, even when the vector grows.
        cells.emplace_back(CreateHeapVariant(Type(t)));
        return cells.back().get();
    }
    template <typename V> PPSVariant Val(std::uint32_t t, V v)
    {
        PPSVariant c = Cell(t);
        // Copies the size of V, not of the cell's type, so V must not be larger than the type's
        // data.
        std::memcpy(c->Data(), &v, sizeof v);
        return c;
    }
    PPSVariant Str(const std::string& s)
    {
        PPSVariant c = Cell(tString);
        PSStrSet8(c->Data(), s);
        return c;
    }
    PPSVariant UStr(const std::u16string& s, std::uint32_t t = tUnicodeString)
    {
        PPSVariant c = Cell(t);
        PSStrSet16(c->Data(), s);
        return c;
    }
    PPSVariant Var(const TVariant& v)
    {
        PPSVariant c = Cell(tVariant);
        PSVarSet(c->Data(), v);
        return c;
    }
    template <typename V> static V Get(PPSVariant c)
    {
        V v;
        std::memcpy(&v, c->Data(), sizeof v);
        return v;
    }
    // Runs DoCalc and returns the error code it recorded (ErNoError when none).
    TPSError Calc(PPSVariant l, std::uint8_t op, PPSVariant r)
    {
        // Without this, an error from an earlier call would be returned as this one's.
        exec.CMD_Err(ErNoError);
        exec.DoCalc(l->Data(), r->Data(), l->FType, r->FType, op);
        return exec.ExceptionCode();
    }
    TPSError Compare(PPSVariant dest, PPSVariant l, std::uint8_t cmp, PPSVariant r)
    {
        exec.CMD_Err(ErNoError);
        exec.DoBooleanCalc(l->Data(), r->Data(), dest->Data(), l->FType, r->FType, dest->FType, cmp);
        return exec.ExceptionCode();
    }

    // Must stay declared before cells: members are destroyed in reverse order, so the cells go
    // while the type records they point to still exist.
    TPSExec exec;
    std::vector<TPSHeapVariantPtr> cells;
};

} // namespace vesk::ps::test
