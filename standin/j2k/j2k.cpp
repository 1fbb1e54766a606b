// The JPEG 2000 codec library: JPEG 2000 code streams and JP2 files decoded through OpenJPEG.
// A picture is read whole into memory when it is opened; each decode runs a fresh decoder over it.
#include "j2k/j2k_codec.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Larger pictures and streams are refused before the decoder allocates for them.
constexpr int64_t kMaxPixels = int64_t(1) << 24;
// Four components may use the full pixel cap; with five, the limit falls to about 13.4 million
// pixels.
constexpr int64_t kMaxSamples = kMaxPixels * 4;
constexpr size_t kMaxStreamBytes = size_t(64) * 1024 * 1024;
// The decoder keeps a record for every tile, and one for each component in it, allocated with
// the header.
constexpr int64_t kMaxTiles = 4096;
// Equals 4096 tiles of four components. With five components, 4096 tiles would make 20480 records
// and be refused, although the tile count alone is allowed.
constexpr int64_t kMaxTileComponents = 16384;

// One value per thread, so a failure on one thread never shows up on another. Successful calls
// leave it alone: it keeps the latest failure and says nothing about whether the last call worked.
thread_local int gLastError = J2K_OK;

// Returns the code it stores, so functions with an int result can record and report a failure in
// one statement; those that return a handle call it and then return null.
int Fail(int code)
{
    gLastError = code;
    return code;
}

// What a handle points to. It keeps the compressed bytes and header numbers, never decoded pixels.
// Decoding takes it as const, and mData must stay unchanged while a Decoder reads from it.
struct Picture {
    std::vector<unsigned char> mData;
    OPJ_CODEC_FORMAT mFormat = OPJ_CODEC_J2K;
    // From the header: the reference grid and the components.
    uint32_t mX0 = 0, mY0 = 0, mX1 = 0, mY1 = 0;
    int mComponents = 0;
    J2K_Callbacks mCallbacks = {nullptr, nullptr, nullptr};
    // Handed back to the close callback by J2K_Close. A failed open does not call that callback,
    // so the stream then stays with the caller.
    void* mStream = nullptr;
};

// Read cursor over bytes it does not own. The callbacks keep mPos between 0 and the data size,
// which is why the subtraction in StreamRead cannot wrap.
struct MemoryStream {
    const std::vector<unsigned char>* mData;
    size_t mPos;
};

OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T count, void* user)
{
    MemoryStream* s = static_cast<MemoryStream*>(user);
    const size_t left = s->mData->size() - s->mPos;
    // OpenJPEG expects this value, not 0, as the sign that the data has ended.
    if (left == 0)
        return static_cast<OPJ_SIZE_T>(-1);
    const size_t n = count < left ? count : left;
    std::memcpy(buffer, s->mData->data() + s->mPos, n);
    s->mPos += n;
    return n;
}

// Moves relative to the cursor, clamped to the data, and returns the distance really moved: at 90
// of 100 bytes, a skip of 50 stops at 100 and returns 10.
OPJ_OFF_T StreamSkip(OPJ_OFF_T count, void* user)
{
    MemoryStream* s = static_cast<MemoryStream*>(user);
    const int64_t size = static_cast<int64_t>(s->mData->size());
    int64_t target = static_cast<int64_t>(s->mPos) + count;
    if (target < 0)
        target = 0;
    if (target > size)
        target = size;
    const OPJ_OFF_T moved = target - static_cast<int64_t>(s->mPos);
    s->mPos = static_cast<size_t>(target);
    return moved;
}

// Unlike StreamSkip, refuses a target outside the data and leaves the cursor where it was. An
// offset equal to the size is accepted; the next read then reports the end.
OPJ_BOOL StreamSeek(OPJ_OFF_T offset, void* user)
{
    MemoryStream* s = static_cast<MemoryStream*>(user);
    if (offset < 0 || static_cast<uint64_t>(offset) > s->mData->size())
        return OPJ_FALSE;
    s->mPos = static_cast<size_t>(offset);
    return OPJ_TRUE;
}

