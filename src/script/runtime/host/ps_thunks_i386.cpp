// The 32-bit x86 call thunks and the entry of script method pointers.
//
// The thunks keep the stack pointer in EBP, so that restoring it is right both for
// routines that remove their stack arguments and for those that leave them. Before
// pushing the units, the thunk aligns the stack so that it is 16-byte aligned at the
// call, as the System V i386 ABI that GCC and clang follow on Linux expects (the block's
// own padding lies deeper and changes nothing the callee sees). The CFI lets a C++
// exception of the callee pass through the thunk.
#if defined(__i386__)
#include "script/runtime/host/ps_call_i386.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "script/runtime/values/ps_errors.h"
#include "script/runtime/values/ps_utils.h"

// clang-format off
#define VESK_THUNK_BEGIN(name)                                                         \
    ".globl " #name "\n"                                                               \
    ".type " #name ", @function\n"                                                     \
    ".p2align 4\n"                                                                     \
    #name ":\n"                                                                        \
    ".cfi_startproc\n"                                                                 \
    "push ebp\n"                                                                       \
    ".cfi_def_cfa_offset 8\n"                                                          \
    ".cfi_offset ebp, -8\n"                                                            \
    "mov ebp, esp\n"                                                                   \
    ".cfi_def_cfa_register ebp\n"                                                      \
    "push ebx\n"                                                                       \
    ".cfi_offset ebx, -12\n"                                                           \
    "push esi\n"                                                                       \
    ".cfi_offset esi, -16\n"

// Pushes [LAST] .. Count units (LAST and COUNT are EBP offsets), aligned for the call.
#define VESK_THUNK_PUSH(last, count)                                                   \
    "mov ecx, [ebp+" #count "]\n"                                                      \
    "mov esi, [ebp+" #last "]\n"                                                       \
    "lea eax, [ecx*4]\n"                                                               \
    "mov edx, esp\n"                                                                   \
    "sub edx, eax\n"                                                                   \
    "and edx, 15\n"                                                                    \
    "sub esp, edx\n"                                                                   \
    "1:\n"                                                                             \
    "test ecx, ecx\n"                                                                  \
    "jz 2f\n"                                                                          \
    "push dword ptr [esi]\n"                                                           \
    "sub esi, 4\n"                                                                     \
    "dec ecx\n"                                                                        \
    "jmp 1b\n"                                                                         \
    "2:\n"

// Answer by result length (at LEN) and EDX into the place at EDXP when not nil.
#define VESK_THUNK_RESULT(len, edxp)                                                   \
    "mov ecx, [ebp+" #len "]\n"                                                        \
    "cmp ecx, 1\n"                                                                     \
    "jne 3f\n"                                                                         \
    "movzx eax, al\n"                                                                  \
    "jmp 4f\n"                                                                         \
    "3:\n"                                                                             \
    "cmp ecx, 2\n"                                                                     \
    "jne 4f\n"                                                                         \
    "movzx eax, ax\n"                                                                  \
    "4:\n"                                                                             \
    "mov ecx, [ebp+" #edxp "]\n"                                                       \
    "test ecx, ecx\n"                                                                  \
    "jz 5f\n"                                                                          \
    "mov [ecx], edx\n"                                                                 \
    "5:\n"

#define VESK_THUNK_END(name, bytes)                                                    \
    "lea esp, [ebp-8]\n"                                                               \
    "pop esi\n"                                                                        \
    "pop ebx\n"                                                                        \
    "pop ebp\n"                                                                        \
    ".cfi_def_cfa esp, 4\n"                                                            \
    "ret " #bytes "\n"                                                                 \
    ".cfi_endproc\n"                                                                   \
    ".size " #name ", .-" #name "\n"

// The cdecl variants drop the units they pushed themselves (the routine leaves them).
#define VESK_THUNK_DROP(count)                                                         \
    "mov ecx, [ebp+" #count "]\n"                                                      \
    "lea esp, [esp+ecx*4]\n"

