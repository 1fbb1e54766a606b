/*
 * Turns one compiled font file into a ready image font. LoadBinaryFont reads the bytes, checks the
 * eight magic bytes and picks one of two field readers by the mode word at offset 8; BodyReader
 * then walks the body through the common FieldReader interface, so the record order is written
 * down once for both encodings. Fields carry no tags or offsets, so they must be read in exactly
 * the stored order, and the first failed read drops the whole font. Record counts are held both to
 * the bits left in the file and to one entry budget shared by the whole file.
 */
#include "layoutclient/binary_font.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/bit_buffer.h"
#include "common/file_util.h"
#include "common/string_util.h"
#include "framework/image_font.h"
#include "framework/memory_image.h"
#include "framework/zest_app.h"

namespace {

const char kMagic[8] = {'T', 'R', 'V', 'L', 'B', 'F', 'N', 'T'};

// The fields of the body, in either encoding. Each record kind has a least size in bits, so that
// a count can be checked against what is left before anything is made for it.
class FieldReader {
public:
    virtual ~FieldReader() = default;
    virtual bool Int(int& value) = 0;
    virtual bool Char(wchar_t& value) = 0;
    virtual bool Colour(uint32_t& value) = 0;
    virtual bool Flag(bool& value) = 0;
    virtual bool Narrow(std::string& text) = 0;
    virtual bool Wide(std::wstring& text) = 0;
    virtual uint64_t BitsLeft() const = 0;
    virtual unsigned IntBits() const = 0;
    virtual unsigned CharBits() const = 0;
    virtual unsigned ColourBits() const = 0;
    virtual unsigned FlagBits() const = 0;
    virtual unsigned StringBits() const = 0;

    // A count of records of at least recordBits each that the rest of the file can hold.
    bool Count(int& count, uint64_t recordBits)
    {
        // The count is read first, so BitsLeft no longer includes it. The product is taken in 64
        // bits and cannot wrap: with 32-bit records and 12 bytes left, a count of 3 passes (96 <=
        // 96) and 4 fails.
        return Int(count) && count >= 0 && uint64_t(count) * recordBits <= BitsLeft();
    }
    // Unlike Count, a zero or negative count here succeeds with an empty list. The entry budget is
    // not charged here; ReadLayer spends the list sizes afterwards.
    bool StringList(std::vector<std::string>& list)
    {
        list.clear();
        int count = 0;
        if (!Int(count))
            return false;
        if (count <= 0)
            return true;
        if (uint64_t(count) * StringBits() > BitsLeft())
            return false;
        for (int i = 0; i < count; ++i) {
            std::string text;
            if (!Narrow(text))
                return false;
            list.push_back(text);
        }
        return true;
    }
};

// Byte-aligned fields over borrowed memory, which must outlive the reader. Each read compares its
// size with mSize - mPos before moving, so mPos stays at or below mSize and that unsigned
// difference cannot wrap.
class PlainReader : public FieldReader {
public:
    PlainReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    bool Int(int& value) override
    {
        uint32_t v;
        if (!Word(v))
            return false;
        value = static_cast<int>(v);
        return true;
    }
    bool Char(wchar_t& value) override
    {
        uint16_t v;
        if (!Half(v))
            return false;
        value = static_cast<wchar_t>(v);
        return true;
    }
    bool Colour(uint32_t& value) override { return Word(value); }
    bool Flag(bool& value) override
    {
        if (mSize - mPos < 1)
            return false;
        value = mData[mPos++] != 0;
        return true;
    }
    bool Narrow(std::string& text) override
    {
        uint32_t length;
        // Length has already moved mPos past its own field when the right-hand side runs, so the
        // comparison sees just the bytes left for the text.
        if (!Length(length) || length > mSize - mPos)
            return false;
        text.assign(reinterpret_cast<const char*>(mData + mPos), length);
        mPos += length;
        return true;
    }
    bool Wide(std::wstring& text) override
    {
        uint32_t length;
        // Two bytes per character, doubled in 64 bits: a length of 0x80000000 doubled in 32 bits
        // would become 0 and pass.
        if (!Length(length) || uint64_t(length) * 2 > mSize - mPos)
            return false;
        text.resize(length);
        for (uint32_t i = 0; i < length; ++i)
            text[i] = static_cast<wchar_t>(mData[mPos + 2 * i] | mData[mPos + 2 * i + 1] << 8);
        mPos += size_t(length) * 2;
        return true;
    }
    uint64_t BitsLeft() const override { return uint64_t(mSize - mPos) * 8; }
    unsigned IntBits() const override { return 32; }
    unsigned CharBits() const override { return 16; }
    unsigned ColourBits() const override { return 32; }
    unsigned FlagBits() const override { return 8; }
    // The shortest string is an empty one, a bare 16-bit length.
    unsigned StringBits() const override { return 16; }

private:
    bool Half(uint16_t& v)
    {
        if (mSize - mPos < 2)
            return false;
        v = static_cast<uint16_t>(mData[mPos] | mData[mPos + 1] << 8);
        mPos += 2;
        return true;
    }
    bool Word(uint32_t& v)
    {
        if (mSize - mPos < 4)
            return false;
        // Each byte is widened to unsigned before its shift; as a promoted int, a top byte of 0x80
        // or more would be shifted into the sign bit.
        v = uint32_t(mData[mPos]) | uint32_t(mData[mPos + 1]) << 8 | uint32_t(mData[mPos + 2]) << 16 |
            uint32_t(mData[mPos + 3]) << 24;
        mPos += 4;
        return true;
    }
    // A 16-bit length; 0xFFFF announces a 32-bit one.
    bool Length(uint32_t& length)
    {
        uint16_t shortLength;
        if (!Half(shortLength))
            return false;
        if (shortLength != 0xFFFF) {
            length = shortLength;
            return true;
        }
        // The long form is taken at any value, so a length of 3 may also arrive as FF FF 03 00 00
        // 00.
        return Word(length);
    }

    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

// Hands the fields to a bit buffer it does not own. The mode of each read has to match how the
// field was written: integers and characters compressed, colours as 32 raw bits.
class PackedReader : public FieldReader {
public:
    explicit PackedReader(ZestCommon::BitBuffer& buffer) : mBuffer(buffer) {}