// Swallows OpenJPEG's messages; callers learn of failures through return values instead.
void Quiet(const char*, void*) {}

// One decoder over the picture's bytes, its header read.
class Decoder {
public:
    // Keeps a pointer to the picture's bytes, so the picture must outlive the decoder. A
    // constructor cannot return a failure, so a codec or stream that was not created is left null
    // for ReadHeader to report.
    explicit Decoder(const Picture& picture) : mSource{&picture.mData, 0}
    {
        mCodec = opj_create_decompress(picture.mFormat);
        mStream = opj_stream_create(64 * 1024, OPJ_TRUE);
        if (mCodec == nullptr || mStream == nullptr)
            return;
        opj_set_info_handler(mCodec, Quiet, nullptr);
        opj_set_warning_handler(mCodec, Quiet, nullptr);
        opj_set_error_handler(mCodec, Quiet, nullptr);
        // The null free function matters: mSource is a member of this object, and OpenJPEG must
        // not release it.
        opj_stream_set_user_data(mStream, &mSource, nullptr);
        // Tells OpenJPEG how much data there is, which it cannot find out through the callbacks.
        opj_stream_set_user_data_length(mStream, picture.mData.size());
        opj_stream_set_read_function(mStream, StreamRead);
        opj_stream_set_skip_function(mStream, StreamSkip);
        opj_stream_set_seek_function(mStream, StreamSeek);
    }
    // The checks cover a decoder that failed partway, where some of the three were never created.
    ~Decoder()
    {
        if (mImage != nullptr)
            opj_image_destroy(mImage);
        if (mStream != nullptr)
            opj_stream_destroy(mStream);
        if (mCodec != nullptr)
            opj_destroy_codec(mCodec);
    }
    // A copy would destroy the same OpenJPEG objects twice, and its stream would still point at
    // the first object's mSource.
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Must succeed before Decode or Image is used. The reduction is the number of highest
    // resolution levels to drop and has to be set before the header is read, so another level
    // needs another Decoder.
    bool ReadHeader(unsigned reduce)
    {
        if (mCodec == nullptr || mStream == nullptr)
            return false;
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        parameters.cp_reduce = reduce;
        if (!opj_setup_decoder(mCodec, &parameters))
            return false;
        return opj_read_header(mStream, mCodec, &mImage) && mImage != nullptr;
    }
    bool Decode()
    {
        // Ending the decompression reads what follows the picture data, so a stream that breaks
        // there counts as failed too.
        return opj_decode(mCodec, mStream, mImage) && opj_end_decompress(mCodec, mStream);
    }
    // The image stays owned by the decoder and is gone once the decoder is destroyed.
    opj_image_t* Image() const { return mImage; }

private:
    MemoryStream mSource;
    opj_codec_t* mCodec = nullptr;
    opj_stream_t* mStream = nullptr;
    opj_image_t* mImage = nullptr;
};

// Divides by a power of two, rounding up: 21 at shift 1 gives (21 + 1) >> 1 = 11. The 64-bit
// arithmetic keeps the addition from overflowing and makes a shift of 32 valid.
uint32_t CeilShift(uint32_t value, int shift) { return static_cast<uint32_t>((uint64_t(value) + (uint64_t(1) << shift) - 1) >> shift); }

// Rounds both edges up and then subtracts, as the reference grid requires, so the offset matters.
// Edges 1 and 4 at level 1 become 1 and 2, a width of 1, while halving the width 3 would give 2.
// The result can be 0, for example for edges 1 and 2.
void LevelSize(const Picture& picture, int level, int* width, int* height)
{
    *width = static_cast<int>(CeilShift(picture.mX1, level) - CeilShift(picture.mX0, level));
    *height = static_cast<int>(CeilShift(picture.mY1, level) - CeilShift(picture.mY0, level));
}

// The number of resolution levels the header allows dropping.
constexpr int kMaxLevel = 32;

