/*
 * Takes packed members out of an archive held in memory and gives the decoder tests both ends of a
 * decode. packedMembers picks a header walk by the archive's signature, and a test then wraps a
 * member's Packed bytes in a TMemSource and passes it to a decoder together with a TCheckSink.
 * Afterwards the sink's Size and Crc are compared with the UnpSize and Crc from the member's
 * header. TBitWriter serves the tests that build a stream bit by bit instead of taking one from an
 * archive.
 */
#pragma once
// Feeds the decoders alone: a minimal walk over RAR 5.0 and RAR 2.9 headers that
// yields each member's packed bytes, plus memory sources and checking sinks.
#include "services/unrar/unpack_io.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vesk::test {

// UnpSize and Crc are what the header declares, not measured values. Solid members need the ones
// before them decoded first, by the same decoder object.
struct TPackedMember {
    std::string Name;
    int Version = 0; // 50 or 29 (0: stored, directory or encrypted: not for the decoders)
    bool Solid = false;
    uint64_t DictSize = 0;
    uint64_t UnpSize = 0;
    uint32_t Crc = 0;
    std::string Packed;
};

// A file that cannot be opened gives an empty string, for which packedMembers returns no members,
// so tests should check the member count.
inline std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace detail {

// A read past the end returns 0 and clears Ok for good, so a caller may read several fields and
// check once. It keeps a reference, so the string must outlive it.
struct TCursor {
    const std::string& S;
    size_t P;
    bool Ok = true;
    uint64_t Byte()
    {
        if (P >= S.size()) {
            Ok = false;
            return 0;
        }
        return static_cast<uint8_t>(S[P++]);
    }
    // Little-endian: the bytes 34 12 give 0x1234.
    uint64_t Le(unsigned n)
    {
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v |= Byte() << (8 * i);
        return v;
    }
    uint64_t Vint()
    {
        uint64_t v = 0;
        // Seven bits per byte, lowest group first: 80 02 gives 2 << 7 = 256. The bound stops after
        // ten bytes, with the last shift at 63, still valid for 64 bits.
        for (unsigned shift = 0; shift < 70 && Ok; shift += 7) {
            const uint64_t b = Byte();
            v |= (b & 0x7F) << shift;
            if (!(b & 0x80))
                break;
        }
        return v;
    }
};

inline std::vector<TPackedMember> walk5(const std::string& s)
{
    std::vector<TPackedMember> out;
    size_t pos = 8;
    while (pos + 7 <= s.size()) {
        // Skips the four-byte header checksum, which is not verified.
        TCursor c{s, pos + 4};
        const uint64_t headSize = c.Vint();
        const size_t headStart = c.P;
        const uint64_t type = c.Vint();
        const uint64_t flags = c.Vint();
        if (flags & 1)
            c.Vint();
        const uint64_t dataSize = (flags & 2) ? c.Vint() : 0;
        // The header size counts from just after its own field, hence headStart and not pos.
        const size_t dataStart = headStart + headSize;
        if (!c.Ok || dataStart > s.size() || dataSize > s.size() - dataStart)
            break;
        if (type == 2) {
            TPackedMember m;
            const uint64_t fileFlags = c.Vint();
            m.UnpSize = c.Vint();
            c.Vint(); // attributes
            if (fileFlags & 2)
                c.Le(4);
            if (fileFlags & 4)
                m.Crc = static_cast<uint32_t>(c.Le(4));
            const uint64_t info = c.Vint();
            c.Vint(); // host
            const uint64_t nameLen = c.Vint();
            m.Name = s.substr(c.P, nameLen);
            m.Solid = info & 0x40;
            // The shift is a power of two over 128 KiB: a field of 8 gives 32 MiB.
            m.DictSize = uint64_t{0x20000} << ((info >> 10) & 0x1F);
            // Extra area: an encryption record (type 1) makes the member not ours.
            bool encrypted = false;
            if (flags & 1) {
                TCursor e{s, c.P + nameLen};
                while (e.Ok && e.P < dataStart) {
                    const uint64_t size = e.Vint();
                    // A record's size also counts from after its size field, so the type is read
                    // only after next is fixed.
                    const size_t next = e.P + size;
                    if (e.Vint() == 1)
                        encrypted = true;
                    e.P = next;
                }
            }
            // Method 0 is stored data and file flag 1 a directory; neither has anything to decode.
            if (((info >> 7) & 7) != 0 && !(fileFlags & 1) && !encrypted) {
                m.Version = 50;
                m.Packed = s.substr(dataStart, dataSize);
                out.push_back(m);
            }
        } else if (type == 5) {
            break;
        }
        pos = dataStart + dataSize;
    }
    return out;
}

inline std::vector<TPackedMember> walk4(const std::string& s)
{
    std::vector<TPackedMember> out;
    size_t pos = 7;
    while (pos + 7 <= s.size()) {
        TCursor c{s, pos + 2};
        const uint64_t type = c.Byte();
        const uint64_t flags = c.Le(2);
        const uint64_t headSize = c.Le(2);
        // File and service headers always carry the packed size.
        uint64_t addSize = (flags & 0x8000) || type == 0x74 || type == 0x7A ? c.Le(4) : 0;
        // Seven bytes is the fixed part of a header. Refusing less also makes pos advance on every
        // round, so the loop ends.
        if (headSize < 7 || !c.Ok)
            break;
        // The fields up to the name take 32 bytes, packed size included.
        if (type == 0x74 && headSize >= 32) {
            TPackedMember m;
            const uint64_t unpLow = c.Le(4);
            c.Byte();
            m.Crc = static_cast<uint32_t>(c.Le(4));
            c.Le(4);
            const uint64_t unpVer = c.Byte();
            const uint64_t method = c.Byte();
            const uint64_t nameSize = c.Le(2);
            c.Le(4);
            uint64_t unpHigh = 0;
            if (flags & 0x100) {
                // The high half must be merged before pos moves on, or the walk would land inside
                // the data of a member over 4 GiB.
                addSize |= c.Le(4) << 32;
                unpHigh = c.Le(4);
            }
            // substr throws when its start is past the end, hence the min.
            m.Name = s.substr(std::min(c.P, s.size()), nameSize);
            m.UnpSize = unpHigh << 32 | unpLow;
            m.Solid = flags & 0x10;
            m.DictSize = uint64_t{0x10000} << ((flags >> 5) & 7);
            // All three dictionary bits set mark a directory, so 7 is not a window size; 6 gives 4
            // MiB.
            const bool dir = (flags & 0xE0) == 0xE0;
            if (!dir && method != 0x30 && !(flags & 0x4) && (unpVer == 29 || unpVer == 36)) {
                m.Version = 29;
                const size_t start = pos + headSize;
                // substr shortens the range to what is there, so a truncated archive still yields
                // its member, with fewer bytes than declared. walk5 stops at such a member
                // instead.
                m.Packed = start < s.size() ? s.substr(start, addSize) : std::string();
                out.push_back(m);
            }
        } else if (type == 0x7B) {
            break;
        }
        pos += headSize + addSize;
    }
    return out;
}

} // namespace detail