asm(".intel_syntax noprefix\n"
    ".text\n"

    // Address 8, EAX 12, EDX 16, ECX 20, Last 24, Count 28, ResultLength 32, EdxPlace 36.
    VESK_THUNK_BEGIN(RealCall_Register)
    VESK_THUNK_PUSH(24, 28)
    "mov eax, [ebp+12]\n"
    "mov edx, [ebp+16]\n"
    "mov ecx, [ebp+20]\n"
    "call dword ptr [ebp+8]\n"
    VESK_THUNK_RESULT(32, 36)
    VESK_THUNK_END(RealCall_Register, 32)

    // Address 8, Last 12, Count 16, ResultLength 20, EdxPlace 24.
    VESK_THUNK_BEGIN(RealCall_Other)
    VESK_THUNK_PUSH(12, 16)
    "call dword ptr [ebp+8]\n"
    VESK_THUNK_RESULT(20, 24)
    VESK_THUNK_END(RealCall_Other, 20)

    VESK_THUNK_BEGIN(RealCall_CDecl)
    VESK_THUNK_PUSH(12, 16)
    "call dword ptr [ebp+8]\n"
    "mov ebx, edx\n"
    VESK_THUNK_DROP(16)
    "mov edx, ebx\n"
    VESK_THUNK_RESULT(20, 24)
    VESK_THUNK_END(RealCall_CDecl, 20)

    // Address 8, EAX 12, EDX 16, ECX 20, Last 24, Count 28; ST0 is left for the caller.
    VESK_THUNK_BEGIN(RealFloatCall_Register)
    VESK_THUNK_PUSH(24, 28)
    "mov eax, [ebp+12]\n"
    "mov edx, [ebp+16]\n"
    "mov ecx, [ebp+20]\n"
    "call dword ptr [ebp+8]\n"
    VESK_THUNK_END(RealFloatCall_Register, 24)

    // Address 8, Last 12, Count 16.
    VESK_THUNK_BEGIN(RealFloatCall_Other)
    VESK_THUNK_PUSH(12, 16)
    "call dword ptr [ebp+8]\n"
    VESK_THUNK_END(RealFloatCall_Other, 12)

    VESK_THUNK_BEGIN(RealFloatCall_CDecl)
    VESK_THUNK_PUSH(12, 16)
    "call dword ptr [ebp+8]\n"
    VESK_THUNK_DROP(16)
    VESK_THUNK_END(RealFloatCall_CDecl, 12)

    // Register convention: Data in EAX, then EDX, ECX, the rest on the stack. The frame
    // holds the result place (TMethodResultPlace, 20 bytes at EBP-20); the answer of
    // MyAllMethodsHandler2 is the number of stack bytes to remove.
    ".globl MyAllMethodsHandler\n"
    ".type MyAllMethodsHandler, @function\n"
    ".p2align 4\n"
    "MyAllMethodsHandler:\n"
    ".cfi_startproc\n"
    "push ebp\n"
    ".cfi_def_cfa_offset 8\n"
    ".cfi_offset ebp, -8\n"
    "mov ebp, esp\n"
    ".cfi_def_cfa_register ebp\n"
    "sub esp, 20\n"
    "mov dword ptr [ebp-20], 0\n"
    "mov dword ptr [ebp-16], 0\n"
    "and esp, -16\n"
    "sub esp, 12\n"
    "push ebp\n"
    "sub dword ptr [esp], 20\n" // Place
    "push ecx\n"
    "push edx\n"
    "push ebp\n"
    "add dword ptr [esp], 8\n" // the caller's first stack argument
    "push eax\n"
    "call MyAllMethodsHandler2\n"
    "mov ecx, eax\n"
    "cmp dword ptr [ebp-16], 0\n"
    "je 6f\n"
    "fld tbyte ptr [ebp-12]\n"
    "6:\n"
    "mov eax, [ebp-20]\n"
    "mov edx, [ebp+4]\n"        // the return address moves up over the stack arguments
    "mov [ebp+ecx+4], edx\n"
    "lea edx, [ebp+ecx+4]\n"
    "mov ebp, [ebp]\n"
    "mov esp, edx\n"
    "ret\n"
    ".cfi_endproc\n"
    ".size MyAllMethodsHandler, .-MyAllMethodsHandler\n"

    ".att_syntax prefix\n");
// clang-format on

