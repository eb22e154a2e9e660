/*
 * Connects script calls to host routines, either raw code addresses called through NativeCall or
 * C++ handlers described by a declaration text. Registration stores an entry function and its data
 * with the executer. When a script calls the import, the entry finds its cells on the script stack
 * from the declaration bytes, wraps them as variable references, releases the variable lock
 * through PSHostLeave and makes the call. Typed handlers also have their declaration bytes and
 * cell types checked before the handler runs. The remaining code turns script procedures into
 * native method pointers and back, using records kept as resources of the executer.
 */
#include "script/runtime/host/ps_hostcall.h"

#include <cctype>

namespace vesk::ps {

// ---- declaration text ---------------------------------------------------------------

namespace {

// Splits a declaration into tokens on demand. It keeps a reference to the text, so the string must
// outlive the lexer. Identifiers come back in upper case, which makes keyword and type name
// comparisons case-insensitive.
class DeclLexer {
public:
    explicit DeclLexer(const tbtString& s) : FS(s) {}
    // Next token: an identifier (upper case), or one punctuation character; empty at the end.
    tbtString Next()
    {
        while (FI < FS.size() && std::isspace(static_cast<unsigned char>(FS[FI])))
            ++FI;
        if (FI >= FS.size())
            return tbtString();
        const char c = FS[FI];
        // An exclamation mark may start or continue a token, but IsIdent refuses it as a first
        // character. Such a token can therefore be a type name, which ReadType hands to the
        // resolver, but not the name of a routine or parameter.
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '!') {
            const std::size_t b = FI;
            while (FI < FS.size() && (std::isalnum(static_cast<unsigned char>(FS[FI])) || FS[FI] == '_' || FS[FI] == '!'))
                ++FI;
            return FastUpperCase(FS.substr(b, FI - b));
        }
        ++FI;
        return tbtString(1, c);
    }
    tbtString Peek()
    {
        // Reads a token and puts the position back, so the following Next returns the same token
        // again.
        const std::size_t save = FI;
        tbtString t = Next();
        FI = save;
        return t;
    }

private:
    const tbtString& FS;
    std::size_t FI = 0;
};

bool IsIdent(const tbtString& t) { return !t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_'); }

// Reads a type: a name, or "array of <name>".
bool ReadType(DeclLexer& L, TPSHostParam& p, tbtString& Error, const TPSHostTypeResolver& Extra)
{
    tbtString t = L.Next();
    if (t == "ARRAY") {
        if (L.Next() != "OF") {
            Error = "'OF' expected";
            return false;
        }
        p.OpenArray = true;
        t = L.Next();
    }
    // Standard names win; the resolver is asked only about names the table does not know. Base
    // type 0 means unknown in both, so a resolver cannot introduce a type whose number is 0.
    p.BaseType = HostTypeBaseType(t);
    if (!p.BaseType && Extra)
        p.BaseType = Extra(t);
    if (!p.BaseType) {
        Error = "Unknown type '" + t + "'";
        return false;
    }
    return true;
}

} // namespace

// The comparison is exact, so the name must already be in upper case. Several names share one base
// type: Byte and Boolean both give btU8 and cannot be told apart afterwards, while String gives
// the UTF-16 kind and AnsiString gives btString.
TPSBaseType HostTypeBaseType(const tbtString& n)
{
    static const struct {
        const char* Name;
        TPSBaseType B;
    } names[] = {
        {"BYTE", btU8},         {"BOOLEAN", btU8},        {"SHORTINT", btS8},      {"CHAR", btChar},
        {"ANSICHAR", btChar},   {"WIDECHAR", btWideChar}, {"WORD", btU16},         {"SMALLINT", btS16},
        {"CARDINAL", btU32},    {"LONGWORD", btU32},      {"INTEGER", btS32},      {"LONGINT", btS32},
        {"INT64", btS64},       {"SINGLE", btSingle},     {"DOUBLE", btDouble},    {"EXTENDED", btExtended},
        {"CURRENCY", btCurrency}, {"STRING", btUnicodeString}, {"UNICODESTRING", btUnicodeString},
        {"NATIVESTRING", btUnicodeString}, {"WIDESTRING", btWideString}, {"ANSISTRING", btString},
        {"TBTSTRING", btString}, {"PCHAR", btPChar},     {"VARIANT", btVariant},
    };
    for (const auto& x : names)
        if (n == x.Name)
            return x.B;
    return 0;
}

// For "function F(a: Integer; var b: String): Boolean" the bytes are 1, 0, 1: has a result, a by
// value, b by reference. The length is therefore the parameter count plus one, on which the stack
// arithmetic of the calls relies. Types leave no trace here.
tbtString TPSHostSignature::DeclBytes() const
{
    tbtString s(1, HasResult ? '\1' : '\0');
    for (const auto& p : Params)
        s.push_back(p.VarParam ? '\1' : '\0');
    return s;
}

// Recursive-descent parse with one token of lookahead. Sig is cleared first and filled along the
// way, so after a failure it can hold the part read before the error and is meaningful only when
// the result is true.
bool ParseHostDeclaration(const tbtString& Decl, TPSHostSignature& Sig, tbtString& Error, const TPSHostTypeResolver& Extra)
{
    Sig = TPSHostSignature();
    DeclLexer L(Decl);
    const tbtString kind = L.Next();
    if (kind != "PROCEDURE" && kind != "FUNCTION") {
        Error = "'procedure' or 'function' expected";
        return false;
    }
    Sig.HasResult = kind == "FUNCTION";
    Sig.Name = L.Next();
    if (!IsIdent(Sig.Name) || Sig.Name.size() > 255) {
        Error = "Identifier expected";
        return false;
    }
    // The parameter list is optional: "procedure P;" and "procedure P();" both give an empty
    // Params.
    if (L.Peek() == "(") {
        L.Next();
        if (L.Peek() == ")")
            L.Next();
        else
            for (;;) {
                tbtString t = L.Next();
                bool var = false;
                // Out is treated exactly like var, and const exactly like a plain value parameter,
                // so neither distinction survives in the signature.
                if (t == "VAR" || t == "OUT") {
                    var = true;
                    t = L.Next();
                } else if (t == "CONST") {
                    t = L.Next();
                }
                std::size_t names = 0;
                // Collects a group of names sharing one type. On leaving the loop, t holds the
                // token after the last name, which has to be the colon.
                for (;;) {
                    if (!IsIdent(t)) {
                        Error = "Identifier expected";
                        return false;
                    }
                    ++names;
                    t = L.Next();
                    if (t != ",")
                        break;
                    t = L.Next();
                }
                if (t != ":") {
                    Error = "Untyped parameters are not supported";
                    return false;
                }
                TPSHostParam p;
                p.VarParam = var;
                if (!ReadType(L, p, Error, Extra))
                    return false;
                // One entry per name: "var b, c: Integer" has names = 2 and appends two var
                // parameters, keeping Params aligned with the cells of a call. The parameter names
                // themselves are dropped.
                Sig.Params.insert(Sig.Params.end(), names, p);
                t = L.Next();
                if (t == ")")
                    break;
                if (t != ";") {
                    Error = "Closing parenthesis expected";
                    return false;
                }
            }
    }
    if (Sig.HasResult) {
        if (L.Next() != ":") {
            Error = "colon (':') expected";
            return false;
        }
        TPSHostParam r;
        if (!ReadType(L, r, Error, Extra))
            return false;
        if (r.OpenArray) {
            Error = "An array result is not supported";
            return false;
        }
        Sig.ResultType = r.BaseType;
    }
    // One closing semicolon is optional, and after it the text must end. A trailing directive as
    // in "procedure P; stdcall;" is refused at the token STDCALL; the convention is passed
    // separately at registration.
    tbtString t = L.Next();
    if (t == ";")
        t = L.Next();
    if (!t.empty()) {
        Error = "Unexpected '" + t + "' after the declaration";
        return false;
    }
    return true;
}

// ---- raw native routines ----------------------------------------------------------------

namespace {

// An entry pointer has no argument for the convention or ABI, so each combination gets its own
// instantiation that carries both as template constants.
template <TPSCallingConvention CC, TPSNativeAbi Abi>
bool HostEntry(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* Global, TPSStack* Stack)
{
    return HostFunctionProc(Caller, p, Global, Stack, CC, Abi);
}

// CC indexes the tables directly, so their order must follow the numeric values of the
// conventions, and CC must not exceed cdSafeCall. RegisterHostMethod checks that before calling.
TPSProcPtr EntryFor(TPSCallingConvention CC, TPSNativeAbi Abi)
{
    static constexpr TPSProcPtr def[] = {HostEntry<cdRegister, TPSNativeAbi::Default>,
                                         HostEntry<cdPascal, TPSNativeAbi::Default>,
                                         HostEntry<cdCdecl, TPSNativeAbi::Default>,
                                         HostEntry<cdStdCall, TPSNativeAbi::Default>,
                                         HostEntry<cdSafeCall, TPSNativeAbi::Default>};
    static constexpr TPSProcPtr win[] = {HostEntry<cdRegister, TPSNativeAbi::Win64>,
                                         HostEntry<cdPascal, TPSNativeAbi::Win64>,
                                         HostEntry<cdCdecl, TPSNativeAbi::Win64>,
                                         HostEntry<cdStdCall, TPSNativeAbi::Win64>,
                                         HostEntry<cdSafeCall, TPSNativeAbi::Win64>};
    return Abi == TPSNativeAbi::Win64 ? win[CC] : def[CC];
}

// Stack index of the first cell of a call's frame (see HostFunctionProc); false when the
// stack holds fewer cells than the declaration names.
bool CallBase(const TPSExternalProcRec* p, const TPSStack* Stack, std::int64_t& Base)
{
    const tbtString& D = p->FDecl;
    if (D.empty())
        return false;
    // The base is the lowest cell of the frame, which holds the last parameter; the first
    // parameter lies above the others and the result, if there is one, on top. With 10 cells and
    // two parameters, a function has D.size() = 3 and base 7: parameters in 8 and 7, result in 9.
    // A procedure has no result cell, so 1 is added back and base is 8.
    Base = static_cast<std::int64_t>(Stack->Count()) - static_cast<std::int64_t>(D.size()) + (D[0] == 0 ? 1 : 0);
    return Base >= 0;
}

// Frees a method record, and also serves as the key under which these records are found again.
// Only TMethodInfoRec objects may be registered with it, because the lookups cast whatever they
// find to that type.
void PFree(TPSExec*, void* P) { delete static_cast<TMethodInfoRec*>(P); }

// Harmless target for methods whose procedure has no native entry, so that the Code of a method
// made for a valid procedure number is not null.
void MyAllMethodsHandler() {}

void FreeHandler(TPSExec*, TProcRec* p)
{
    delete static_cast<TPSHostHandler*>(p->Ext1);
    p->Ext1 = nullptr;
}

} // namespace

void RegisterHostFunction(TPSExec& Se, void* ProcPtr, const tbtString& Name, TPSCallingConvention CC, TPSNativeAbi Abi)
{
    RegisterHostMethod(Se, nullptr, ProcPtr, Name, CC, Abi);
}

void RegisterHostMethod(TPSExec& Se, void* Slf, void* ProcPtr, const tbtString& Name, TPSCallingConvention CC,
                        TPSNativeAbi Abi)
{
    if (CC > cdSafeCall)
        return;
    // The code address goes into the first extra slot and the object into the second;
    // HostFunctionProc reads them back in that order. A plain function is a method with a null
    // object.
    Se.RegisterFunctionName(FastUpperCase(Name), EntryFor(CC, Abi), ProcPtr, Slf);
}

bool HostFunctionProc(TPSExec* Caller, TPSExternalProcRec* p, TPSStack*, TPSStack* Stack, TPSCallingConvention CC,
                      TPSNativeAbi Abi)
{
    std::int64_t base;
    if (!CallBase(p, Stack, base))
        return false;
    const tbtString& D = p->FDecl;
    const std::int64_t n = static_cast<std::int64_t>(D.size()) - 1;
    // Sized once up front because list stores pointers into it; growing the vector later would
    // leave them dangling.
    std::vector<TPSVariantIFC> refs(static_cast<std::size_t>(n));
    std::vector<TPSVariantIFC*> list;
    for (std::int64_t k = 0; k < n; ++k) {
        // Parameter k sits k cells below the first one, so the list comes out in declaration
        // order. Byte 1 + k of the declaration is its var flag, since byte 0 describes the result.
        refs[static_cast<std::size_t>(k)] =
            NewTPSVariantIFC(Stack->GetItem(base + n - 1 - k), D[static_cast<std::size_t>(1 + k)] != 0);
        list.push_back(&refs[static_cast<std::size_t>(k)]);
    }
    TPSVariantIFC res;
    TPSVariantIFC* pres = nullptr;
    if (D[0] != 0) {
        res = NewTPSVariantIFC(Stack->GetItem(base + n), true);
        pres = &res;
    }
    PSHostLeave leave(Caller);
    return NativeCall(*Caller, p->FExt2, p->FExt1, CC, Abi, list, pres);
}

// The call-through-variable instruction has left, from the top down: the result cell
// (when there is one), then the first parameter, the second, ...
bool TPSExec::InvokeExternalMethod(TPSTypeRec_ProcPtr* At, void* Slf, void* Ptr)
{
    if (!At || At->ParamInfo().empty())
        return false;
    const tbtString& D = At->ParamInfo();
    const std::int64_t n = static_cast<std::int64_t>(D.size()) - 1;
    const std::int64_t first = D[0] != 0 ? 1 : 0;
    const std::int64_t top = static_cast<std::int64_t>(FStack.Count()) - 1;
    // The left side is the index of the lowest parameter cell; a negative value means the stack is
    // too short for the declared type.
    if (top - first - n + 1 < 0)
        return false;
    std::vector<TPSVariantIFC> refs(static_cast<std::size_t>(n));
    std::vector<TPSVariantIFC*> list;
    for (std::int64_t k = 0; k < n; ++k) {
        refs[static_cast<std::size_t>(k)] =
            NewTPSVariantIFC(FStack.GetItem(top - first - k), D[static_cast<std::size_t>(1 + k)] != 0);
        list.push_back(&refs[static_cast<std::size_t>(k)]);
    }
    TPSVariantIFC res;
    TPSVariantIFC* pres = nullptr;
    if (first) {
        res = NewTPSVariantIFC(FStack.GetItem(top), true);
        pres = &res;
    }
    PSHostLeave leave(this);
    return NativeCall(*this, Slf, Ptr, cdRegister, TPSNativeAbi::Default, list, pres);
}

// Returns the existing record of the procedure or makes one, so repeated calls for the same number
// give the same pointer and share its native entry. The executer owns the record; callers must not
// delete it.
TMethodInfoRec* GetMethodInfoRec(TPSExec& Se, std::uint32_t ProcNo)
{
    if (ProcNo == 0 || ProcNo == InvalidVal)
        return nullptr;
    std::int64_t at = 2147483647;
    // The variable at carries the search position from one call to the next, and a negative value
    // ends the search.
    while (void* r = Se.FindProcResource2(PFree, at)) {
        auto* m = static_cast<TMethodInfoRec*>(r);
        if (m->ProcNo == ProcNo)
            return m;
        if (at < 0)
            break;
    }
    auto m = std::make_unique<TMethodInfoRec>(TMethodInfoRec{&Se, ProcNo, nullptr});
    // The unique_ptr keeps ownership until the resource is added, so an exception from AddResource
    // does not leak the record.
    Se.AddResource(PFree, m.get());
    return m.release();
}

// An invalid procedure number gives an empty method. Otherwise Data is the record, which belongs
// to the executer, so the method must not be used after the executer has freed it.
TMethod MkMethod(TPSExec& Se, std::uint32_t ProcNo)
{
    if (ProcNo == 0 || ProcNo == InvalidVal)
        return {};
    TMethodInfoRec* rec = GetMethodInfoRec(Se, ProcNo);
    void* code = MethodEntryCode(*rec);
    return {code ? code : reinterpret_cast<void*>(&MyAllMethodsHandler), rec};
}

std::uint32_t GetMethodNo(const TMethod& M, TPSExec& Se)
{
    // Only a record this executer made is read: the data of a foreign method is never followed.
    if (!M.Data)
        return 0;
    std::int64_t at = 2147483647;
    while (void* r = Se.FindProcResource2(PFree, at)) {
        if (r == M.Data)
            return static_cast<TMethodInfoRec*>(r)->ProcNo;
        if (at < 0)
            break;
    }
    return 0;
}

// ---- typed handlers ---------------------------------------------------------------------------

void RegisterHostHandler(TPSExec& Se, std::unique_ptr<TPSHostHandler> Handler, TPSCallingConvention CC)
{
    Handler->CC = CC;
    const tbtString name = Handler->Sig.Name;
    TProcRec* r = Se.RegisterFunctionName(name, HostHandlerProc, Handler.get(), nullptr);
    r->FreeProc = FreeHandler;
    Handler.release();
}

namespace {

// Cells of the same representation are interchangeable: Double/Extended, the two UTF-16 kinds.
bool SameKind(TPSBaseType declared, TPSBaseType cell)
{
    auto norm = [](TPSBaseType b) -> TPSBaseType {
        return b == btExtended ? btDouble : b == btWideString ? btUnicodeString : b;
    };
    return norm(declared) == norm(cell);
}

// For an open array, the declared type is that of the element, so the cell must be a dynamic or
// static array and its element type is compared instead.
bool CellMatches(const TPSHostParam& p, const TPSVariantIFC& c)
{
    if (!c.Dta || !c.aType)
        return false;
    if (!p.OpenArray)
        return SameKind(p.BaseType, c.aType->BaseType());
    const TPSBaseType b = c.aType->BaseType();
    if (b != btArray && b != btStaticArray)
        return false;
    const TPSTypeRec* el = static_cast<const TPSTypeRec_Array*>(c.aType)->ArrayType();
    return el && SameKind(p.BaseType, el->BaseType());
}

} // namespace

bool PSCellsMatch(const TPSHostSignature& sig, const TPSHostCall& call)
{
    if (call.Cells.size() != sig.Params.size())
        return false;
    for (std::size_t i = 0; i < sig.Params.size(); ++i)
        if (!CellMatches(sig.Params[i], call.Cells[i]))
            return false;
    // The result is checked like an ordinary single parameter; a routine without a result ignores
    // call.Result.
    return !sig.HasResult || CellMatches(TPSHostParam{sig.ResultType, true, false}, call.Result);
}

std::unique_ptr<TPSHostHandler> MakeDeclaredHostHandler(const tbtString& Decl, std::function<void(TPSHostCall&)> Fn,
                                                        tbtString& Error)
{
    auto h = std::make_unique<TPSHostHandler>();
    if (!ParseHostDeclaration(Decl, h->Sig, Error))
        return nullptr;
    if (!Fn) {
        Error = "No handler";
        return nullptr;
    }
    // The check captures its own copy of the signature, so it does not depend on the handler
    // object that holds it. No resolver is passed to the parser, so only standard type names work
    // here.
    const TPSHostSignature sig = h->Sig;
    h->CheckCells = [sig](const TPSHostCall& call) { return PSCellsMatch(sig, call); };
    h->Invoke = std::move(Fn);
    return h;
}

bool HostImportMatches(const TPSExternalProcRec& p)
{
    // Imports bound to another entry keep something else in FExt1, so the entry pointer must be
    // compared before the cast. The bytes cover only the parameter count and the result and var
    // flags; types are left to CheckCells at each call.
    if (p.FProcPtr != HostHandlerProc)
        return true;
    const auto* h = static_cast<const TPSHostHandler*>(p.FExt1);
    return h && p.FDecl == h->Sig.DeclBytes();
}

bool HostHandlerProc(TPSExec* Caller, TPSExternalProcRec* p, TPSStack*, TPSStack* Stack)
{
    auto* h = static_cast<TPSHostHandler*>(p->FExt1);
    // Equal declaration bytes guarantee that FDecl has one byte more than Sig.Params has entries,
    // so the base computed from FDecl fits the cell indexes computed from n below.
    if (!h || !HostImportMatches(*p))
        return false;
    std::int64_t base;
    if (!CallBase(p, Stack, base))
        return false;
    const std::size_t n = h->Sig.Params.size();
    TPSHostCall call{Caller, {}, {}, {}};
    call.Cells.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
        call.Cells.push_back(NewTPSVariantIFC(Stack->GetItem(base + static_cast<std::int64_t>(n - 1 - k)),
                                              h->Sig.Params[k].VarParam));
    if (h->Sig.HasResult)
        call.Result = NewTPSVariantIFC(Stack->GetItem(base + static_cast<std::int64_t>(n)), true);
    // Must precede Invoke, which reads the cells by the handler's types without checking them
    // again. A mismatch fails the call before any host code has run.
    if (!h->CheckCells(call))
        return false;
    PSHostLeave leave(Caller);
    h->Invoke(call);
    return true;
}

} // namespace vesk::ps
