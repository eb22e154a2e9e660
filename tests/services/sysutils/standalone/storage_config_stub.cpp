// A stand-in configuration library that exports VeskStorageConfig: it answers
// "stub:" + the pass-phrase reversed, and for the pass-phrase "fill" it fills
// the whole buffer without a terminator.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::int32_t
VeskStorageConfig(const char16_t* Key, char16_t* Buffer, std::int32_t MaxChars)
{
    const char16_t fill[] = u"fill";
    int n = 0;
    while (Key[n] != 0)
        ++n;
    bool isFill = n == 4;
    for (int i = 0; isFill && i < 4; ++i)
        isFill = Key[i] == fill[i];
    if (isFill) {
        for (int i = 0; i < MaxChars; ++i)
            Buffer[i] = u'x';
        return MaxChars;
    }
    const char16_t prefix[] = u"stub:";
    int out = 0;
    for (int i = 0; i < 5 && out < MaxChars; ++i)
        Buffer[out++] = prefix[i];
    for (int i = n - 1; i >= 0 && out < MaxChars; --i)
        Buffer[out++] = Key[i];
    return out;
}
