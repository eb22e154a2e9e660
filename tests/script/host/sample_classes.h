/*
 * Describes native C++ classes and interfaces to the script runtime, so that tests can create,
 * call and query them from a script. Each descriptor function builds one static description on
 * first use, pairing Pascal declarations with the code that serves them. Calls reach that code by
 * typed wrappers (PSMethod, PSClassMethod), by raw function pointers through the call bridge, or
 * by Invoke handlers that read and write cells themselves. A declaration and its handler must
 * agree in parameter order and types. Two global counters follow the live interface objects, so a
 * test can see whether references were released.
 */
#pragma once
// A small host class library for the class-bridge tests: a list of strings with an
// indexed default property, shapes with a virtual method, a clicker with an event
// property, a reference-counted counter interface and a dispatch object.
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "script/runtime/host/ps_classes.h"

namespace vesk::test {

using namespace vesk::ps;

// Raised by TCounter's constructor and lowered by its destructor. Compare it with its value before
// the test, since it is shared by the whole program.
inline std::atomic<int> gCountersAlive{0};

// ---- TStrList ----
struct TStrList : TPSObject {
    using TPSObject::TPSObject;
    // Indexes are zero-based, and the text is UTF-16 as the handlers exchange it.
    std::vector<std::u16string> Items;
    // A plain stored flag: setting it does not reorder Items.
    bool Sorted = false;
};
inline const TPSClassDesc& StrListClass()
{
    // The lambda runs once, on the first call, and the language guarantees this even with several
    // threads. The returned reference stays valid until the program exits.
    static const TPSClassDesc d = [] {
        TPSClassDesc c;
        c.Name = "TStrList";
        c.Ancestor = &PSTObjectClass();
        // The factory is handed the class to create and passes it on to the object, instead of
        // naming StrListClass() itself.
        c.Constructors.push_back(PSConstructor<>("constructor Create;", std::function<std::unique_ptr<TPSObject>(const TPSClassDesc&)>(
                                                                          [](const TPSClassDesc& cls) {
                                                                              return std::make_unique<TStrList>(cls);
                                                                          })));
        // Answers the index of the new item, so the first Add on an empty list gives 0.
        c.Methods.push_back({"function Add(const S: string): Integer;",
                             PSMethod(std::function<std::int32_t(TStrList&, std::u16string)>([](TStrList& l, std::u16string s) {
                                 l.Items.push_back(s);
                                 return static_cast<std::int32_t>(l.Items.size() - 1);
                             }))});
        // A linear search that compares exactly, case included. Duplicates give the lowest index,
        // and no match gives -1.
        c.Methods.push_back({"function IndexOf(const S: string): Integer;",
                             PSMethod(std::function<std::int32_t(TStrList&, std::u16string)>([](TStrList& l, std::u16string s) {
                                 for (std::size_t i = 0; i < l.Items.size(); ++i)
                                     if (l.Items[i] == s)
                                         return static_cast<std::int32_t>(i);
                                 return -1;
                             }))});
        // The var parameters arrive as C++ references, so swapping them changes the caller's
        // variables. The list itself is not touched.
        c.Methods.push_back({"procedure Swap(var A, B: Integer);",
                             PSMethod(std::function<void(TStrList&, std::int32_t&, std::int32_t&)>(
                                 [](TStrList&, std::int32_t& a, std::int32_t& b) { std::swap(a, b); }))});
        c.Methods.push_back({"procedure AddAll(Other: TStrList);",
                             PSMethod(std::function<void(TStrList&, TPSObject*)>([](TStrList& l, TPSObject* o) {
                                 // The parameter is a general object pointer, so the type is
                                 // checked here: nil or an object of another class adds nothing.
                                 if (auto* other = dynamic_cast<TStrList*>(o))
                                     l.Items.insert(l.Items.end(), other->Items.begin(), other->Items.end());
                             }))});
        // Has a Get but no Set, so nothing here lets a script assign the count.
        TPSClassPropertyDesc count;
        count.Name = "Count";
        count.Types = "Integer";
        count.Get = PSMethod(std::function<std::int32_t(TStrList&)>([](TStrList& l) { return static_cast<std::int32_t>(l.Items.size()); }));
        count.Published = true;
        c.Properties.push_back(count);
        TPSClassPropertyDesc sorted;
        sorted.Name = "Sorted";
        sorted.Types = "Boolean";
        sorted.Get = PSMethod(std::function<bool(TStrList&)>([](TStrList& l) { return l.Sorted; }));
        sorted.Set = PSMethod(std::function<void(TStrList&, bool)>([](TStrList& l, bool v) { l.Sorted = v; }));
        c.Properties.push_back(sorted);
        TPSClassPropertyDesc strings;
        strings.Name = "Strings";
        // The value type comes first, then the index type. Get therefore takes the index alone,
        // while Set takes the value before the index.
        strings.Types = "String Integer";
        strings.Default = true;
        strings.Get = PSMethod(std::function<std::u16string(TStrList&, std::int32_t)>([](TStrList& l, std::int32_t i) {
            // The negative test must come before the cast, which would turn -1 into a huge
            // unsigned number. With two items, indexes 0 and 1 pass and 2 throws.
            if (i < 0 || static_cast<std::size_t>(i) >= l.Items.size())
                throw std::out_of_range("List index out of bounds (" + std::to_string(i) + ")");
            return l.Items[static_cast<std::size_t>(i)];
        }));
        strings.Set = PSMethod(std::function<void(TStrList&, std::u16string, std::int32_t)>(
            [](TStrList& l, std::u16string v, std::int32_t i) {
                // Same range as the getter: assigning at index Count throws instead of growing the
                // list.
                if (i < 0 || static_cast<std::size_t>(i) >= l.Items.size())
                    throw std::out_of_range("List index out of bounds (" + std::to_string(i) + ")");
                l.Items[static_cast<std::size_t>(i)] = v;
            }));
        c.Properties.push_back(strings);
        return c;
    }();
    return d;
}

// ---- TShape / TSquare: a virtual method and a constructor reached through a descendant ----
struct TShape : TPSObject {
    TShape(const TPSClassDesc& c, double s) : TPSObject(c), Size(s) {}
    double Size;
};
// Native code behind a method: called through the runtime's call bridge, object first,
// in the register convention (VESK_METHOD_CC).
extern "C" inline VESK_METHOD_CC std::int32_t ShapeScaled(void* self, std::int32_t factor)
{
    // The cast steps through TPSObject because that is the type the pointer was passed as; going
    // straight from void* to TShape relies on both having the same address. Size loses its
    // fraction before the multiplication, so size 2.9 with factor 3 gives 6, not 8.
    return static_cast<std::int32_t>(static_cast<TShape*>(static_cast<TPSObject*>(self))->Size) * factor;
}
// Shows the two ways to serve a method side by side: Area and Describe through typed wrappers,
// Scaled through a raw code pointer.
inline const TPSClassDesc& ShapeClass()
{
    static const TPSClassDesc d = [] {
        TPSClassDesc c;
        c.Name = "TShape";
        c.Ancestor = &PSTObjectClass();
        // A class that inherits this constructor still gets a native TShape, but one carrying the
        // descendant's descriptor. TSquare relies on that: it has no C++ struct of its own.
        c.Constructors.push_back(PSConstructor<double>(
            "constructor Create(Size: Double);",
            std::function<std::unique_ptr<TPSObject>(const TPSClassDesc&, double)>(
                [](const TPSClassDesc& cls, double s) { return std::make_unique<TShape>(cls, s); })));
        // The virtual flag lets a descendant's Area replace this one. The factor 3.0 keeps the two
        // apart: size 2 gives 12 here and 4 in TSquare.
        TPSClassMethodDesc area{"function Area: Double;",
                                PSMethod(std::function<double(TShape&)>([](TShape& s) { return s.Size * s.Size * 3.0; })),
                                true};
        c.Methods.push_back(area);
        TPSClassMethodDesc scaled;
        scaled.Decl = "function Scaled(Factor: Integer): Integer;";
        // The cast drops the C++ signature, so the compiler cannot check it against Decl. Change
        // ShapeScaled and the declaration together, or the bridge will pass the wrong arguments.
        scaled.Code = reinterpret_cast<void*>(&ShapeScaled);
        c.Methods.push_back(scaled);
        // The size is cut to a whole number for the text, so 2.5 reads "shape of size 2".
        c.Methods.push_back({"function Describe: string;", PSMethod(std::function<std::u16string(TShape&)>([](TShape& s) {
                                 return u"shape of size " + vesk::ps::Utf8ToUtf16(std::to_string(static_cast<int>(s.Size)));
                             }))});
        return c;
    }();
    return d;
}
// Declares only what differs from TShape; the constructor, Scaled and Describe come from the
// ancestor.
inline const TPSClassDesc& SquareClass()
{
    static const TPSClassDesc d = [] {
        TPSClassDesc c;
        c.Name = "TSquare";
        // Calling ShapeClass() here builds the ancestor first if needed. The stored pointer stays
        // good because that descriptor is a static.
        c.Ancestor = &ShapeClass();
        // Repeats the ancestor's declaration so that it overrides Area. The handler takes TShape&,
        // since that is the native type the inherited constructor makes.
        TPSClassMethodDesc area{"function Area: Double;",
                                PSMethod(std::function<double(TShape&)>([](TShape& s) { return s.Size * s.Size; })), true};
        c.Methods.push_back(area);
        return c;
    }();
    return d;
}

// ---- TSettings / TMoreSettings: properties served by handlers that take the property's
// name, and class methods (one virtual, one in native code) ----
struct TSettings : TPSObject {
    using TPSObject::TPSObject;
    // Keyed by the property name the handler receives, so Width and Height share one map without
    // mixing.
    std::map<tbtString, std::int32_t> Values;
    // Keyed by the index of Item. A map allows sparse and negative indexes, unlike TStrList.
    std::map<std::int32_t, std::u16string> Items;
    tbtString Seen; // the names the handlers were given, in order
};
// Reads the first argument as a descriptor, so the result depends on the class really being passed
// there. With a named class, 21 gives 42; an empty name gives -1.
extern "C" inline VESK_METHOD_CC std::int32_t SettingsTwice(void* cls, std::int32_t n)
{
    // The class arrives first, as an object would for a method (same convention).
    return static_cast<const TPSClassDesc*>(cls)->Name.size() > 0 ? n * 2 : -1;
}
inline const TPSClassDesc& SettingsClass()
{
    static const TPSClassDesc d = [] {
        TPSClassDesc c;
        c.Name = "TSettings";
        c.Ancestor = &PSTObjectClass();
        c.Constructors.push_back(PSConstructor<>("constructor Create;", std::function<std::unique_ptr<TPSObject>(const TPSClassDesc&)>(
                                                                          [](const TPSClassDesc& cls) {
                                                                              return std::make_unique<TSettings>(cls);
                                                                          })));
        // Appends to the comma-separated log. The handlers capture this helper by value because
        // they outlive the lambda that declares it; a reference would dangle.
        auto note = [](TSettings& s, const tbtString& n) { s.Seen += (s.Seen.empty() ? "" : ",") + n; };
        TPSClassPropertyDesc value;
        value.Types = "Integer";
        // Asks for the property's name as an extra argument. It comes last in each handler, after
        // the value and any index.
        value.PassName = true;
        value.Get = PSMethod(std::function<std::int32_t(TSettings&, tbtString)>([note](TSettings& s, tbtString n) {
            note(s, n);
            // Reading a name that was never set inserts it with 0 and answers 0.
            return s.Values[n];
        }));
        value.Set = PSMethod(std::function<void(TSettings&, std::int32_t, tbtString)>(
            [note](TSettings& s, std::int32_t v, tbtString n) {
                // A write is logged with its value and a read with the name alone, so setting
                // Width to 3 and reading it back logs "Width=3,Width".
                note(s, n + "=" + std::to_string(v));
                s.Values[n] = v;
            }));
        // One description is pushed twice under different names. Each push stores a copy, so the
        // changes made afterwards for Height, its Published flag included, do not reach Width.
        value.Name = "Width";
        c.Properties.push_back(value);
        value.Name = "Height";
        value.Published = true;
        c.Properties.push_back(value);
        TPSClassPropertyDesc item;
        item.Name = "Item";
        item.Types = "String Integer";
        item.PassName = true;
        item.Get = PSMethod(std::function<std::u16string(TSettings&, std::int32_t, tbtString)>(
            [note](TSettings& s, std::int32_t i, tbtString n) {
                // Logs the name with the index, such as "Item[2]". The setter logs the same form
                // without the value, so the log does not tell reads from writes here.
                note(s, n + "[" + std::to_string(i) + "]");
                return s.Items[i];
            }));
        // The longest argument order in use: the value, then the index, then the name.
        item.Set = PSMethod(std::function<void(TSettings&, std::u16string, std::int32_t, tbtString)>(
            [note](TSettings& s, std::u16string v, std::int32_t i, tbtString n) {
                note(s, n + "[" + std::to_string(i) + "]");
                s.Items[i] = v;
            }));
        c.Properties.push_back(item);
        TPSClassPropertyDesc seen;
        seen.Name = "Seen";
        seen.Types = "String";
        // Works without PassName and does not call note, so reading the log leaves it unchanged.
        seen.Get = PSMethod(std::function<std::u16string(TSettings&)>([](TSettings& s) { return Utf8ToUtf16(s.Seen); }));
        c.Properties.push_back(seen);
        TPSClassMethodDesc describe;
        describe.Decl = "class function Describe(const Prefix: string): string;";
        describe.ClassFn = PSClassMethod(std::function<std::u16string(const TPSClassDesc&, std::u16string)>(
            [](const TPSClassDesc& cls, std::u16string p) { return p + Utf8ToUtf16(cls.Name); }));
        c.Methods.push_back(describe);
        // Virtual on the class level: TMoreSettings declares Kind again and answers "more", which
        // shows whose version was chosen.
        TPSClassMethodDesc kind;
        kind.Decl = "class function Kind: string;";
        kind.Virtual = true;
        kind.ClassFn = PSClassMethod(std::function<std::u16string(const TPSClassDesc&)>(
            [](const TPSClassDesc&) { return std::u16string(u"plain"); }));
        c.Methods.push_back(kind);
        TPSClassMethodDesc twice;
        twice.Decl = "class function Twice(N: Integer): Integer;";
        // Uses Code instead of ClassFn, so the call goes through the bridge with the class as the
        // first argument. Keep Decl and SettingsTwice in step by hand.
        twice.Code = reinterpret_cast<void*>(&SettingsTwice);
        c.Methods.push_back(twice);
        return c;
    }();
    return d;
}
// Overrides Kind and nothing else, so the properties and the other class functions are those of
// TSettings.
inline const TPSClassDesc& MoreSettingsClass()
{
    static const TPSClassDesc d = [] {
        TPSClassDesc c;
        c.Name = "TMoreSettings";
        c.Ancestor = &SettingsClass();
        TPSClassMethodDesc kind;
        kind.Decl = "class function Kind: string;";
        kind.Virtual = true;
        kind.ClassFn = PSClassMethod(std::function<std::u16string(const TPSClassDesc&)>(
            [](const TPSClassDesc&) { return std::u16string(u"more"); }));
        c.Methods.push_back(kind);
        return c;
    }();
    return d;
}

// ---- TClicker: an event property called back into the script ----
struct TClicker : TPSObject {
    using TPSObject::TPSObject;
    // Code is the function to call and Data its first argument. A null Code means that no handler
    // is set.
    TMethod OnClick;
    // Changed by ClickerCount alone, so clicks handled by a script routine do not raise it.
    std::int32_t Counted = 0;
};
// The host's own handler, a native method: counts the clicks of the clicker in Data.
extern "C" inline VESK_METHOD_CC void ClickerCount(void* data, void*) { ++static_cast<TClicker*>(data)->Counted; }
inline const TPSClassDesc& ClickerClass()
{
    static const TPSClassDesc d = [] {
        TPSClassDesc c;
        c.Name = "TClicker";
        c.Ancestor = &PSTObjectClass();
        c.Constructors.push_back(PSConstructor<>("constructor Create;", std::function<std::unique_ptr<TPSObject>(const TPSClassDesc&)>(
                                                                          [](const TPSClassDesc& cls) {
                                                                              return std::make_unique<TClicker>(cls);
                                                                          })));
        // Calls the handler with its Data first and this clicker's handle as the sender. The cast
        // must match the signature behind TNotifyEvent, which ClickerCount follows too.
        c.Methods.push_back({"procedure Click;", PSMethod(std::function<void(TClicker&)>([](TClicker& k) {
                                 // Without a handler a click does nothing; calling a null Code
                                 // would crash.
                                 if (k.OnClick.Code)
                                     reinterpret_cast<void(VESK_METHOD_CC*)(void*, void*)>(k.OnClick.Code)(k.OnClick.Data,
                                                                                           PSObjectToHandle(&k));
                             }))});
        c.Methods.push_back({"procedure CountClicks;", PSMethod(std::function<void(TClicker&)>([](TClicker& k) {
                                 // Replaces any handler set before. Data holds the TClicker
                                 // pointer itself, which is why ClickerCount may cast it straight
                                 // back.
                                 k.OnClick = {reinterpret_cast<void*>(&ClickerCount), &k};
                             }))});
        TPSClassPropertyDesc counted;
        counted.Name = "Counted";
        counted.Types = "Integer";
        counted.Get = PSMethod(std::function<std::int32_t(TClicker&)>([](TClicker& k) { return k.Counted; }));
        c.Properties.push_back(counted);
        TPSClassPropertyDesc ev;
        ev.Name = "OnClick";
        ev.Types = "TNotifyEvent";
        // Event properties copy Code and Data together as one TMethod, so a handler is never left
        // paired with another's data. The static casts rely on the object being a TClicker.
        ev.EventGet = [](TPSObject& o) { return static_cast<TClicker&>(o).OnClick; };
        ev.EventSet = [](TPSObject& o, const TMethod& m) { static_cast<TClicker&>(o).OnClick = m; };
        ev.Published = true;
        c.Properties.push_back(ev);
        return c;
    }();
    return d;
}

// ---- ICounter: a reference-counted host interface ----
inline TPSGuid CounterGuid()
{
    return {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
}
// The class and its descriptor need each other: IntfDesc returns CounterIntf(), whose handlers
// need the complete TCounter. Hence the declarations first and the descriptor's body after the
// class.
struct TCounter;
inline const TPSIntfDesc& CounterIntf();
struct TCounter : TPSUnknown {
    TCounter() { ++gCountersAlive; }
    ~TCounter() override { --gCountersAlive; }
    const TPSIntfDesc& IntfDesc() const override { return CounterIntf(); }
    // Starts at 0 and is raised before it is answered, so the first Next gives 1.
    std::int32_t N = 0;
};
inline const TPSIntfDesc& CounterIntf()
{
    static const TPSIntfDesc d = [] {
        TPSIntfDesc i;
        i.Name = "ICounter";
        i.Guid = CounterGuid();
        i.Parent = &PSIUnknownDesc();
        TPSIntfMethodDesc next;
        next.Decl = "function Next: Integer;";
        // Interface handlers get untyped cells: the result is written at the width of the value
        // passed to PSWrite, an Int32 here to match Integer. The static cast requires that self is
        // a TCounter.
        next.Fn.Invoke = [](TPSUnknown* self, TPSHostCall& call) {
            PSWrite(call.Result.Dta, ++static_cast<TCounter*>(self)->N);
        };
        i.Methods.push_back(next);
        TPSIntfMethodDesc add;
        add.Decl = "procedure AddTo(var X: Integer);";
        // Reads and writes the same cell, as a var parameter needs. After two calls of Next, an X
        // of 10 becomes 12.
        add.Fn.Invoke = [](TPSUnknown* self, TPSHostCall& call) {
            PSWrite(call.Cells[0].Dta, PSRead<std::int32_t>(call.Cells[0].Dta) + static_cast<TCounter*>(self)->N);
        };
        i.Methods.push_back(add);
        return i;
    }();
    return d;
}
// A class whose objects provide the counter interface (the counter lives by its own count).
struct TCounterHolder : TPSObject {
    // Each holder makes a counter of its own, so creating one also raises gCountersAlive.
    explicit TCounterHolder(const TPSClassDesc& c) : TPSObject(c), Counter(new TCounter) {}
    TPSIntfRef Counter;
    // Passes the question to the counter, so the interface obtained belongs to that object and not
    // to the holder.
    TPSUnknown* GetInterface(const TPSGuid& g) override { return Counter.Get()->QueryInterface(g); }
};
inline const TPSClassDesc& CounterHolderClass()
{
    static const TPSClassDesc d = [] {
        TPSClassDesc c;
        c.Name = "TCounterHolder";
        c.Ancestor = &PSTObjectClass();
        c.Constructors.push_back(PSConstructor<>("constructor Create;", std::function<std::unique_ptr<TPSObject>(const TPSClassDesc&)>(
                                                                          [](const TPSClassDesc& cls) {
                                                                              return std::make_unique<TCounterHolder>(cls);
                                                                          })));
        return c;
    }();
    return d;
}

// ---- IBase / IDerived: methods naming classes and interfaces, and assignments between
// interface types that ask the object ----
inline std::atomic<int> gIntfObjsAlive{0};
// The two GUIDs differ in their first and last bytes. They must stay different, because
// QueryInterface compares them to decide which interface is asked for.
inline TPSGuid BaseGuid() { return {1, 0, 0, 0, 0, 0, 0x11, 0x4B, 0x80, 0, 0, 0, 0, 0, 0, 0x01}; }
inline TPSGuid DerivedGuid() { return {2, 0, 0, 0, 0, 0, 0x11, 0x4B, 0x80, 0, 0, 0, 0, 0, 0, 0x02}; }
inline const TPSIntfDesc& BaseIntf();
inline const TPSIntfDesc& DerivedIntf();
// An object that answers for IBase only.
struct TNamedIntf : TPSUnknown {
    // Counted together with TDerivedIntf in gIntfObjsAlive, so a Mode 1 object that has handed out
    // its separate object accounts for two.
    explicit TNamedIntf(std::u16string n) : N(std::move(n)) { ++gIntfObjsAlive; }
    ~TNamedIntf() override { --gIntfObjsAlive; }
    const TPSIntfDesc& IntfDesc() const override { return BaseIntf(); }
    std::u16string N;
};
// Asked for IBase, Mode 0 answers itself, 1 hands out a separate object, 2 refuses.
struct TDerivedIntf : TPSUnknown {
    explicit TDerivedIntf(std::int32_t m) : Mode(m) { ++gIntfObjsAlive; }
    ~TDerivedIntf() override { --gIntfObjsAlive; }
    const TPSIntfDesc& IntfDesc() const override { return DerivedIntf(); }
    TPSUnknown* QueryInterface(const TPSGuid& g) override
    {
        // The separate object is made on the first request and kept, so repeated requests give the
        // same pointer. TearOff's reference keeps it alive while this object holds it.
        if (g == BaseGuid() && Mode == 1) {
            if (!TearOff.Get())
                TearOff = TPSIntfRef(new TNamedIntf(u"tear-off"));
            return TearOff.Get();
        }
        // Refuses IBase alone; requests for other interfaces still reach the inherited lookup
        // below.
        if (g == BaseGuid() && Mode == 2)
            return nullptr;
        // Mode 0, and any value other than 1 or 2, takes this path for IBase as well.
        return TPSUnknown::QueryInterface(g);
    }
    std::int32_t Mode;
    TPSIntfRef TearOff;
};
// Its Name handler can meet two native types, because IDerived names this interface as its parent.
inline const TPSIntfDesc& BaseIntf()
{
    static const TPSIntfDesc d = [] {
        TPSIntfDesc i;
        i.Name = "IBase";
        i.Guid = BaseGuid();
        i.Parent = &PSIUnknownDesc();
        TPSIntfMethodDesc name;
        name.Decl = "function Name: string;";
        name.Fn.Invoke = [](TPSUnknown* self, TPSHostCall& call) {
            // A checked cast is needed, since self may be a TDerivedIntf. The text then tells
            // which object answered: "tear-off" for the separate one, "derived" for the object
            // itself.
            auto* n = dynamic_cast<TNamedIntf*>(self);
            PSStrSet16(call.Result.Dta, n ? n->N : std::u16string(u"derived"));
        };
        i.Methods.push_back(name);
        return i;
    }();
    return d;
}
inline const TPSIntfDesc& DerivedIntf()
{
    static const TPSIntfDesc d = [] {
        TPSIntfDesc i;
        i.Name = "IDerived";
        i.Guid = DerivedGuid();
        i.Parent = &BaseIntf();
        TPSIntfMethodDesc twin;
        twin.Decl = "function Twin: IDerived;";
        // Answers the same object through the result cell, so Twin creates nothing and
        // gIntfObjsAlive does not change.
        twin.Fn.Invoke = [](TPSUnknown* self, TPSHostCall& call) { PSIntfAssign(call.Result.Dta, self); };
        i.Methods.push_back(twin);
        TPSIntfMethodDesc same;
        same.Decl = "function Same(Other: IBase): Boolean;";
        same.Fn.Invoke = [](TPSUnknown* self, TPSHostCall& call) {
            // Compares object identity, not contents, and writes the Boolean as one byte. If Other
            // holds the separate object of Mode 1, the pointers differ and the answer is False.
            PSWrite(call.Result.Dta, static_cast<std::uint8_t>(PSIntfGet(call.Cells[0].Dta) == self));
        };
        i.Methods.push_back(same);
        TPSIntfMethodDesc fill;
        fill.Decl = "procedure FillList(L: TStrList);";
        fill.Fn.Invoke = [](TPSUnknown*, TPSHostCall& call) {
            // Reads the class argument through its cell type, then checks it: nil or an object
            // that is no TStrList is left alone.
            if (auto* l = dynamic_cast<TStrList*>(TPSHostType<TPSObject*>::Read(call.Cells[0].Dta, call.Cells[0].aType)))
                l->Items.push_back(u"filled");
        };
        i.Methods.push_back(fill);
        return i;
    }();
    return d;
}
// Offers a class function and no constructor of its own, so a script gets an IDerived without
// first creating an object.
inline const TPSClassDesc& IntfMakerClass()
{
    static const TPSClassDesc d = [] {
        TPSClassDesc c;
        c.Name = "TIntfMaker";
        c.Ancestor = &PSTObjectClass();
        TPSClassMethodDesc make;
        make.Decl = "class function Make(Mode: Integer): IDerived;";
        // Each call makes a new object, and Mode decides how that object will later answer a
        // request for IBase.
        make.ClassFn = PSClassMethod(std::function<TPSUnknown*(const TPSClassDesc&, std::int32_t)>(
            [](const TPSClassDesc&, std::int32_t m) -> TPSUnknown* { return new TDerivedIntf(m); }));
        c.Methods.push_back(make);
        return c;
    }();
    return d;
}

// ---- a dispatch object ----
struct TDispObj : TPSDispatch {
    std::u16string Name = u"disp";
    // Members are resolved by name at run time, so a wrong name shows up as an exception during
    // the call and not as a compile error.
    TVariant Invoke(const tbtString& Member, bool PropertySet, const std::vector<TVariant>& Args) override
    {
        // Upper-casing makes names case-insensitive, so the names compared below must be in
        // capitals. The error at the end quotes the caller's own spelling.
        const tbtString m = FastUpperCase(Member);
        if (m == "NAME") {
            // On a set the new value is the last argument, so Args must not be empty. Both a read
            // and a set then answer the current name.
            if (PropertySet)
                Name = Args.back().AsUnicodeString();
            return TVariant::FromUString(Name);
        }
        // at() throws std::out_of_range when fewer than two arguments come; further ones are
        // ignored.
        if (m == "ADD")
            return TVariant::FromInt64(Args.at(0).AsInt64() + Args.at(1).AsInt64());
        if (m == "JOIN") {
            // Takes any number of arguments and turns each into text: 'a' and 2 give "a,2", and no
            // arguments give an empty string.
            std::u16string r;
            for (const auto& a : Args)
                r += (r.empty() ? u"" : u",") + a.AsUnicodeString();
            return TVariant::FromUString(r);
        }
        throw std::runtime_error("Unknown method '" + Member + "'");
    }
};

} // namespace vesk::test
