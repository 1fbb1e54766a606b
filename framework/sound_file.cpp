/*
 * Finds where the samples lie in WAVE and Sun audio files and in what format, and expands mu-law
 * bytes. Both readers work through SoundSource::ReadAt, compare declared sizes with the size of
 * the source, and fill a local layout that is copied out only on success, so a failed call leaves
 * the caller's layout untouched. No samples are read here; callers get an offset and a length.
 */
#include "framework/sound_file.h"

#include <cstring>

namespace Zest {

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before shifting, so a high top byte never shifts into the sign
// bit of an int.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]); }

// A "dep " chunk: a 16-bit name length (at most 255 bytes are taken), the name, then the
// source's FILETIME (low word, high word).
bool DependencyIsCurrent(SoundSource& source, uint64_t offset, const DependencyCheck& isCurrent)
{
    uint8_t lengthBytes[2];
    if (!source.ReadAt(offset, lengthBytes, 2))
        return false;
    size_t length = Le16(lengthBytes);
    if (length > 255)
        length = 255;
    char name[256];
    if (!source.ReadAt(offset + 2, name, length))
        return false;
    uint8_t time[8];
    if (!source.ReadAt(offset + 2 + length, time, 8))
        return false;
    uint64_t writeTime = Le32(time) | (uint64_t(Le32(time + 4)) << 32);
    // Without a callback the source counts as current, though the chunk must still be readable.
    return isCurrent ? isCurrent(std::string(name, length), writeTime) : true;
}

}  // namespace

bool MemorySoundSource::ReadAt(uint64_t offset, void* dest, size_t count)
{
    // Comparing count with the bytes left avoids computing offset + count, which could wrap. With
    // 10 bytes, offset 8 and count 4, 4 > 2 fails; an empty read at offset 10 succeeds.
    if (offset > mSize || count > mSize - offset)
        return false;
    if (count != 0)
        std::memcpy(dest, mData + offset, count);
    return true;
}

bool PcmFormat::IsUsable() const
{
    // The range a sound buffer accepts.
    return channels >= 1 && channels <= 8 && sampleRate >= 100 && sampleRate <= 200000 &&
           (bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32);
}

bool ScanWaveFile(SoundSource& source, const DependencyCheck& isCurrent, WaveLayout* layout)
{
    uint8_t header[12];
    if (!source.ReadAt(0, header, sizeof header) || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return false;
    WaveLayout found;
    const uint64_t size = source.Size();
    uint64_t offset = 12;
    uint8_t chunk[8];
    // Testing offset <= size first keeps the unsigned subtraction from wrapping. Having 8 bytes
    // left also means body <= size, which the data check below relies on.
    while (offset <= size && size - offset >= 8 && source.ReadAt(offset, chunk, 8)) {
        const uint32_t chunkSize = Le32(chunk + 4);
        // Offsets are 64-bit, so adding a chunk size near 4 GB goes past the end and stops the
        // walk instead of wrapping back into the file.
        const uint64_t body = offset + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t fmt[16];
            // Only the first 16 bytes matter; longer format chunks are accepted and their extra
            // fields ignored.
            if (chunkSize < sizeof fmt || !source.ReadAt(body, fmt, sizeof fmt))
                return false;
            if (Le16(fmt) != 1)
                return false;
            found.format.channels = Le16(fmt + 2);
            const uint32_t rate = Le32(fmt + 4);
            // A rate above the int range is clamped rather than turned negative; IsUsable then
            // refuses it.
            found.format.sampleRate = rate > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(rate);
            found.format.bitsPerSample = Le16(fmt + 14);
        } else if (std::memcmp(chunk, "dep ", 4) == 0) {
            if (!DependencyIsCurrent(source, body, isCurrent))
                return false;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // A short file cannot fill what it declares.
            if (chunkSize > size - body || !found.format.IsUsable())
                return false;
            found.dataOffset = body;
            found.dataSize = chunkSize;
            *layout = found;
            return true;
        }
        offset = body + chunkSize;
    }
    return false;
}

bool ReadAuHeader(SoundSource& source, AuLayout* layout)
{
    uint8_t header[24];
    if (!source.ReadAt(0, header, sizeof header) || std::memcmp(header, ".snd", 4) != 0)
        return false;
    const uint32_t dataOffset = Be32(header + 4);
    uint32_t dataSize = Be32(header + 8);
    const uint32_t encoding = Be32(header + 12);
    const uint32_t rate = Be32(header + 16);
    const uint32_t channels = Be32(header + 20);
    const uint64_t size = source.Size();
    // Once this holds, size - dataOffset cannot wrap in the checks below.
    if (dataOffset < sizeof header || dataOffset > size)
        return false;
    // All ones means "unknown": the samples run to the end of the file.
    if (dataSize == 0xFFFFFFFFu)
        dataSize = static_cast<uint32_t>(size - dataOffset > 0xFFFFFFFEu ? 0xFFFFFFFEu : size - dataOffset);
    if (dataSize > size - dataOffset)
        return false;
    AuLayout found;
    if (encoding == 1) {
        found.muLaw = true;
        // Describes the expanded samples, not the file's bytes: each mu-law byte becomes two bytes
        // of output.
        found.format.bitsPerSample = 16;
    } else if (encoding == 2) {
        found.format.bitsPerSample = 8;
    } else {
        return false;
    }
    // Tested while still unsigned, since 0xFFFFFFFF would become -1 as an int. Zero values are
    // left to IsUsable.
    if (rate > 200000 || channels > 8)
        return false;
    found.format.sampleRate = static_cast<int>(rate);
    found.format.channels = static_cast<int>(channels);
    if (!found.format.IsUsable())
        return false;
    found.dataOffset = dataOffset;
    found.dataSize = dataSize;
    *layout = found;
    return true;
}

// Bytes from 128 up are positive and the lower half mirrors them with the sign flipped, so setting
// the top bit folds both onto d = 128..255. Each range of 16 codes doubles the step of the one
// above it. For 0xF0, d = 240 gives m = 2 * 15 = 30 and a result of 120; 0x70 gives -120. The
// largest, 0x80, gives m = 40672 - 32768 = 7904 and 31616, which still fits 16 bits.
int16_t MuLawToSample(uint8_t byte)
{
    const int sign = byte >= 128 ? 1 : -1;
    const int d = byte | 0x80;
    int m;
    if (d > 239)
        m = 2 * (255 - d);
    else if (d > 223)
        m = (247 - d) * 4;
    else if (d > 207)
        m = (235 - d) * 8;
    else if (d > 191)
        m = (221 - d) * 16;
    else if (d > 175)
        m = (206 - d) * 32;
    else if (d > 159)
        m = 12192 - 64 * d;
    else if (d > 143)
        m = 22368 - 128 * d;
    else
        m = 40672 - 256 * d;
    return static_cast<int16_t>(sign * m * 4);
}

}  // namespace Zest