// Reads at most 8 bytes without loss; the caller must have checked that they are there.
uint64_t BigEndian(const unsigned char* p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

// Where the decoder will find the code stream: the start of a bare one, or the contents of a JP2
// file's first top-level code stream box (the decoder stops at that box, so a size marker in any
// earlier box is not the one decoded). npos when the boxes do not lead to one.
size_t CodeStreamStart(const std::vector<unsigned char>& data, OPJ_CODEC_FORMAT format)
{
    if (format == OPJ_CODEC_J2K)
        return 0;
    size_t pos = 0;
    // Each step is checked against the remaining bytes, so pos never passes the end and this
    // subtraction cannot wrap.
    while (data.size() - pos >= 8) {
        uint64_t length = BigEndian(&data[pos], 4);
        size_t header = 8;
        // A length of 1 means that the real length follows the box type as 64 bits, which makes
        // the box header 16 bytes long.
        if (length == 1) {
            if (data.size() - pos < 16)
                return std::string::npos;
            length = BigEndian(&data[pos + 8], 8);
            header = 16;
        } else if (length == 0) {
            // A length of 0 means that the box runs to the end of the file.
            length = data.size() - pos;
        }
        // A box shorter than its own header is refused as well; a 64-bit length of 0 would
        // otherwise keep the loop at the same position forever.
        if (length < header || length > data.size() - pos)
            return std::string::npos;
        if (std::memcmp(&data[pos + 4], "jp2c", 4) == 0)
            return pos + header;
        pos += static_cast<size_t>(length);
    }
    return std::string::npos;
}

// Reads the decoded code stream's size marker before the decoder does, so that a header claiming
// a huge picture, very many tiles or components is refused before anything is allocated for it.
int CheckSizeMarker(const std::vector<unsigned char>& data, OPJ_CODEC_FORMAT format)
{
    static const unsigned char kStart[] = {0xFF, 0x4F, 0xFF, 0x51};
    const size_t start = CodeStreamStart(data, format);
    if (start == std::string::npos || data.size() - start < sizeof(kStart) ||
        std::memcmp(&data[start], kStart, sizeof(kStart)) != 0)
        return J2K_ERROR_FORMAT;
    const size_t pos = start + sizeof(kStart);
    // The 38 bytes run from the segment's length field through the component count, the last field
    // read below.
    if (data.size() - pos < 38)
        return J2K_ERROR_FORMAT;
    // Widening each byte to 64 bits before shifting keeps values of 2^31 and above positive.
    auto word = [&data, pos](size_t at) {
        const unsigned char* p = &data[pos + at];
        return int64_t(p[0]) << 24 | int64_t(p[1]) << 16 | int64_t(p[2]) << 8 | p[3];
    };
    const int64_t x1 = word(4), y1 = word(8), x0 = word(12), y0 = word(16);
    const int64_t tileWidth = word(20), tileHeight = word(24), tileX0 = word(28), tileY0 = word(32);
    const int64_t components = int64_t(data[pos + 36]) << 8 | data[pos + 37];
    // The tile grid may not begin right of or below the picture's origin; this also keeps the
    // distances used for the tile count positive.
    if (x1 <= x0 || y1 <= y0 || tileWidth == 0 || tileHeight == 0 || tileX0 > x0 || tileY0 > y0 || components == 0)
        return J2K_ERROR_FORMAT;
    const int64_t width = x1 - x0, height = y1 - y0;
    // Each side is tested before the sides are multiplied. Two unchecked 32-bit sides could
    // overflow the 64-bit product, while two sides of at most 2^24 cannot.
    if (width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels ||
        width * height * components > kMaxSamples)
        return J2K_ERROR_TOO_LARGE;
    // Counts partly covered tiles too, from the tile grid's origin: 21 columns in tiles of 8 give
    // (21 + 7) / 8 = 3.
    const int64_t across = (x1 - tileX0 + tileWidth - 1) / tileWidth;
    const int64_t down = (y1 - tileY0 + tileHeight - 1) / tileHeight;
    if (across * down > kMaxTiles || across * down * components > kMaxTileComponents)
        return J2K_ERROR_TOO_LARGE;
    return J2K_OK;
}

// Goes from cheap to costly: the leading bytes choose the format, the size marker is checked, and
// only then does OpenJPEG see the header. The grid and component fields are filled in after the
// last check, so they are valid only when this returns J2K_OK.
int OpenFromData(Picture* picture)
{
    const std::vector<unsigned char>& data = picture->mData;
    static const unsigned char kJP2Signature[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    if (data.size() >= sizeof(kJP2Signature) && std::memcmp(data.data(), kJP2Signature, sizeof(kJP2Signature)) == 0)
        picture->mFormat = OPJ_CODEC_JP2;
    else if (data.size() >= 4 && data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF && data[3] == 0x51)
        picture->mFormat = OPJ_CODEC_J2K;
    else
        return J2K_ERROR_FORMAT;
    int checked = CheckSizeMarker(data, picture->mFormat);
    if (checked != J2K_OK)
        return checked;
    Decoder decoder(*picture);
    if (!decoder.ReadHeader(0))
        return J2K_ERROR_FORMAT;
    const opj_image_t* image = decoder.Image();
    if (image->x1 <= image->x0 || image->y1 <= image->y0 || image->numcomps == 0)
        return J2K_ERROR_FORMAT;
    const int64_t width = int64_t(image->x1) - image->x0;
    const int64_t height = int64_t(image->y1) - image->y0;
    // Applies the caps again to the numbers OpenJPEG reports, since these are the ones stored and
    // used for later sizes.
    if (width * height > kMaxPixels || width * height * image->numcomps > kMaxSamples)
        return J2K_ERROR_TOO_LARGE;
    for (OPJ_UINT32 i = 0; i < image->numcomps; ++i) {
        const opj_image_comp_t& comp = image->comps[i];
        // Sampler shifts by the precision and works on 32-bit samples, so a precision of 0 or
        // above 31 must not get through.
        if (comp.dx == 0 || comp.dy == 0 || comp.prec == 0 || comp.prec > 31)
            return J2K_ERROR_FORMAT;
    }
    picture->mX0 = image->x0;
    picture->mY0 = image->y0;
    picture->mX1 = image->x1;
    picture->mY1 = image->y1;
    picture->mComponents = static_cast<int>(image->numcomps);
    return J2K_OK;
}

// A component's sample at output pixel (x, y) of a width x height picture, scaled to 0-255.
// Subsampled components are stretched over the picture by their nearest sample.
class Sampler {
public:
    // Precision above 8 bits is shifted down and lower precision is stretched in At: 12 bits give
    // a shift of 4 and a maximum of 255, 4 bits give no shift and a maximum of 15. Signed samples
    // are moved up by half their range, so -128 in 8 bits becomes 0. The component is not copied,
    // so its image must outlive the sampler.
    Sampler(const opj_image_comp_t* comp, int width, int height) : mComp(comp), mWidth(width), mHeight(height)
    {
        if (comp->prec > 8)
            mShift = static_cast<int>(comp->prec) - 8;
        mMax = (int64_t(1) << (comp->prec < 8 ? comp->prec : 8)) - 1;
        mOffset = comp->sgnd ? int64_t(1) << (comp->prec - 1) : 0;
    }
    // Must hold before At is called, which reads the data without checking.
    bool Usable() const { return mComp->data != nullptr && mComp->w > 0 && mComp->h > 0; }
    int At(int64_t x, int64_t y) const
    {
        // With x below the picture's width, the index stays below the component's width: 4 samples
        // over 8 pixels put x = 7 at 7 * 4 / 8 = 3.
        const int64_t ix = x * mComp->w / mWidth;
        const int64_t iy = y * mComp->h / mHeight;
        int64_t v = int64_t(mComp->data[iy * mComp->w + ix]) + mOffset;
        v >>= mShift;
        // Samples outside their declared precision are clamped here, because the caller narrows
        // the result to a byte.
        if (v < 0)
            v = 0;
        if (v > mMax)
            v = mMax;
        // Stretches low precision to the full range: 7 of 15 becomes 7 * 255 / 15 = 119, and the 1
        // of a one-bit component becomes 255.
        if (mMax < 255)
            v = v * 255 / mMax;
        return static_cast<int>(v);
    }

private:
    const opj_image_comp_t* mComp;
    int64_t mWidth, mHeight;
    int mShift = 0;
    int64_t mMax = 255;
    int64_t mOffset = 0;
};

// Rounds to the nearest whole number inside the range, so 99.6 gives 100.
int Clamp255(double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v + 0.5); }

// Reads items such as "bpp=3,rl=1". Null or empty text keeps the defaults, empty items are
// skipped, and a repeated key takes its last value. After a false return the outputs may already
// be partly changed.
bool ParseOptions(const char* options, int* bpp, int* level)
{
    *bpp = 4;
    *level = 0;
    if (options == nullptr)
        return true;
    std::string text(options);
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // One past the end stops the loop after the last item. After a trailing comma, start
        // equals the size, so one empty item is read and skipped first.
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (item.empty())
            continue;
        size_t eq = item.find('=');
        // Requires one or two characters after the equals sign, so the number built below stays
        // under 100 and cannot overflow.
        if (eq == std::string::npos || eq + 1 >= item.size() || item.size() - eq - 1 > 2)
            return false;
        std::string key = item.substr(0, eq);
        int value = 0;
        for (size_t i = eq + 1; i < item.size(); ++i) {
            if (item[i] < '0' || item[i] > '9')
                return false;
            value = value * 10 + (item[i] - '0');
        }
        if (key == "bpp" && (value == 3 || value == 4))
            *bpp = value;
        else if (key == "rl" && value <= kMaxLevel)
            *level = value;
        else
            return false;
    }
    return true;
}

