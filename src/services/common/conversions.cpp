/*
 * Converts text to integers and floats, formats numbers back to text and wraps the UTF
 * conversions. Wide-string parsers narrow their input with asciiOf and hand it to the byte
 * versions, so the syntax is defined once. Integer parsing has two stages: parseInteger yields a
 * sign and a 64-bit magnitude, and the caller applies the range of its own type. The Try functions
 * report bad text by returning false, and the Def functions turn that into the caller's default.
 */
#include "conversions.h"

#include "base/utf.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vesk {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Returns -1 for a character that is no hex digit, which parseInteger takes as bad text.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Numbers are ASCII; anything else makes the text no number, so a narrowing
// copy that maps non-ASCII to a reject character is enough.
std::string asciiOf(QStringView s)
{
    std::string out;
    out.reserve(static_cast<size_t>(s.size()));
    // The reject character 0x7f is no digit, sign, blank or prefix, so it makes the parsers fail
    // wherever it lands.
    for (QChar c : s)
        out.push_back(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '\x7f');
    return out;
}

// Parses sign and magnitude; `hex` tells the caller how to range-check.
bool parseInteger(std::string_view s, bool& negative, uint64_t& magnitude, bool& hex)
{
    // Blanks are skipped at the front; a trailing one reaches the digit loop and fails the parse,
    // unlike in TryStrToFloat.
    size_t i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    hex = false;
    // The sign comes before the prefix, so "-$10" reads as negative with magnitude 16.
    if (i < s.size() && s[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Refuses text that ends after the sign or the prefix, such as "-" or "$".
    if (i >= s.size())
        return false;
    magnitude = 0;
    const uint64_t base = hex ? 16 : 10;
    for (; i < s.size(); ++i) {
        const int d = hex ? hexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0)
            return false;
        // Tests before multiplying, so the magnitude cannot wrap. With 1844674407370955161 so far,
        // a further decimal digit 5 just reaches the 64-bit maximum and a 6 is refused.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base)
            return false;
        magnitude = magnitude * base + static_cast<uint64_t>(d);
    }
    return true;
}

// For a text already checked to be a decimal float: does its magnitude reach
// above 1 (so an out-of-range result is an overflow, not an underflow)?
bool overflowsAsDecimal(std::string_view t)
{
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    // Reads the number as 0.ddd times ten to this power: "123" gives 3 and "0.001" gives -2.
    int64_t position = 0; // decimal exponent of the first significant digit, plus one
    bool seenSignificant = false, inFraction = false;
    for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
        if (t[i] == '.') {
            inFraction = true;
            continue;
        }
        if (!seenSignificant && t[i] == '0') {
            if (inFraction)
                --position;
            continue;
        }
        if (!seenSignificant) {
            seenSignificant = true;
            // A first significant digit after the point fixes the position; the later digits
            // cannot change it.
            if (inFraction)
                break;
        }
        if (!inFraction)
            ++position;
    }
    while (i < t.size() && t[i] != 'e' && t[i] != 'E')
        ++i;
    int64_t exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            neg = t[i++] == '-';
        // The cap stops a very long exponent from overflowing the counter; a value that large
        // already decides the sign of the sum for ordinary text.
        for (; i < t.size() && exponent < 1000000000; ++i)
            exponent = exponent * 10 + (t[i] - '0');
        if (neg)
            exponent = -exponent;
    }
    // "12.5e400" gives 2 + 400, an overflow; "0.001e-400" gives -2 - 400, an underflow.
    return position + exponent > 0;
}

} // namespace

bool TryStrToInt(std::string_view s, int32_t& value)
{
    bool negative = false, hex = false;
    uint64_t m = 0;
    if (!parseInteger(s, negative, m, hex))
        return false;
    // Hex text is a 32-bit pattern, not a signed quantity: "$FFFFFFFF" gives -1, and a minus sign
    // negates modulo 2^32.
    if (hex) {
        if (m > 0xFFFFFFFFull)
            return false;
        uint32_t u = static_cast<uint32_t>(m);
        if (negative)
            u = 0u - u;
        value = static_cast<int32_t>(u);
        return true;
    }
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    if (negative ? m > 0x80000000ull : m > 0x7FFFFFFFull)
        return false;
    // Widening before the negation matters for 2147483648, whose negative fits 32 bits although it
    // does not.
    value = negative ? static_cast<int32_t>(0 - static_cast<int64_t>(m)) : static_cast<int32_t>(m);
    return true;
}

bool TryStrToInt(QStringView s, int32_t& value) { return TryStrToInt(asciiOf(s), value); }

