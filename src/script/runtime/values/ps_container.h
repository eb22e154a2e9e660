#pragma once
// Byte layout of the compiled script container, shared by the compiler's writer
// and the runtime's loader, and the instruction set of procedure bodies.
// Everything is little-endian, unpadded; offsets count from byte 0 of the container.
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "script/runtime/values/ps_utils.h"

namespace vesk::ps {

// ---- header (28 bytes) -----------------------------------------------------
inline constexpr std::uint32_t PSValidHeader = 0x53504649; // the bytes "IFPS"
inline constexpr std::uint32_t PSCurrentBuildNo = 23;
inline constexpr std::uint32_t PSLowBuildSupport = 12;
inline constexpr std::uint32_t PSAttributesBuildNo = 21; // attribute blocks after type entries from here on
inline constexpr std::uint32_t PSNoMainProc = 0xFFFFFFFFu;
inline constexpr std::uint32_t InvalidVal = 0xFFFFFFFFu; // "all ones" of positions and numbers

#pragma pack(push, 1)
struct TPSHeader {
    std::uint32_t HDR;          // PSValidHeader
    std::uint32_t PSBuildNo;    // PSCurrentBuildNo when written
    std::uint32_t TypeCount;
    std::uint32_t ProcCount;
    std::uint32_t VarCount;
    std::uint32_t MainProcNo;   // PSNoMainProc when there is none
    std::uint32_t ImportTableSize; // reserved, written 0, not read
};
#pragma pack(pop)
static_assert(sizeof(TPSHeader) == 28);

// ---- type table ------------------------------------------------------------
// Entry: kind byte (base type code, | PSTypeExportFlag when an export name follows
// the payload), payload by base type, [u32 len + upper-case export name],
// attribute block (build >= 21).
inline constexpr std::uint8_t PSTypeExportFlag = 0x80;

// ---- procedure table ---------------------------------------------------------
// Flag byte: low two bits the form, bit 2 an attribute block after the entry.
inline constexpr std::uint8_t PSProcExternal = 1;    // bit 0: host routine
inline constexpr std::uint8_t PSProcExport = 2;      // bit 1: internal: export name+decl; external: import decl
inline constexpr std::uint8_t PSProcAttributes = 4;  // bit 2
inline constexpr std::uint8_t PSProcFormScript = 2;  // script procedure: offset, length, name, decl
inline constexpr std::uint8_t PSProcFormHostDecl = 3; // host routine: byte-len name, u32-len declaration
inline constexpr std::uint8_t PSProcFormHostName = 1; // host routine: byte-len name

// ---- variable table ----------------------------------------------------------
// Entry: u32 type number, flag byte (bit 0: u32 len + export name follows).
inline constexpr std::uint8_t PSVarExported = 1;

// ---- instruction set -----------------------------------------------------------
enum TPSOpcode : std::uint8_t {
    cm_a = 0,     // opAssign: op d (dest), op d (source)
    cm_ca = 1,    // opCalc: operator byte, op d, op d
    cm_p = 2,     // opPush: op d
    cm_pv = 3,    // opPushVar: op d
    cm_po = 4,    // opPop
    cm_c = 5,     // opCall: u32 procedure number
    cm_g = 6,     // opGoto: i32
    cm_cg = 7,    // opCondGoto: i32, op d
    cm_cng = 8,   // opCondNotGoto: i32, op d
    cm_r = 9,     // opRet
    cm_st = 11,   // opPushType: u32 type number
    cm_bc = 12,   // opCompare: comparison byte, op d (dest), op d (left), op d (right)
    cm_cv = 13,   // opCallVar: op d
    cm_sp = 14,   // opSetPointer: op n, op n
    cm_bn = 15,   // opBooleanNot: op d
    cm_vm = 16,   // opNegate: op d
    cm_sf = 17,   // opSetFlag: op d, invert byte
    cm_fg = 18,   // opFlagGoto: i32
    cm_puexh = 19, // opEnterTry: u32 finally, u32 except, u32 finally2, u32 end (relative, all ones = none)
    cm_poexh = 20, // opLeaveTryPart: part byte (TPSTryPart)
    cm_in = 21,   // opIntegerNot: op d
    cm_spc = 22,  // opSetCopyPointer: op n, op n
    cm_inc = 23,  // opInc: op d
    cm_dec = 24,  // opDec: op d
    cm_spg = 25,  // opPopGoto: i32
    cm_p2g = 26,  // opPop2Goto: i32
    cm_nop = 255, // opNop
};
// The names the rest of the engine uses for the same codes.
inline constexpr TPSOpcode opAssign = cm_a, opCalc = cm_ca, opPush = cm_p, opPushVar = cm_pv, opPop = cm_po,
                           opCall = cm_c, opGoto = cm_g, opCondGoto = cm_cg, opCondNotGoto = cm_cng, opRet = cm_r,
                           opPushType = cm_st, opCompare = cm_bc, opCallVar = cm_cv, opSetPointer = cm_sp,
                           opBooleanNot = cm_bn, opNegate = cm_vm, opSetFlag = cm_sf, opFlagGoto = cm_fg,
                           opEnterTry = cm_puexh, opLeaveTryPart = cm_poexh, opIntegerNot = cm_in,
                           opSetCopyPointer = cm_spc, opInc = cm_inc, opDec = cm_dec, opPopGoto = cm_spg,
                           opPop2Goto = cm_p2g, opNop = cm_nop;

// Parts of opLeaveTryPart.
enum TPSTryPart : std::uint8_t {
    tpEndTry = 0,      // end of the try part
    tpEndFinally = 1,  // end of the finally part
    tpEndExcept = 2,   // end of the except part
    tpEndFinally2 = 3, // end of the finally part after an except part
    // break/continue out of try statements: followed by u32 number of try statements to
    // leave (>= 1, innermost first) and i32 jump offset (from the end of the instruction).
    // The finally part (or second finally part) of each frame left runs first; a frame
    // without one (also one left from its except part) just goes; then the jump is taken.
    tpLeave = 4,
};

// Operand kinds.
enum TPSOperandKind : std::uint8_t {
    okVariable = 0,   // u32 variable number
    okConstant = 1,   // u32 type number + value
    okConstIndex = 2, // u32 variable number, u32 index
    okVarIndex = 3,   // u32 variable number, u32 variable number of the index
};

// Variable numbers: below this a global; from it on the call stack.
inline constexpr std::uint32_t PSAddrStackStart = 0x40000000u;
// The current frame's return-address cell; +1 the first local, -1 the last cell pushed by the caller.
inline constexpr std::uint32_t PSAddrNegativeStackStart = 0x60000000u;

// Operators of opCalc (ordinals of TPSBinOperatorType up to otIntDiv).
enum TPSBinOperatorType : std::uint8_t {
    otAdd = 0, otSub = 1, otMul = 2, otDiv = 3, otMod = 4, otShl = 5, otShr = 6, otAnd = 7, otOr = 8,
    otXor = 9, otAs = 10, otIntDiv = 11, otGreaterEqual = 12, otLessEqual = 13, otGreater = 14,
    otLess = 15, otEqual = 16, otNotEqual = 17, otIs = 18, otIn = 19,
};
// Comparison bytes of opCompare (not the ordinal minus 12 for the last four).
enum TPSCompareOp : std::uint8_t {
    cmpGreaterEqual = 0, cmpLessEqual = 1, cmpGreater = 2, cmpLess = 3, cmpNotEqual = 4, cmpEqual = 5,
    cmpIn = 6, cmpIs = 7,
};
// For each comparison byte, the outcomes it holds for: bit 0 a < b, 1 a = b, 2 a > b, 3
// unordered (a NaN).
struct PSOrderMasks {
    std::uint8_t Mask[256];
    constexpr PSOrderMasks() : Mask{}
    {
        for (unsigned c = 0; c < 256; ++c)
            Mask[c] = 0x2;
        Mask[cmpGreaterEqual] = 0x6;
        Mask[cmpLessEqual] = 0x3;
        Mask[cmpGreater] = 0x4;
        Mask[cmpLess] = 0x1;
        Mask[cmpNotEqual] = 0xD;
    }
};
inline constexpr PSOrderMasks kPSOrderMasks{};
// a <cmp> b for the ordering bytes (cmpIn/cmpIs are not orderings; they fall to =).
// Inlined everywhere: the interpreter loops call it on their hottest paths. Numbers are
// compared without a jump on cmp (a switch there is an indirect jump of its own, which
// the processor mispredicts where one place compares in several ways).
template <typename T> [[gnu::always_inline]] inline bool PSOrder(const T& a, const T& b, std::uint8_t cmp)
{
    if constexpr (std::is_arithmetic_v<T>) {
        unsigned k = static_cast<unsigned>(a > b) + static_cast<unsigned>(a >= b);
        if constexpr (std::is_floating_point_v<T>)
            k += 3u * static_cast<unsigned>(std::isunordered(a, b));
        return (kPSOrderMasks.Mask[cmp] >> k) & 1u;
    }
    switch (cmp) {
    case cmpGreaterEqual: return a >= b;
    case cmpLessEqual: return a <= b;
    case cmpGreater: return a > b;
    case cmpLess: return a < b;
    case cmpNotEqual: return a != b;
    default: return a == b;
    }
}

// Calling conventions of host routines.
enum TPSCallingConvention : std::uint8_t { cdRegister = 0, cdPascal = 1, cdCdecl = 2, cdStdCall = 3, cdSafeCall = 4 };

} // namespace vesk::ps