    bool Int(int& value) override
    {
        int32_t v;
        if (!mBuffer.ReadInt32(v, ZestCommon::BitBuffer::MODE_COMPRESSED))
            return false;
        value = v;
        return true;
    }
    bool Char(wchar_t& value) override
    {
        uint16_t v;
        if (!mBuffer.ReadUInt16(v, ZestCommon::BitBuffer::MODE_COMPRESSED))
            return false;
        value = static_cast<wchar_t>(v);
        return true;
    }
    bool Colour(uint32_t& value) override { return mBuffer.ReadUInt32(value, ZestCommon::BitBuffer::MODE_RAW); }
    bool Flag(bool& value) override
    {
        unsigned char bit;
        if (!mBuffer.ReadBit(bit))
            return false;
        value = bit != 0;
        return true;
    }
    bool Narrow(std::string& text) override { return mBuffer.ReadString(text); }
    bool Wide(std::wstring& text) override { return mBuffer.ReadWString(text); }
    uint64_t BitsLeft() const override { return mBuffer.GetBitsLeft(); }
    // The shortest compressed forms: a sign or flag bit and one elision bit per byte.
    unsigned IntBits() const override { return 5; }
    unsigned CharBits() const override { return 3; }
    unsigned ColourBits() const override { return 32; }
    unsigned FlagBits() const override { return 1; }
    // An empty string still costs its compressed 32-bit length, one bit plus four.
    unsigned StringBits() const override { return 5; }

private:
    ZestCommon::BitBuffer& mBuffer;
};

// Fills the font's data in place while reading. A false return leaves it half filled, and
// LoadBinaryFont then discards the font. The reader, the font and its data are held by reference
// and must outlive this object.
class BodyReader {
public:
    BodyReader(FieldReader& in, Zest::ImageFont& font, const std::string& folder)
        : mIn(in), mFont(font), mData(*font.GetFontData()), mFolder(folder)
    {
    }

    bool Read()
    {
        int pointSize = 0, pairs = 0, layers = 0;
        if (!mIn.Int(pointSize) || !mIn.Int(mData.mDefaultPointSize))
            return false;
        // This value does not last: LoadBinaryFont finishes with SetPointSize on the default size,
        // so a file storing 12 and then 10 gives a font of size 10.
        mFont.mPointSize = pointSize;
        if (!mIn.Count(pairs, 2 * mIn.CharBits()) || !Spend(pairs))
            return false;
        for (int i = 0; i < pairs; ++i) {
            wchar_t from, to;
            // emplace reports false for a source character that is already mapped, so a repeated
            // mapping refuses the file instead of letting one entry win.
            if (!mIn.Char(from) || !mIn.Char(to) || !mData.mCharMap.emplace(from, to).second)
                return false;
        }
        if (!mIn.Count(layers, LayerBits()) || !Spend(layers))
            return false;
        for (int i = 0; i < layers; ++i) {
            if (!ReadLayer())
                return false;
        }
        return true;
    }

private:
    // The two strings are the name and the image. For the plain encoding this is 17 * 32 + 2 * 16
    // + 2 * 32 + 8 = 648 bits, or 81 bytes; for the packed one 85 + 10 + 64 + 1 = 160 bits. It
    // must stay a lower bound, because too high a value would refuse small valid layers.
    uint64_t LayerBits() const
    {
        // The extra-info count, two tag counts, thirteen layer ints and the character count.
        return 17 * uint64_t(mIn.IntBits()) + 2 * uint64_t(mIn.StringBits()) + 2 * mIn.ColourBits() +
               mIn.FlagBits();
    }
    // The nine integers are the rectangle's four, the two offsets, the width, the order and the
    // kerning count: 304 bits plain, 48 packed.
    uint64_t CharBits() const { return mIn.CharBits() + 9 * uint64_t(mIn.IntBits()); }