namespace vesk::ps {

static_assert(offsetof(TMethodResultPlace, Float) == 4 && offsetof(TMethodResultPlace, Ext) == 8);

bool ResultAsRegister(const TPSTypeRec* t)
{
    const TPSBaseType b = t->BaseType();
    switch (b) {
    case btU8: case btS8: case btU16: case btS16: case btU32: case btS32: case btSingle: case btDouble:
    case btExtended: case btPChar: case btS64: case btChar: case btWideChar: case btClass: case btEnum:
        return true;
    case btStaticArray: case btSet: return t->RealSize() <= 4;
    default: return false;
    }
}

bool SupportsRegister(const TPSTypeRec* t)
{
    const TPSBaseType b = t->BaseType();
    switch (b) {
    case btU8: case btS8: case btU16: case btS16: case btU32: case btS32: case btString: case btArray:
    case btPChar: case btChar: case btWideString: case btWideChar: case btClass: case btInterface:
    case btUnicodeString: case btEnum:
        return true;
    case btStaticArray: case btSet: return t->RealSize() <= 4;
    default: return false;
    }
}

bool AlwaysAsVariable(const TPSTypeRec* t)
{
    const TPSBaseType b = t->BaseType();
    switch (b) {
    case btVariant: return true;
    case btRecord: case btStaticArray: case btSet: return t->RealSize() > 4;
    default: return false;
    }
}

void PutOnFPUStackExtended(TMethodResultPlace& Place, long double e)
{
    Place.Ext = e;
    Place.Float = 1;
}

} // namespace vesk::ps

namespace {

using namespace vesk::ps;

[[noreturn]] void Refuse(const char* what)
{
    throw EPSException(tbtString("A native caller cannot pass ") + what + " to a script procedure", nullptr,
                       InvalidVal, InvalidVal);
}

// One by-value argument from its native image at Src (a register or the stack).
TPSHeapVariantPtr ValueCell(TPSExec& Se, TPSTypeRec* t, const void* Src)
{
    TPSHeapVariantPtr c(CreateHeapVariant(t));
    void* d = c->Data();
    switch (t->BaseType()) {
    // Texts arrive as their characters, as the bridge hands them out.
    case btString: case btPChar: {
        const char* s = PSRead<const char*>(Src);
        PSStrSet8(d, s ? tbtString(s) : tbtString());
        break;
    }
    case btUnicodeString: case btWideString: {
        const char16_t* s = PSRead<const char16_t*>(Src);
        PSStrSet16(d, s ? tbtUnicodeString(s) : tbtUnicodeString());
        break;
    }
    case btExtended: PSWrite(d, static_cast<double>(PSRead<long double>(Src))); break;
    // An array reference handed out by the bridge: the cell counts on the block too.
    case btArray: {
        void* block = PSRead<void*>(Src);
        PSDynArrayAddRef(block);
        PSWrite(d, block);
        break;
    }
    case btProcPtr: {
        // The 8-byte method record: Code, then Data.
        void* code = PSRead<void*>(Src);
        void* data = PSRead<void*>(static_cast<const std::uint8_t*>(Src) + 4);
        if (code == reinterpret_cast<void*>(&MyAllMethodsHandler) && data &&
            static_cast<TMethodInfoRec*>(data)->Se == &Se)
            PSSetProcPtr(d, {static_cast<TMethodInfoRec*>(data)->ProcNo, nullptr, nullptr});
        else
            PSSetProcPtr(d, {0, data, code});
        break;
    }
    case btInterface: case btVariant: case btPointer: case btResourcePointer: case btNotificationVariant:
    case btReturnAddress:
        Refuse("this kind of value");
    default: std::memcpy(d, Src, t->RealSize()); break;
    }
    return c;
}

// Bytes a by-value argument takes on the native stack.
std::uint32_t StackSize(const TPSTypeRec* t)
{
    switch (t->BaseType()) {
    case btExtended: return 12;
    case btProcPtr: return 8;
    case btString: case btPChar: case btUnicodeString: case btWideString: case btArray: case btClass: return 4;
    default: return (t->RealSize() + 3) & ~3u;
    }
}

} // namespace

