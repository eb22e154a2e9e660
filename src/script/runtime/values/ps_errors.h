#pragma once
// Run-time error codes of the script engine and their fixed texts.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "script/runtime/values/ps_utils.h"

namespace vesk::ps {

class TPSExec;

// Stored as one byte; the script-visible TIFException enumeration has the same order.
enum TPSError : std::uint8_t {
    ErNoError = 0,
    erCannotImport = 1,
    erInvalidType = 2,
    ErInternalError = 3,
    erInvalidHeader = 4,
    erInvalidOpcode = 5,
    erInvalidOpcodeParameter = 6,
    erNoMainProc = 7,
    erOutOfGlobalVarsRange = 8,
    erOutOfProcRange = 9,
    ErOutOfRange = 10,
    erOutOfStackRange = 11,
    ErTypeMismatch = 12,
    erUnexpectedEof = 13,
    erVersionError = 14,
    ErDivideByZero = 15,
    ErMathError = 16,
    erCouldNotCallProc = 17,
    erOutofRecordRange = 18,
    erOutOfMemory = 19,
    erException = 20,
    erNullPointerException = 21,
    erNullVariantError = 22,
    erInterfaceNotSupported = 23,
    erCustomError = 24,
};

// The text up to its first byte of value 31 or less.
tbtString SafeStr(const tbtString& s);
tbtString PSErrorToString(TPSError x, const tbtString& Param);
inline tbtString TIFErrorToString(TPSError x, const tbtString& Param) { return PSErrorToString(x, Param); }

// Raised by host code into a script, and towards the host by RaiseCurrentException.
class EPSException : public std::runtime_error {
public:
    EPSException(const tbtString& Error, TPSExec* Exec, std::uint32_t ProcNo, std::uint32_t ProcPos)
        : std::runtime_error(Error), FProcPos(ProcPos), FProcNo(ProcNo), FExec(Exec) {}
    std::uint32_t ProcPos() const { return FProcPos; }
    std::uint32_t ProcNo() const { return FProcNo; }
    TPSExec* Exec() const { return FExec; }

private:
    std::uint32_t FProcPos;
    std::uint32_t FProcNo;
    TPSExec* FExec;
};

// The exception kinds the runtime maps to ErDivideByZero and ErMathError.
// Arithmetic is checked explicitly; hardware traps are never relied on.
class EDivByZero : public std::runtime_error {
public:
    EDivByZero() : std::runtime_error("Division by zero") {}
    explicit EDivByZero(const std::string& m) : std::runtime_error(m) {}
};
class EMathError : public std::runtime_error {
public:
    explicit EMathError(const std::string& m) : std::runtime_error(m) {}
};
// "Type Mismatch", "Invalid array", "Integer overflow" and other plain errors.
class EPSRuntimeError : public std::runtime_error {
public:
    explicit EPSRuntimeError(const std::string& m) : std::runtime_error(m) {}
};

inline constexpr const char* kTypeMismatchText = "Type Mismatch";

} // namespace vesk::ps
