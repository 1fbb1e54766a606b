/*
 * Turns an Ogg Vorbis file into 16-bit PCM in one of the sound manager's slots. Decode opens the
 * stream through VorbisFile, takes the channels and rate from it, and works out the byte length
 * before asking FillSlot for room. The callback it passes then decodes straight into the
 * destination it is given. That callback holds the stream by reference, so it may only run while
 * Decode is still on the stack.
 */
#include "framework/ogg_decoder.h"

#include <cstdio>

#include <tremor/ivorbisfile.h>

namespace Zest {

namespace {

// Closes the stream (and with it the file it took over) on every path.
class VorbisFile {
public:
    VorbisFile() = default;
    ~VorbisFile()
    {
        if (mOpen)
            ov_clear(&mFile);
    }
    // A copy would make two destructors call ov_clear on the same stream state.
    VorbisFile(const VorbisFile&) = delete;
    VorbisFile& operator=(const VorbisFile&) = delete;

    bool Open(const std::string& path)
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            return false;
        if (ov_open(file, &mFile, nullptr, 0) != 0) {
            // Not taken over when it was not a Vorbis stream.
            std::fclose(file);
            return false;
        }
        // Set only once ov_open has succeeded, so the destructor leaves a failed or unopened
        // stream alone.
        mOpen = true;
        return true;
    }
    OggVorbis_File* Get() { return &mFile; }

private:
    OggVorbis_File mFile{};
    bool mOpen = false;
};

}  // namespace

bool OggDecoder::Decode(DSoundManager* manager, int id, const std::string& path, DWORD bufferFlags)
{
    VorbisFile vorbis;
    if (manager == nullptr || !vorbis.Open(path))
        return false;
    vorbis_info* info = ov_info(vorbis.Get(), -1);
    if (info == nullptr)
        return false;
    PcmFormat format;
    format.channels = info->channels;
    format.sampleRate = static_cast<int>(info->rate);
    format.bitsPerSample = 16;
    if (!format.IsUsable())
        return false;
    // The length is what the last page claims; it is checked before anything is made for it.
    ogg_int64_t samples = ov_pcm_total(vorbis.Get(), -1);
    if (samples <= 0)
        return false;
    // ov_pcm_total counts samples per channel, so one second of 44100 Hz stereo is 44100 * 4 =
    // 176400 bytes.
    uint64_t length = static_cast<uint64_t>(samples) * static_cast<uint64_t>(format.BlockAlign());
    if (length > DSoundManager::kMaxDecodedBytes)
        return false;
    return manager->FillSlot(id, format, static_cast<uint32_t>(length), bufferFlags,
                             [&](uint8_t* dest, uint32_t total) {
                                 uint32_t filled = 0;
                                 while (filled < total) {
                                     uint32_t want = total - filled;
                                     if (want > 65536)
                                         want = 65536;
                                     int section = 0;
                                     // ov_read often returns fewer bytes than asked, so the loop
                                     // advances by what arrived. Zero is the end of the stream and
                                     // a negative value an error; both stop it.
                                     long got = ov_read(vorbis.Get(), reinterpret_cast<char*>(dest + filled),
                                                        static_cast<int>(want), &section);
                                     if (got <= 0)
                                         break;
                                     filled += static_cast<uint32_t>(got);
                                 }
                                 // A stream that ends before its claimed length fails here.
                                 return filled == total;
                             });
}

}  // namespace Zest
