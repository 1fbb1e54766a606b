// Binary font files written here in both encodings over a generated glyph sheet.
#include "layoutclient/binary_font.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/graphics.h"
#include "framework/image_font.h"
#include "framework/image_manager.h"
#include "framework/image_test_files.h"
#include "framework/memory_image.h"
#include "framework/zest_app.h"
#include "testsupport/temp_dir.h"

using namespace Zest;

namespace {

// A bare application whose one addition is an image manager, for the sheets that the fonts load.
class FontApp : public ZestApp {
public:
    FontApp() { mImageManager = new ImageLib::ImageManager(); }
};

// Writes the body fields in either encoding; the packed one mirrors the bit stream's reads.
class BodyWriter {
public:
    // The choice holds for the writer's lifetime: plain fields gather in mPlain and packed ones in
    // mBits. File must be given a mode that agrees, zero for plain and nonzero for packed.
    explicit BodyWriter(bool packed) : mPacked(packed) {}

    void Int(int32_t v)
    {
        if (!mPacked)
            return Le(uint32_t(v), 4);
        // Highest byte first, so that Compressed can count the leading fill bytes from d[0]. The
        // value 10 is 00 00 00 0A and takes 13 bits: the sign, three elision bits, the closing
        // zero and one byte.
        const uint8_t d[4] = {uint8_t(uint32_t(v) >> 24), uint8_t(uint32_t(v) >> 16), uint8_t(uint32_t(v) >> 8),
                              uint8_t(v)};
        Compressed(d, 4, v < 0);
    }
    void Char(uint16_t c)
    {
        if (!mPacked)
            return Le(c, 2);
        // Characters have no sign, so the first bit is a constant zero. 'A' is 00 41 and takes 1 +
        // 1 + 1 + 8 = 11 bits.
        const uint8_t d[2] = {uint8_t(c >> 8), uint8_t(c)};
        Compressed(d, 2, false);
    }
    void Colour(uint32_t argb)
    {
        if (!mPacked)
            return Le(argb, 4);
        // The bytes are reversed first, so that the low byte leads in the bit stream: 0x80FF0000
        // goes out as 0x0000FF80. This is the same order in which Bytes treats a group of four.
        Msb((argb >> 24) | ((argb >> 8) & 0xFF00) | ((argb << 8) & 0xFF0000) | (argb << 24), 32);
    }
    void Flag(bool on)
    {
        if (!mPacked)
            return Le(on ? 1 : 0, 1);
        mBits.push_back(on);
    }
    void Narrow(const std::string& text, bool longLength = false)
    {
        Length(static_cast<uint32_t>(text.size()), longLength);
        if (!mPacked) {
            mPlain += text;
            return;
        }
        // 256 is a multiple of four, so splitting here does not disturb the 32-bit grouping in
        // Bytes; only the tail of the last piece is written byte by byte.
        for (size_t pos = 0; pos < text.size(); pos += 256) {
            const size_t n = std::min<size_t>(256, text.size() - pos);
            Bytes(reinterpret_cast<const uint8_t*>(text.data() + pos), unsigned(n * 8));
        }
    }
    void Wide(const std::wstring& text)
    {
        // The length counts characters, not bytes: "key" is written with length 3 and followed by
        // six bytes, low byte first.
        Length(static_cast<uint32_t>(text.size()), false);
        std::vector<uint8_t> bytes;
        for (wchar_t c : text) {
            bytes.push_back(uint8_t(c));
            bytes.push_back(uint8_t(c >> 8));
        }
        if (!mPacked) {
            mPlain.append(bytes.begin(), bytes.end());
            return;
        }
        for (size_t pos = 0; pos < bytes.size(); pos += 512) {
            const size_t n = std::min<size_t>(512, bytes.size() - pos);
            Bytes(bytes.data() + pos, unsigned(n * 8));
        }
    }
    // The count is an ordinary integer field and not a string length, matching what StringList
    // reads.
    void List(const std::vector<std::string>& texts)
    {
        Int(static_cast<int32_t>(texts.size()));
        for (const std::string& t : texts)
            Narrow(t);
    }
    // A raw length field as the plain encoding writes it.
    void PlainLength(uint32_t length, bool longLength) { Length(length, longLength); }

