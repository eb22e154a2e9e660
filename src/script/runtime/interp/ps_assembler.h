#pragma once
// Writes compiled containers and procedure bodies from C++: used by tests and
// tools to build programs (and damaged programs) without the compiler.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "script/runtime/values/ps_container.h"

namespace vesk::ps {

// Variable numbers of operands.
inline constexpr std::uint32_t PSGlobal(std::uint32_t n) { return n; }
// k-th cell pushed by the current procedure (k >= 1; 0 is the return-address cell).
inline constexpr std::uint32_t PSLocal(std::uint32_t k) { return PSAddrNegativeStackStart + k; }
// Cells pushed by the caller: 1 = the last one pushed (a function's result), 2 the one before...
inline constexpr std::uint32_t PSCallerCell(std::uint32_t k) { return PSAddrNegativeStackStart - k; }

class TPSCodeWriter {
public:
    TPSCodeWriter& Op(std::uint8_t op) { return Byte(op); }
    TPSCodeWriter& Byte(std::uint8_t b)
    {
        FCode.push_back(static_cast<char>(b));
        return *this;
    }
    TPSCodeWriter& U32(std::uint32_t v) { return Raw(&v, 4); }
    TPSCodeWriter& I32(std::int32_t v) { return Raw(&v, 4); }
    TPSCodeWriter& Raw(const void* p, std::size_t n)
    {
        FCode.append(static_cast<const char*>(p), n);
        return *this;
    }
    // Operands.
    TPSCodeWriter& Var(std::uint32_t n) { return Byte(okVariable).U32(n); }
    TPSCodeWriter& Index(std::uint32_t n, std::uint32_t idx) { return Byte(okConstIndex).U32(n).U32(idx); }
    TPSCodeWriter& VarIndex(std::uint32_t n, std::uint32_t idxVar) { return Byte(okVarIndex).U32(n).U32(idxVar); }
    TPSCodeWriter& ConstRaw(std::uint32_t type, const void* p, std::size_t n) { return Byte(okConstant).U32(type).Raw(p, n); }
    template <typename T> TPSCodeWriter& Const(std::uint32_t type, T v) { return ConstRaw(type, &v, sizeof v); }
    TPSCodeWriter& ConstStr(std::uint32_t type, const std::string& s)
    {
        Byte(okConstant).U32(type).U32(static_cast<std::uint32_t>(s.size()));
        return Raw(s.data(), s.size());
    }
    TPSCodeWriter& ConstWStr(std::uint32_t type, const std::u16string& s)
    {
        Byte(okConstant).U32(type).U32(static_cast<std::uint32_t>(s.size()));
        return Raw(s.data(), s.size() * 2);
    }
    // Jumps: Jump() writes a placeholder offset and returns its place; Bind() points it here.
    std::size_t Here() const { return FCode.size(); }
    std::size_t Placeholder()
    {
        const std::size_t at = FCode.size();
        I32(0);
        return at;
    }
    // Offsets count from the end of the instruction, which the caller names.
    void Patch(std::size_t at, std::size_t instructionEnd, std::size_t target)
    {
        const auto off = static_cast<std::int32_t>(static_cast<std::int64_t>(target) - static_cast<std::int64_t>(instructionEnd));
        std::memcpy(&FCode[at], &off, 4);
    }
    void PatchU32(std::size_t at, std::uint32_t v) { std::memcpy(&FCode[at], &v, 4); }
    const std::string& Code() const { return FCode; }

private:
    std::string FCode;
};

class TPSContainerBuilder {
public:
    // Plain types (no payload).
    std::uint32_t AddType(std::uint8_t bt, const std::string& exportName = {});
    std::uint32_t AddRecordType(const std::vector<std::uint32_t>& fields, const std::string& exportName = {});
    std::uint32_t AddArrayType(std::uint32_t el, const std::string& exportName = {});
    std::uint32_t AddStaticArrayType(std::uint32_t el, std::uint32_t count, std::int32_t start = 0);
    std::uint32_t AddSetType(std::uint32_t bits);
    std::uint32_t AddProcPtrType(const std::string& paramInfo);
    std::uint32_t AddClassType(const std::string& name);
    // A type entry given as raw bytes (kind byte, payload, name, attribute block).
    std::uint32_t AddRawType(const std::string& bytes);

    // A script procedure; "!MAIN" is the usual name of the main procedure.
    std::uint32_t AddProc(const std::string& body, const std::string& exportName = {}, const std::string& decl = "-1");
    // A host routine bound by name (form 1) or with an import declaration (form 3).
    std::uint32_t AddHostProc(const std::string& name, const std::string& decl = {});
    std::uint32_t AddVar(std::uint32_t type, const std::string& exportName = {});
    void SetMainProc(std::uint32_t n) { FMain = n; }
    void SetBuildNo(std::uint32_t n) { FBuildNo = n; }

    std::string Build() const;
    // Offset of the body area in the built container (for tests of the layout).
    std::size_t BodyAreaOffset() const;

private:
    struct Proc {
        bool host;
        std::string body, name, decl;
    };
    std::uint32_t Push(std::string entry);
    std::string ProcTable(std::size_t bodyBase) const;
    std::vector<std::string> FTypes;
    std::vector<Proc> FProcs;
    std::string FVars;
    std::uint32_t FVarCount = 0;
    std::uint32_t FMain = PSNoMainProc;
    std::uint32_t FBuildNo = PSCurrentBuildNo;
};

} // namespace vesk::ps