// Settles the options, size and buffer before it creates a decoder, so a wrong call costs no
// decoding and writes no pixels. On success it replaces the size with the number of bytes the
// picture spans.
int DecodeInto(const Picture& picture, unsigned char* buffer, int* size, const char* options, int* pitch)
{
    int bpp = 4, level = 0;
    if (!ParseOptions(options, &bpp, &level))
        return J2K_ERROR_ARGUMENT;
    int width = 0, height = 0;
    LevelSize(picture, level, &width, &height);
    // A high level can shrink a small picture to nothing, which counts as a bad argument.
    if (width <= 0 || height <= 0)
        return J2K_ERROR_ARGUMENT;
    const int64_t rowBytes = int64_t(width) * bpp;
    if (*pitch < rowBytes)
        return J2K_ERROR_BUFFER;
    // The last row needs no padding: 21 pixels of 3 bytes in 10 rows with a pitch of 68 need 68 *
    // 9 + 63 = 675 bytes, not 680. Once *size covers this, the value also fits an int.
    const int64_t needed = int64_t(*pitch) * (height - 1) + rowBytes;
    if (*size < needed)
        return J2K_ERROR_BUFFER;

    Decoder decoder(picture);
    if (!decoder.ReadHeader(static_cast<unsigned>(level)))
        return J2K_ERROR_FORMAT;
    if (!decoder.Decode())
        return J2K_ERROR_FORMAT;
    const opj_image_t* image = decoder.Image();
    const int count = static_cast<int>(image->numcomps);
    if (count < 1)
        return J2K_ERROR_FORMAT;
    // One component is grey, two are grey and alpha, three are colour, and four or more are colour
    // and alpha, with those after the fourth ignored.
    const int colourCount = count >= 3 ? 3 : 1;
    const bool hasAlpha = count == 2 || count >= 4;
    std::vector<Sampler> samplers;
    // Alpha is added last, so its sampler sits at index colourCount for grey and colour pictures
    // alike.
    for (int i = 0; i < (hasAlpha ? colourCount + 1 : colourCount); ++i) {
        samplers.emplace_back(&image->comps[i], width, height);
        if (!samplers.back().Usable())
            return J2K_ERROR_FORMAT;
    }
    const bool ycc = colourCount == 3 && image->color_space == OPJ_CLRSPC_SYCC;
    for (int64_t y = 0; y < height; ++y) {
        unsigned char* row = buffer + y * *pitch;
        for (int64_t x = 0; x < width; ++x, row += bpp) {
            int r, g, b;
            if (colourCount == 1) {
                r = g = b = samplers[0].At(x, y);
            } else {
                r = samplers[0].At(x, y);
                g = samplers[1].At(x, y);
                b = samplers[2].At(x, y);
                if (ycc) {
                    // All three inputs are copied before r, g and b are overwritten. Neutral
                    // chroma of 128 makes cb and cr zero, leaving a grey equal to the luma.
                    const double cb = g - 128.0, cr = b - 128.0, luma = r;
                    r = Clamp255(luma + 1.402 * cr);
                    g = Clamp255(luma - 0.344136 * cb - 0.714136 * cr);
                    b = Clamp255(luma + 1.772 * cb);
                }
            }
            // Pixels are written as blue, green, red and, with four bytes, alpha. Pictures without
            // an alpha component come out opaque.
            row[0] = static_cast<unsigned char>(b);
            row[1] = static_cast<unsigned char>(g);
            row[2] = static_cast<unsigned char>(r);
            if (bpp == 4)
                row[3] = static_cast<unsigned char>(hasAlpha ? samplers[colourCount].At(x, y) : 255);
        }
    }
    *size = static_cast<int>(needed);
    return J2K_OK;
}