    std::string File(uint32_t mode) const
    {
        std::string out("TRVLBFNT", 8);
        for (int i = 0; i < 4; ++i)
            out.push_back(char(mode >> (8 * i)));
        if (!mPacked)
            return out + mPlain;
        // Whole 32-bit groups, each stored as a little-endian word.
        for (size_t at = 0; at < mBits.size(); at += 32) {
            uint32_t w = 0;
            // Bits past the end are taken as zero, so 40 bits of body become two words, the second
            // padded with 24 zeros.
            for (size_t i = 0; i < 32; ++i)
                w = w << 1 | (at + i < mBits.size() && mBits[at + i] ? 1u : 0u);
            for (int i = 0; i < 4; ++i)
                out.push_back(char(w >> (8 * i)));
        }
        return out;
    }
    // The bits before padding, from which the truncation test works out how much of a packed file
    // is real. It stays zero for a plain writer.
    size_t BitCount() const { return mBits.size(); }

private:
    void Le(uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            mPlain.push_back(char(v >> (8 * i)));
    }
    // Writes the low n bits of v, highest first. The index is tested before it is decremented, so
    // the unsigned loop ends after bit 0.
    void Msb(uint32_t v, unsigned n)
    {
        for (unsigned i = n; i-- > 0;)
            mBits.push_back((v >> i) & 1);
    }
    // Each full group of four bytes is read as a little-endian word and sent highest bit first,
    // and the bytes left over follow in their own order: 01 02 03 04 05 goes out as 04 03 02 01
    // 05.
    void Bytes(const uint8_t* d, unsigned bitCount)
    {
        while (bitCount >= 32) {
            Msb(uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24, 32);
            d += 4;
            bitCount -= 32;
        }
        while (bitCount > 0) {
            const unsigned e = bitCount < 8 ? bitCount : 8;
            Msb(*d++ & ((1u << e) - 1), e);
            bitCount -= e;
        }
    }
    // Leading bytes equal to the sign fill are elided, one flag bit each.
    void Compressed(const uint8_t* d, unsigned n, bool negative)
    {
        // Negative values elide FF bytes and the others 00 bytes, so small numbers of either sign
        // are short: -2 is FF FF FF FE and takes 13 bits, as 10 does.
        const uint8_t fill = negative ? 0xFF : 0x00;
        mBits.push_back(negative);
        unsigned k = 0;
        while (k < n && d[k] == fill)
            ++k;
        for (unsigned i = 0; i < k; ++i)
            mBits.push_back(true);
        // The closing zero is needed only when a byte follows. Zero and -1 elide all four bytes
        // and take five bits, the least size that PackedReader gives for an integer.
        if (k < n)
            mBits.push_back(false);
        Bytes(d + k, (n - k) * 8);
    }
    void Length(uint32_t length, bool longLength)
    {
        if (!mPacked) {
            // 0xFFFF is the marker for the long form, so a length of exactly 65535 cannot be
            // written short. longLength forces the long form for smaller values and has no effect
            // on the packed encoding.
            if (length >= 0xFFFF || longLength) {
                Le(0xFFFF, 2);
                Le(length, 4);
            } else {
                Le(length, 2);
            }
            return;
        }
        // Low byte first here, unlike Int, so elision starts at the low end: length 3 elides
        // nothing and takes 1 + 1 + 32 = 34 bits, while length 0 takes five.
        const uint8_t d[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
        Compressed(d, 4, false);
    }

    bool mPacked;
    std::string mPlain;
    std::vector<bool> mBits;
};

// One glyph: x, y, w and h are its rectangle on the sheet, width is the separate value used for
// measuring text, and kerning pairs a following character with an offset.
struct CharPlan {
    wchar_t code;
    int x, y, w, h;
    int width;
    std::vector<std::pair<wchar_t, int>> kerning;
};

// The defaults describe a layer that loads as it stands, so a test changes just the part it is
// about.
struct LayerPlan {
    std::string name = "Main";
    std::string image = "sheet.gif";
    std::vector<std::pair<std::wstring, std::wstring>> exInfo = {{L"key", L"value"}};
    std::vector<std::string> excluded = {"thin"};
    uint32_t mult = 0xFFFFFFFF;
    uint32_t add = 0;
    bool longName = false;
    // Three 4 by 4 glyphs side by side. Their widths of 5, 6 and 7 all differ, so a measured
    // string shows which glyphs were used, and A followed by V carries a kerning of -2.
    std::vector<CharPlan> chars = {{L'A', 0, 0, 4, 4, 5, {{L'V', -2}}}, {L'B', 4, 0, 4, 4, 6, {}},
                                   {L'V', 8, 0, 4, 4, 7, {}}};
};

struct FontPlan {
    std::vector<std::pair<wchar_t, wchar_t>> charMap = {{L'a', L'A'}};
    std::vector<LayerPlan> layers = {LayerPlan()};
};

// Has to write the fields in exactly the order in which BodyReader reads them; a change to one
// needs the same change in the other.
void WriteBody(BodyWriter& w, const FontPlan& plan)
{
    w.Int(12);  // replaced by the default point size
    w.Int(10);
    w.Int(static_cast<int32_t>(plan.charMap.size()));
    for (const auto& pair : plan.charMap) {
        w.Char(pair.first);
        w.Char(pair.second);
    }
    w.Int(static_cast<int32_t>(plan.layers.size()));
    for (const LayerPlan& layer : plan.layers) {
        w.Int(static_cast<int32_t>(layer.exInfo.size()));
        for (const auto& info : layer.exInfo) {
            w.Wide(info.first);
            w.Wide(info.second);
        }
        w.Narrow(layer.name, layer.longName);
        // Required tags are left empty in every plan; only excluded ones are varied.
        w.List({});
        w.List(layer.excluded);
        w.Colour(layer.mult);
        w.Colour(layer.add);
        w.Narrow(layer.image);
        // In reading order: draw mode -1, offset 0 and 0, spacing 1, point range -1 to -1, point
        // size 0, ascent 4, ascent padding 1, height 0, image map height 4, line spacing offset 2,
        // base order 0.
        for (int v : {-1, 0, 0, 1, -1, -1, 0, 4, 1, 0, 4, 2, 0})  // draw mode ... base order
            w.Int(v);
        w.Flag(false);
        w.Int(static_cast<int32_t>(layer.chars.size()));
        for (const CharPlan& c : layer.chars) {
            w.Char(c.code);
            // The rectangle, a zero offset, the width and a zero order. The kerning count that
            // follows is the ninth integer of the character.
            for (int v : {c.x, c.y, c.w, c.h, 0, 0, c.width, 0})
                w.Int(v);
            w.Int(static_cast<int32_t>(c.kerning.size()));
            for (const auto& k : c.kerning) {
                w.Char(k.first);
                w.Int(k.second);
            }
        }
    }
}

std::string FontFile(uint32_t mode, const FontPlan& plan = FontPlan())
{
    // The encoding follows from the mode, so the header and the body cannot disagree.
    BodyWriter w(mode != 0);
    WriteBody(w, plan);
    return w.File(mode);
}

class BinaryFontTest : public ::testing::Test {
protected:
    // The sheet lies in the folder the fonts are written to, because the loader resolves image
    // names against the font file's folder.
    void SetUp() override { ASSERT_TRUE(testsupport::WriteFileBytes(mDir / "sheet.gif", imagetest::GlyphSheetGif())); }

