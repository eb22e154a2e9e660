#pragma once
// The script language's built-in routines: registered by name in every executer
// and bound to the container's external procedures at load time.
#include "script/runtime/ps_exec.h"

namespace vesk::ps {

// Registers the standard routines (and the variant indexing pair) with Exec.
void PSRegisterStandardProcs(TPSExec& Exec);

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
