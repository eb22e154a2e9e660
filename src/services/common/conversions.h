#pragma once
// Locale-independent conversions between numbers and text, and between the
// 8-bit code page (UTF-8 in this build) and UTF-16. Numbers always use "." as
// the decimal separator, whatever the user's locale says.
#include <QString>
#include <QStringView>

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// Integers: optional leading blanks, an optional sign, then decimal digits or a
// hexadecimal number written "$FF" or "0xFF". Hexadecimal values up to FFFFFFFF
// wrap into the signed range ("$FFFFFFFF" is -1); decimal ones must fit.
bool TryStrToInt(std::string_view s, int32_t& value);
bool TryStrToInt(QStringView s, int32_t& value);
bool TryStrToInt64(std::string_view s, int64_t& value);
bool TryStrToInt64(QStringView s, int64_t& value);
int32_t StrToIntDef(std::string_view s, int32_t def);
int32_t StrToIntDef(QStringView s, int32_t def);

// Floats: optional blanks around, sign, digits with an optional "." fraction and
// an optional exponent. Infinities and NaN are not numbers here.
bool TryStrToFloat(std::string_view s, double& value);
bool TryStrToFloat(QStringView s, double& value);
double StrToFloatDef(QStringView s, double def);

// Shortest text with up to 15 significant digits ("0.1", "1E20", "1.5E-5").
std::string FloatToStr(double value);
QString FloatToQStr(double value);

// Upper-case hexadecimal, at least `digits` digits. Signed values are taken as
// their two's complement of the given width.
std::string IntToHex(uint64_t value, int digits);
inline std::string IntToHex(uint32_t value, int digits) { return IntToHex(uint64_t{value}, digits); }
inline std::string IntToHex(int32_t value, int digits) { return IntToHex(uint64_t{static_cast<uint32_t>(value)}, digits); }
QString IntToHexQ(uint32_t value, int digits);

// UTF-8 <-> UTF-16. Invalid or truncated sequences and lone surrogates become
// U+FFFD; nothing here can fail.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

// Rounds to the nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
// Values outside the 64-bit range saturate; NaN gives 0.
int64_t RoundHalfEven(double value);

} // namespace vesk