// Compressed, unencrypted members of a single-volume archive, in order.
inline std::vector<TPackedMember> packedMembers(const std::string& archive)
{
    if (archive.size() > 8 && archive.compare(0, 7, "Rar!\x1A\x07\x01", 7) == 0)
        return detail::walk5(archive);
    // The explicit length 7 brings the final zero byte into the comparison; as a C string the
    // literal would end before it.
    if (archive.size() > 7 && archive.compare(0, 7, "Rar!\x1A\x07\x00", 7) == 0)
        return detail::walk4(archive);
    return {};
}

// Hands out the bytes in pieces of `Chunk` (to cross the reader's refills), or
// fails with -1 once `FailAt` bytes were given.
class TMemSource : public unrar::IPackedSource {
public:
    explicit TMemSource(std::string data, size_t chunk = 1 << 20) : Data(std::move(data)), Chunk(chunk) {}
    long Read(uint8_t* buf, size_t n) override
    {
        if (Pos >= FailAt)
            return -1;
        // Also limited by FailAt, so exactly that many bytes are given before the error. At the
        // end of the data k is 0, which tells the reader there is no more.
        const size_t k = std::min({n, Chunk, Data.size() - Pos, FailAt - Pos});
        std::memcpy(buf, Data.data() + Pos, k);
        Pos += k;
        return static_cast<long>(k);
    }
    std::string Data;
    size_t Chunk;
    size_t Pos = 0;
    size_t FailAt = SIZE_MAX;
};

class TCheckSink : public unrar::IUnpackSink {
public:
    bool Write(const uint8_t* p, size_t n) override
    {
        // zlib continues from the value passed in, so the result does not depend on how the
        // decoder splits its writes.
        Crc = static_cast<uint32_t>(::crc32(Crc, p, static_cast<uInt>(n)));
        Size += n;
        if (Keep)
            Data.append(reinterpret_cast<const char*>(p), n);
        // The write that reaches StopAfter is still counted before it is refused: with StopAfter
        // 1, the first non-empty write returns false.
        return Size < StopAfter;
    }
    uint32_t Crc = 0;
    uint64_t Size = 0;
    bool Keep = false;
    std::string Data;
    uint64_t StopAfter = UINT64_MAX;
};

// Writes bits most significant first, for hand-made streams.
class TBitWriter {
public:
    void Put(uint32_t v, unsigned n)
    {
        for (unsigned i = n; i-- > 0;) {
            Acc = static_cast<uint8_t>(Acc << 1 | ((v >> i) & 1));
            if (++Count == 8) {
                Out.push_back(static_cast<char>(Acc));
                Acc = 0;
                Count = 0;
            }
        }
    }
    std::string Finish()
    {
        // Works on a copy, so the writer itself is unchanged. Pending bits move to the top of the
        // last byte (101 becomes 0xA0), and eight zero bytes follow; a caller that wants just its
        // own bytes must cut them off.
        std::string r = Out;
        if (Count)
            r.push_back(static_cast<char>(Acc << (8 - Count)));
        return r + std::string(8, '\0');
    }

private:
    std::string Out;
    uint8_t Acc = 0;
    unsigned Count = 0;
};

} // namespace vesk::test
