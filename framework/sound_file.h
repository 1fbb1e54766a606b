#pragma once
// Sound file layouts read without the platform: RIFF WAVE chunks, Sun audio headers and mu-law
// samples. Every offset and size read from a file is checked against the bytes the file holds
// before anything is allocated for it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Zest {

// Random-access bytes of one open file.
class SoundSource {
public:
    virtual ~SoundSource() = default;
    virtual uint64_t Size() const = 0;
    // Exactly `count` bytes at `offset`, or false.
    virtual bool ReadAt(uint64_t offset, void* dest, size_t count) = 0;
};

// A source over bytes in memory (tests, and data already read).
class MemorySoundSource : public SoundSource {
public:
    MemorySoundSource(const void* data, size_t size) : mData(static_cast<const uint8_t*>(data)), mSize(size) {}
    uint64_t Size() const override { return mSize; }
    bool ReadAt(uint64_t offset, void* dest, size_t count) override;

private:
    const uint8_t* mData;
    size_t mSize;
};

struct PcmFormat {
    int channels = 1;
    int sampleRate = 22050;
    int bitsPerSample = 16;
    int BlockAlign() const { return bitsPerSample * channels / 8; }
    // What a sound buffer can be made with.
    bool IsUsable() const;
};

struct WaveLayout {
    PcmFormat format;
    uint64_t dataOffset = 0;
    uint32_t dataSize = 0;
};

// Whether a cache file's source is still the file it was made from, given the source's name
// and the last-write time stored for it (a FILETIME as one 64-bit value).
typedef std::function<bool(const std::string& sourceName, uint64_t writeTime)> DependencyCheck;

// Walks the chunks up to "data": the format in force there and where the samples lie. False
// for a file that is not PCM WAVE, whose "dep" chunk names a changed source, whose data runs
// past the end of the file, or that has no "data" chunk.
bool ScanWaveFile(SoundSource& source, const DependencyCheck& isCurrent, WaveLayout* layout);

struct AuLayout {
    PcmFormat format;  // of the samples handed to the sound buffer
    bool muLaw = false;
    uint64_t dataOffset = 0;
    uint32_t dataSize = 0;  // bytes in the file
    uint64_t OutputBytes() const { return uint64_t(format.bitsPerSample) * dataSize / 8; }
};

// Sun audio header: 8-bit mu-law (played as 16-bit) or 8-bit linear; other encodings fail.
bool ReadAuHeader(SoundSource& source, AuLayout* layout);

int16_t MuLawToSample(uint8_t byte);
// Sun 8-bit linear samples are signed; 8-bit PCM buffers take them offset by 128.
inline uint8_t SignedToUnsigned8(uint8_t byte) { return static_cast<uint8_t>(byte ^ 0x80); }

}  // namespace Zest
