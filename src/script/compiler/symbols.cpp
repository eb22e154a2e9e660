/*
 * Keeps the compiler's symbol records: types, parameters, labels, constants, attributes and
 * interfaces. The name setters store a hash beside the text, and the lookups compare the hash
 * first and the text second, so a name must change through its setter. Owning lists hand out plain
 * pointers or indexes to their entries. A constant must have a typed value before it is filled,
 * because its setters pick the storage member by that type and throw when the two do not fit.
 */
#include "script/compiler/symbols.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "base/pages_ahead.h"
#include "script/compiler/compiler.h"

namespace vesk::script {

TPSType::TPSType(TPSBaseType bt) : FBaseType(bt), FAttributes(std::make_unique<TPSAttributes>()) {}
TPSType::~TPSType() = default;

// Hashes the text exactly as given, with no change of case, unlike SetFieldOrgName, which hashes
// the upper-case form.
void TPSType::SetName(const std::string& Value) {
    FName = Value;
    FNameHash = MakeHash(Value);
}

// Keeps the spelling of the source in FFieldOrgName and derives the upper-case name and its hash
// from it, so that case does not matter in a lookup.
void TPSRecordFieldTypeDef::SetFieldOrgName(const std::string& Value) {
    FFieldOrgName = Value;
    FFieldName = FastUpperCase(Value);
    FFieldNameHash = MakeHash(FFieldName);
}

// The list owns the new field. The returned pointer stays good when the list grows, since only the
// owning pointers move, not the field.
TPSRecordFieldTypeDef* TPSRecordType::AddRecVal() {
    FRecordSubVals.push_back(std::make_unique<TPSRecordFieldTypeDef>());
    return FRecordSubVals.back().get();
}

// One bit per possible element. An enum counts from 0, so a highest value of 6 needs 7 bits. An
// element type not listed here, or none at all, gives 0.
uint32_t TPSSetType::BitSize() const {
    if (!FSetType) return 0;
    switch (FSetType->FBaseType) {
    case btU8:
    case btChar: return 256;
    case btEnum: return static_cast<const TPSEnumType*>(FSetType)->FHighValue + 1;
    default: return 0;
    }
}

// Creates the class that belongs to the base type. Other code casts by FBaseType alone, as BitSize
// does for enums and IsCompatibleWith for interfaces, so a base type with a class of its own needs
// a case here; the default yields a plain TPSType.
std::unique_ptr<TPSType> CreateTypeForBaseType(TPSBaseType bt) {
    switch (bt) {
    case btRecord: return std::make_unique<TPSRecordType>();
    case btArray: return std::make_unique<TPSArrayType>();
    case btVariant:
    case btNotificationVariant: return std::make_unique<TPSVariantType>(bt);
    case btProcPtr: return std::make_unique<TPSProceduralType>();
    case btStaticArray: return std::make_unique<TPSStaticArrayType>();
    case btClass: return std::make_unique<TPSClassType>();
    case btInterface: return std::make_unique<TPSInterfaceType>();
    case btEnum: return std::make_unique<TPSEnumType>();
    case btUndefinedClass: return std::make_unique<TPSUndefinedClassType>();
    case btTypeLink: return std::make_unique<TPSTypeLink>();
    case btSet: return std::make_unique<TPSSetType>();
    default: return std::make_unique<TPSType>(bt);
    }
}

void TPSParameterDecl::SetOrgName(const std::string& Value) {
    FOrgName = Value;
    FName = FastUpperCase(Value);
}

TPSParameterDecl* TPSParametersDecl::AddParam() {
    FParams.push_back(std::make_unique<TPSParameterDecl>());
    return FParams.back().get();
}

// An index out of range is ignored. Later parameters move down by one.
void TPSParametersDecl::DeleteParam(size_t I) {
    if (I < FParams.size()) FParams.erase(FParams.begin() + std::ptrdiff_t(I));
}

void TPSParametersDecl::Assign(const TPSParametersDecl& Params) {
    // Without this check, clearing the list would also empty the source.
    if (&Params == this) return;
    FParams.clear();
    FResult = Params.FResult;
    for (const auto& src : Params.FParams) {
        TPSParameterDecl* p = AddParam();
        // Goes through the setter, which derives the upper-case FName again.
        p->SetOrgName(src->FOrgName);
        p->FMode = src->FMode;
        p->FType = src->FType;
        p->FDeclarePos = src->FDeclarePos;
        p->FDeclareRow = src->FDeclareRow;
        p->FDeclareCol = src->FDeclareCol;
    }
}

// Compares the result, the number of parameters and, position by position, mode and type.
// Parameter names and declaration positions play no part, and a null argument is never the same.
bool TPSParametersDecl::Same(const TPSParametersDecl* d) const {
    if (!d || d->FParams.size() != FParams.size() || d->FResult != FResult) return false;
    for (size_t i = 0; i < FParams.size(); ++i)
        if (FParams[i]->FMode != d->FParams[i]->FMode || FParams[i]->FType != d->FParams[i]->FType) return false;
    return true;
}

void TPSRegProc::SetName(const std::string& Value) {
    FName = Value;
    FNameHash = MakeHash(Value);
}

TPSProcedure::TPSProcedure(bool internal) : FAttributes(std::make_unique<TPSAttributes>()), FInternal(internal) {}
TPSProcedure::~TPSProcedure() = default;

void TPSProcVar::SetName(const std::string& Value) {
    FName = Value;
    FNameHash = MakeHash(Value);
}

namespace {
// The slot a name hash starts its search at (the hash's own low bits cluster).
size_t LabelSlot(int32_t hash, size_t slots) {
    // The mask works only when slots is a power of two, which Add ensures by starting at 16 and
    // doubling. The cast to uint32_t keeps a negative hash from being sign-extended before the
    // multiplication.
    return size_t((uint64_t(uint32_t(hash)) * 0x9E3779B97F4A7C15ull) >> 32) & (slots - 1);
}
} // namespace

// Enters one item by linear probing. A slot holds the item number plus one, so 0 can mean empty:
// item 0 is stored as 1. The search ends because Add keeps at least half of the slots empty.
void TPSLabelList::Index(uint32_t item) {
    const TPSLabel& l = FItems[item];
    for (size_t i = LabelSlot(l.NameHash, FSlots.size());; i = (i + 1) & (FSlots.size() - 1)) {
        if (FSlots[i] == 0) {
            FSlots[i] = item + 1;
            return;
        }
        const TPSLabel& o = FItems[FSlots[i] - 1];
        if (o.NameHash == l.NameHash && o.Name == l.Name) return; // a repeated name keeps its first entry
    }
}

// Appends a label and returns its index. A repeated name gets an item of its own, but Find still
// returns the first. Keep the index rather than a reference, as growing the list moves the items.
size_t TPSLabelList::Add(const std::string& upperName) {
    TPSLabel l;
    l.Name = upperName;
    l.NameHash = MakeHash(upperName);
    // A story declares tens of thousands of labels: when the lists grow, the pages of
    // their new room come in by one call each rather than a fault each.
    if (FItems.size() == FItems.capacity()) {
        std::vector<TPSLabel> room;
        room.reserve(std::max<size_t>(16, FItems.size() * 2));
        // Covers the items about to be moved in and the new one, not the whole reserve.
        PagesIn(room.data(), (FItems.size() + 1) * sizeof(TPSLabel));
        room.insert(room.end(), std::make_move_iterator(FItems.begin()), std::make_move_iterator(FItems.end()));
        FItems.swap(room);
    }
    FItems.push_back(std::move(l));
    // Keeps the table at most half full. The first label creates 16 slots; the ninth makes 18 > 16
    // and doubles them to 32.
    if (FItems.size() * 2 > FSlots.size()) {
        const size_t count = std::max<size_t>(16, FSlots.size() * 2);
        std::vector<uint32_t> slots;
        slots.reserve(count);
        PagesIn(slots.data(), count * sizeof(uint32_t));
        // The room is already reserved, so this fills the same memory and does not allocate again.
        slots.resize(count, 0);
        FSlots.swap(slots);
        // A slot depends on the table size, so all items are entered again. Going in item order
        // keeps the first entry of a repeated name in front.
        for (size_t i = 0; i < FItems.size(); ++i) Index(uint32_t(i));
    } else {
        Index(uint32_t(FItems.size() - 1));
    }
    return FItems.size() - 1;
}

// Expects the name in upper case, as Add stored it, and returns -1 when it is unknown.
int TPSLabelList::Find(const std::string& upperName) const {
    // With no slots the mask would wrap round and the probe would read outside the table.
    if (FSlots.empty()) return -1;
    const int32_t h = MakeHash(upperName);
    for (size_t i = LabelSlot(h, FSlots.size());; i = (i + 1) & (FSlots.size() - 1)) {
        // An empty slot ends the search: Index would have put the name here at the latest.
        if (FSlots[i] == 0) return -1;
        const TPSLabel& o = FItems[FSlots[i] - 1];
        if (o.NameHash == h && o.Name == upperName) return int(FSlots[i] - 1);
    }
}

void TPSInternalProcedure::SetName(const std::string& Value) {
    FName = Value;
    FNameHash = MakeHash(Value);
}

void TPSVar::SetName(const std::string& Value) {
    FName = Value;
    FNameHash = MakeHash(Value);
}

// --- constants ---------------------------------------------------------------

void TPSConstant::SetName(const std::string& Value) {
    FName = Value;
    FNameHash = MakeHash(Value);
}

namespace {
// A constant without a value has no type to choose a member by, so the setters stop here with an
// exception.
TIfRVariant& CheckedValue(const PIfRVariant& v) {
    if (!v) throw EPSCompilerException("Constant Value is not assigned");
    return *v;
}
[[noreturn]] void ConstMismatch() { throw EPSCompilerException("Constant Value Type Mismatch"); }

// Rounds half to even, as the engine does everywhere; saturates instead of overflowing.
int64_t RoundHalfEven(double d) {
    if (std::isnan(d)) return 0;
    double r = std::nearbyint(d);
    if (r >= 9.2233720368547758e18) return INT64_MAX;
    if (r <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<int64_t>(r);
}
} // namespace

void TPSConstant::SetInt(int32_t Val) { SetInt64(Val); }

// Real types convert straight from the unsigned value. The others go through int64_t, which holds
// any uint32_t without loss, and are narrowed there.
void TPSConstant::SetUInt(uint32_t Val) {
    TIfRVariant& v = CheckedValue(FValue);
    switch (BaseTypeOf(v.FType)) {
    case btSingle: v.tsingle = float(Val); break;
    case btDouble: v.tdouble = double(Val); break;
    case btExtended: v.textended = double(Val); break;
    default: SetInt64(int64_t(Val));
    }
}

// Integer targets keep the low bits: 300 in a btU8 becomes 44, and 200 in a btS8 becomes -56. No
// range error is raised.
void TPSConstant::SetInt64(int64_t Val) {
    TIfRVariant& v = CheckedValue(FValue);
    switch (BaseTypeOf(v.FType)) {
    case btU8: v.tu8 = uint8_t(Val); break;
    case btS8: v.tS8 = int8_t(uint8_t(Val)); break;
    case btU16: v.tu16 = uint16_t(Val); break;
    case btS16: v.ts16 = int16_t(uint16_t(Val)); break;
    case btU32:
    case btEnum: v.tu32 = uint32_t(Val); break;
    case btS32: v.ts32 = int32_t(uint32_t(Val)); break;
    case btSingle: v.tsingle = float(Val); break;
    case btDouble: v.tdouble = double(Val); break;
    case btExtended: v.textended = double(Val); break;
    case btS64: v.ts64 = Val; break;
    // Currency is stored in ten-thousandths, so 5 becomes 50000. The product is formed unsigned,
    // where overflow wraps instead of being undefined.
    case btCurrency: v.tcurrency = int64_t(uint64_t(Val) * 10000u); break;
    default: ConstMismatch();
    }
}

// Accepts real and currency targets only; an integer constant throws rather than losing its
// fraction silently. For currency, 1.5 is stored as 15000.
void TPSConstant::SetExtended(double Val) {
    TIfRVariant& v = CheckedValue(FValue);
    switch (BaseTypeOf(v.FType)) {
    case btSingle: v.tsingle = float(Val); break;
    case btDouble: v.tdouble = Val; break;
    case btExtended: v.textended = Val; break;
    case btCurrency: v.tcurrency = RoundHalfEven(Val * 10000.0); break;
    default: ConstMismatch();
    }
}

void TPSConstant::SetString(const std::string& Val) {
    TIfRVariant& v = CheckedValue(FValue);
    switch (BaseTypeOf(v.FType)) {
    case btString: v.tstring = Val; break;
    // A character target takes the first byte of the text, or 0 when the text is empty.
    case btChar: v.tchar = Val.empty() ? 0 : Val[0]; break;
    case btWideString: v.twidestring = Utf8ToUtf16(Val); break;
    case btUnicodeString: v.tunistring = Utf8ToUtf16(Val); break;
    case btWideChar: v.twidechar = Val.empty() ? 0 : char16_t(uint8_t(Val[0])); break;
    default: ConstMismatch();
    }
}

void TPSConstant::SetChar(char Val) {
    TIfRVariant& v = CheckedValue(FValue);
    switch (BaseTypeOf(v.FType)) {
    case btString: v.tstring = std::string(1, Val); break;
    case btChar: v.tchar = Val; break;
    case btWideString: v.twidestring = Utf8ToUtf16(std::string(1, Val)); break;
    case btUnicodeString: v.tunistring = Utf8ToUtf16(std::string(1, Val)); break;
    default: ConstMismatch();
    }
}

// A btChar target is refused, since a 16-bit unit may not fit into it. In a btString the character
// is stored as UTF-8 and can take up to three bytes.
void TPSConstant::SetWideChar(char16_t Val) {
    TIfRVariant& v = CheckedValue(FValue);
    switch (BaseTypeOf(v.FType)) {
    case btString: v.tstring = Utf16ToUtf8(std::u16string(1, Val)); break;
    case btWideString: v.twidestring = std::u16string(1, Val); break;
    case btUnicodeString: v.tunistring = std::u16string(1, Val); break;
    case btWideChar: v.twidechar = Val; break;
    default: ConstMismatch();
    }
}

// Only the string types are accepted; even a text of one character does not go into a character
// constant.
void TPSConstant::SetWideString(const std::u16string& Val) {
    TIfRVariant& v = CheckedValue(FValue);
    switch (BaseTypeOf(v.FType)) {
    case btString: v.tstring = Utf16ToUtf8(Val); break;
    case btWideString: v.twidestring = Val; break;
    case btUnicodeString: v.tunistring = Val; break;
    default: ConstMismatch();
    }
}

void TPSConstant::SetUnicodeString(const std::u16string& Val) { SetWideString(Val); }

// Copies ByteSize() bytes from Val, so the buffer must hold at least that many. The bits are kept
// as raw bytes in tstring and may contain zeros.
void TPSConstant::SetSet(const void* Val) {
    TIfRVariant& v = CheckedValue(FValue);
    if (BaseTypeOf(v.FType) != btSet) ConstMismatch();
    size_t n = static_cast<TPSSetType*>(v.FType)->ByteSize();
    v.tstring.assign(static_cast<const char*>(Val), n);
}

// --- attributes --------------------------------------------------------------

void TPSAttributeTypeField::SetFieldOrgName(const std::string& Value) {
    FFieldOrgName = Value;
    FFieldName = FastUpperCase(Value);
    FFieldNameHash = MakeHash(FFieldName);
}

void TPSAttributeType::SetOrgName(const std::string& Value) {
    FAttrOrgName = Value;
    FAttrName = FastUpperCase(Value);
    FAttrNameHash = MakeHash(FAttrName);
}

TPSAttributeTypeField* TPSAttributeType::AddField() {
    FFields.push_back(std::make_unique<TPSAttributeTypeField>(this));
    return FFields.back().get();
}

void TPSAttributeType::DeleteField(size_t I) {
    if (I < FFields.size()) FFields.erase(FFields.begin() + std::ptrdiff_t(I));
}

// Takes over the value and returns its index, which stays valid until DeleteValue removes an entry
// at or before it.
size_t TPSAttribute::AddValue(PIfRVariant v) {
    FValues.push_back(std::move(v));
    return FValues.size() - 1;
}

void TPSAttribute::DeleteValue(size_t i) {
    if (i < FValues.size()) FValues.erase(FValues.begin() + std::ptrdiff_t(i));
}

// Copies the values themselves, so later changes on one side do not show on the other. Empty
// entries stay empty, and the type is shared.
void TPSAttribute::Assign(const TPSAttribute& Item) {
    if (&Item == this) return;
    FValues.clear();
    FAttribType = Item.FAttribType;
    for (const auto& v : Item.FValues) FValues.push_back(v ? DuplicateVariant(*v) : nullptr);
}

TPSAttribute* TPSAttributes::Add(TPSAttributeType* AttribType) {
    FItems.push_back(std::make_unique<TPSAttribute>(AttribType));
    return FItems.back().get();
}

void TPSAttributes::Delete(size_t i) {
    if (i < FItems.size()) FItems.erase(FItems.begin() + std::ptrdiff_t(i));
}

// Appends to the existing entries instead of replacing them. The source is walked from its end, so
// A, B, C arrive as C, B, A; when moving, each erase then takes the last element and shifts
// nothing. Move leaves the source empty.
void TPSAttributes::Assign(TPSAttributes& attr, bool Move) {
    for (size_t i = attr.FItems.size(); i-- > 0;) {
        if (Move) {
            FItems.push_back(std::move(attr.FItems[i]));
            attr.FItems.erase(attr.FItems.begin() + std::ptrdiff_t(i));
        } else {
            auto a = std::make_unique<TPSAttribute>(attr.FItems[i]->FAttribType);
            a->Assign(*attr.FItems[i]);
            FItems.push_back(std::move(a));
        }
    }
}

// Expects the upper-case name. The search runs from the end, so the entry added last wins when a
// type occurs twice.
TPSAttribute* TPSAttributes::FindAttribute(const std::string& Name) const {
    int32_t h = MakeHash(Name);
    for (size_t i = FItems.size(); i-- > 0;) {
        const TPSAttributeType* t = FItems[i]->FAttribType;
        if (t && t->FAttrNameHash == h && t->FAttrName == Name) return FItems[i].get();
    }
    return nullptr;
}

// --- interfaces ----------------------------------------------------------------

TPSInterface::TPSInterface(TPSInterface* InheritedFrom, const TGuid& Guid, const std::string& Name, TPSType* aType)
    : FInheritedFrom(InheritedFrom), FGuid(Guid), FName(Name), FNameHash(MakeHash(Name)), FType(aType) {}

// Counts inherited methods too: a parent with 3 and 2 of its own give 5.
uint32_t TPSInterface::MethodCount() const {
    uint32_t n = 0;
    int guard = 0; // a host could chain parents into a circle
    for (const TPSInterface* i = this; i && guard < 1000; i = i->FInheritedFrom, ++guard) n += uint32_t(i->FMethods.size());
    return n;
}

void TPSInterface::RegisterDummyMethod() {
    TPSInterfaceMethod m;
    // Taken before the entry is added, as MethodCount would otherwise include it. With 5 methods
    // so far, inherited ones included, the new slot is 5.
    m.FSlot = MethodCount();
    FMethods.push_back(std::move(m));
}

// Searches this interface only, not its parents, and skips entries without a declaration. The last
// match wins; Index is left untouched when nothing is found.
bool TPSInterface::Func_Find(const std::string& upperName, size_t& Index) const {
    int32_t h = MakeHash(upperName);
    for (size_t i = FMethods.size(); i-- > 0;)
        if (FMethods[i].FDecl && FMethods[i].FNameHash == h && FMethods[i].FName == upperName) {
            Index = i;
            return true;
        }
    return false;
}

bool TPSInterface::IsCompatibleWith(const TPSType* aType) const {
    // An object may provide any interface: the run-time query decides.
    if (aType && aType->FBaseType == btClass) return true;
    if (!aType || aType->FBaseType != btInterface) return false;
    // Walks up from the other interface, so a descendant is accepted where its ancestor is wanted,
    // but not the reverse. The step limit ends the walk on circular parents.
    const TPSInterface* other = static_cast<const TPSInterfaceType*>(aType)->FIntf;
    int guard = 0;
    for (; other && guard < 1000; other = other->FInheritedFrom, ++guard)
        if (other == this) return true;
    return false;
}

// Returns false on any malformed text. out may already be partly filled when a digit in the last
// two groups is wrong, so use it only after true.
bool StringToGuid(const std::string& text, TPSInterface::TGuid& out) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    auto readHex = [&](size_t at, size_t digits, uint64_t& v) {
        v = 0;
        for (size_t i = 0; i < digits; ++i) {
            int h = hex(text[at + i]);
            if (h < 0) return false;
            v = (v << 4) | uint64_t(h);
        }
        return true;
    };
    // The length test above guarantees that this and the fixed positions below lie inside the
    // text.
    if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return false;
    uint64_t d1, d2, d3, b;
    if (!readHex(1, 8, d1) || !readHex(10, 4, d2) || !readHex(15, 4, d3)) return false;
    // The first three groups are numbers stored low byte first: 00112233 becomes the bytes 33, 22,
    // 11, 00. The last two groups keep their written order.
    for (int i = 0; i < 4; ++i) out[size_t(i)] = uint8_t(d1 >> (8 * i));
    for (int i = 0; i < 2; ++i) out[size_t(4 + i)] = uint8_t(d2 >> (8 * i));
    for (int i = 0; i < 2; ++i) out[size_t(6 + i)] = uint8_t(d3 >> (8 * i));
    // Start of each remaining digit pair; the step from 22 to 25 passes over the dash at 24.
    size_t pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!readHex(pos[i], 2, b)) return false;
        out[size_t(8 + i)] = uint8_t(b);
    }
    return true;
}

} // namespace vesk::script