extern "C" std::uint32_t MyAllMethodsHandler2(TMethodInfoRec* Self, const std::uint8_t* Stack, std::uint32_t EDX,
                                              std::uint32_t ECX, TMethodResultPlace* Place)
{
    TPSExec& se = *Self->Se;
    auto* proc = dynamic_cast<TPSInternalProcRec*>(se.GetProcNo(Self->ProcNo));
    if (!proc)
        throw EPSException(PSErrorToString(erOutOfProcRange, tbtString()), &se, Self->ProcNo, InvalidVal);
    TPSTypeRec* pt = se.FindType2(btPointer);
    auto typeOf = [&](const tbtString& w) {
        std::int32_t n = 0;
        TPSTypeRec* t = TryStrToInt(w, n) && n >= 0 ? se.GetTypeNo(static_cast<std::uint32_t>(n)) : nullptr;
        if (!t)
            throw EPSException("Invalid export declaration", &se, Self->ProcNo, InvalidVal);
        return t;
    };
    tbtString decl = proc->ExportDecl();
    const tbtString resultWord = GRFW(decl);
    struct Param {
        TPSTypeRec* Type;
        bool ByRef;
    };
    std::vector<Param> params;
    while (!decl.empty()) {
        const tbtString w = GRFW(decl);
        if (w.size() < 2)
            throw EPSException("Invalid export declaration", &se, Self->ProcNo, InvalidVal);
        TPSTypeRec* t = typeOf(w.substr(1));
        params.push_back({t, w[0] == '!' || w[0] == '%' || AlwaysAsVariable(t)});
    }
    const std::size_t n = params.size();
    auto refCell = [&](TPSTypeRec* t, void* target) {
        if (!pt)
            throw EPSException("The script has no pointer type", &se, Self->ProcNo, InvalidVal);
        TPSHeapVariantPtr c(CreateHeapVariant(pt));
        PSSetPointer(c->Data(), {target, t, 0});
        return c;
    };

    // Declared parameter k goes to entry n - 1 - k; the result follows them.
    std::vector<TPSHeapVariantPtr> cells(n);
    const std::uint32_t regs[2] = {EDX, ECX};
    std::uint32_t used = 0;
    for (std::size_t k = 0; k < n && used < 2; ++k) {
        const Param& p = params[k];
        if (p.ByRef)
            cells[n - 1 - k] = refCell(p.Type, reinterpret_cast<void*>(static_cast<std::uintptr_t>(regs[used++])));
        else if (SupportsRegister(p.Type))
            cells[n - 1 - k] = ValueCell(se, p.Type, &regs[used++]);
    }
    const std::uint8_t* pos = Stack;
    std::uint32_t bytes = 0;
    TPSTypeRec* rt = nullptr;
    TPSHeapVariantPtr result;
    if (resultWord != "-1") {
        rt = typeOf(resultWord);
        if (rt->BaseType() == btPChar)
            Refuse("back a PChar result"); // the text would die with its cell
        if (ResultAsRegister(rt)) {
            result.reset(CreateHeapVariant(rt));
        } else {
            void* target;
            if (used < 2) {
                target = reinterpret_cast<void*>(static_cast<std::uintptr_t>(regs[used++]));
            } else {
                target = PSRead<void*>(pos);
                pos += 4;
                bytes += 4;
            }
            result = refCell(rt, target);
        }
    }
    for (std::size_t k = n; k-- > 0;) {
        if (cells[n - 1 - k])
            continue;
        const Param& p = params[k];
        if (p.ByRef) {
            cells[n - 1 - k] = refCell(p.Type, PSRead<void*>(pos));
            pos += 4;
            bytes += 4;
        } else {
            cells[n - 1 - k] = ValueCell(se, p.Type, pos);
            const std::uint32_t sz = StackSize(p.Type);
            pos += sz;
            bytes += sz;
        }
    }

    std::vector<PPSVariant> list;
    for (auto& c : cells)
        list.push_back(c.get());
    if (result)
        list.push_back(result.get());
    const bool ok = se.RunProc(list, Self->ProcNo);
    if (ok && rt && ResultAsRegister(rt)) {
        const void* v = result->Data();
        switch (rt->BaseType()) {
        case btSingle: PutOnFPUStackExtended(*Place, PSRead<float>(v)); break;
        case btDouble: case btExtended: PutOnFPUStackExtended(*Place, PSRead<double>(v)); break;
        case btS64: break; // one 32-bit place cannot hold it
        default: std::memcpy(&Place->Value, v, rt->RealSize() < 4 ? rt->RealSize() : 4); break;
        }
    }
    result.reset();
    cells.clear();
    if (!ok) {
        se.RaiseCurrentException();
        throw EPSException(PSErrorToString(erCouldNotCallProc, tbtString()), &se, Self->ProcNo, InvalidVal);
    }
    return bytes;
}

namespace vesk::ps {

void* MethodEntryCode(TMethodInfoRec&) { return reinterpret_cast<void*>(&MyAllMethodsHandler); }

} // namespace vesk::ps
#endif
