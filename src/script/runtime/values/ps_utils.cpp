/*
 * Provides the script engine's untyped pointer list plus the string, number and UTF conversions
 * that scripts rely on. The list keeps its items in the first FCount slots of a vector whose size
 * is the capacity. Adding and deleting pass through a modification counter that periodically
 * rebuilds the storage. The remaining functions are independent of the list and keep no state
 * between calls. Number parsing checks the text by hand before converting, and reports failure
 * through a bool, a default value or an exception, depending on the function.
 */
#include "script/runtime/values/ps_utils.h"
#include "script/runtime/values/ps_memory.h"

#include "base/utf.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk::ps {

// ---- TPSList ---------------------------------------------------------------

TPSList::TPSList() : FData(16, nullptr) {}

// Counts changes since the last rebuild; the 513th calls Recreate, which resets the counter and
// trims spare capacity. Pointers obtained from Data() are therefore stale after adding or
// deleting, even when the list did not need to grow.
void TPSList::Modified()
{
    if (++FCheckCount > 512)
        Recreate();
}

// Grows by 32 slots only when full, so a new list goes from 16 to 48 on its 17th item. The index
// is taken before Modified, which may move the storage but keeps the order.
std::uint32_t TPSList::Add(void* P)
{
    if (FCount == FData.size())
        FData.resize(FData.size() + 32, nullptr);
    FData[FCount] = P;
    const std::uint32_t index = FCount++;
    Modified();
    return index;
}

// Appends n items but counts as one modification. The items must not lie in this list's own
// storage, because the resize may move it.
void TPSList::AddBlock(void* const* items, std::uint32_t n)
{
    // The sum is formed in 64 bits so that a large n cannot wrap and skip the growth.
    if (static_cast<std::uint64_t>(FCount) + n > FData.size()) {
        // Rounds n itself up to a multiple of 32, ignoring free slots: 10 items in 16 slots plus a
        // block of 7 gives 48 slots.
        const std::uint64_t grow = (static_cast<std::uint64_t>(n) + 31) / 32 * 32;
        FData.resize(FData.size() + grow, nullptr);
    }
    for (std::uint32_t i = 0; i < n; ++i)
        FData[FCount++] = items[i];
    Modified();
}

// Shifts later items down by one, so their indexes change. An index past the end is ignored and
// does not count as a modification.
void TPSList::Delete(std::uint32_t index)
{
    if (index >= FCount)
        return;
    for (std::uint32_t i = index; i + 1 < FCount; ++i)
        FData[i] = FData[i + 1];
    // Clearing the vacated slot keeps everything beyond FCount null.
    FData[--FCount] = nullptr;
    Modified();
}

void TPSList::DeleteLast()
{
    if (FCount == 0)
        return;
    FData[--FCount] = nullptr;
    Modified();
}

// Drops only the first match, and must stop there because Delete shifts the items under the loop.
void TPSList::Remove(void* P)
{
    for (std::uint32_t i = 0; i < FCount; ++i)
        if (FData[i] == P) {
            Delete(i);
            return;
        }
}

// Searches from the end, so with duplicates it reports the last one, whereas Remove takes the
// first. The signed 64-bit result keeps -1 distinct from every possible index.
std::int64_t TPSList::IndexOf(void* P) const
{
    for (std::uint32_t i = FCount; i-- > 0;)
        if (FData[i] == P)
            return i;
    return -1;
}

void* TPSList::GetItem(std::uint32_t index) const { return index < FCount ? FData[index] : nullptr; }

void TPSList::SetItem(std::uint32_t index, void* P)
{
    if (index < FCount)
        FData[index] = P;
}

void TPSList::Clear()
{
    // Must be zeroed before Recreate, which then copies nothing and leaves 64 empty slots.
    FCount = 0;
    Recreate();
}

// Rebuilds with the capacity rounded up to a multiple of 32, at least 64: 70 items get 96 slots.
// Item order and indexes stay the same.
void TPSList::Recreate()
{
    FCheckCount = 0;
    std::size_t cap = (static_cast<std::size_t>(FCount) + 31) / 32 * 32;
    if (cap < 64)
        cap = 64;
    std::vector<void*> fresh(cap, nullptr);
    for (std::uint32_t i = 0; i < FCount; ++i)
        fresh[i] = FData[i];
    FData.swap(fresh);
}

