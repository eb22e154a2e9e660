// The vocabulary every compile starts from: standard types, internal and standard
// routines, the variant-type constants, the exception enumeration and the base interfaces.
#include "script/compiler/compiler.h"

namespace vesk::script {

// Fills the compiler's tables with built-in names, mostly by handing short Pascal declarations to
// the compiler's own parser. Types come first, because the declarations parsed in
// DefineStandardProcedures refer to them by name. That second routine adds routines, constants, an
// enumeration and interfaces, again placing each type before the declarations that mention it.
// Parameters without a fixed type are attached by AddParam once the header has been parsed.
void TPSPascalCompiler::DefineStandardTypes() {
    AddType("Byte", btU8);
    // Parsed as an ordinary enumeration, so False is 0 and True is 1. The result is kept as the
    // compiler's default boolean type.
    FDefaultBoolType = AddTypeS("Boolean", "(False, True)");
    FDefaultBoolType->FExportName = true;
    // These three enumerations get no named members, just an upper bound: 2^31-1, 2^16-1 and
    // 2^8-1, the largest values of a signed 32-bit, an unsigned 16-bit and an unsigned 8-bit
    // integer.
    static_cast<TPSEnumType*>(AddType("LongBool", btEnum))->FHighValue = 2147483647;
    static_cast<TPSEnumType*>(AddType("WordBool", btEnum))->FHighValue = 65535;
    static_cast<TPSEnumType*>(AddType("ByteBool", btEnum))->FHighValue = 255;
    AddType("Char", btChar);
    AddType("WideChar", btWideChar);
    AddType("WideString", btWideString);
    AddType("UnicodeString", btUnicodeString);
    AddType("AnsiString", btString);
    // String shares its base type with UnicodeString and NativeString, while AnsiString, AnyString
    // and tbtString are built on btString.
    AddType("String", btUnicodeString);
    AddType("NativeString", btUnicodeString);
    FAnyString = AddType("AnyString", btString);
    AddType("ShortInt", btS8);
    AddType("Word", btU16);
    AddType("SmallInt", btS16);
    AddType("LongInt", btS32);
    // Keep this ahead of every other at2ut call, because final numbers follow the order in which
    // types first reach it.
    at2ut(AddType("___Pointer", btPointer)); // always final type 0
    AddType("LongWord", btU32);
    // A copy is made from a type looked up by name, so LongInt and LongWord must already be
    // registered.
    AddTypeCopyN("Integer", "LONGINT");
    AddTypeCopyN("Cardinal", "LONGWORD");
    AddType("tbtString", btString);
    AddType("Int64", btS64);
    AddType("Single", btSingle);
    AddType("Double", btDouble);
    AddType("Extended", btExtended);
    AddType("Currency", btCurrency);
    AddType("PChar", btPChar);
    AddType("Variant", btVariant);
    AddType("!NotificationVariant", btNotificationVariant);
    // Walks from the last type to the first. The test compares before it decrements, so three
    // types give indexes 2, 1, 0 and an empty list ends at once without wrapping the unsigned
    // index. TVariantArray is added later and is not covered by this pass.
    for (size_t i = FTypes.size(); i-- > 0;) at2ut(FTypes[i].get());
    auto* va = static_cast<TPSArrayType*>(AddType("TVariantArray", btArray));
    va->FArrayTypeNo = FindType("VARIANT");

    // The leading exclamation mark cannot occur in a Pascal identifier, so these internal names
    // cannot clash with names declared in a script. Each _T is renamed before the next declaration
    // is parsed.
    AddFunction("function Assigned(I: Longint): Boolean;")->SetName("!ASSIGNED");
    AddFunction("procedure _T(Name: tbtString; v: Variant);")->SetName("!NOTIFICATIONVARIANTSET");
    AddFunction("function _T(Name: tbtString): Variant;")->SetName("!NOTIFICATIONVARIANTGET");
}

namespace {
// Appends a parameter that DefineStandardProcedures adds after parsing.
void AddParam(TPSRegProc* p, const char* name, TPSParameterMode mode, TPSType* type = nullptr) {
    TPSParameterDecl* d = p->FDecl->AddParam();
    d->SetOrgName(name);
    d->FMode = mode;
    // A null type leaves the parameter untyped, so the declaration itself does not limit what may
    // be passed.
    d->FType = type;
}
} // namespace

TPSRegProc* TPSPascalCompiler::DefineStandardProcedures() {
    // If this lookup returned null, the count and NewLength parameters below would silently become
    // untyped.
    TPSType* longInt = FindBaseType(btS32);
    AddFunction("function IntToStr(i: Int64): String;");
    AddFunction("function StrToInt(s: String): Longint;");
    AddFunction("function StrToIntDef(s: String; def: Longint): Longint;");
    AddFunction("function Copy(s: AnyString; iFrom, iCount: Longint): AnyString;");
    AddFunction("function Pos(SubStr, S: AnyString): Longint;");
    AddFunction("procedure Delete(var s: AnyString; ifrom, icount: Longint);");
    AddFunction("procedure Insert(s: AnyString; var s2: AnyString; iPos: Longint);");
    // The text declares just the result; the array follows as an untyped parameter. AddParam calls
    // must follow argument order, as with arr before count below.
    AddParam(AddFunction("function GetArrayLength: integer;"), "arr", pmIn);
    TPSRegProc* p = AddFunction("procedure SetArrayLength;");
    AddParam(p, "arr", pmInOut);
    AddParam(p, "count", pmIn, longInt);
    AddFunction("Function StrGet(var S : String; I : Integer) : Char;");
    AddFunction("Function StrGet2(S : String; I : Integer) : Char;");
    AddFunction("procedure StrSet(c : Char; I : Integer; var s : String);");
    AddFunction("Function WStrGet(var S : AnyString; I : Integer) : WideChar;");
    AddFunction("procedure WStrSet(c : AnyString; I : Integer; var s : AnyString);");
    AddHostFunction("Function VarArrayGet(var S : Variant; I : Integer) : Variant;");
    AddHostFunction("procedure VarArraySet(c : Variant; I : Integer; var s : Variant);");
    AddFunction("Function AnsiUppercase(s : String) : String;");
    AddFunction("Function AnsiLowercase(s : String) : String;");
    AddFunction("Function Uppercase(s : AnyString) : AnyString;");
    AddFunction("Function Lowercase(s : AnyString) : AnyString;");
    AddFunction("Function Trim(s : AnyString) : AnyString;");
    AddParam(AddFunction("function Length: Integer;"), "s", pmIn);
    p = AddFunction("procedure SetLength;");
    AddParam(p, "s", pmInOut);
    AddParam(p, "NewLength", pmIn, longInt);
    // Int64 results leave room for bounds beyond Longint, such as 4294967295 for LongWord.
    AddParam(AddFunction("function Low: Int64;"), "x", pmIn);
    AddParam(AddFunction("function High: Int64;"), "x", pmIn);
    AddParam(AddFunction("procedure Dec;"), "x", pmInOut);
    AddParam(AddFunction("procedure Inc;"), "x", pmInOut);
    p = AddFunction("procedure Include;");
    AddParam(p, "s", pmInOut);
    AddParam(p, "m", pmIn);
    p = AddFunction("procedure Exclude;");
    AddParam(p, "s", pmInOut);
    AddParam(p, "m", pmIn);
    AddFunction("Function Sin(e : Extended) : Extended;");
    AddFunction("Function Cos(e : Extended) : Extended;");
    AddFunction("Function Sqrt(e : Extended) : Extended;");
    AddFunction("Function Round(e : Extended) : Longint;");
    AddFunction("Function Trunc(e : Extended) : Longint;");
    AddFunction("Function Int(e : Extended) : Extended;");
    AddFunction("Function Pi : Extended;");
    AddFunction("Function Abs(e : Extended) : Extended;");
    AddFunction("function StrToFloat(s: String): Extended;");
    AddFunction("Function FloatToStr(e : Extended) : String;");
    AddFunction("Function Padl(s : AnyString;I : longInt) : AnyString;");
    AddFunction("Function Padr(s : AnyString;I : longInt) : AnyString;");
    AddFunction("Function Padz(s : AnyString;I : longInt) : AnyString;");
    AddFunction("Function Replicate(c : char;I : longInt) : String;");
    AddFunction("Function StringOfChar(c : char;I : longInt) : String;");

    // Must precede the VarType declaration, which returns this type.
    AddTypeS("TVarType", "Word");
    static const struct {
        const char* name;
        uint16_t value;
    } kVarTypes[] = {
        {"varEmpty", 0},       {"varNull", 1},       {"varSmallInt", 2},  {"varInteger", 3},
        {"varSingle", 4},      {"varDouble", 5},     {"varCurrency", 6},  {"varDate", 7},
        {"varOleStr", 8},      {"varDispatch", 9},   {"varError", 10},    {"varBoolean", 11},
        {"varVariant", 12},    {"varUnknown", 13},   {"varShortInt", 16}, {"varByte", 17},
        {"varWord", 18},       {"varLongWord", 19},  {"varInt64", 20},    {"varStrArg", 72},
        {"varAny", 257},       {"varString", 256},   {"varTypeMask", 4095}, {"varArray", 8192},
        {"varByRef", 16384},   {"varUString", 258},
    };
    // The constants are of type Word, so the value goes into the 16-bit field. varArray and
    // varByRef lie above varTypeMask and combine with a base type: an integer array is 8192 + 3 =
    // 8195, and 8195 and 4095 gives 3 again.
    for (auto& v : kVarTypes) AddConstantN(v.name, "Word")->FValue->tu16 = v.value;

    AddHostFunction("function Unassigned: Variant;");
    AddHostFunction("function VarIsEmpty(const V: Variant): Boolean;");
    AddHostFunction("function Null: Variant;");
    AddHostFunction("function VarIsNull(const V: Variant): Boolean;");
    AddHostFunction("function VarType(const V: Variant): TVarType;");

    // Position sets the ordinal, from ErNoError = 0 to erCustomError = 24, so inserting a name in
    // the middle renumbers all those after it.
    AddTypeS("TIFException",
             "(ErNoError, erCannotImport, erInvalidType, ErInternalError, erInvalidHeader, erInvalidOpcode, "
             "erInvalidOpcodeParameter, erNoMainProc, erOutOfGlobalVarsRange, erOutOfProcRange, ErOutOfRange, "
             "erOutOfStackRange, ErTypeMismatch, erUnexpectedEof, erVersionError, ErDivideByZero, ErMathError,"
             "erCouldNotCallProc, erOutofRecordRange, erOutOfMemory, erException, erNullPointerException, "
             "erNullVariantError, erInterfaceNotSupported, erCustomError)");

    AddFunction("procedure RaiseLastException;");
    AddFunction("procedure RaiseException(Ex: TIFException; Param: String);");
    AddFunction("function ExceptionType: TIFException;");
    AddFunction("function ExceptionParam: String;");
    AddFunction("function ExceptionProc: Cardinal;");
    AddFunction("function ExceptionPos: Cardinal;");
    AddFunction("function ExceptionToString(er: TIFException; Param: String): String;");
    AddFunction("function StrToInt64(s: String): int64;");
    AddFunction("function Int64ToStr(i: Int64): String;");
    AddFunction("function StrToInt64Def(s: String; def: int64): int64;");
    AddParam(AddFunction("function SizeOf: Longint;"), "Data", pmIn);

    TPSInterface::TGuid unk{}, disp{};
    StringToGuid("{00000000-0000-0000-C000-000000000046}", unk);
    StringToGuid("{00020400-0000-0000-C000-000000000046}", disp);
    // The three dummies hold the slots of QueryInterface, AddRef and Release, so methods declared
    // by a descendant start after them. IInterface is a second root with the same GUID.
    TPSInterface* i = AddInterface(nullptr, unk, "IUnknown");
    for (int k = 0; k < 3; ++k) i->RegisterDummyMethod();
    i = AddInterface(nullptr, unk, "IInterface");
    for (int k = 0; k < 3; ++k) i->RegisterDummyMethod();
    // IUnknown must be registered by now, as it is looked up as the parent. Four more slots cover
    // IDispatch's own methods, making seven with the inherited three.
    i = AddInterface(FindInterface("IUnknown"), disp, "IDispatch");
    for (int k = 0; k < 4; ++k) i->RegisterDummyMethod();
    // Here i is IDispatch, so neither IUnknown nor IInterface gets this flag.
    i->FType->FExportName = true;

    // Parsed last because Self needs the IDispatch type; the caller receives this routine's
    // registration.
    return AddHostFunction("function IDispatchInvoke(Self: IDispatch; PropertySet: Boolean; const Name: String; "
                           "Par: array of variant): variant;");
}

} // namespace vesk::script
