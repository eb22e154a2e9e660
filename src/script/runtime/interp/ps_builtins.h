#pragma once
// The script language's built-in routines: registered by name in every executer
// and bound to the container's external procedures at load time.
#include <cstdint>

#include "script/runtime/interp/ps_exec.h"

namespace vesk::ps {

// Registers the standard routines (and the variant indexing pair) with Exec.
void PSRegisterStandardProcs(TPSExec& Exec);
// Registers the "intf" import handler with Exec: the calls of interface methods, which the
// host bridge makes (ps_classimport.cpp), among the standard routines.
void RegisterInterfaceLibraryRuntime(TPSExec& Exec);

// Notification-variant bridge: an executer that wants "!NOTIFICATIONVARIANTGET/SET"
// to work implements this interface (the debug executer does).
class TPSNotificationVariantHost {
public:
    virtual ~TPSNotificationVariantHost() = default;
    // Each answers false when no event is assigned.
    virtual bool GetNotificationVariant(const tbtString& Name, TVariant& V) = 0;
    virtual bool SetNotificationVariant(const tbtString& Name, const TVariant& V) = 0;
};

// Whether a host procedure is one of the built-ins that read and write nothing but
// their own parameters: no script variable, no host state, no call back into the script.
bool PSBuiltinTouchesOnlyParams(const TPSExternalProcRec* p);
// Whether a host procedure is the built-in GetArrayLength: it reads one cell and writes
// its result, so the statement hook need not run before it (nothing it records is read).
bool PSBuiltinIsGetArrayLength(const TPSExternalProcRec* p);
// Whether it is SetArrayLength: it resizes the array its reference names and touches nothing
// else the hook records (no host code runs).
bool PSBuiltinIsSetArrayLength(const TPSExternalProcRec* p);
// Sqrt or Abs of a real: they read their parameter only and cannot fail (Sqrt of a
// negative gives NaN), so blocks compute them in place. 0 for any other routine.
enum : int { PSBuiltinSqrt = 1, PSBuiltinAbs = 2 };
int PSBuiltinPureMath(const TPSExternalProcRec* p);

// Which question about one variant a host procedure is, where it is a built-in that
// only reads its one const Variant parameter: 1 VarType, 2 VarIsEmpty, 3 VarIsNull; else 0.
int PSBuiltinVariantQuery(const TPSExternalProcRec* p);
// Include (1) or Exclude (2), which set or clear one bit of their set parameter; else 0.
int PSBuiltinSetBit(const TPSExternalProcRec* p);
// The text routines a call of p is (None: another routine), and their rules, for the
// translated calls of them (ps_fast_text.cpp).
enum class PSTextRoutine : std::uint8_t { None, Length, Copy, Pos, IntToStr, Delete, Insert };
PSTextRoutine PSTextRoutineOf(const TPSExternalProcRec* p);
// Copy(s, from, count) of a text of size characters: false for an empty result, else
// the part from at, n long.
bool PSCopyRange(std::size_t size, std::int64_t from, std::int64_t count, std::size_t& at, std::size_t& n);
std::int64_t PSTextPos(const tbtUnicodeString& sub, const tbtUnicodeString& s);
std::int64_t PSTextPos(const tbtString& sub, const tbtString& s);
// An 8-bit sub in a UTF-16 text: the position in the text's UTF-8 form.
std::int64_t PSTextPos(const tbtString& sub, const tbtUnicodeString& s);
void PSTextDelete(tbtUnicodeString& s, std::int64_t from, std::int64_t count);
void PSTextDelete(tbtString& s, std::int64_t from, std::int64_t count);
void PSTextInsert(const tbtUnicodeString& src, tbtUnicodeString& s, std::int64_t at);
void PSTextInsert(const tbtString& src, tbtString& s, std::int64_t at);
// The built-ins the compiler calls to read a character `s[i]` of a text (1: STRGET,
// 2: WSTRGET) and for `Length` (PSBuiltinLength); 0 for any other. They are reads, not
// host routines: no hook runs before them, and blocks take them (ps_fast_build.cpp).
int PSBuiltinTextRead(const TPSExternalProcRec* p);
// Whether the statement hook is left out before a call of p: the reads above, GetArrayLength,
// SetArrayLength, the pure maths, VarType/VarIsEmpty/VarIsNull and Include/Exclude, which run
// no host code and read nothing the hook records (blocks take them in place, so both paths leave it out alike).
bool PSBuiltinNeedsNoHook(const TPSExternalProcRec* p);
constexpr int PSBuiltinLength = 3;

// The string helpers behind COPY/POS/PADL..., shared with tests and the host.
tbtString PSPadl(const tbtString& s, std::int64_t n, char fill);
tbtString PSPadr(const tbtString& s, std::int64_t n);
tbtUnicodeString PSUPadl(const tbtUnicodeString& s, std::int64_t n, char16_t fill);
tbtUnicodeString PSUPadr(const tbtUnicodeString& s, std::int64_t n);
// Full Unicode case mapping through the C library's UTF-8 locale.
tbtUnicodeString PSUnicodeUpper(const tbtUnicodeString& s);
tbtUnicodeString PSUnicodeLower(const tbtUnicodeString& s);
// Run-time library integer syntax: blanks, sign, decimal or "$"/"0x" hex. Throws
// std::invalid_argument "'<text>' is not a valid integer value".
std::int64_t PSStrToInt64(const tbtString& s);

} // namespace vesk::ps