    // The sum runs over the whole file, and landing exactly on the limit still passes. Each amount
    // is bounded by the file's size before it comes here, so the sum cannot overflow a 32-bit long
    // before the comparison stops the load.
    bool Spend(long entries)
    {
        mEntries += entries;
        return mEntries <= kMaxBinaryFontEntries;
    }

    bool ReadLayer()
    {
        mData.mLayers.emplace_back(new Zest::FontLayer(&mData));
        // Refers to the layer object and not to its slot in the list, so it stays good when later
        // layers are appended; mLayersByName keeps this same address.
        Zest::FontLayer& layer = *mData.mLayers.back();
        int extra = 0;
        if (!mIn.Count(extra, 2 * uint64_t(mIn.StringBits())) || !Spend(extra))
            return false;
        for (int i = 0; i < extra; ++i) {
            std::wstring key, value;
            if (!mIn.Wide(key) || !mIn.Wide(value) || !layer.mExInfo.emplace(key, value).second)
                return false;
        }
        std::string name, image;
        uint32_t mult, add;
        if (!mIn.Narrow(name) || !mIn.StringList(layer.mRequireTags) || !mIn.StringList(layer.mExcludeTags) ||
            !mIn.Colour(mult) || !mIn.Colour(add) || !mIn.Narrow(image))
            return false;
        // StringList does its own counting, so the tags can be charged only once both lists are
        // known.
        if (!Spend(static_cast<long>(layer.mRequireTags.size() + layer.mExcludeTags.size())))
            return false;
        // Names and tags are kept in upper case, which makes "Main" and "main" the same layer name
        // at the final emplace.
        layer.mName = ZestCommon::ToUpper(name);
        for (std::string& tag : layer.mRequireTags)
            tag = ZestCommon::ToUpper(tag);
        for (std::string& tag : layer.mExcludeTags)
            tag = ZestCommon::ToUpper(tag);
        // The stored word has alpha in its top byte, while Color takes it last: 0x80FF0000 becomes
        // (255, 0, 0, 128).
        layer.mColorMult = Zest::Color(mult >> 16 & 0xFF, mult >> 8 & 0xFF, mult & 0xFF, mult >> 24);
        layer.mColorAdd = Zest::Color(add >> 16 & 0xFF, add >> 8 & 0xFF, add & 0xFF, add >> 24);
        // The image must be in place before the characters are read, since ReadChar checks each
        // rectangle against its size. Its name is resolved against the font file's own folder.
        if (!mData.SetLayerImage(&layer, ZestCommon::ResolveRelativePath(image, mFolder)))
            return false;
        if (!mIn.Int(layer.mDrawMode) || !mIn.Int(layer.mOffset.mX) || !mIn.Int(layer.mOffset.mY) ||
            !mIn.Int(layer.mSpacing) || !mIn.Int(layer.mPointRangeMin) || !mIn.Int(layer.mPointRangeMax) ||
            !mIn.Int(layer.mPointSize) || !mIn.Int(layer.mAscent) || !mIn.Int(layer.mAscentPadding) ||
            !mIn.Int(layer.mHeight) || !mIn.Int(layer.mImageMapHeight) || !mIn.Int(layer.mLineSpacingOffset) ||
            !mIn.Int(layer.mBaseOrder) || !mIn.Flag(layer.mAlphaCorrection))
            return false;
        int chars = 0;
        if (!mIn.Count(chars, CharBits()) || !Spend(chars))
            return false;
        // A missing picture does not fail a layer without characters; ReadChar refuses the first
        // rectangle instead.
        Zest::MemoryImage* picture = layer.mImage.GetMemoryImage();
        for (int i = 0; i < chars; ++i) {
            if (!ReadChar(layer, picture))
                return false;
        }
        // The name is entered last, so the index holds just the layers read to their end, and a
        // name already taken fails the file.
        return mData.mLayersByName.emplace(layer.mName, &layer).second;
    }