    std::unique_ptr<ImageFont> Load(const std::string& bytes)
    {
        // A new name for each call, so no load meets a file written by an earlier one.
        const std::string path = mDir / ("font" + std::to_string(mFiles++) + ".bin");
        EXPECT_TRUE(testsupport::WriteFileBytes(path, bytes));
        return std::unique_ptr<ImageFont>(LoadBinaryFont(path));
    }

    // Declared first and therefore destroyed last, after the folder and after the fonts that a
    // test holds in its own locals.
    FontApp mApp;
    testsupport::TempDir mDir;
    int mFiles = 0;
};

TEST_F(BinaryFontTest, BothEncodingsGiveTheFontTheDescriptionWouldHave)
{
    // Mode 2 is here to show that any nonzero mode is read as the packed form.
    for (uint32_t mode : {0u, 1u, 2u}) {
        SCOPED_TRACE(mode);
        std::unique_ptr<ImageFont> font = Load(FontFile(mode));
        ASSERT_NE(font, nullptr);
        ASSERT_TRUE(font->IsLoaded());
        EXPECT_EQ(font->GetPointSize(), 10);
        EXPECT_EQ(font->GetDefaultPointSize(), 10);
        // The mapping turns 'a' into 'A', whose width is 5.
        EXPECT_EQ(font->CharWidth(L'a'), 5);
        // Widths 5 and 6 plus the layer's spacing of 1 between them. "AV" below adds its kerning
        // of -2 to 5 + 7 + 1, which gives 11.
        EXPECT_EQ(font->StringWidth(L"AB"), 12);
        EXPECT_EQ(font->StringWidth(L"AV"), 5 + 7 + 1 - 2);
        EXPECT_EQ(font->GetAscent(), 4);
        EXPECT_EQ(font->GetHeight(), 4);
        EXPECT_EQ(font->GetAscentPadding(), 1);
        EXPECT_EQ(font->GetLineSpacing(), 6);
        const FontData& data = *font->GetFontData();
        ASSERT_EQ(data.mLayers.size(), 1u);
        const FontLayer& layer = *data.mLayers[0];
        EXPECT_EQ(layer.mName, "MAIN");
        EXPECT_EQ(data.mLayersByName.at("MAIN"), &layer);
        EXPECT_EQ(layer.mExInfo.at(L"key"), L"value");
        EXPECT_EQ(layer.mExcludeTags, std::vector<std::string>{"THIN"});
        EXPECT_EQ(layer.mColorMult, Color(255, 255, 255, 255));
        EXPECT_EQ(layer.mColorAdd, Color(0, 0, 0, 0));
        EXPECT_EQ(layer.mDrawMode, -1);
        EXPECT_EQ(layer.mImageMapHeight, 4);
        EXPECT_EQ(layer.mGlyphs.at(L'V').mGlyphRect, Rect(8, 0, 4, 4));
        EXPECT_TRUE(layer.mWhiteImage);
        EXPECT_TRUE(layer.mImage.GetMemoryImage()->IsPalettized());

        // The V glyph's diagonal, in the text colour.
        MemoryImage target;
        target.Create(12, 6);
        Graphics g(&target);
        // With the baseline at y = 5 and an ascent of 4, the glyph's top row is y = 1, and x
        // starts at 1. The diagonal therefore runs from (1, 1) to (4, 4), and the pixels beside it
        // must stay empty.
        font->DrawString(&g, 1, 5, L"V", Color::White, g.GetClipRect());
        EXPECT_EQ(target.GetPixel(1, 1) >> 24, 255u);
        EXPECT_EQ(target.GetPixel(4, 4) >> 24, 255u);
        EXPECT_GE(target.GetPixel(4, 4) & 0xFF, 250u);
        EXPECT_EQ(target.GetPixel(2, 1), 0u);
        EXPECT_EQ(target.GetPixel(1, 2), 0u);

        // Tags excluded by the layer drop it.
        EXPECT_TRUE(font->AddTag("Thin"));
        EXPECT_EQ(font->StringWidth(L"AB"), 0);
    }
}

TEST_F(BinaryFontTest, EdgeCasesThatStillLoad)
{
    // No mappings and no layers: a loaded font without layers.
    FontPlan empty;
    empty.charMap.clear();
    empty.layers.clear();
    std::unique_ptr<ImageFont> font = Load(FontFile(0, empty));
    ASSERT_NE(font, nullptr);
    EXPECT_TRUE(font->IsLoaded());
    EXPECT_TRUE(font->mActiveLayers.empty());

    // A name written with the long length form, and colours as stored.
    FontPlan plan;
    plan.layers[0].name = "abc";
    // The three letters follow the 0xFFFF marker and a 32-bit length.
    plan.layers[0].longName = true;
    plan.layers[0].mult = 0x80FF0000;
    font = Load(FontFile(0, plan));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetFontData()->mLayers[0]->mName, "ABC");
    EXPECT_EQ(font->GetFontData()->mLayers[0]->mColorMult, Color(255, 0, 0, 128));