// Takes over the picture: a refused one is deleted and its error recorded, so both open functions
// can return this result as it is.
Picture* Opened(Picture* picture)
{
    int result = OpenFromData(picture);
    if (result != J2K_OK) {
        delete picture;
        Fail(result);
        return nullptr;
    }
    return picture;
}

}  // namespace

extern "C" {

// The exports are looked up by decorated names such as _J2K_getVersion@0, where the number counts
// the argument bytes. Changing a parameter list can therefore change the name clients ask for.
__declspec(dllexport) int __stdcall J2K_getVersion() { return J2K_VERSION; }

// Read and seek are required, close is optional. The callback table is copied, so the caller's
// struct need not outlive the call, and all reading happens here: later decodes use the bytes in
// memory.
__declspec(dllexport) void* __stdcall J2K_OpenCustom(void* stream, const J2K_Callbacks* callbacks)
{
    if (callbacks == nullptr || callbacks->read == nullptr || callbacks->seek == nullptr) {
        Fail(J2K_ERROR_ARGUMENT);
        return nullptr;
    }
    // Exceptions must not cross the C interface, so running out of memory becomes an error code.
    try {
        Picture* picture = new Picture();
        picture->mCallbacks = *callbacks;
        picture->mStream = stream;
        // The caller's stream may stand anywhere, so it is rewound before reading.
        if (callbacks->seek(stream, 0) != 0) {
            delete picture;
            Fail(J2K_ERROR_READ);
            return nullptr;
        }
        unsigned char chunk[64 * 1024];
        for (;;) {
            int got = callbacks->read(chunk, static_cast<int>(sizeof(chunk)), stream);
            if (got <= 0)
                break;
            // A count larger than the chunk cannot be true, and inserting that many bytes would
            // read past the array.
            if (got > static_cast<int>(sizeof(chunk)) || picture->mData.size() + got > kMaxStreamBytes) {
                delete picture;
                Fail(J2K_ERROR_READ);
                return nullptr;
            }
            picture->mData.insert(picture->mData.end(), chunk, chunk + got);
        }
        return Opened(picture);
    } catch (...) {
        Fail(J2K_ERROR_MEMORY);
        return nullptr;
    }
}

__declspec(dllexport) void* __stdcall J2K_OpenFile(const char* path)
{
    if (path == nullptr) {
        Fail(J2K_ERROR_ARGUMENT);
        return nullptr;
    }
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        Fail(J2K_ERROR_READ);
        return nullptr;
    }
    // Declared outside the try block so that the shared cleanup below can close the file and
    // delete the picture on each failure path; deleting null does nothing.
    Picture* picture = nullptr;
    int error = J2K_OK;
    try {
        picture = new Picture();
        unsigned char chunk[64 * 1024];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
            if (picture->mData.size() + got > kMaxStreamBytes) {
                error = J2K_ERROR_READ;
                break;
            }
            picture->mData.insert(picture->mData.end(), chunk, chunk + got);
        }
        // A read of 0 bytes means either the end or an error, and only ferror tells them apart.
        if (error == J2K_OK && std::ferror(file))
            error = J2K_ERROR_READ;
    } catch (...) {
        error = J2K_ERROR_MEMORY;
    }
    std::fclose(file);
    if (error != J2K_OK) {
        delete picture;
        Fail(error);
        return nullptr;
    }
    try {
        return Opened(picture);
    } catch (...) {
        Fail(J2K_ERROR_MEMORY);
        return nullptr;
    }
}