// ---- names -------------------------------------------------------------------

std::int32_t MakeHash(std::string_view s)
{
    std::uint32_t h = 0;
    // Reading bytes as unsigned makes those from 0x80 up add 128 to 255 whatever the signedness of
    // char. For "ab" the hash is 97 * 128 + 98 = 12514.
    for (unsigned char b : s)
        h = ((h << 7) | (h >> 25)) + b;
    return static_cast<std::int32_t>(h);
}

// Changes only ASCII letters, so the bytes of multi-byte UTF-8 characters pass through and the
// length stays the same.
tbtString FastUpperCase(std::string_view s)
{
    tbtString r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return r;
}

tbtString FastLowerCase(std::string_view s)
{
    tbtString r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return r;
}

// Without a blank the whole text is returned and s becomes empty. Just one blank is consumed, so
// "a  b" yields "a", then an empty word, then "b".
tbtString GRFW(tbtString& s)
{
    const auto p = s.find(' ');
    tbtString r;
    if (p == tbtString::npos) {
        r.swap(s);
        return r;
    }
    r = s.substr(0, p);
    s.erase(0, p + 1);
    return r;
}

// Mirror of GRFW from the right end; a trailing blank gives an empty word first.
tbtString GRLW(tbtString& s)
{
    const auto p = s.rfind(' ');
    tbtString r;
    if (p == tbtString::npos) {
        r.swap(s);
        return r;
    }
    r = s.substr(p + 1);
    s.erase(p);
    return r;
}

// ---- numbers -----------------------------------------------------------------

tbtString IntToStr(std::int64_t v) { return std::to_string(v); }

tbtString FloatToStr(double v)
{
    if (std::isnan(v))
        return "Nan";
    if (std::isinf(v))
        return v > 0 ? "+Inf" : "-Inf";
    const double a = std::fabs(v);
    char buf[512];
    // Decimal exponent of the value as the scientific form would show it (after rounding
    // to two digits), so that 9.96E+35 counts as 1.0E+0036.
    int exp10 = 0;
    if (a != 0) {
        std::snprintf(buf, sizeof buf, "%.1E", a);
        exp10 = std::atoi(std::strchr(buf, 'E') + 1);
    }
    // The power of two is about 6.65E+35, so 7E+35 is already scientific while 1E+35 stays fixed.
    // Zero skips the exponent step and is printed in fixed form.
    if (a > std::ldexp(1.0, 119) || exp10 > 35 || exp10 < -35) {
        // Blank or "-", one digit, ".", one digit, "E", sign and four exponent digits.
        std::snprintf(buf, sizeof buf, "%.1E", a);
        const char* e = std::strchr(buf, 'E');
        const int x = std::atoi(e + 1);
        char out[32];
        // The mantissa comes from the absolute value, so the sign is written separately: -9.96E+35
        // becomes "-1.0E+0036", and a positive value starts with a blank.
        std::snprintf(out, sizeof out, "%c%.*sE%c%04d", v < 0 ? '-' : ' ', static_cast<int>(e - buf), buf,
                      x < 0 ? '-' : '+', x < 0 ? -x : x);
        return out;
    }
    if (a < 1e15) {
        std::snprintf(buf, sizeof buf, "%.12f", v); // printf never localises "." in the C locale we keep
        tbtString r(buf);
        // A locale with a decimal comma must not leak in.
        for (char& c : r)
            if (c == ',')
                c = '.';
        return r;
    }
    // Beyond 15 digits a double has no exact decimal digits to print: the shortest
    // digits that read back as the same value, padded with zeros (1e35 prints as 1
    // followed by 35 zeros, not as the binary value's 99999999999999996863...).
    const auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
    const std::string sci(buf, res.ptr); // d[.ddd]e+XX
    const std::size_t ePos = sci.find('e');
    std::string digits = sci.substr(0, ePos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    // The exponent plus one is the number of digits before the point: e+15 means 16.
    const std::size_t intDigits = static_cast<std::size_t>(std::atoi(sci.c_str() + ePos + 1)) + 1; // a >= 1e15
    tbtString r = v < 0 ? "-" : "";
    if (digits.size() <= intDigits) {
        r += digits + std::string(intDigits - digits.size(), '0') + ".";
        r.append(12, '0');
    } else {
        // Reached when digits remain after the point: 1234567890123456.5 has 17 digits, 16 of them
        // whole, leaving "5" to be padded to 12 decimals.
        const std::string frac = digits.substr(intDigits);
        r += digits.substr(0, intDigits) + "." + frac + std::string(frac.size() < 12 ? 12 - frac.size() : 0, '0');
    }
    return r;
}

// Skips leading blanks but rejects trailing ones. The scan admits only plain decimal syntax, so
// "5." and ".5" pass while ".", "inf" and an empty text throw.
double StrToFloat(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    const std::size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0)
        throw std::invalid_argument("Invalid float");
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t ed = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++ed;
        if (ed == 0)
            throw std::invalid_argument("Invalid float");
    }
    if (i != s.size())
        throw std::invalid_argument("Invalid float");
    std::string_view num = s.substr(start, i - start);
    // from_chars does not accept a leading plus sign.
    if (!num.empty() && num[0] == '+')
        num.remove_prefix(1);
    double out = 0;
    const auto res = std::from_chars(num.data(), num.data() + num.size(), out);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars leaves out untouched on range errors: fall back to strtod's answer.
        const std::string copy(num);
        // Overflow gives an infinity, so "1e400" does not throw.
        return std::strtod(copy.c_str(), nullptr);
    }
    if (res.ec != std::errc() || res.ptr != num.data() + num.size())
        throw std::invalid_argument("Invalid float");
    return out;
}