bool TryStrToInt64(std::string_view s, int64_t& value)
{
    bool negative = false, hex = false;
    uint64_t m = 0;
    if (!parseInteger(s, negative, m, hex))
        return false;
    // No range check is needed here, since parseInteger has already refused more than 64 bits.
    if (hex) {
        value = static_cast<int64_t>(negative ? 0 - m : m);
        return true;
    }
    if (negative ? m > 0x8000000000000000ull : m > 0x7FFFFFFFFFFFFFFFull)
        return false;
    value = negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
    return true;
}

bool TryStrToInt64(QStringView s, int64_t& value) { return TryStrToInt64(asciiOf(s), value); }

// A result equal to def does not tell whether the text held that number or was invalid; use
// TryStrToInt where that matters.
int32_t StrToIntDef(std::string_view s, int32_t def)
{
    int32_t v = 0;
    return TryStrToInt(s, v) ? v : def;
}

int32_t StrToIntDef(QStringView s, int32_t def)
{
    int32_t v = 0;
    return TryStrToInt(s, v) ? v : def;
}

bool TryStrToFloat(std::string_view s, double& value)
{
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    // Trailing blanks are dropped as well, because the shape check below must end exactly at the
    // end of the text.
    while (e > b && isBlank(s[e - 1]))
        --e;
    std::string_view t = s.substr(b, e - b);
    // Check the shape ourselves: from_chars alone would take "inf", "nan" and
    // hexadecimal floats, none of which are numbers in our texts.
    size_t i = 0;
    bool plus = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        plus = t[i] == '+';
        ++i;
    }
    size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
        ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i, ++digits;
    }
    // One digit on either side of the point is enough: ".5" and "5." pass, "." does not.
    if (digits == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i, ++expDigits;
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
        if (expDigits == 0)
            return false;
    }
    if (i != t.size())
        return false;
    // from_chars takes no leading "+"; a text like "5." is fine for it.
    const char* first = t.data() + (plus ? 1 : 0);
    double v = 0;
    auto [ptr, ec] = std::from_chars(first, t.data() + t.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Underflow reads as 0, overflow is no number. Tell them apart by the
        // decimal exponent of the first significant digit.
        if (!overflowsAsDecimal(t))
            value = 0.0;
        // On overflow the caller's value stays as it was, as with badly shaped text.
        return !overflowsAsDecimal(t);
    }
    if (ec != std::errc() || ptr != t.data() + t.size())
        return false;
    value = v;
    return true;
}

bool TryStrToFloat(QStringView s, double& value) { return TryStrToFloat(asciiOf(s), value); }

double StrToFloatDef(QStringView s, double def)
{
    double v = 0;
    return TryStrToFloat(s, v) ? v : def;
}

// Gives at most 15 significant digits, so reading the text back need not restore the exact double.
std::string FloatToStr(double value)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    // Also catches negative zero, which snprintf would write as "-0".
    if (value == 0.0)
        return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", value);
    std::string s = buf;
    // "1.5E-05" -> "1.5E-5", "1E+20" -> "1E20".
    const size_t ePos = s.find('E');
    if (ePos != std::string::npos) {
        std::string mant = s.substr(0, ePos);
        std::string exp = s.substr(ePos + 1);
        bool neg = false;
        if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
            neg = exp[0] == '-';
            exp.erase(0, 1);
        }
        // Stops at one digit so that the exponent cannot become empty.
        while (exp.size() > 1 && exp[0] == '0')
            exp.erase(0, 1);
        s = mant + "E" + (neg ? "-" : "") + exp;
    }
    return s;
}

QString FloatToQStr(double value) { return QString::fromStdString(FloatToStr(value)); }

// digits is a minimum width, capped at 16: 255 with 4 gives "00FF", while 0x12345 with 2 keeps its
// five digits. The do loop runs at least once, so 0 still yields a "0".
std::string IntToHex(uint64_t value, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), hex[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (digits > 16)
        digits = 16;
    while (static_cast<int>(out.size()) < digits)
        out.insert(out.begin(), '0');
    return out;
}

QString IntToHexQ(uint32_t value, int digits) { return QString::fromStdString(IntToHex(value, digits)); }

std::u16string Utf8ToUtf16(std::string_view s) { return utf::Utf8ToUtf16(s); }

std::string Utf16ToUtf8(std::u16string_view s) { return utf::Utf16ToUtf8(s); }

// Saturates at the 64-bit limits and turns NaN into 0, where PSRoundToInt64 throws.
int64_t RoundHalfEven(double value)
{
    if (std::isnan(value))
        return 0;
    // As a double this literal is 2^63, so the test catches the first value the final cast could
    // not represent.
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    // Flooring keeps diff within 0 to 1 for negative values too: -2.5 gives fl = -3 and diff =
    // 0.5, and as -3 is odd the result is -2.
    const double fl = std::floor(value);
    const double diff = value - fl;
    double r = fl;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(fl, 2.0) != 0.0))
        r = fl + 1.0;
    return static_cast<int64_t>(r);
}

} // namespace vesk