// Accepts null. The close callback runs before the picture is deleted, because both the callback
// and its stream pointer live in the picture. Pictures opened from a file have no callback.
__declspec(dllexport) void __stdcall J2K_Close(void* handle)
{
    Picture* picture = static_cast<Picture*>(handle);
    if (picture == nullptr)
        return;
    if (picture->mCallbacks.close != nullptr)
        picture->mCallbacks.close(picture->mStream);
    delete picture;
}

__declspec(dllexport) int __stdcall J2K_GetInfo(void* handle, int* width, int* height, int* components)
{
    const Picture* picture = static_cast<const Picture*>(handle);
    if (picture == nullptr || width == nullptr || height == nullptr || components == nullptr)
        return Fail(J2K_ERROR_ARGUMENT);
    LevelSize(*picture, 0, width, height);
    *components = picture->mComponents;
    return J2K_OK;
}

// Calculated from the stored grid alone, so success does not mean that the stream holds that many
// levels; a decode at the same level can still fail.
__declspec(dllexport) int __stdcall J2K_GetResolutionDimensions(void* handle, int level, int* width, int* height)
{
    const Picture* picture = static_cast<const Picture*>(handle);
    if (picture == nullptr || width == nullptr || height == nullptr || level < 0 || level > kMaxLevel)
        return Fail(J2K_ERROR_ARGUMENT);
    LevelSize(*picture, level, width, height);
    return J2K_OK;
}

