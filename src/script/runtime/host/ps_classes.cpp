// The class bridge at run time: the handle table, the run-time classes made from the
// host's descriptions, and the class-call procedures the "class:" imports bind to.
#include "script/runtime/host/ps_classes.h"

#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "script/runtime/values/ps_utils.h"

namespace vesk::ps {

// ---- handle table ----------------------------------------------------------------------
//
// A handle is (generation << 32) | (slot + 1). A slot is reused with a new generation,
// so a handle kept after its object died never finds the next object in its slot.

namespace {

// Keeps the host objects that scripts refer to and carries script calls to them. A script cell
// holds a handle, not a pointer; the process-wide table behind T() turns it back into an object
// and detects one whose object has died. RegisterClassDescRuntime turns each class description
// into items that point back into it, so a description must stay in place, unchanged, as long as
// those items are used. The class-call procedures read their item from the procedure record,
// locate object, parameters and result by distance from the stack top, check them, and then run a
// C++ handler or NativeCall. Objects made by a script constructor are adopted by its executer, and
// the table lock is released before such an object is destroyed.
struct Slot {
    // Null while the slot is free, which is what makes Decode refuse a handle to it.
    TPSObject* Obj = nullptr;
    std::unique_ptr<TPSObject> Owned; // adopted by an executer
    // Set together with Owned and only compared, never followed.
    const TPSExec* Owner = nullptr;
    // Goes up each time the slot's object dies and skips 0 when it wraps.
    std::uint32_t Gen = 1;
};

// One mutex covers all of this. An object in the table has one slot and one Index entry; a slot
// without an object is listed in Free.
struct Table {
    std::mutex M;
    std::vector<Slot> Slots;
    // Used as a stack: the slot freed last is given out first.
    std::vector<std::uint32_t> Free;
    // Finds the slot from the object, so asking twice for the same object gives the same handle.
    std::unordered_map<const TPSObject*, std::uint32_t> Index;
};

// Made on first use, which the language guarantees to happen once even when several threads arrive
// together.
Table& T()
{
    static Table* t = new Table(); // outlives every static object that may still hold handles
    return *t;
}

// A handle is slot + 1 in the low bits and the slot's generation above them. A
// 32-bit build has room for 2^20 - 1 live objects and a generation of 12 bits.
constexpr unsigned kSlotBits = sizeof(std::uintptr_t) >= 8 ? 32 : 20;
// 0xFFFFFFFF on a 64-bit build and 0xFFFFF on a 32-bit one.
constexpr std::uintptr_t kSlotMask = (std::uintptr_t(1) << kSlotBits) - 1;
// The generation bits that fit above the slot: 32 of them on a 64-bit build, 12 (0xFFF) on a
// 32-bit one.
constexpr std::uintptr_t kGenMask = ~std::uintptr_t(0) >> kSlotBits;

// Slot 0 with generation 1 gives 0x100000001 on a 64-bit build and 0x100001 on a 32-bit one.
// Adding 1 to the slot keeps a handle from being nil, even where the masked generation is 0.
void* MakeHandle(std::uint32_t slot, std::uint32_t gen)
{
    return reinterpret_cast<void*>(((static_cast<std::uintptr_t>(gen) & kGenMask) << kSlotBits) |
                                   (static_cast<std::uintptr_t>(slot) + 1u));
}

// The slot of a live handle; false for nil and stale handles. Caller holds the lock.
bool Decode(Table& t, const void* h, std::uint32_t& slot)
{
    const auto v = reinterpret_cast<std::uintptr_t>(h);
    const std::uintptr_t lo = v & kSlotMask;
    const std::uintptr_t gen = v >> kSlotBits;
    // Covers nil and low bits beyond the table, so the index below stays in range whatever value a
    // script cell holds.
    if (lo == 0 || lo > t.Slots.size())
        return false;
    slot = static_cast<std::uint32_t>(lo - 1);
    // Both sides are compared under the mask because Gen is a full 32-bit counter, while a 32-bit
    // handle keeps just its low 12 bits.
    return t.Slots[slot].Obj && (static_cast<std::uintptr_t>(t.Slots[slot].Gen) & kGenMask) == gen;
}

// The caller holds the lock. An object already in the table keeps its slot, so host code may ask
// for a handle first and adopt the object later without the handle changing.
std::uint32_t Enter(Table& t, TPSObject* obj)
{
    auto it = t.Index.find(obj);
    if (it != t.Index.end())
        return it->second;
    std::uint32_t s;
    if (!t.Free.empty()) {
        s = t.Free.back();
        t.Free.pop_back();
    } else {
        // The highest slot plus 1 must still fit the low bits of a handle; a larger one would
        // spill into the generation.
        if (t.Slots.size() >= kSlotMask)
            throw std::length_error("Too many host objects");
        s = static_cast<std::uint32_t>(t.Slots.size());
        t.Slots.emplace_back();
    }
    t.Slots[s].Obj = obj;
    t.Index.emplace(obj, s);
    return s;
}

// Registered by PSAdoptObject as a resource procedure of the executer. It takes only objects whose
// Owner is this executer, so those adopted by others stay.
void FreeAdopted(TPSExec* Sender, void*)
{
    // Objects the script left behind: taken out under the lock, destroyed outside it
    // (a destructor forgets its own slot).
    std::vector<std::unique_ptr<TPSObject>> dead;
    {
        Table& t = T();
        std::lock_guard lock(t.M);
        for (auto& s : t.Slots)
            if (s.Owned && s.Owner == Sender) {
                // Only ownership moves here. Obj stays set, so a handle to the object still
                // decodes until its own destructor clears the slot.
                dead.push_back(std::move(s.Owned));
                s.Owner = nullptr;
            }
    }
    // Each destructor locks the same mutex, which is not recursive; destroying the objects inside
    // the block above would deadlock.
    dead.clear();
}

} // namespace

// Runs after the destructors of derived classes, so the handle stays valid while those run. An
// object that was never given a handle has no Index entry and leaves the table untouched.
TPSObject::~TPSObject()
{
    Table& t = T();
    std::lock_guard lock(t.M);
    auto it = t.Index.find(this);
    if (it == t.Index.end())
        return;
    Slot& s = t.Slots[it->second];
    s.Obj = nullptr;
    s.Owner = nullptr;
    (void)s.Owned.release(); // being destroyed by whoever held it
    // This is what makes the old handles stale: with slot 0 at generation 1, the next object there
    // gets generation 2, and a kept handle no longer matches.
    if (++s.Gen == 0)
        s.Gen = 1;
    // The slot number is read from the Index entry, so the entry may be erased only after this.
    t.Free.push_back(it->second);
    t.Index.erase(it);
}

bool TPSObject::InheritsFrom(const TPSClassDesc& C) const { return FClass->InheritsFrom(C); }

// Compares description addresses, not names, and starts with the class itself. Two descriptions
// with the same name are therefore different classes.
bool TPSClassDesc::InheritsFrom(const TPSClassDesc& C) const
{
    for (const TPSClassDesc* c = this; c; c = c->Ancestor)
        if (c == &C)
            return true;
    return false;
}

// Enters the object on first use without taking ownership, so a script cannot free it through this
// handle alone. Nil gives nil, and the handle stays the same until the object is destroyed.
void* PSObjectToHandle(TPSObject* Obj)
{
    if (!Obj)
        return nullptr;
    Table& t = T();
    std::lock_guard lock(t.M);
    const std::uint32_t s = Enter(t, Obj);
    return MakeHandle(s, t.Slots[s].Gen);
}

// A null answer has two meanings: with Stale false the handle was nil, with Stale true it names no
// live object. The lock covers the lookup alone; the returned pointer does not keep the object
// alive.
TPSObject* PSHandleToObject(const void* Handle, bool& Stale)
{
    Stale = false;
    if (!Handle)
        return nullptr;
    Table& t = T();
    std::lock_guard lock(t.M);
    std::uint32_t s;
    if (!Decode(t, Handle, s)) {
        Stale = true;
        return nullptr;
    }
    return t.Slots[s].Obj;
}

// The executer becomes the owner: the object dies when a script calls Free on it or when
// FreeAdopted runs for that executer.
void* PSAdoptObject(TPSExec& Se, std::unique_ptr<TPSObject> Obj)
{
    if (!Obj)
        return nullptr;
    // One registration serves all the objects an executer adopts, since FreeAdopted scans the
    // whole table.
    if (!Se.FindProcResource(FreeAdopted))
        Se.AddResource(FreeAdopted, nullptr);
    Table& t = T();
    std::lock_guard lock(t.M);
    // The slot is taken before Obj is moved from. If Enter throws, Obj still owns the object and
    // is destroyed after the lock is released, which matters because the destructor locks again.
    const std::uint32_t s = Enter(t, Obj.get());
    t.Slots[s].Owner = &Se;
    t.Slots[s].Owned = std::move(Obj);
    return MakeHandle(s, t.Slots[s].Gen);
}

// Answers what happened instead of raising, so the caller chooses the error. Nil and stale handles
// change nothing.
TPSFreeResult PSFreeObject(const void* Handle)
{
    if (!Handle)
        return TPSFreeResult::Nil;
    std::unique_ptr<TPSObject> dead;
    {
        Table& t = T();
        std::lock_guard lock(t.M);
        std::uint32_t s;
        if (!Decode(t, Handle, s))
            return TPSFreeResult::Stale;
        // Either the host owns the object or its destruction has already begun. A Free issued from
        // within the object's own destructor therefore ends here and does not destroy it twice.
        if (!t.Slots[s].Owned)
            return TPSFreeResult::NotOwned;
        dead = std::move(t.Slots[s].Owned);
    }
    // Outside the block because the destructor takes the table lock itself.
    dead.reset();
    return TPSFreeResult::Freed;
}

// Walks the whole table under the lock. Objects that merely have a handle are not counted.
std::size_t PSAdoptedCount(const TPSExec& Se)
{
    Table& t = T();
    std::lock_guard lock(t.M);
    std::size_t n = 0;
    for (const auto& s : t.Slots)
        if (s.Owned && s.Owner == &Se)
            ++n;
    return n;
}

// ---- the root class ---------------------------------------------------------------------

const TPSClassDesc& PSTObjectClass()
{
    // Built once and not deleted: class items point into it and classes are compared by its
    // address, so both must stay valid until the process ends.
    static const TPSClassDesc* d = [] {
        auto* c = new TPSClassDesc();
        c->Name = "TObject";
        TPSClassMethodDesc free;
        free.Decl = "procedure Free;";
        // Works from the handle because ownership sits in the table, not in the object. The object
        // is gone when this returns, so ClassCallProcMethod must not touch its object pointer
        // after the handler.
        free.Fn.Invoke = [](TPSObject*, TPSHostCall& call) {
            // Self was checked live by the caller; the handle is in the object cell.
            switch (PSFreeObject(call.SelfHandle)) {
            case TPSFreeResult::Freed: return;
            case TPSFreeResult::NotOwned: throw std::runtime_error("Cannot free an object the host owns");
            default: throw std::runtime_error("Object already freed");
            }
        };
        c->Methods.push_back(std::move(free));
        TPSClassMethodDesc name;
        name.Decl = "function ClassName: String;";
        // Asks the object for its class, so a method inherited from this root class still gives
        // the name of the descendant.
        name.Fn.Invoke = [](TPSObject* self, TPSHostCall& call) {
            PSStrSet16(call.Result.Dta, Utf8ToUtf16(self->ClassType().Name));
        };
        c->Methods.push_back(std::move(name));
        return c;
    }();
    return *d;
}

// ---- registration --------------------------------------------------------------------------

namespace {

// Throws, so the checks below need no return after it. The message names the class and the member,
// then the reason.
[[noreturn]] void Refuse(const TPSClassDesc& c, const tbtString& what, const tbtString& why)
{
    throw std::invalid_argument("Class " + c.Name + ", " + what + ": " + why);
}

// "constructor Create(...);" read as a function returning the class.
tbtString ConstructorAsFunction(const tbtString& decl, const tbtString& className)
{
    // With class TFoo, "constructor Create(A: Integer);" becomes "function Create(A: Integer):
    // TFoo;". The end is trimmed first because the result type has to come before the semicolon. A
    // text that does not start with the keyword gives an empty string, which the caller treats as
    // a refusal.
    tbtString s = decl;
    std::size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    if (FastUpperCase(s.substr(b, 11)) != "CONSTRUCTOR")
        return tbtString();
    s = "function" + s.substr(b + 11);
    while (!s.empty() && (s.back() == ' ' || s.back() == ';'))
        s.pop_back();
    return s + ": " + className + ";";
}

} // namespace

// "class function Count: Integer;" answers true with the header "function Count: Integer;".
// Without the prefix the header is Decl unchanged.
bool PSSplitClassMethod(const tbtString& Decl, tbtString& Header)
{
    std::size_t b = 0;
    while (b < Decl.size() && (Decl[b] == ' ' || Decl[b] == '\t' || Decl[b] == '\r' || Decl[b] == '\n'))
        ++b;
    // White space must follow the word, so a name that merely begins with "class" does not count.
    // The size test comes first and keeps the read of the sixth character within the text.
    const bool cls = Decl.size() > b + 5 && FastUpperCase(Decl.substr(b, 5)) == "CLASS" &&
                     (Decl[b + 5] == ' ' || Decl[b + 5] == '\t' || Decl[b + 5] == '\r' || Decl[b + 5] == '\n');
    Header = cls ? Decl.substr(b + 6) : Decl;
    return cls;
}

TPSRuntimeClass* RegisterClassDescRuntime(TPSRuntimeClassImporter& RI, const TPSClassDesc& Desc)
{
    // Ancestors go first, up to the root. A class that shares an ancestor with an earlier one
    // finds it done at the check below.
    if (Desc.Ancestor)
        RegisterClassDescRuntime(RI, *Desc.Ancestor);
    // Registering the same description again gives the existing class without adding its members
    // twice. The address is compared, so another description under the same name does not count as
    // done.
    if (TPSRuntimeClass* done = RI.FindClass(Desc.Name))
        if (done->Desc() == &Desc)
            return done;
    // Comes before the members are parsed: each constructor is read as a function returning this
    // class, and the resolver below looks that name up in RI.
    TPSRuntimeClass* rc = RI.Add2(const_cast<TPSClassDesc*>(&Desc), Desc.Name);
    // Knows only classes and interfaces already registered, so a class named in a declaration must
    // be registered before the one using it. An answer of 0 means unknown.
    const TPSHostTypeResolver resolve = [&RI](const tbtString& n) -> TPSBaseType {
        return RI.FindClass(n) ? btClass : RI.FindInterface(n) ? btInterface : 0;
    };
    // For constructors and methods only. Properties set the same fields themselves because
    // published ones go into a separate list.
    auto add = [&](std::unique_ptr<TClassItem> it) {
        it->FNameHash = MakeHash(it->FName);
        it->Owner = &Desc;
        rc->FClassItems.push_back(std::move(it));
    };
    for (const auto& m : Desc.Constructors) {
        auto it = std::make_unique<TClassItem>();
        tbtString err;
        const tbtString f = ConstructorAsFunction(m.Decl, Desc.Name);
        // An empty err means the text was not a constructor at all; otherwise the parser's own
        // message is reported.
        if (f.empty() || !ParseHostDeclaration(f, it->Sig, err, resolve))
            Refuse(Desc, m.Decl, err.empty() ? "not a constructor" : err);
        // Where a handler can tell which signature it takes, a mismatch stops registration here
        // and does not surface in the middle of a script call.
        if (!m.Fn || (m.Accepts && !m.Accepts(it->Sig)))
            Refuse(Desc, m.Decl, "the handler differs from the declaration");
        it->FName = it->Sig.Name;
        it->b = 4;
        // Points into the description's own vector, so Constructors must not grow or move after
        // registration. The same goes for Methods and Properties below.
        it->Ctor = &m;
        add(std::move(it));
    }
    for (const auto& m : Desc.Methods) {
        auto it = std::make_unique<TClassItem>();
        tbtString err, header;
        const bool classMethod = PSSplitClassMethod(m.Decl, header);
        if (!ParseHostDeclaration(header, it->Sig, err, resolve))
            Refuse(Desc, m.Decl, err);
        // A class method needs a class handler or native code and must have no object handler; an
        // ordinary method needs the reverse. The procedures that run them rely on this: where the
        // handler is empty they go to the native code.
        if (classMethod ? (m.Fn.Invoke || (!m.ClassFn.Invoke && !m.Code) ||
                           (m.ClassFn.Accepts && !m.ClassFn.Accepts(it->Sig)))
                        : (m.ClassFn.Invoke || (!m.Fn.Invoke && !m.Code) || (m.Fn.Accepts && !m.Fn.Accepts(it->Sig))))
            Refuse(Desc, m.Decl, "the handler differs from the declaration");
        it->FName = it->Sig.Name;
        // Override tests for the 8 set here, so that a class method is matched with class methods
        // only.
        it->b = classMethod ? 8 : m.Virtual ? 1 : 0;
        it->Method = &m;
        add(std::move(it));
    }
    for (const auto& p : Desc.Properties) {
        auto it = std::make_unique<TClassItem>();
        it->FName = FastUpperCase(p.Name);
        if (p.IsEvent() && p.PassName)
            Refuse(Desc, p.Name, "an event property does not take its name");
        it->b = p.IsEvent() ? 6 : p.PassName ? 7 : 3;
        it->Prop = &p;
        it->Owner = &Desc;
        // The type list: property type, then index types.
        std::vector<TPSHostParam> types;
        tbtString rest = p.Types;
        // One type name per round. "String Integer" describes a String property with one Integer
        // index.
        for (;;) {
            tbtString w = GRFW(rest);
            if (w.empty())
                break;
            TPSHostParam hp;
            hp.BaseType = HostTypeBaseType(FastUpperCase(w));
            if (!hp.BaseType)
                hp.BaseType = resolve(FastUpperCase(w));
            // Only the first type of an event may be unknown, and it then stays 0: an event's
            // value is checked in PropertyCall, not against this signature.
            if (!hp.BaseType && !(p.IsEvent() && types.empty()))
                Refuse(Desc, p.Name, "unknown type " + w);
            types.push_back(hp);
        }
        if (types.empty())
            Refuse(Desc, p.Name, "no type");
        it->Sig.Name = it->FName;
        it->Sig.HasResult = true;
        it->Sig.ResultType = types[0].BaseType;
        // A getter takes the indexes and returns the value; a setter takes the value first and
        // then the indexes. For "String Integer" that is (Integer) with a String result, and
        // (String, Integer). PropertyCall builds its cells in the same order.
        it->Sig.Params.assign(types.begin() + 1, types.end());
        it->WriteSig.Name = it->FName;
        it->WriteSig.Params = types;
        it->Indexes = static_cast<std::uint32_t>(types.size() - 1);
        // The name is the last parameter in both directions, which is where PropertyCall appends
        // its name cell.
        if (p.PassName) {
            it->Sig.Params.push_back(TPSHostParam{btString, false, false});
            it->WriteSig.Params.push_back(TPSHostParam{btString, false, false});
        }
        // Events have no Get or Set handler to check; they go through EventGet and EventSet.
        if (!p.IsEvent()) {
            if (!p.Get.Invoke && !p.Set.Invoke)
                Refuse(Desc, p.Name, "neither getter nor setter");
            if (p.Get.Invoke && p.Get.Accepts && !p.Get.Accepts(it->Sig))
                Refuse(Desc, p.Name, "the getter differs from the declaration");
            if (p.Set.Invoke && p.Set.Accepts && !p.Set.Accepts(it->WriteSig))
                Refuse(Desc, p.Name, "the setter differs from the declaration");
        }
        it->FNameHash = MakeHash(it->FName);
        if (p.Published)
            rc->FPublished.push_back(std::move(it));
        else
            rc->FClassItems.push_back(std::move(it));
    }
    return rc;
}

// ---- class-call procedures -------------------------------------------------------------------

namespace {


// Counts from the top: with 5 cells, -1 is item 4 and -5 is item 0. Reaching below the bottom
// gives null, which the callers have to expect.
PPSVariant Cell(TPSStack* Stack, std::int64_t FromTop)
{
    const std::int64_t i = static_cast<std::int64_t>(Stack->Count()) + FromTop;
    return i >= 0 ? Stack->GetItem(i) : nullptr;
}

// 0 for a missing or untyped cell, so a comparison with a wanted type fails without a separate
// null test.
TPSBaseType BaseOf(PPSVariant c) { return c && c->FType ? c->FType->BaseType() : 0; }

// The live object in a class cell; records erNullPointerException for nil, a stale
// handle or a cell of another kind.
TPSObject* SelfOf(TPSExec* Caller, PPSVariant c, void*& Handle)
{
    if (BaseOf(c) != btClass) {
        Caller->CMD_Err(erNullPointerException);
        return nullptr;
    }
    // Handed back along with the object because the Free handler needs the handle, not the
    // pointer.
    Handle = PSRead<void*>(c->Data());
    bool stale = false;
    TPSObject* o = PSHandleToObject(Handle, stale);
    if (!o)
        Caller->CMD_Err(erNullPointerException);
    return o;
}

} // namespace

// In D the second byte tells whether there is a result, and from the third on there is one byte
// per parameter. From the top, the stack holds the result if there is one, then the object or
// class cell, then the parameters. D must have at least two bytes, which the callers in this unit
// check first.
bool PSMethodFrame(TPSExec* Caller, TPSStack* Stack, const tbtString& D, bool& HasResult, std::int64_t& SelfAt)
{
    HasResult = D.size() > 1 && D[1] != 0;
    const std::int64_t n = static_cast<std::int64_t>(D.size()) - 2;
    SelfAt = HasResult ? -2 : -1;
    // With two parameters and a result SelfAt is -2, so 2 + 2 = 4 cells are needed; without a
    // result, 3.
    if (static_cast<std::int64_t>(Stack->Count()) < n - SelfAt) {
        Caller->CMD_Err(erOutOfStackRange);
        return false;
    }
    return true;
}

// A nil object is a valid argument and passes. Only a handle whose object has died stops the call,
// so a handler does not receive one.
bool PSArgsLive(TPSExec* Caller, const TPSHostCall& call)
{
    for (const auto& c : call.Cells)
        if (c.aType && c.aType->BaseType() == btClass) {
            bool stale = false;
            PSHandleToObject(PSRead<void*>(c.Dta), stale);
            if (stale) {
                Caller->CMD_Err(erNullPointerException);
                return false;
            }
        }
    return true;
}

namespace {

bool ArgsLive(TPSExec* Caller, const TPSHostCall& call) { return PSArgsLive(Caller, call); }

bool CellsMatch(const TPSHostSignature& sig, const TPSHostCall& call) { return PSCellsMatch(sig, call); }

// The override of a virtual method on the object's own class (or the nearest ancestor);
// a class method is overridden by class methods only.
const TPSClassMethodDesc* Override(const TPSClassDesc& cls, const TClassItem& item)
{
    // Walks from the object's class towards the root, so the most derived match wins; within one
    // class the last declaration wins. An override must itself be marked virtual and agree in name
    // and declaration bytes. The declarations are parsed again on each call, and without a match
    // the item's own method runs.
    for (const TPSClassDesc* c = &cls; c; c = c->Ancestor)
        for (auto it = c->Methods.rbegin(); it != c->Methods.rend(); ++it) {
            tbtString err, header;
            TPSHostSignature s;
            if (it->Virtual && PSSplitClassMethod(it->Decl, header) == (item.b == 8) &&
                ParseHostDeclaration(header, s, err, [](const tbtString&) { return btClass; }) &&
                s.Name == item.FName && s.DeclBytes() == item.Sig.DeclBytes())
                return &*it;
        }
    return item.Method;
}

// The parameters below the object (or class) cell and the result at -1, checked against
// the member's declaration.
bool MethodCells(TPSExec* Caller, const TClassItem& item, TPSStack* Stack, const tbtString& D, std::int64_t selfAt,
                 TPSHostCall& call)
{
    const std::int64_t n = static_cast<std::int64_t>(D.size()) - 2;
    // The first parameter lies directly below the object cell. With a result the object is at -2,
    // so the parameters are at -3, -4 and so on. The byte at 2 + k marks a var parameter.
    for (std::int64_t k = 0; k < n; ++k)
        call.Cells.push_back(NewTPSVariantIFC(Cell(Stack, selfAt - 1 - k), D[static_cast<std::size_t>(2 + k)] != 0));
    if (D[1] != 0)
        call.Result = NewTPSVariantIFC(Cell(Stack, -1), true);
    // Comes before the liveness test and before any handler, so handlers may rely on the declared
    // cell types.
    if (!CellsMatch(item.Sig, call)) {
        Caller->CMD_Err(ErTypeMismatch);
        return false;
    }
    return ArgsLive(Caller, call);
}

// Native code goes through the one call bridge of the runtime, Self first.
bool CallCode(TPSExec* Caller, void* Self, const TPSClassMethodDesc& m, TPSHostCall& call, bool hasResult)
{
    // NativeCall wants pointers to descriptors it may change. They are taken only after the list
    // is complete, so no later growth can move what they point to.
    std::vector<TPSVariantIFC> refs = call.Cells;
    std::vector<TPSVariantIFC*> list;
    for (auto& r : refs)
        list.push_back(&r);
    PSHostLeave leave(Caller);
    return NativeCall(*Caller, Self, m.Code, m.CC, TPSNativeAbi::Default, list, hasResult ? &call.Result : nullptr);
}

} // namespace

// FExt1 carries the class item, and FExt2 equal to 1 asks for the override search; otherwise the
// item's own method runs even if a descendant overrides it. A record without an item or with too
// short a declaration answers false with no error recorded here.
bool ClassCallProcMethod(TPSExec* Caller, TPSExternalProcRec* p, TPSStack*, TPSStack* Stack)
{
    const auto* item = static_cast<const TClassItem*>(p->FExt1);
    const tbtString& D = p->FDecl;
    if (!item || D.size() < 2)
        return false;
    bool hasResult = false;
    std::int64_t selfAt = 0;
    if (!PSMethodFrame(Caller, Stack, D, hasResult, selfAt))
        return false;
    void* handle = nullptr;
    TPSObject* self = SelfOf(Caller, Cell(Stack, selfAt), handle);
    if (!self)
        return false;
    TPSHostCall call{Caller, {}, {}, {}};
    // Lets a handler such as Free work on the table entry and not just on the object.
    call.SelfHandle = handle;
    if (!MethodCells(Caller, *item, Stack, D, selfAt, call))
        return false;
    const TPSClassMethodDesc* m = reinterpret_cast<std::uintptr_t>(p->FExt2) == 1 ? Override(self->ClassType(), *item)
                                                                                  : item->Method;
    if (!m->Fn.Invoke)
        return CallCode(Caller, self, *m, call, hasResult);
    PSHostLeave leave(Caller);
    m->Fn.Invoke(self, call);
    return true;
}

// A class method, called on a class (the type number the compiler pushes) or on an
// object (for the object's own class).
bool ClassCallProcClassMethod(TPSExec* Caller, TPSExternalProcRec* p, TPSStack*, TPSStack* Stack)
{
    const auto* item = static_cast<const TClassItem*>(p->FExt1);
    auto* ri = static_cast<TPSRuntimeClassImporter*>(p->FExt2);
    const tbtString& D = p->FDecl;
    if (!item || !item->Method || !item->Owner || !ri || D.size() < 2)
        return false;
    bool hasResult = false;
    std::int64_t selfAt = 0;
    if (!PSMethodFrame(Caller, Stack, D, hasResult, selfAt))
        return false;
    PPSVariant sc = Cell(Stack, selfAt);
    const TPSClassDesc* cls = nullptr;
    // A number in the cell means the call was made on a class: the type's class name leads to the
    // registered description. Any other cell must hold a live object, whose own class is used.
    if (BaseOf(sc) == btU32) {
        TPSTypeRec* t = Caller->GetTypeNo(PSRead<std::uint32_t>(sc->Data()));
        TPSRuntimeClass* rc =
            t && t->BaseType() == btClass ? ri->FindClass(static_cast<TPSTypeRec_Class*>(t)->CN()) : nullptr;
        cls = rc ? rc->Desc() : nullptr;
        if (!cls)
            return false;
    } else {
        void* handle = nullptr;
        TPSObject* o = SelfOf(Caller, sc, handle);
        if (!o)
            return false;
        cls = &o->ClassType();
    }
    // A type number of a class outside the member's family comes from no compiler.
    if (!cls->InheritsFrom(*item->Owner))
        return false;
    TPSHostCall call{Caller, {}, {}, {}};
    if (!MethodCells(Caller, *item, Stack, D, selfAt, call))
        return false;
    // The search starts at the class the call was made on, not at the one declaring the member, so
    // a descendant's override is found.
    const TPSClassMethodDesc* m = item->Method->Virtual ? Override(*cls, *item) : item->Method;
    // Native class methods receive the class description as Self, where ordinary methods receive
    // the object.
    if (!m->ClassFn.Invoke)
        return CallCode(Caller, const_cast<TPSClassDesc*>(cls), *m, call, hasResult);
    PSHostLeave leave(Caller);
    m->ClassFn.Invoke(*cls, call);
    return true;
}

// From the top, the stack holds the result, the number of the class to create, then the
// parameters. D[1] must be set because a constructor always has a result.
bool ClassCallProcConstructor(TPSExec* Caller, TPSExternalProcRec* p, TPSStack*, TPSStack* Stack)
{
    const auto* item = static_cast<const TClassItem*>(p->FExt1);
    auto* ri = static_cast<TPSRuntimeClassImporter*>(p->FExt2);
    const tbtString& D = p->FDecl;
    if (!item || !ri || D.size() < 2 || D[1] == 0)
        return false;
    const std::int64_t n = static_cast<std::int64_t>(D.size()) - 2;
    // The n parameters plus the type number and the result: a constructor with one parameter needs
    // 3 cells.
    if (static_cast<std::int64_t>(Stack->Count()) < n + 2)
        return false;
    PPSVariant tn = Cell(Stack, -2);
    if (BaseOf(tn) != btU32)
        return false;
    TPSTypeRec* t = Caller->GetTypeNo(PSRead<std::uint32_t>(tn->Data()));
    if (!t || t->BaseType() != btClass)
        return false;
    // The class comes from the type number: a constructor reached through a descendant
    // builds the descendant.
    TPSRuntimeClass* rc = ri->FindClass(static_cast<TPSTypeRec_Class*>(t)->CN());
    if (!rc || !rc->Desc() || !item->Ctor)
        return false;
    TPSHostCall call{Caller, {}, {}, {}};
    for (std::int64_t k = 0; k < n; ++k)
        call.Cells.push_back(NewTPSVariantIFC(Cell(Stack, -3 - k), D[static_cast<std::size_t>(2 + k)] != 0));
    call.Result = NewTPSVariantIFC(Cell(Stack, -1), true);
    // The result cell is also tested by hand for being a class, since a handle is going to be
    // written into it.
    if (!call.Result.aType || call.Result.aType->BaseType() != btClass || !CellsMatch(item->Sig, call)) {
        Caller->CMD_Err(ErTypeMismatch);
        return false;
    }
    if (!ArgsLive(Caller, call))
        return false;
    // The last check before host code runs, so no instance of an abstract class is begun.
    if (rc->Desc()->Abstract) {
        Caller->CMD_Err2(erCustomError, "Cannot create an instance of an abstract class");
        return false;
    }
    std::unique_ptr<TPSObject> obj;
    {
        PSHostLeave leave(Caller);
        // The handler gets the class that was asked for, not the one declaring the constructor.
        // The inner block ends PSHostLeave before errors are recorded and the object is adopted.
        obj = item->Ctor->Fn(*rc->Desc(), call);
    }
    if (!obj) {
        Caller->CMD_Err(erCouldNotCallProc);
        return false;
    }
    // The executer now owns the object, and the script's cell gets only a handle.
    PSWrite(call.Result.Dta, PSAdoptObject(*Caller, std::move(obj)));
    return true;
}

namespace {

// The type of the name cell a kind-7 helper gets: a container need not have a String type.
const TPSTypeRec& NameCellType()
{
    // Built once and kept, because name cells are created and destroyed with this same type
    // record.
    static const TPSTypeRec* t = [] {
        auto* r = new TPSTypeRec(nullptr);
        r->SetBaseType(btString);
        r->CalcSize();
        return r;
    }();
    return *t;
}
struct NameCellFree {
    void operator()(void* p) const { DestroyHeapVariant2(p, &NameCellType()); }
};

// Shared by the property helpers and published properties: Read = the value goes to the
// result cell at -1, object at -2, indexes below; Write = object at -1, indexes below,
// the value last.
bool PropertyCall(TPSExec* Caller, const TClassItem& item, bool Read, TPSStack* Stack, std::uint32_t c,
                  bool NilIsCouldNotCall)
{
    // The count c covers the object and the indexes but not the value, hence c + 1 cells. One
    // index gives c = 2 and n = 1: a read finds result, object, index at -1, -2, -3, and a write
    // finds object, index, value there.
    if (c == 0 || Stack->Count() < c + 1)
        return false;
    const std::int64_t n = static_cast<std::int64_t>(c) - 1;
    const std::int64_t selfAt = Read ? -2 : -1;
    PPSVariant sc = Cell(Stack, selfAt);
    if (BaseOf(sc) != btClass) {
        Caller->CMD_Err(erNullPointerException);
        return false;
    }
    void* handle = PSRead<void*>(sc->Data());
    bool stale = false;
    TPSObject* self = PSHandleToObject(handle, stale);
    if (!self) {
        // A stale handle is a null pointer error in either case. A nil one is reported as a call
        // that could not be made when the caller asks for that.
        Caller->CMD_Err(stale || !NilIsCouldNotCall ? erNullPointerException : erCouldNotCallProc);
        return false;
    }
    TPSHostCall call{Caller, {}, {}, {}};
    call.SelfHandle = handle;
    if (Read) {
        call.Result = NewTPSVariantIFC(Cell(Stack, -1), true);
        for (std::int64_t k = 0; k < n; ++k)
            call.Cells.push_back(NewTPSVariantIFC(Cell(Stack, -3 - k), false));
    } else {
        // The value lies deepest on the stack but goes first into Cells, in the order of WriteSig.
        call.Cells.push_back(NewTPSVariantIFC(Cell(Stack, -(n + 2)), false));
        for (std::int64_t k = 0; k < n; ++k)
            call.Cells.push_back(NewTPSVariantIFC(Cell(Stack, -2 - k), false));
    }
    const TPSClassPropertyDesc& prop = *item.Prop;
    if (item.b == 6) {
        // Event property: the value is a script procedure (number or procedure pointer).
        if (Read) {
            // Events do not reach the CellsMatch test below, so the cell type is checked here
            // before anything is written.
            const TPSBaseType rb = call.Result.aType ? call.Result.aType->BaseType() : 0;
            if (rb != btU32 && rb != btProcPtr) {
                Caller->CMD_Err(erNullPointerException);
                return false;
            }
            TMethod m;
            {
                PSHostLeave leave(Caller);
                m = prop.EventGet(*self);
            }
            // Number 0 stands for a method that is no script procedure. A plain number cell can
            // hold nothing more than that 0, while a procedure pointer cell also keeps the code
            // and data addresses.
            const std::uint32_t no = GetMethodNo(m, *Caller);
            if (rb == btU32) {
                PSWrite(call.Result.Dta, no);
            } else {
                TPSProcPtrValue v{};
                v.ProcNo = no;
                if (no == 0) {
                    v.Self = m.Data;
                    v.Ptr = m.Code;
                }
                PSSetProcPtr(call.Result.Dta, v);
            }
            return true;
        }
        const TPSBaseType vb = call.Cells[0].aType ? call.Cells[0].aType->BaseType() : 0;
        if (vb != btU32 && vb != btProcPtr) {
            Caller->CMD_Err(erNullPointerException);
            return false;
        }
        // A plain number becomes a procedure value with null pointers, so the line choosing the
        // method treats both cell types alike.
        const TPSProcPtrValue v = vb == btU32 ? TPSProcPtrValue{PSRead<std::uint32_t>(call.Cells[0].Dta), nullptr, nullptr}
                                              : PSGetProcPtr(call.Cells[0].Dta);
        // A procedure value holding the host's own method (read from an event before) goes
        // back as that method: procedure number 0 alone would clear the event.
        const TMethod m = v.ProcNo == 0 && v.Ptr ? TMethod{v.Ptr, v.Self} : MkMethod(*Caller, v.ProcNo);
        PSHostLeave leave(Caller);
        prop.EventSet(*self, m);
        return true;
    }
    // Kind 7: the name follows the index parameters, in a String cell of our own.
    std::unique_ptr<void, NameCellFree> name;
    // The cell is owned here and is freed when the function returns, after the handler has
    // finished with it.
    if (item.b == 7) {
        name.reset(CreateHeapVariant2(&NameCellType()));
        PSStrSet8(name.get(), item.FName);
        call.Cells.push_back(TPSVariantIFC{name.get(), const_cast<TPSTypeRec*>(&NameCellType()), false});
    }
    if (!CellsMatch(Read ? item.Sig : item.WriteSig, call)) {
        Caller->CMD_Err(ErTypeMismatch);
        return false;
    }
    if (!ArgsLive(Caller, call))
        return false;
    const TPSClassHandler& h = Read ? prop.Get : prop.Set;
    // A property may lack a getter or a setter, as registration asks for just one of them; using
    // the missing direction answers false.
    if (!h.Invoke)
        return false;
    PSHostLeave leave(Caller);
    h.Invoke(self, call);
    return true;
}

} // namespace

// A set FExt1 means read, otherwise FExt2 holds the item for a write. The first four bytes of
// FDecl are the count that PropertyCall expects.
bool ClassCallProcPropertyHelper(TPSExec* Caller, TPSExternalProcRec* p, TPSStack*, TPSStack* Stack)
{
    const bool read = p->FExt1 != nullptr;
    const auto* item = static_cast<const TClassItem*>(read ? p->FExt1 : p->FExt2);
    if (!item || p->FDecl.size() < 4)
        return false;
    return PropertyCall(Caller, *item, read, Stack, PSRead<std::uint32_t>(p->FDecl.data()), true);
}

// Needs nothing of its own: PropertyCall sees from the item that the name must be passed and adds
// it.
bool ClassCallProcPropertyHelperName(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* g, TPSStack* Stack)
{
    return ClassCallProcPropertyHelper(Caller, p, g, Stack);
}

// Shares the plain helper because PropertyCall recognises an event by its item.
bool ClassCallProcEventPropertyHelper(TPSExec* Caller, TPSExternalProcRec* p, TPSStack* g, TPSStack* Stack)
{
    return ClassCallProcPropertyHelper(Caller, p, g, Stack);
}

// Here FExt1 always holds the item and FExt2 equal to 1 means read. The count stands in the last
// four bytes of FDecl, not the first.
bool ClassCallProcProperty(TPSExec* Caller, TPSExternalProcRec* p, TPSStack*, TPSStack* Stack)
{
    const auto* item = static_cast<const TClassItem*>(p->FExt1);
    if (!item || p->FDecl.size() < 4)
        return false;
    const bool read = reinterpret_cast<std::uintptr_t>(p->FExt2) == 1;
    const std::uint32_t c = PSRead<std::uint32_t>(p->FDecl.data() + p->FDecl.size() - 4);
    return PropertyCall(Caller, *item, read, Stack, c, true);
}

// Clears the variable only: for a class cell the handle is overwritten and the object lives on
// until it is freed or its executer lets it go. An interface cell goes through PSIntfAssign
// instead of a plain write.
bool NilProc(TPSExec* Caller, TPSExternalProcRec*, TPSStack*, TPSStack* Stack)
{
    PPSVariant c = Cell(Stack, -1);
    TPSVariantIFC v = c ? NewTPSVariantIFC(c, true) : TPSVariantIFC{};
    if (!v.Dta || !v.aType || (v.aType->BaseType() != btClass && v.aType->BaseType() != btInterface)) {
        Caller->CMD_Err(erNullPointerException);
        return false;
    }
    if (v.aType->BaseType() == btInterface)
        PSIntfAssign(v.Dta, nullptr);
    else
        PSWrite<void*>(v.Dta, nullptr);
    return true;
}

bool TPSExec::ClassIs(void* Obj, TPSTypeRec* aType) const
{
    // Objects are handles into the host's class bridge; the type names the registered class.
    return PSClassIs(const_cast<TPSExec&>(*this), Obj, aType);
}

// Answers false for nil, a stale handle or a class that is not registered, and records no error,
// so it can be used as a plain test.
bool PSClassIs(TPSExec& Se, void* Handle, TPSTypeRec* aType)
{
    if (!Handle || !aType || aType->BaseType() != btClass)
        return false;
    bool stale = false;
    TPSObject* o = PSHandleToObject(Handle, stale);
    if (!o)
        return false;
    auto* ri = static_cast<TPSRuntimeClassImporter*>(Se.FindSpecialProcImport(SpecImport));
    TPSRuntimeClass* rc = ri ? ri->FindClass(static_cast<TPSTypeRec_Class*>(aType)->CN()) : nullptr;
    return rc && rc->Desc() && o->InheritsFrom(*rc->Desc());
}

// From the top, the stack holds the result, the value and the number of the target type. The
// result cell must have exactly that type record, or the cast is not attempted.
bool CastProc(TPSExec* Caller, TPSExternalProcRec* p, TPSStack*, TPSStack* Stack)
{
    if (Stack->Count() < 3)
        return false;
    PPSVariant tn = Cell(Stack, -3);
    PPSVariant val = Cell(Stack, -2);
    TPSVariantIFC res = NewTPSVariantIFC(Cell(Stack, -1), true);
    if (BaseOf(tn) != btU32 || !val || !res.Dta || !res.aType)
        return false;
    TPSTypeRec* target = Caller->GetTypeNo(PSRead<std::uint32_t>(tn->Data()));
    if (!target || target != res.aType)
        return false;
    const TPSBaseType vb = BaseOf(val), rb = target->BaseType();
    if (rb == btInterface && (vb == btInterface || vb == btClass))
        return PSIntfCast(*Caller, val, res);
    if (vb == btClass && rb == btClass) {
        auto* ri = static_cast<TPSRuntimeClassImporter*>(p->FExt2);
        TPSRuntimeClass* rc = ri ? ri->FindClass(static_cast<TPSTypeRec_Class*>(target)->CN()) : nullptr;
        if (!rc || !rc->Desc())
            return false;
        void* h = PSRead<void*>(val->Data());
        // Nil can be cast to any registered class and stays nil, unlike a stale handle, which
        // fails below.
        if (!h) {
            PSWrite<void*>(res.Dta, nullptr);
            return true;
        }
        bool stale = false;
        TPSObject* o = PSHandleToObject(h, stale);
        if (!o || !o->InheritsFrom(*rc->Desc())) {
            Caller->CMD_Err2(erCustomError, "Cannot cast an object");
            return false;
        }
        // The same handle is written, so both cells name one object and its ownership does not
        // change.
        PSWrite(res.Dta, h);
        return true;
    }
    return false;
}

} // namespace vesk::ps