    // One layer of the least size: no info, name, tags or characters and a one-letter image name.
    ASSERT_TRUE(testsupport::WriteFileBytes(mDir / "s.gif", imagetest::GlyphSheetGif()));
    // Guards the lower bound in LayerBits: the plain layer here is 82 bytes long where 81 are
    // demanded, so a bound two bytes higher would refuse it.
    for (uint32_t mode : {0u, 1u}) {
        plan = FontPlan();
        plan.charMap.clear();
        plan.layers[0] = LayerPlan();
        plan.layers[0].name.clear();
        plan.layers[0].image = "s";
        plan.layers[0].exInfo.clear();
        plan.layers[0].excluded.clear();
        plan.layers[0].chars.clear();
        font = Load(FontFile(mode, plan));
        ASSERT_NE(font, nullptr) << mode;
        EXPECT_EQ(font->GetFontData()->mLayers.size(), 1u);
    }

    // Two layers sharing one image.
    plan = FontPlan();
    plan.layers.push_back(LayerPlan());
    plan.layers[1].name = "Second";
    font = Load(FontFile(1, plan));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->mActiveLayers.size(), 2u);
    EXPECT_TRUE(font->GetFontData()->mLayers[1]->mWhiteImage);  // told by the shared image's palette
}

TEST_F(BinaryFontTest, InvalidFilesGiveNothing)
{
    EXPECT_EQ(LoadBinaryFont(mDir / "missing.bin"), nullptr);
    EXPECT_EQ(Load(std::string("TRVLBFNT\0\0\0\0", 12)), nullptr);  // no point size
    // A whole, valid body behind a magic that differs in its last letter, so nothing but the magic
    // can be the cause of the refusal.
    EXPECT_EQ(Load(std::string("TRVLBFNX\0\0\0\0", 12) + FontFile(0).substr(12)), nullptr);
    EXPECT_EQ(Load("TRVLBFNT"), nullptr);

    // Each entry spoils one thing in a plan that otherwise loads, and it is tried in both
    // encodings.
    const std::vector<std::function<void(FontPlan&)>> damage = {
        [](FontPlan& s) { s.charMap.push_back({L'a', L'B'}); },                        // repeated "from"
        [](FontPlan& s) { s.layers[0].exInfo.push_back({L"key", L"other"}); },        // repeated key
        [](FontPlan& s) { s.layers[0].chars.push_back(s.layers[0].chars[1]); },       // repeated code
        [](FontPlan& s) { s.layers[0].chars[0].kerning.push_back({L'V', 1}); },       // repeated follower
        [](FontPlan& s) { s.layers[0].chars[2].x = 9; },                              // one pixel past the edge
        [](FontPlan& s) { s.layers[0].chars[2].y = -1; },
        [](FontPlan& s) { s.layers[0].chars[2].w = -1; },
        [](FontPlan& s) { s.layers[0].image = "missing.gif"; },
        [](FontPlan& s) {
            s.layers.push_back(LayerPlan());
            s.layers[1].name = "main";  // the same name in other letters
        },
    };
    for (size_t i = 0; i < damage.size(); ++i) {
        for (uint32_t mode : {0u, 1u}) {
            // The trace holds the entry and the mode in one number: 41 is entry 4, the rectangle
            // past the edge, in the packed form.
            SCOPED_TRACE(i * 10 + mode);
            FontPlan plan;
            damage[i](plan);
            EXPECT_EQ(Load(FontFile(mode, plan)), nullptr);
        }
    }
}