// The caller provides the buffer; nothing is allocated for it. On entry *size is its capacity, on
// success the bytes spanned, and after an error it is unchanged. The pitch is only read.
__declspec(dllexport) int __stdcall J2K_Decode(void* handle, unsigned char** buffer, int* size, const char* options,
                                               int* pitch)
{
    const Picture* picture = static_cast<const Picture*>(handle);
    if (picture == nullptr || buffer == nullptr || *buffer == nullptr || size == nullptr || pitch == nullptr ||
        *size <= 0 || *pitch <= 0)
        return Fail(J2K_ERROR_ARGUMENT);
    try {
        int result = DecodeInto(*picture, *buffer, size, options, pitch);
        return result == J2K_OK ? J2K_OK : Fail(result);
    } catch (...) {
        return Fail(J2K_ERROR_MEMORY);
    }
}

__declspec(dllexport) int __stdcall J2K_getLastError() { return gLastError; }

__declspec(dllexport) const char* __stdcall J2K_getErrorStr(int code)
{
    // Indexed by error code, so the order must follow the codes' values. A code added without a
    // text would leave a null entry here.
    static const char* const kTexts[J2K_ERROR_COUNT] = {
        "No error",
        "Invalid argument",
        "The stream could not be read",
        "Not a valid JPEG 2000 picture",
        "The picture is too large",
        "Out of memory",
        "The output buffer is too small",
    };
    if (code < 0 || code >= J2K_ERROR_COUNT)
        return "Unknown error";
    return kTexts[code];
}

}  // extern "C"
