#pragma once
// Calls of native code by address: the argument layout of the Windows x64
// convention, computed by a planner that calls nothing, and its execution over
// libffi — with FFI_WIN64 against ms_abi callees, or the platform's own ABI for
// plain C functions (same logical argument list, the platform's own registers).
//
// Native callees must not throw: exceptions never cross the libffi frame.
#include <cstdint>
#include <memory>
#include <vector>

#include "script/runtime/values/ps_container.h"
#include "script/runtime/interp/ps_exec.h"

namespace vesk::ps {

enum class TPSNativeAbi : std::uint8_t { Default = 0, Win64 = 1 };

// One open-array argument handed to native code (data pointer + highest index).
struct TOpenArrayCopy {
    std::uint8_t Kind = 0;
    TPSVariantIFC Source;
    bool Converted = false; // array of const: never built here (refused)
    std::uint32_t ElementRecordSize = 0;
    std::uint32_t ElementCount = 0;
    void* Data = nullptr;
    bool WriteBack = false;
};
// Null for a type that is neither a dynamic nor a static array, or an array of const.
std::unique_ptr<TOpenArrayCopy> CreateOpenArray(bool WriteBack, TPSExec& Se, const TPSVariantIFC& Val);
void DestroyOpenArray(TPSExec& Se, std::unique_ptr<TOpenArrayCopy> Copy);
bool IsOpenArrayType(const TPSTypeRec* t);

// Follows a reference cell to the variable it designates.
TPSVariantIFC* rp(TPSVariantIFC* p);

// The layout of one call, Windows x64 rules.
struct TPSNativeCallPlan {
    enum UnitKind : std::uint8_t { ukInt = 0, ukDouble = 1, ukSingle = 2 };
    struct Unit {
        UnitKind Kind;
        std::uint64_t Bits; // integer, or the double's / Single's bit pattern
    };
    // Logical argument list in order (Self, hidden result, parameters; open arrays as two).
    std::vector<Unit> Units;
    // TX64CallRegisters: RCX, RDX, R8, R9; the floating slots (0 = XMM0); single mask
    // (bits 0..3 per position, bit 8 = Single result); the position counter.
    std::uint64_t Regs[4] = {};
    double Xmm[4] = {};
    UnitKind PosKind[4] = {ukInt, ukInt, ukInt, ukInt};
    std::uint32_t SingleMask = 0;
    std::uint8_t Count = 0;
    // Stack block in 8-byte units, first unit = the callee's fifth argument; padded to 16 bytes.
    std::vector<std::uint64_t> Stack;
    TPSBaseType ResultType = 0; // 0: none
    bool HiddenResult = false;

    void PutInteger(std::uint64_t v);
    void PutDouble(double x);
    void PutSingle(float x);
    void FinishStack();
};

// Open-array copies of one call; ended from the last to the first on every way out.
class TPSOpenArrayCopies {
public:
    explicit TPSOpenArrayCopies(TPSExec& Se) : FSe(Se) {}
    ~TPSOpenArrayCopies();
    TPSOpenArrayCopies(const TPSOpenArrayCopies&) = delete;
    TPSOpenArrayCopies& operator=(const TPSOpenArrayCopies&) = delete;
    TOpenArrayCopy* Add(std::unique_ptr<TOpenArrayCopy> c);

private:
    TPSExec& FSe;
    std::vector<std::unique_ptr<TOpenArrayCopy>> FList;
};

// Lays out Self, the result reference and the parameters (already followed by rp).
// False when a parameter or the result kind is refused; nothing is called.
bool PlanNativeCall(TPSExec& Se, void* Self, const std::vector<TPSVariantIFC*>& Params, TPSVariantIFC* Res,
                    TPSNativeCallPlan& Plan, TPSOpenArrayCopies& Copies);

// Raw results of a call: the RAX and XMM0 slots.
struct TPSNativeResult {
    std::uint64_t Rax = 0;
    double Xmm0 = 0;
};
// Makes the call; false when libffi refuses the signature.
bool ExecuteNativeCall(const TPSNativeCallPlan& Plan, void* Address, TPSNativeAbi Abi, TPSNativeResult& Out);
// Stores the result by base type; false for a kind the table refuses.
bool StoreNativeResult(const TPSNativeCallPlan& Plan, const TPSNativeResult& R, TPSVariantIFC* Res);

// TPSExec.NativeCall: the convention is recorded by the caller and changes nothing here.
bool NativeCall(TPSExec& Se, void* Self, void* Address, TPSCallingConvention CC, TPSNativeAbi Abi,
                const std::vector<TPSVariantIFC*>& Params, TPSVariantIFC* Res);

} // namespace vesk::ps