// Accepts leading blanks, a sign, then decimal digits or hex after "$", "0x" or "x". On failure
// out is left untouched.
bool TryStrToInt(std::string_view s, std::int32_t& out)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
        base = 16;
        ++i;
    }
    // Rejects an empty text, a lone sign and a prefix without digits.
    if (i >= s.size())
        return false;
    std::uint64_t v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // Checking after each digit keeps v within 32 bits before the next multiplication, so long
        // texts cannot overflow the 64-bit value.
        if (v > 0xFFFFFFFFull)
            return false;
    }
    if (base == 16) {
        // Hex texts give the 32-bit pattern.
        std::uint32_t u = static_cast<std::uint32_t>(v);
        // Negation wraps modulo 2^32: both "$FFFFFFFF" and "-$1" give -1.
        if (neg)
            u = 0u - u;
        out = static_cast<std::int32_t>(u);
        return true;
    }
    if (neg) {
        // The negative range reaches one further, so "-2147483648" is valid while "2147483648" is
        // not.
        if (v > 0x80000000ull)
            return false;
        out = static_cast<std::int32_t>(-static_cast<std::int64_t>(v));
    } else {
        if (v > 0x7FFFFFFFull)
            return false;
        out = static_cast<std::int32_t>(v);
    }
    return true;
}

std::int32_t StrToIntDef(std::string_view s, std::int32_t def)
{
    std::int32_t v;
    return TryStrToInt(s, v) ? v : def;
}

// Returns -1 for malformed text, the same as for "-1"; callers that must tell them apart need
// TryStrToInt.
std::int32_t StrToInt(std::string_view s) { return StrToIntDef(s, -1); }

// ---- UTF-8 / UTF-16 ---------------------------------------------------------

// A conversion makes a new string: it obeys the same limits as any other.
tbtUnicodeString Utf8ToUtf16(std::string_view s)
{
    // One UTF-8 byte yields at most one two-byte UTF-16 unit, so twice the input size bounds the
    // result.
    PSCheckAllocation(std::uint64_t{s.size()} * 2);
    return utf::Utf8ToUtf16(s);
}

tbtString Utf16ToUtf8(std::u16string_view s)
{
    PSCheckAllocation(s.size());
    return utf::Utf16ToUtf8(s);
}

} // namespace vesk::ps
