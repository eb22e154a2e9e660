/*
 * Turns an error code and its parameter into display text: a switch picks a fixed text, and just
 * the import, call, exception and custom cases use the parameter. SafeStr cuts the import name at
 * its first control byte; the other three take Param unchanged, line breaks included.
 */
#include "script/runtime/values/ps_errors.h"

namespace vesk::ps {

tbtString SafeStr(const tbtString& s)
{
    // The cast matters where char is signed: byte 0xE9 would read as -23 and end the text there,
    // but as 233 it stays. "ab\ncd" gives "ab".
    for (std::size_t i = 0; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) <= 31)
            return s.substr(0, i);
    return s;
}

tbtString PSErrorToString(TPSError x, const tbtString& Param)
{
    // The parameter is appended, never used as a format, so "%" stays literal.
    switch (x) {
    case ErNoError: return "No Error";
    case erCannotImport: return "Cannot Import " + SafeStr(Param);
    case erInvalidType: return "Invalid Type";
    case ErInternalError: return "Internal error";
    case erInvalidHeader: return "Invalid Header";
    case erInvalidOpcode: return "Invalid Opcode";
    case erInvalidOpcodeParameter: return "Invalid Opcode Parameter";
    case erNoMainProc: return "no Main Proc";
    case erOutOfGlobalVarsRange: return "Out of Global Vars range";
    case erOutOfProcRange: return "Out of Proc Range";
    case ErOutOfRange: return "Out Of Range";
    case erOutOfStackRange: return "Out Of Stack Range";
    case ErTypeMismatch: return "Type Mismatch";
    case erUnexpectedEof: return "Unexpected End Of File";
    case erVersionError: return "Version error";
    case ErDivideByZero: return "divide by Zero";
    case ErMathError: return "Math error";
    case erCouldNotCallProc: return Param.empty() ? tbtString("Could not call proc") : "Could not call proc (" + Param + ")";
    case erOutofRecordRange: return "Out of Record Fields Range";
    case erOutOfMemory: return "Out Of Memory";
    case erException: return "Exception: " + Param;
    case erNullPointerException: return "Null Pointer Exception";
    case erNullVariantError: return "Null variant error";
    case erInterfaceNotSupported: return "Interface not supported";
    case erCustomError: return Param;
    }
    // The switch has no default, so a code outside 0 to 24 ends up here.
    return "Unknown error";
}

} // namespace vesk::ps
