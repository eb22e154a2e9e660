#pragma once
// Decoding of sounds held in memory (WAV, OGG/Vorbis, Opus, FLAC, MP3 -- what
// libsndfile reads) into the mixer's format: 44100 Hz, stereo, float.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct sf_private_tag;

namespace vesk::services {

constexpr int kMixRate = 44100;
constexpr int kMixChannels = 2;

using SoundBytes = std::shared_ptr<const std::vector<uint8_t>>;

// A libsndfile handle over a block of memory. The block is shared, so the
// caller may drop its own reference while the file is open.
class TMemorySoundFile {
public:
    ~TMemorySoundFile();
    TMemorySoundFile(const TMemorySoundFile&) = delete;
    TMemorySoundFile& operator=(const TMemorySoundFile&) = delete;

    // nullptr when the data is not a sound libsndfile can read.
    static std::unique_ptr<TMemorySoundFile> Open(SoundBytes data);

    int Channels() const { return FChannels; }
    int SampleRate() const { return FSampleRate; }
    int64_t Frames() const { return FFrames; } // -1 when unknown

    // Reads up to frames frames of interleaved float samples; returns the frames read.
    size_t ReadFloat(float* out, size_t frames);
    bool Rewind();

    struct TMemoryCursor {
        SoundBytes Data;
        int64_t Pos = 0;
    };

private:
    TMemorySoundFile() = default;
    TMemoryCursor FCursor;
    sf_private_tag* FFile = nullptr;
    int FChannels = 0;
    int FSampleRate = 0;
    int64_t FFrames = -1;
};

// A stream of 44100 Hz stereo frames from one sound, resampled with linear
// interpolation when the sound has another rate. Looping streams wrap
// without a gap: the interpolation runs on across the seam.
class TSoundDecoder {
public:
    static std::unique_ptr<TSoundDecoder> Open(SoundBytes data, bool loop);

    // Fills up to frames stereo frames; fewer only at the end of a non-looping sound.
    size_t Read(float* stereo, size_t frames);
    bool Finished() const { return FFinished; }
    // The sound's own length in seconds (one pass), -1 when unknown.
    double LengthSeconds() const;

private:
    explicit TSoundDecoder(std::unique_ptr<TMemorySoundFile> file, bool loop);
    bool NextSourceFrame(float& l, float& r);
    bool Refill();

    std::unique_ptr<TMemorySoundFile> FFile;
    bool FLoop;
    bool FFinished = false;
    double FStep;            // source frames per output frame
    std::vector<float> FChunk; // interleaved source frames
    size_t FChunkFrames = 0;
    size_t FChunkPos = 0;
    // Interpolation state: the output lies FFrac of the way from A to B.
    bool FPrimed = false;
    float FAL = 0, FAR = 0, FBL = 0, FBR = 0;
    double FFrac = 0.0;
};

} // namespace vesk::services
