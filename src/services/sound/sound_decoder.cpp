/*
 * Turns a sound held in memory into 44100 Hz stereo float frames. libsndfile reads the block
 * through callbacks that move a cursor over it; the decoded samples arrive in chunks, and Read
 * either copies runs of them or interpolates between neighbouring source frames when the rate
 * differs. Position in the chunk, interpolation state and the finished flag persist between calls,
 * so successive reads join without a seam. Once a decoder has finished it stays finished.
 */
#include "services/sound/sound_decoder.h"

#include <sndfile.h>

#include <algorithm>
#include <limits>

namespace vesk::services {

namespace {

using Cursor = TMemorySoundFile::TMemoryCursor;

sf_count_t vioLength(void* user)
{
    return static_cast<sf_count_t>(static_cast<Cursor*>(user)->Data->size());
}

// Returns the new position, or -1 with the cursor left where it was.
sf_count_t vioSeek(sf_count_t offset, int whence, void* user)
{
    auto* c = static_cast<Cursor*>(user);
    const auto size = static_cast<sf_count_t>(c->Data->size());
    sf_count_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = c->Pos; break;
    case SEEK_END: base = size; break;
    default: return -1;
    }
    // Offsets come from the decoders reading untrusted headers: refuse what overflows or leaves the block.
    if ((offset > 0 && base > std::numeric_limits<sf_count_t>::max() - offset))
        return -1;
    const sf_count_t target = base + offset;
    // A target equal to size is allowed: it is the end of the data, where vioRead returns 0.
    if (target < 0 || target > size)
        return -1;
    c->Pos = target;
    return c->Pos;
}

sf_count_t vioRead(void* ptr, sf_count_t count, void* user)
{
    auto* c = static_cast<Cursor*>(user);
    const auto size = static_cast<sf_count_t>(c->Data->size());
    if (count <= 0 || c->Pos >= size)
        return 0;
    const sf_count_t n = std::min(count, size - c->Pos);
    std::copy_n(c->Data->data() + c->Pos, static_cast<size_t>(n), static_cast<uint8_t*>(ptr));
    c->Pos += n;
    return n;
}

sf_count_t vioWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t vioTell(void* user) { return static_cast<Cursor*>(user)->Pos; }

// The order is fixed by SF_VIRTUAL_IO: length, seek, read, write, tell.
SF_VIRTUAL_IO kMemoryIO = {vioLength, vioSeek, vioRead, vioWrite, vioTell};

} // namespace

TMemorySoundFile::~TMemorySoundFile()
{
    // This runs before FCursor is destroyed, so the sound data still exists while libsndfile
    // closes.
    if (FFile)
        sf_close(FFile);
}

std::unique_ptr<TMemorySoundFile> TMemorySoundFile::Open(SoundBytes data)
{
    if (!data || data->empty())
        return nullptr;
    // The constructor is private, which rules out make_unique. The object must exist before the
    // open call because libsndfile keeps the address of its FCursor.
    std::unique_ptr<TMemorySoundFile> f(new TMemorySoundFile());
    f->FCursor.Data = std::move(data);
    SF_INFO info{};
    f->FFile = sf_open_virtual(&kMemoryIO, SFM_READ, &info, &f->FCursor);
    if (!f->FFile)
        return nullptr;
    // Sounds come from the archive: a header with absurd values is not a sound.
    if (info.channels < 1 || info.channels > 64 || info.samplerate < 1 || info.samplerate > 1'000'000)
        return nullptr;
    f->FChannels = info.channels;
    f->FSampleRate = info.samplerate;
    f->FFrames = (info.frames >= 0 && info.frames < std::numeric_limits<sf_count_t>::max()) ? info.frames : -1;
    return f;
}

