// The RAR 5.0 and RAR 2.9 decoders alone, on the packed data of real archives
// and on small hand-made streams.
#include "unpack_test_util.h"

#include "services/unrar/rar5_format.h"
#include "services/unrar/unpack29.h"
#include "services/unrar/unpack5.h"
#include "services/unrar/unrar_api.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace vesk::test {
namespace {

using unrar::TUnpack29;
using unrar::TUnpack5;

std::string fixture(const std::string& rel) { return readWhole(std::string(VESK_FIXTURES_DIR) + "/" + rel); }

// Decodes one member with whichever decoder its version needs.
struct TDecoders {
    TUnpack5 U5;
    TUnpack29 U29;
    int Run(const TPackedMember& m, TCheckSink& sink, size_t chunk = 4093, uint64_t dictScale = 1)
    {
        TMemSource src(m.Packed, chunk);
        if (m.Version == 50) {
            if (!m.Solid && U5.Init(m.DictSize * dictScale) != ERAR_SUCCESS)
                return -1;
            return U5.Decode(src, sink, m.UnpSize, m.Solid);
        }
        if (!m.Solid && U29.Init(m.DictSize) != ERAR_SUCCESS)
            return -1;
        return U29.Decode(src, sink, m.UnpSize, m.Solid);
    }
};

struct TArchiveCase {
    const char* File;
    size_t Members;   // compressed, unencrypted members the walk must find
    int LastResult;   // expected result of the last member (earlier ones succeed)
};

// Every compressed member of the plain archives, solid ones member after member,
// against the CRC-32 and size of its header. Covers both table forms, PPMd with
// model continuation, E8/E8E9/DELTA/ARM filters, many LZ blocks and window wraps.
TEST(UnpackDecoders, DecodesEveryFixtureMember)
{
    const TArchiveCase cases[] = {
        {"rar/rar5-compressed.rar", 1, ERAR_SUCCESS},
        {"rar/rar5-compressed-dirs-cyrillic.rar", 3, ERAR_SUCCESS},
        {"rar/rar5-mixed-stored-compressed.rar", 1, ERAR_SUCCESS},
        {"rar/rar5-solid.rar", 4, ERAR_SUCCESS},
        {"rar/rar5-solid-dirs-cyrillic.rar", 3, ERAR_SUCCESS},
        {"rar-extra/test_read_format_rar5_arm.rar", 1, ERAR_SUCCESS},
        {"rar/rar4-compressed-dirs-cyrillic.rar", 3, ERAR_SUCCESS},
        {"rar/rar4-mixed-stored-compressed.rar", 1, ERAR_SUCCESS},
        {"rar/rar4-solid.rar", 2, ERAR_SUCCESS},
        {"rar/rar4-solid-dirs-cyrillic.rar", 3, ERAR_SUCCESS},
        {"rar/rar4-unicode-japanese.rar", 1, ERAR_SUCCESS},
        {"rar/rar4-unicode-utf8names-solid.rar", 2, ERAR_SUCCESS},
        {"rar/rar4-damaged-truncated-512.rar", 1, ERAR_BAD_DATA},
        {"rar/rar4-damaged-bad-data.rar", 1, ERAR_BAD_DATA},
        {"rar-extra/test_read_format_rar_filter.rar", 1, ERAR_SUCCESS},
        {"rar-extra/test_read_format_rar_compress_normal.rar", 3, ERAR_SUCCESS},
        {"rar-extra/test_read_format_rar_binary_data.rar", 2, ERAR_SUCCESS},
        {"rar-extra/test_read_format_rar_multi_lzss_blocks.rar", 1, ERAR_SUCCESS},
    };
    for (const TArchiveCase& c : cases) {
        SCOPED_TRACE(c.File);
        const std::vector<TPackedMember> members = packedMembers(fixture(c.File));
        ASSERT_EQ(members.size(), c.Members);
        TDecoders d;
        for (size_t i = 0; i < members.size(); ++i) {
            const TPackedMember& m = members[i];
            SCOPED_TRACE(m.Name);
            TCheckSink sink;
            const int r = d.Run(m, sink);
            if (i + 1 == members.size() && c.LastResult != ERAR_SUCCESS) {
                EXPECT_EQ(r, c.LastResult);
                EXPECT_LE(sink.Size, m.UnpSize);
                continue;
            }
            ASSERT_EQ(r, ERAR_SUCCESS);
            EXPECT_EQ(sink.Size, m.UnpSize);
            EXPECT_EQ(sink.Crc, m.Crc);
        }
    }
}

// A bigger window than the dictionary never changes the output.
TEST(UnpackDecoders, Rar5OutputIndependentOfWindowSize)
{
    for (const char* file : {"rar/rar5-solid-dirs-cyrillic.rar", "rar-extra/test_read_format_rar5_arm.rar"}) {
        SCOPED_TRACE(file);
        TDecoders d;
        for (const TPackedMember& m : packedMembers(fixture(file))) {
            TCheckSink sink;
            ASSERT_EQ(d.Run(m, sink, 1 << 16, 64), ERAR_SUCCESS);
            EXPECT_EQ(sink.Crc, m.Crc);
        }
    }
}

// A 40 MiB member of a 32 MB dictionary: with its size known the window is
// mapped whole at its start; with the size unknown it starts small and grows
// with the stream, keeping what was written; either way the window wraps.
TEST(UnpackDecoders, Rar5BigWindowMappedWholeOrGrown)
{
    const TPackedMember whole = packedMembers(fixture("rar5-speed/junrar-m3-plain-32m.rar")).at(0);
    ASSERT_EQ(whole.DictSize, uint64_t{32} << 20);
    for (const uint64_t size : {whole.UnpSize, uint64_t{UINT64_MAX}}) {
        SCOPED_TRACE(size);
        TPackedMember m = whole;
        m.UnpSize = size;
        TDecoders d;
        TCheckSink sink;
        ASSERT_EQ(d.Run(m, sink, 1 << 16), ERAR_SUCCESS);
        EXPECT_EQ(sink.Size, whole.UnpSize);
        EXPECT_EQ(sink.Crc, whole.Crc);
    }
}

// Damaged packed data ends in an error, or in success with exactly the declared
// size (a flip the stream survives; the member's checksum then decides), never
// in a crash, a hang or output past the size.
TEST(UnpackDecoders, DamagedStreamsFailCleanly)
{
    struct TCase {
        const char* File;
        size_t Member;
    };
    const TCase cases[] = {
        {"rar/rar5-compressed.rar", 0},                       // RAR 5.0 LZ with DELTA
        {"rar/rar5-compressed-dirs-cyrillic.rar", 1},         // E8 over an exe
        {"rar/rar4-compressed-dirs-cyrillic.rar", 1},         // RAR 2.9 LZ with E8
        {"rar/rar4-unicode-utf8names-solid.rar", 0},          // PPMd
        {"rar-extra/test_read_format_rar_filter.rar", 0},     // E8E9 and DELTA
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        const TPackedMember whole = packedMembers(fixture(c.File)).at(c.Member);
        const size_t n = whole.Packed.size();
        // Truncations well inside the stream (the last few bytes of a range coder
        // may be flush bytes the decoder never needs).
        for (size_t cut : {size_t{0}, size_t{1}, size_t{5}, n / 3, n / 2}) {
            TPackedMember m = whole;
            m.Solid = false;
            m.Packed.resize(cut);
            TCheckSink sink;
            TDecoders d;
            EXPECT_EQ(d.Run(m, sink), ERAR_BAD_DATA) << "cut at " << cut;
            EXPECT_LE(sink.Size, m.UnpSize);
        }
        // Flipped bytes all over the stream.
        const size_t step = std::max<size_t>(1, n / 11);
        for (size_t at = 0; at < n; at += step) {
            TPackedMember m = whole;
            m.Solid = false;
            m.Packed[at] = static_cast<char>(m.Packed[at] ^ (0x5A + at % 7));
            TCheckSink sink;
            TDecoders d;
            const int r = d.Run(m, sink);
            EXPECT_LE(sink.Size, m.UnpSize) << "flip at " << at;
            if (r == ERAR_SUCCESS) {
                EXPECT_EQ(sink.Size, m.UnpSize) << "flip at " << at;
            } else {
                EXPECT_TRUE(r == ERAR_BAD_DATA || r == ERAR_UNKNOWN_FORMAT) << "flip at " << at << ": " << r;
            }
        }
    }
}

TEST(UnpackDecoders, SourceErrorsSinkStopsAndLimits)
{
    const TPackedMember m5 = packedMembers(fixture("rar/rar5-compressed-dirs-cyrillic.rar")).at(1);
    const TPackedMember m29 = packedMembers(fixture("rar-extra/test_read_format_rar_filter.rar")).at(0);
    for (const TPackedMember* m : {&m5, &m29}) {
        SCOPED_TRACE(m->Name);
        TDecoders d;
        {
            TMemSource src(m->Packed, 1000);
            src.FailAt = m->Packed.size() / 2;
            TCheckSink sink;
            if (m->Version == 50) {
                ASSERT_EQ(d.U5.Init(m->DictSize), ERAR_SUCCESS);
                EXPECT_EQ(d.U5.Decode(src, sink, m->UnpSize, false), ERAR_EREAD);
            } else {
                ASSERT_EQ(d.U29.Init(m->DictSize), ERAR_SUCCESS);
                EXPECT_EQ(d.U29.Decode(src, sink, m->UnpSize, false), ERAR_EREAD);
            }
        }
        TCheckSink stop;
        stop.StopAfter = 1;
        EXPECT_EQ(d.Run(*m, stop), ERAR_EWRITE);
        // A failed member leaves no state for a solid one to continue.
        TPackedMember next = *m;
        next.Solid = true;
        TCheckSink sink;
        EXPECT_EQ(d.Run(next, sink), ERAR_BAD_DATA);
    }
    TUnpack5 u5;
    TUnpack29 u29;
    EXPECT_EQ(u5.Init((uint64_t{4} << 30) + 1), ERAR_LARGE_DICT);
    EXPECT_EQ(u29.Init((uint64_t{4} << 30) + 1), ERAR_LARGE_DICT);
}

// An empty member inside a solid stream leaves the state for the next one.
TEST(UnpackDecoders, EmptyMemberKeepsSolidState)
{
    const std::vector<TPackedMember> members = packedMembers(fixture("rar/rar5-solid.rar"));
    ASSERT_GE(members.size(), 2u);
    TDecoders d;
    TCheckSink first, empty, second;
    ASSERT_EQ(d.Run(members[0], first), ERAR_SUCCESS);
    TPackedMember none = members[1];
    none.Packed.clear();
    none.UnpSize = 0;
    EXPECT_EQ(d.Run(none, empty), ERAR_SUCCESS);
    EXPECT_EQ(empty.Size, 0u);
    ASSERT_EQ(d.Run(members[1], second), ERAR_SUCCESS);
    EXPECT_EQ(second.Crc, members[1].Crc);
}

// ---- hand-made RAR 2.9 streams ----

// An LZ block header whose tables give every main symbol 9 bits (code = symbol),
// distances 6 bits, low distances and lengths 5 bits.
void lzHeader(TBitWriter& w)
{
    w.Put(0, 1); // LZ
    w.Put(0, 1); // fresh lengths
    for (unsigned i = 0; i < 20; ++i)
        w.Put(i == 5 || i == 6 || i == 9 ? 2 : 0, 4);
    // Pre-code: 5 -> 00, 6 -> 01, 9 -> 10.
    for (unsigned i = 0; i < 404; ++i)
        w.Put(i < 299 ? 2 : i < 359 ? 1 : 0, 2);
}

std::string lzStream(const std::vector<std::pair<uint32_t, unsigned>>& symbols)
{
    TBitWriter w;
    lzHeader(w);
    for (const auto& [v, n] : symbols)
        w.Put(v, n);
    return w.Finish();
}

TEST(UnpackDecoders, HandMadeRar29Streams)
{
    // Filter record for a program nobody knows: F = 0x80|0x20|6, one more length
    // byte (0 -> 7 body bytes), body: new program, start 0, length 100, code {1, 1}.
    TBitWriter body;
    body.Put(0, 2), body.Put(1, 4);   // program number 1 -> new program
    body.Put(0, 2), body.Put(0, 4);   // start 0
    body.Put(2, 2), body.Put(100, 16); // length 100
    body.Put(0, 2), body.Put(2, 4);   // code length 2
    body.Put(1, 8), body.Put(1, 8);   // code whose first byte is the XOR of the rest
    std::string rec = body.Finish().substr(0, 7);
    std::vector<std::pair<uint32_t, unsigned>> unknownFilter = {{257, 9}, {0xA6, 8}, {0, 8}};
    for (char ch : rec)
        unknownFilter.push_back({static_cast<uint8_t>(ch), 8});

    struct TCase {
        const char* Name;
        std::string Stream;
        uint64_t UnpSize;
        int Result;
        std::string Output;
    };
    TBitWriter ppmOrder1, ppmNoModel, repeatFirst, overSubscribed;
    ppmOrder1.Put(1, 1), ppmOrder1.Put(0x20, 7), ppmOrder1.Put(0, 8);
    ppmNoModel.Put(1, 1), ppmNoModel.Put(0, 7);
    repeatFirst.Put(0, 2);
    for (unsigned i = 0; i < 20; ++i)
        repeatFirst.Put(i == 16 ? 1 : 0, 4); // the pre-code has only symbol 16
    repeatFirst.Put(0, 1);
    overSubscribed.Put(0, 2);
    for (unsigned i = 0; i < 20; ++i)
        overSubscribed.Put(1, 4); // twenty one-bit codes
    const TCase cases[] = {
        {"literals and end", lzStream({{'A', 9}, {'B', 9}, {256, 9}, {0, 1}, {1, 1}}), 2, ERAR_SUCCESS, "AB"},
        {"literals and history match", lzStream({{'A', 9}, {'B', 9}, {263, 9}, {1, 2}, {256, 9}, {0, 2}}), 4, ERAR_SUCCESS, "ABAB"},
        {"output past the size", lzStream({{'A', 9}, {'B', 9}, {256, 9}, {0, 2}}), 1, ERAR_BAD_DATA, ""},
        {"match before any output", lzStream({{263, 9}, {0, 2}}), 10, ERAR_BAD_DATA, ""},
        {"unknown filter program", lzStream(unknownFilter), 200, ERAR_UNKNOWN_FORMAT, ""},
        {"PPMd of order 1", ppmOrder1.Finish(), 10, ERAR_BAD_DATA, ""},
        {"PPMd without a model", ppmNoModel.Finish(), 10, ERAR_BAD_DATA, ""},
        {"repeat at the first length", repeatFirst.Finish(), 10, ERAR_BAD_DATA, ""},
        {"over-subscribed pre-code", overSubscribed.Finish(), 10, ERAR_BAD_DATA, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TUnpack29 u;
        ASSERT_EQ(u.Init(1 << 20), ERAR_SUCCESS);
        TMemSource src(c.Stream);
        TCheckSink sink;
        sink.Keep = true;
        EXPECT_EQ(u.Decode(src, sink, c.UnpSize, false), c.Result);
        if (c.Result == ERAR_SUCCESS) {
            EXPECT_EQ(sink.Data, c.Output);
        } else { // nothing for a solid member to continue
            TMemSource again(c.Stream);
            EXPECT_EQ(u.Decode(again, sink, c.UnpSize, true), ERAR_BAD_DATA);
        }
    }
}

TEST(UnpackDecoders, HandMadeRar5BlockHeaders)
{
    const auto block = [](uint8_t flags, uint8_t size, int checkDelta) {
        std::string s;
        s.push_back(static_cast<char>(flags));
        s.push_back(static_cast<char>(0x5A ^ flags ^ size ^ checkDelta));
        s.push_back(static_cast<char>(size));
        s.append(size, '\0');
        return s;
    };
    struct TCase {
        const char* Name;
        std::string Stream;
    };
    const TCase cases[] = {
        {"checksum mismatch", block(0xC7, 4, 1)},
        {"first block without tables", block(0x47, 4, 0)},
        {"four size bytes", block(0xDF, 4, 0)},
        {"empty block", block(0xC7, 0, 0)},
        {"block past the data", block(0xC7, 200, 0).substr(0, 40)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TUnpack5 u;
        ASSERT_EQ(u.Init(1 << 17), ERAR_SUCCESS);
        TMemSource src(c.Stream);
        TCheckSink sink;
        EXPECT_EQ(u.Decode(src, sink, 100, false), ERAR_BAD_DATA);
        EXPECT_EQ(sink.Size, 0u);
    }
}

} // namespace
} // namespace vesk::test

// Every member's checksum goes through crc32Update, which takes a faster path
// on long runs where the processor allows: it must agree with zlib at every
// length, start alignment and split of the data into updates.
TEST(UnpackDecoders, ChecksumAgreesWithZlibAtEveryLengthAndSplit)
{
    std::string data(4096 + 64, '\0');
    uint32_t x = 38;
    for (auto& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (size_t offset = 0; offset < 16; offset += 5) {
        for (size_t len : {size_t{0}, size_t{1}, size_t{15}, size_t{63}, size_t{64}, size_t{65}, size_t{79}, size_t{128},
                           size_t{1000}, size_t{4096}}) {
            const uint32_t expected = static_cast<uint32_t>(::crc32(0, bytes + offset, static_cast<uInt>(len)));
            EXPECT_EQ(vesk::unrar::crc32Update(0, bytes + offset, len), expected) << offset << "+" << len;
            const size_t half = len / 3;
            const uint32_t split =
                vesk::unrar::crc32Update(vesk::unrar::crc32Update(0, bytes + offset, half), bytes + offset + half, len - half);
            EXPECT_EQ(split, expected) << offset << "+" << len << " in two";
        }
    }
}