TEST_F(BinaryFontTest, TruncatedAndHostileFilesFailCleanly)
{
    // Every cut of a plain file, and every whole-word cut of a packed one, before its end.
    const std::string plain = FontFile(0);
    // Starts at 12 so that the header is whole and the body is what runs short. A plain file has
    // no padding, so losing even its last byte must fail.
    for (size_t size = 12; size < plain.size(); ++size)
        ASSERT_EQ(Load(plain.substr(0, size)), nullptr) << size;
    BodyWriter packedWriter(true);
    WriteBody(packedWriter, FontPlan());
    const std::string packed = packedWriter.File(1);
    // The division rounds down, and the loop stops at size + 4 <= needed. Each cut therefore loses
    // at least 32 real bits and not just the zeros that fill up the last word.
    const size_t needed = 12 + packedWriter.BitCount() / 8;
    for (size_t size = 12; size + 4 <= needed; size += 4)
        ASSERT_EQ(Load(packed.substr(0, size)), nullptr) << size;
    // Cuts inside a word reorder the last bytes: nothing is asked of them but an orderly end.
    for (size_t size = 13; size < packed.size(); size += 4)
        Load(packed.substr(0, size));

    // Counts and lengths far beyond the file are refused before anything is made for them.
    for (bool packedMode : {false, true}) {
        // 0x10000000 records of 32 bits make 2^33 bits, which would wrap to 0 in 32-bit
        // arithmetic; 0x7FFFFFFF is the largest count, and -1 tests the sign.
        for (int32_t count : {0x7FFFFFFF, 0x10000000, -1}) {
            SCOPED_TRACE(count);
            BodyWriter mapCount(packedMode);
            mapCount.Int(12);
            mapCount.Int(10);
            mapCount.Int(count);
            // The bool doubles as the mode, 0 for plain and 1 for packed.
            EXPECT_EQ(Load(mapCount.File(packedMode)), nullptr);

            BodyWriter layerCount(packedMode);
            layerCount.Int(12);
            layerCount.Int(10);
            layerCount.Int(0);
            layerCount.Int(count);
            EXPECT_EQ(Load(layerCount.File(packedMode)), nullptr);

            BodyWriter extraCount(packedMode);
            for (int v : {12, 10, 0, 1, count})
                extraCount.Int(v);
            EXPECT_EQ(Load(extraCount.File(packedMode)), nullptr);

            // A character count in a layer that is otherwise whole.
            FontPlan plan;
            BodyWriter full(packedMode);
            plan.layers[0].chars.clear();
            WriteBody(full, plan);
            std::string bytes = full.File(packedMode);
            if (!packedMode) {
                // Without characters the count is the last field, so in a plain file it is the
                // last four bytes. A packed count has no fixed width and cannot be patched in
                // place like this.
                bytes.replace(bytes.size() - 4, 4, std::string(reinterpret_cast<const char*>(&count), 4));
                EXPECT_EQ(Load(bytes), nullptr);
            }
        }
    }
    // A string length of 4 GiB - 1 (the long form of a plain length).
    BodyWriter length(false);
    for (int v : {12, 10, 0, 1, 1})
        length.Int(v);
    length.PlainLength(0xFFFFFFFFu, true);
    EXPECT_EQ(Load(length.File(0)), nullptr);

    // Entries beyond the budget, each paid for with a few bytes, are refused; a font just within
    // it loads.
    for (int pairs : {2, 4}) {
        FontPlan plan;
        plan.layers[0].chars.clear();
        for (int c = 0; c < 65536; ++c) {
            CharPlan one{static_cast<wchar_t>(c), 0, 0, 1, 1, 1, {}};
            for (int k = 0; k < pairs; ++k)
                one.kerning.push_back({static_cast<wchar_t>(k), -1});
            plan.layers[0].chars.push_back(one);
        }
        std::unique_ptr<ImageFont> font = Load(FontFile(0, plan));
        if (pairs == 2) {
            ASSERT_NE(font, nullptr);
            EXPECT_EQ(font->GetFontData()->mLayers[0]->mGlyphs.size(), 65536u);
        } else {
            EXPECT_EQ(font, nullptr);
        }
    }

    // A file over the size cap is not read.
    std::string huge = FontFile(0);
    // One byte over the cap. The font at the front is whole, and trailing bytes alone would not
    // stop it from loading, so the refusal comes from the size.
    huge.resize(static_cast<size_t>(kMaxBinaryFontBytes) + 1, '\0');
    EXPECT_EQ(Load(huge), nullptr);
    // Trailing bytes after a whole font do not matter.
    EXPECT_NE(Load(FontFile(0) + "xyz"), nullptr);
}

}  // namespace