    bool ReadChar(Zest::FontLayer& layer, Zest::MemoryImage* picture)
    {
        wchar_t code;
        // The duplicate test has to come before operator[] below, which would create the glyph
        // entry itself.
        if (!mIn.Char(code) || layer.mGlyphs.count(code) != 0)
            return false;
        Zest::FontCharData& d = layer.mGlyphs[code];
        Zest::Rect& r = d.mGlyphRect;
        if (!mIn.Int(r.mX) || !mIn.Int(r.mY) || !mIn.Int(r.mWidth) || !mIn.Int(r.mHeight))
            return false;
        // The far edges are summed in 64 bits, because x = 2147483647 with width 1 would overflow
        // an int. Touching the edge is allowed: on a sheet 12 pixels wide, x = 8 with width 4
        // passes and x = 9 does not.
        if (picture == nullptr || r.mX < 0 || r.mY < 0 || r.mWidth < 0 || r.mHeight < 0 ||
            int64_t(r.mX) + r.mWidth > picture->GetWidth() || int64_t(r.mY) + r.mHeight > picture->GetHeight())
            return false;
        int kerning = 0;
        if (!mIn.Int(d.mOffset.mX) || !mIn.Int(d.mOffset.mY) || !mIn.Int(d.mWidth) || !mIn.Int(d.mOrder) ||
            !mIn.Count(kerning, uint64_t(mIn.CharBits()) + mIn.IntBits()) || !Spend(kerning))
            return false;
        for (int i = 0; i < kerning; ++i) {
            wchar_t next;
            int offset;
            if (!mIn.Char(next) || !mIn.Int(offset) || !d.mKerning.emplace(next, offset).second)
                return false;
        }
        return true;
    }

    FieldReader& mIn;
    Zest::ImageFont& mFont;
    Zest::FontData& mData;
    std::string mFolder;
    long mEntries = 0;
};

// The whole file, when it is small enough.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bool ok = true;
    uint8_t piece[4096];
    for (;;) {
        const size_t n = std::fread(piece, 1, sizeof(piece), file);
        if (n == 0)
            break;
        // Tested before the piece is appended, so the buffer never grows past the cap; a file of
        // exactly that size is still accepted.
        if (bytes.size() + n > static_cast<size_t>(kMaxBinaryFontBytes)) {
            ok = false;
            break;
        }
        bytes.insert(bytes.end(), piece, piece + n);
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    if (std::ferror(file))
        ok = false;
    std::fclose(file);
    return ok;
}

}  // namespace

Zest::ImageFont* LoadBinaryFont(const std::string& path)
{
    std::vector<uint8_t> bytes;
    // The order matters: the size test guards both the comparison and the four mode bytes read
    // after it, 8 + 4 = 12 in all.
    if (!ReadWholeFile(path, bytes) || bytes.size() < 12 || std::memcmp(bytes.data(), kMagic, 8) != 0)
        return nullptr;
    const uint32_t mode = uint32_t(bytes[8]) | uint32_t(bytes[9]) << 8 | uint32_t(bytes[10]) << 16 |
                          uint32_t(bytes[11]) << 24;

    // Held by a unique_ptr until the very end, so the early returns and a failed body all free the
    // half-built font.
    std::unique_ptr<Zest::ImageFont> font(new Zest::ImageFont(Zest::gZestAppBase, std::string()));
    const std::string folder = ZestCommon::GetDirectoryPart(path);
    bool ok = false;
    try {
        // Zero selects the plain encoding and every other value the packed one.
        if (mode == 0) {
            PlainReader in(bytes.data() + 12, bytes.size() - 12);
            ok = BodyReader(in, *font, folder).Read();
        } else {
            ZestCommon::BitBuffer buffer;
            for (size_t pos = 12; pos < bytes.size(); pos += 4096) {
                // The last piece may be shorter: a 5000-byte file has a body of 4988 bytes, copied
                // as 4096 and 892.
                const size_t n = std::min<size_t>(4096, bytes.size() - pos);
                if (!buffer.WriteBytes(bytes.data() + pos, static_cast<unsigned>(n)))
                    return nullptr;
            }
            // Swapping with an empty vector gives the memory back now, where clear() would keep
            // the capacity. The body lives in the bit buffer from here on.
            std::vector<uint8_t>().swap(bytes);
            PackedReader in(buffer);
            ok = BodyReader(in, *font, folder).Read();
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok)
        return nullptr;
    Zest::FontData& data = *font->GetFontData();
    // Set only after the whole body has been accepted.
    data.mLoaded = true;
    font->SetPointSize(data.mDefaultPointSize);
    font->EnsurePrepared();
    return font.release();
}
