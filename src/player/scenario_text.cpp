#include "player/scenario_text.h"

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::player {

namespace {

// Walks the units of the text, counting lines and columns as the author's editor does.
class TFaultWalk {
public:
    explicit TFaultWalk(int limit) : FLimit(limit) {}

    bool Full() const { return static_cast<int>(FFaults.size()) >= FLimit; }
    // A unit that is a line break (or the LF of CR LF, which ends no further line).
    void Break(bool lfAfterCr)
    {
        if (lfAfterCr)
            return;
        ++FLine;
        FColumn = 1;
        FLineFaulty = false;
    }
    void Char() { ++FColumn; }
    void Fault(const QString& what)
    {
        if (!FLineFaulty && !Full())
            FFaults.push_back({FLine, FColumn, what});
        FLineFaulty = true;
    }
    std::vector<TScenarioTextFault> Take() { return std::move(FFaults); }

private:
    int FLimit;
    int FLine = 1, FColumn = 1;
    bool FLineFaulty = false;
    std::vector<TScenarioTextFault> FFaults;
};

// Length of the valid UTF-8 sequence at u[i], or 0 when it is not one.
int Utf8Sequence(const unsigned char* u, qsizetype i, qsizetype n)
{
    const unsigned char b = u[i];
    int len;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0)
            lo = 0xA0; // shorter forms are overlong
        else if (b == 0xED)
            hi = 0x9F; // surrogates have no UTF-8 form
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F; // beyond U+10FFFF
    } else {
        return 0;
    }
    if (i + len > n || u[i + 1] < lo || u[i + 1] > hi)
        return 0;
    for (int k = 2; k < len; ++k)
        if (u[i + k] < 0x80 || u[i + k] > 0xBF)
            return 0;
    return len;
}

// The common case, a sound file, checked where it lies: sixteen (or eight)
// bytes a step through ASCII without a NUL (most of a scenario), sequence by sequence
// elsewhere. Nothing is decoded (the text is decoded once, by its reader);
// the walk below, which counts lines and columns, only runs to place a fault.
bool SoundUtf8(const QByteArray& bytes)
{
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    for (qsizetype i = 0; i < n;) {
#if defined(__SSE2__)
        if (n - i >= 16) {
            // A byte with its high bit set, or a zero byte, sets its bit of the mask.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
            if (_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, _mm_setzero_si128()))) == 0) {
                i += 16;
                continue;
            }
        }
#endif
        if (n - i >= 8) {
            std::uint64_t w;
            std::memcpy(&w, u + i, 8);
            if (((w | ((w - ones) & ~w)) & highs) == 0) { // no byte with its high bit, no zero byte
                i += 8;
                continue;
            }
        }
        const unsigned char b = u[i];
        if (b == 0)
            return false;
        if (b < 0x80) {
            ++i;
            continue;
        }
        const int len = Utf8Sequence(u, i, n);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

void WalkUtf8(const unsigned char* u, qsizetype n, TFaultWalk& walk)
{
    qsizetype i = n >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF ? 3 : 0;
    bool afterCr = false;
    for (; i < n && !walk.Full(); ) {
        const unsigned char b = u[i];
        if (b == '\n' || b == '\r') {
            walk.Break(b == '\n' && afterCr);
            afterCr = b == '\r';
            ++i;
            continue;
        }
        afterCr = false;
        if (b == 0) {
            walk.Fault(QStringLiteral("NUL byte in the scenario (it is read as UTF-8; a UTF-16 file needs its "
                                      "byte-order mark)"));
            ++i;
        } else if (b < 0x80) {
            ++i;
        } else if (const int len = Utf8Sequence(u, i, n); len > 0) {
            i += len;
        } else {
            walk.Fault(QStringLiteral("invalid UTF-8 byte sequence in the scenario (it is read as UTF-8; a "
                                      "UTF-16 file needs its byte-order mark)"));
            ++i;
        }
        walk.Char();
    }
}

void WalkUtf16(const unsigned char* u, qsizetype n, bool bigEndian, TFaultWalk& walk)
{
    auto unit = [&](qsizetype i) -> char16_t {
        return bigEndian ? char16_t((u[i] << 8) | u[i + 1]) : char16_t(u[i] | (u[i + 1] << 8));
    };
    const qsizetype whole = 2 + (n - 2) / 2 * 2;
    bool afterCr = false;
    for (qsizetype i = 2; i < whole && !walk.Full(); i += 2) {
        const char16_t c = unit(i);
        if (c == u'\n' || c == u'\r') {
            walk.Break(c == u'\n' && afterCr);
            afterCr = c == u'\r';
            continue;
        }
        afterCr = false;
        if (c == 0) {
            walk.Fault(QStringLiteral("NUL character in the scenario"));
        } else if (QChar::isHighSurrogate(c) && i + 2 < whole && QChar::isLowSurrogate(unit(i + 2))) {
            i += 2;
        } else if (QChar::isSurrogate(c)) {
            walk.Fault(QStringLiteral("invalid UTF-16 sequence in the scenario (an unpaired surrogate)"));
        }
        walk.Char();
    }
    if (whole < n)
        walk.Fault(QStringLiteral("invalid UTF-16 sequence in the scenario (a lone byte at the end)"));
}

} // namespace

std::vector<TScenarioTextFault> ScenarioTextFaults(const QByteArray& bytes, int limit)
{
    TFaultWalk walk(limit);
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    // The same choice of encoding as DecodeScenarioText.
    if (n >= 2 && u[0] == 0xFF && u[1] == 0xFE)
        WalkUtf16(u, n, false, walk);
    else if (n >= 2 && u[0] == 0xFE && u[1] == 0xFF)
        WalkUtf16(u, n, true, walk);
    else if (SoundUtf8(bytes))
        return {};
    else
        WalkUtf8(u, n, walk);
    return walk.Take();
}

QStringList ScenarioTextFaultLines(const QByteArray& bytes, const QString& scenarioName, int limit)
{
    const std::vector<TScenarioTextFault> faults = ScenarioTextFaults(bytes, limit + 1);
    QStringList lines;
    for (const auto& f : faults) {
        if (lines.size() == limit) {
            lines << scenarioName + QStringLiteral(": further lines with such faults are not listed");
            break;
        }
        lines << QStringLiteral("%1(%2:%3): %4").arg(scenarioName).arg(f.Line).arg(f.Column).arg(f.What);
    }
    return lines;
}

} // namespace vesk::player