size_t TMemorySoundFile::ReadFloat(float* out, size_t frames)
{
    // Counts are in frames, so out must hold frames times Channels() floats.
    const sf_count_t n = sf_readf_float(FFile, out, static_cast<sf_count_t>(frames));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

bool TMemorySoundFile::Rewind()
{
    return sf_seek(FFile, 0, SEEK_SET) == 0;
}

// ---------------------------------------------------------------------------

namespace {
constexpr size_t kChunkFrames = 1024;
}

// The parameter has been moved from by the time FStep and FChunk are set, so both read FFile,
// which must stay declared before them. FStep is 0.5 for a 22050 Hz sound and 2.0 for an 88200 Hz
// one.
TSoundDecoder::TSoundDecoder(std::unique_ptr<TMemorySoundFile> file, bool loop)
    : FFile(std::move(file)), FLoop(loop),
      FStep(static_cast<double>(FFile->SampleRate()) / kMixRate),
      FChunk(kChunkFrames * static_cast<size_t>(FFile->Channels()))
{
}

std::unique_ptr<TSoundDecoder> TSoundDecoder::Open(SoundBytes data, bool loop)
{
    auto file = TMemorySoundFile::Open(std::move(data));
    if (!file)
        return nullptr;
    return std::unique_ptr<TSoundDecoder>(new TSoundDecoder(std::move(file), loop));
}

double TSoundDecoder::LengthSeconds() const
{
    if (FFile->Frames() < 0)
        return -1.0;
    return static_cast<double>(FFile->Frames()) / FFile->SampleRate();
}

bool TSoundDecoder::Refill()
{
    // Both counters are reset before anything can fail, so after a failed refill the chunk counts
    // as empty.
    FChunkPos = 0;
    FChunkFrames = FFile->ReadFloat(FChunk.data(), kChunkFrames);
    if (FChunkFrames > 0)
        return true;
    if (!FLoop)
        return false;
    // Wrap to the start; a sound that yields nothing even then would loop forever.
    if (!FFile->Rewind())
        return false;
    FChunkFrames = FFile->ReadFloat(FChunk.data(), kChunkFrames);
    return FChunkFrames > 0;
}

bool TSoundDecoder::NextSourceFrame(float& l, float& r)
{
    // On failure l and r are left untouched.
    if (FChunkPos >= FChunkFrames && !Refill())
        return false;
    const int ch = FFile->Channels();
    const float* f = FChunk.data() + FChunkPos * static_cast<size_t>(ch);
    l = f[0];
    // Mono feeds both sides; channels beyond the second are ignored.
    r = ch > 1 ? f[1] : f[0];
    ++FChunkPos;
    return true;
}

size_t TSoundDecoder::Read(float* stereo, size_t frames)
{
    if (FFinished)
        return 0;
    size_t done = 0;
    if (FFile->SampleRate() == kMixRate) {
        // No resampling: whole runs of the decoded chunk are copied (the
        // device's thread does this for every block of music it plays).
        const size_t ch = static_cast<size_t>(FFile->Channels());
        while (done < frames) {
            if (FChunkPos >= FChunkFrames && !Refill()) {
                FFinished = true;
                break;
            }
            const size_t n = std::min(frames - done, FChunkFrames - FChunkPos);
            const float* src = FChunk.data() + FChunkPos * ch;
            float* dst = stereo + 2 * done;
            if (ch == 2) {
                std::copy_n(src, 2 * n, dst);
            } else {
                // The first channel goes to both sides; with more than two channels the next loop
                // overwrites the right side with the second.
                for (size_t i = 0; i < n; ++i)
                    dst[2 * i] = dst[2 * i + 1] = src[i * ch];
                if (ch > 2)
                    for (size_t i = 0; i < n; ++i)
                        dst[2 * i + 1] = src[i * ch + 1];
            }
            FChunkPos += n;
            done += n;
        }
        return done;
    }
    // Interpolation needs two source frames, A and B, before the first output. This happens once,
    // as later calls carry on from the stored pair.
    if (!FPrimed) {
        if (!NextSourceFrame(FAL, FAR)) {
            FFinished = true;
            return 0;
        }
        // A one-frame sound interpolates against itself.
        if (!NextSourceFrame(FBL, FBR)) {
            FBL = FAL;
            FBR = FAR;
        }
        FPrimed = true;
    }
    while (done < frames) {
        // At 22050 Hz the outputs are A, the midpoint of A and B, and then B, which has become the
        // new A.
        const auto t = static_cast<float>(FFrac);
        stereo[2 * done] = FAL + (FBL - FAL) * t;
        stereo[2 * done + 1] = FAR + (FBR - FAR) * t;
        ++done;
        FFrac += FStep;
        // A loop and not a single test, since a step of 2.0 passes two source frames for each
        // output frame.
        while (FFrac >= 1.0) {
            FFrac -= 1.0;
            FAL = FBL;
            FAR = FBR;
            if (!NextSourceFrame(FBL, FBR)) {
                // The frame just written is already counted in done, so it is still delivered.
                FFinished = true;
                return done;
            }
        }
    }
    return done;
}

} // namespace vesk::services
