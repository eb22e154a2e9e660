#pragma once
// Base unit of the script engine: type codes, lists, name hash, ASCII case mapping,
// declaration-word splitting and the locale-free number/text conversions.
// Shared by compiler, runtime and the player's save code; no Qt, no globals.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::ps {

// 8-bit script text: bytes in the system code page, which is UTF-8 in this build.
using tbtString = std::string;
// UTF-16 script text (WideString and UnicodeString).
using tbtUnicodeString = std::u16string;
using tbtWideString = std::u16string;
using tbtChar = char;
using tbtWideChar = char16_t;

// Base-type codes (one byte); 0..28 are shared by compiler, container and runtime,
// 129..131 and 255 exist only inside the compiler.
using TPSBaseType = std::uint8_t;
inline constexpr TPSBaseType btReturnAddress = 0;
inline constexpr TPSBaseType btU8 = 1;
inline constexpr TPSBaseType btS8 = 2;
inline constexpr TPSBaseType btU16 = 3;
inline constexpr TPSBaseType btS16 = 4;
inline constexpr TPSBaseType btU32 = 5;
inline constexpr TPSBaseType btS32 = 6;
inline constexpr TPSBaseType btSingle = 7;
inline constexpr TPSBaseType btDouble = 8;
inline constexpr TPSBaseType btExtended = 9;
inline constexpr TPSBaseType btString = 10;
inline constexpr TPSBaseType btRecord = 11;
inline constexpr TPSBaseType btArray = 12;
inline constexpr TPSBaseType btPointer = 13;
inline constexpr TPSBaseType btPChar = 14;
inline constexpr TPSBaseType btResourcePointer = 15;
inline constexpr TPSBaseType btVariant = 16;
inline constexpr TPSBaseType btS64 = 17;
inline constexpr TPSBaseType btChar = 18;
inline constexpr TPSBaseType btWideString = 19;
inline constexpr TPSBaseType btWideChar = 20;
inline constexpr TPSBaseType btProcPtr = 21;
inline constexpr TPSBaseType btStaticArray = 22;
inline constexpr TPSBaseType btSet = 23;
inline constexpr TPSBaseType btCurrency = 24;
inline constexpr TPSBaseType btClass = 25;
inline constexpr TPSBaseType btInterface = 26;
inline constexpr TPSBaseType btNotificationVariant = 27;
inline constexpr TPSBaseType btUnicodeString = 28;
inline constexpr TPSBaseType btEnum = 129;
inline constexpr TPSBaseType btType = 130;
inline constexpr TPSBaseType btUndefinedClass = 131;
inline constexpr TPSBaseType btTypeLink = 255;

// Size of btExtended values in this build (a double, as in the Windows x64 build).
inline constexpr std::size_t PSExtendedSize = 8;
using tbtExtended = double;

// Argument of the compiler's variable-use hook.
enum TPSVariableType : std::uint8_t { ivtGlobal = 0, ivtParam = 1, ivtVariable = 2 };

// Growable list of pointer-sized items that owns nothing. The growth and
// periodic rebuild follow the engine's own rules so capacities are predictable.
class TPSList {
public:
    TPSList();
    virtual ~TPSList() = default;
    TPSList(const TPSList&) = delete;
    TPSList& operator=(const TPSList&) = delete;

    std::uint32_t Add(void* P);
    void AddBlock(void* const* items, std::uint32_t n);
    void Delete(std::uint32_t index);
    void DeleteLast();
    void Remove(void* P);
    std::int64_t IndexOf(void* P) const;
    void* GetItem(std::uint32_t index) const;
    void SetItem(std::uint32_t index, void* P);
    virtual void Clear();
    void Recreate();

    std::uint32_t Count() const { return FCount; }
    std::uint32_t Capacity() const { return static_cast<std::uint32_t>(FData.size()); }
    void* const* Data() const { return FData.data(); }
    // 32-bit values stored as items (jump positions, temporaries).
    std::uint32_t AddValue(std::uint32_t v) { return Add(reinterpret_cast<void*>(static_cast<std::uintptr_t>(v))); }
    std::uint32_t GetValue(std::uint32_t index) const
    {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(GetItem(index)));
    }

private:
    void Modified();
    std::vector<void*> FData; // size() is the capacity
    std::uint32_t FCount = 0;
    std::uint32_t FCheckCount = 0;
};

// Ordered list of 8-bit strings; owns its strings.
class TPSStringList {
public:
    std::uint32_t Count() const { return static_cast<std::uint32_t>(FItems.size()); }
    tbtString GetItem(std::uint32_t index) const { return index < FItems.size() ? FItems[index] : tbtString(); }
    void SetItem(std::uint32_t index, const tbtString& s)
    {
        if (index < FItems.size())
            FItems[index] = s;
    }
    std::uint32_t Add(const tbtString& s)
    {
        FItems.push_back(s);
        return static_cast<std::uint32_t>(FItems.size() - 1);
    }
    void Delete(std::uint32_t index)
    {
        if (index < FItems.size())
            FItems.erase(FItems.begin() + index);
    }
    void Clear() { FItems.clear(); }

private:
    std::vector<tbtString> FItems;
};

// Name hash: h := rol(h, 7) + byte, over the bytes; case-sensitive.
std::int32_t MakeHash(std::string_view s);
tbtString FastUpperCase(std::string_view s);
tbtString FastLowerCase(std::string_view s);
// Takes the first / last blank-separated word off s.
tbtString GRFW(tbtString& s);
tbtString GRLW(tbtString& s);

tbtString IntToStr(std::int64_t v);
// Fixed form with 12 decimals; "Nan", "+Inf", "-Inf"; scientific form for huge magnitudes.
tbtString FloatToStr(double v);
// Throws std::invalid_argument("Invalid float").
double StrToFloat(std::string_view s);
std::int32_t StrToInt(std::string_view s);
std::int32_t StrToIntDef(std::string_view s, std::int32_t def);
bool TryStrToInt(std::string_view s, std::int32_t& out);

// UTF-8 <-> UTF-16. Invalid sequences and lone surrogates become U+FFFD.
tbtUnicodeString Utf8ToUtf16(std::string_view s);
tbtString Utf16ToUtf8(std::u16string_view s);

} // namespace vesk::ps
