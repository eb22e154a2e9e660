// Compile-time constant values, the operator codes they fold with, and set helpers.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "script/compiler/node_pool.h"
#include "script/compiler/ps_base.h"

namespace vesk::script {

class TPSType;

enum TPSUnOperatorType : uint8_t { otNot, otMinus, otCast };
// TPSBinOperatorType (otAdd .. otIn) comes from the base unit.

// One constant value: its type and the member its base type selects. The members are
// kept apart (no overlay) so that reading one never sees another's bytes.
struct TIfRVariant : TPSPooledNode {
    TPSType* FType = nullptr;
    uint8_t tu8 = 0;
    int8_t tS8 = 0;
    uint16_t tu16 = 0;
    int16_t ts16 = 0;
    uint32_t tu32 = 0;
    int32_t ts32 = 0;
    float tsingle = 0;
    double tdouble = 0;
    double textended = 0; // Extended is an 8-byte double in this build
    int64_t tcurrency = 0; // count of ten-thousandths
    int64_t ts64 = 0;
    char tchar = 0;
    char16_t twidechar = 0;
    TPSType* ttype = nullptr;
    std::string tstring; // btString, and the bytes of a btSet
    std::u16string twidestring;
    std::u16string tunistring;
};
using PIfRVariant = std::unique_ptr<TIfRVariant>;

TPSBaseType BaseTypeOf(const TPSType* t);

PIfRVariant NewVariant(TPSType* FType);
void InitializeVariant(TIfRVariant& p, TPSType* FType);
void CopyVariantContents(const TIfRVariant& src, TIfRVariant& dest);
PIfRVariant DuplicateVariant(const TIfRVariant& src);
void FinalizeVariant(TIfRVariant& p);

bool IsIntType(TPSBaseType b);
bool IsRealType(TPSBaseType b);
bool IsIntRealType(TPSBaseType b);

uint32_t GetUInt(const TIfRVariant& src, bool& s);
int32_t GetInt(const TIfRVariant& src, bool& s);
int64_t GetInt64(const TIfRVariant& src, bool& s);
double GetReal(const TIfRVariant& src, bool& s);
std::string GetString(const TIfRVariant& src, bool& s);
std::u16string GetUnicodeString(const TIfRVariant& src, bool& s);

void Set_Union(std::string& dest, const std::string& src, size_t byteSize);
void Set_Diff(std::string& dest, const std::string& src, size_t byteSize);
void Set_Intersect(std::string& dest, const std::string& src, size_t byteSize);
bool Set_Subset(const std::string& a, const std::string& b, size_t byteSize);
bool Set_Equal(const std::string& a, const std::string& b, size_t byteSize);
bool Set_membership(uint32_t item, const std::string& set);
void Set_MakeMember(uint32_t item, std::string& set);

} // namespace vesk::script
