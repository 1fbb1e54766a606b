// The layout library's drawing device on real framework images: result codes, batch state rules,
// clearing and snapshots of render targets, locking textures, clipping and the drawing paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/dd_image.h"
#include "framework/font.h"
#include "framework/zest_app.h"
#include "layoutclient/graphics_device.h"

using namespace Layout::Graphics;
using ZestCommon::InterfacePtr;

namespace {

// Objects that answer the interfaces but were not made by the device.
class ForeignTexture : public ITexture, public ZestCommon::UnknownImpl {
public:
    // The stored pointer is not counted, so the device must outlive this object. Reporting the
    // device under test as its own makes GetDevice look right, so a draw call that went by that
    // answer alone would take this for a texture it can draw.
    explicit ForeignTexture(IDevice* device) : mDevice(device) {}
    ZEST_INTERFACE_MAP_BEGIN(ForeignTexture)
    ZEST_INTERFACE_ENTRY(IID_ITexture, ITexture)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    int STDMETHODCALLTYPE GetFormat() override { return 2; }
    int STDMETHODCALLTYPE GetWidth() override { return 4; }
    int STDMETHODCALLTYPE GetHeight() override { return 4; }
    IDevice* STDMETHODCALLTYPE GetDevice() override { return mDevice; }
    // There are no pixels behind this object, so locking fails without touching the LockedRect.
    HRESULT STDMETHODCALLTYPE Lock(DWORD, LockedRect*) override { return E_WRONG_STATE; }
    HRESULT STDMETHODCALLTYPE Unlock() override { return E_WRONG_STATE; }
    BOOL STDMETHODCALLTYPE HasAlpha() override { return FALSE; }
    IDevice* mDevice;
};

// Counterpart for render targets. SetRenderTarget has to refuse it although GetDevice names the
// right device: the device keeps its target as a RenderTargetImpl, which this class is not, so
// storing it would mean treating it as the wrong type.
class ForeignTarget : public IRenderTarget, public ZestCommon::UnknownImpl {
public:
    explicit ForeignTarget(IDevice* device) : mDevice(device) {}
    ZEST_INTERFACE_MAP_BEGIN(ForeignTarget)
    ZEST_INTERFACE_ENTRY(IID_IRenderTarget, IRenderTarget)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    ITexture* STDMETHODCALLTYPE GetTexture() override { return nullptr; }
    int STDMETHODCALLTYPE GetFormat() override { return 2; }
    HRESULT STDMETHODCALLTYPE Reserved1() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved2() override { return S_OK; }
    IDevice* STDMETHODCALLTYPE GetDevice() override { return mDevice; }
    IDevice* mDevice;
};

// Draws each string as a filled bar, one pixel wide per character and mHeight high.
class BarFont : public Zest::Font {
public:
    // Three rows per line of text. The string test counts on it when it expects rows 5 to 7 to be
    // filled.
    BarFont() { mHeight = 3; }
    int StringWidth(const std::wstring& text) override { return static_cast<int>(text.size()); }
    void DrawString(Zest::Graphics* g, int x, int y, const std::wstring& text, const Zest::Color&,
                    const Zest::Rect&) override
    {
        // The colour and rectangle parameters are ignored. The bar takes the context's current
        // colour, translation and clip, which lets a test see that the batch's state reached the
        // context. Here y is the top of the bar, not a baseline.
        g->FillRect(x, y, static_cast<int>(text.size()), mHeight);
    }
    Zest::Font* Duplicate() override { return new BarFont(*this); }
};

// A font object of the client's kind (or, with own = false, one the library made up).
class TestFont : public IFont, public DeviceFont, public ZestCommon::UnknownImpl {
public:
    // What sets this apart from ForeignFont is the second base, DeviceFont: through it the batch
    // can get at a framework font to draw with. The device pointer is not counted.
    explicit TestFont(IDevice* device) : mDevice(device) {}
    ZEST_INTERFACE_MAP_BEGIN(TestFont)
    ZEST_INTERFACE_ENTRY(IID_IFont, IFont)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    IDevice* STDMETHODCALLTYPE GetDevice() override { return mDevice; }
    int STDMETHODCALLTYPE GetAscent() override { return 0; }
    int STDMETHODCALLTYPE GetHeight() override { return mFont.GetHeight(); }
    int STDMETHODCALLTYPE GetLineSpacing() override { return 0; }
    int STDMETHODCALLTYPE GetLineSpacingOffset() override { return 0; }
    // SysStringLen counts characters without the terminator and answers 0 for a null BSTR, so the
    // width agrees with BarFont's one pixel per character.
    int STDMETHODCALLTYPE StringWidth(BSTR text) override { return static_cast<int>(SysStringLen(text)); }
    int STDMETHODCALLTYPE CharWidth(WCHAR) override { return 1; }
    int STDMETHODCALLTYPE CharWidthKern(WCHAR, WCHAR) override { return 1; }
    // Points into this object, so the font must stay alive while a drawing context still has it
    // selected. DrawString leaves it selected, as the string test checks.
    Zest::Font* GetFrameworkFont() override { return &mFont; }
    IDevice* mDevice;
    BarFont mFont;
};

// An IFont without the DeviceFont base: it has no framework font to offer, so DrawString must
// answer E_BAD_ARGUMENT even though GetDevice names the batch's own device.
class ForeignFont : public IFont, public ZestCommon::UnknownImpl {
public:
    explicit ForeignFont(IDevice* device) : mDevice(device) {}
    ZEST_INTERFACE_MAP_BEGIN(ForeignFont)
    ZEST_INTERFACE_ENTRY(IID_IFont, IFont)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    IDevice* STDMETHODCALLTYPE GetDevice() override { return mDevice; }
    int STDMETHODCALLTYPE GetAscent() override { return 0; }
    int STDMETHODCALLTYPE GetHeight() override { return 0; }
    int STDMETHODCALLTYPE GetLineSpacing() override { return 0; }
    int STDMETHODCALLTYPE GetLineSpacingOffset() override { return 0; }
    int STDMETHODCALLTYPE StringWidth(BSTR) override { return 0; }
    int STDMETHODCALLTYPE CharWidth(WCHAR) override { return 0; }
    int STDMETHODCALLTYPE CharWidthKern(WCHAR, WCHAR) override { return 0; }
    IDevice* mDevice;
};

// Gives a freshly constructed object its first reference. Objects made with new start at a count
// of zero, and Set adds one. Pointers that come out of the device's Create calls already carry a
// reference and therefore must not go through here, or they would be counted once too often and
// not be deleted.
template <class T>
InterfacePtr<T> Hold(T* object)
{
    InterfacePtr<T> p;
    p.Set(object);
    return p;
}

// The arguments are edges, not a size, and right and bottom are exclusive: R(1, 1, 3, 3) covers
// the four pixels with x and y of 1 or 2.
Layout::Graphics::Rect R(int left, int top, int right, int bottom) { return {left, top, right, bottom}; }

// Each test gets a new app, an in-memory picture standing for the screen, and a device. There are
// two ways to draw: a batch from ScreenBatch has its own context over mScreen, while one from
// TargetBatch follows whatever render target the device has at the moment.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDevice = Hold(new GraphicsDeviceImpl(&mApp));
        // Like the screen: opaque, so opaque pixels are copied and filled exactly.
        mScreen.Create(kScreenW, kScreenH);
        mScreen.SetImageMode(false, false);
        // Tests read pixels that were not drawn to as 0, alpha included, so nothing may paint the
        // picture before the test body runs.
        mScreen.GetBits();
    }

    // A batch that draws into mScreen through `screenGraphics` (the layout widget's context).
    InterfacePtr<SpriteBatchImpl> ScreenBatch(const Zest::Graphics& screenGraphics)
    {
        ISpriteBatch* batch = nullptr;
        // EXPECT instead of ASSERT, here and in the other helpers: the ASSERT macros return
        // without a value and so work only in functions returning void.
        EXPECT_EQ(mDevice->CreateSpriteBatch(&batch), S_OK);
        InterfacePtr<SpriteBatchImpl> own(static_cast<SpriteBatchImpl*>(batch));
        // The batch draws into a clone of the context. Later changes to screenGraphics do not
        // reach the batch, and the batch's translation, clip or colour do not show in
        // screenGraphics; a test that wants to look at them has to ask CurrentContext.
        EXPECT_TRUE(own->AttachGraphics(screenGraphics));
        return own;
    }
    // No context is attached, so the batch uses that of the device's current render target. Set
    // the target before drawing: with none, there is no context and nothing is drawn. Translation
    // and clip then live in the target's context and are still there for whoever uses it next.
    InterfacePtr<SpriteBatchImpl> TargetBatch()
    {
        ISpriteBatch* batch = nullptr;
        EXPECT_EQ(mDevice->CreateSpriteBatch(&batch), S_OK);
        return InterfacePtr<SpriteBatchImpl>(static_cast<SpriteBatchImpl*>(batch));
    }
    // S_OK does not promise an image. For 23000 by 23000 the device still hands out a target, but
    // its GetImage is null, so a test using such a size has to check.
    InterfacePtr<RenderTargetImpl> Target(int w, int h)
    {
        IRenderTarget* target = nullptr;
        EXPECT_EQ(mDevice->CreateRenderTarget(w, h, &target), S_OK);
        return InterfacePtr<RenderTargetImpl>(static_cast<RenderTargetImpl*>(target));
    }
    // A texture whose pixel (x, y) is pixel(x, y), written through Lock.
    InterfacePtr<TextureImpl> Texture(int w, int h, const std::function<uint32_t(int, int)>& pixel)
    {
        ITexture* texture = nullptr;
        EXPECT_EQ(mDevice->CreateTexture(PIXEL_FORMAT_ARGB32, w, h, &texture), S_OK);
        InterfacePtr<TextureImpl> own(static_cast<TextureImpl*>(texture));
        LockedRect locked{};
        EXPECT_EQ(own->Lock(0, &locked), S_OK);
        // The pitch is in bytes, so the row start is computed on a char pointer before going back
        // to pixels. In a texture 3 pixels wide the pitch is 12, and row 1 starts at byte 12,
        // which is pixel 3.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                reinterpret_cast<uint32_t*>(static_cast<char*>(locked.bits) + y * locked.pitch)[x] = pixel(x, y);
        EXPECT_EQ(own->Unlock(), S_OK);
        return own;
    }
    // Rows follow each other without padding, so (34, 39) is element 39 * 120 + 34 = 4714. There
    // is no range check: x must stay below kScreenW and y below kScreenH.
    uint32_t ScreenAt(int x, int y) { return mScreen.GetBits()[y * kScreenW + x]; }
    // Same layout as ScreenAt, with the width taken from the image. The image must not be null and
    // the position must lie inside it.
    static uint32_t ImageAt(Zest::MemoryImage* image, int x, int y)
    {
        return image->GetBits()[y * image->GetWidth() + x];
    }

    // Coordinates in the tests are chosen for this size. The second box of the DrawImageBox test
    // runs to y = 75 and is cut off at 60, which is why it is probed at y = 50.
    static constexpr int kScreenW = 120;
    static constexpr int kScreenH = 60;
    // The order of these members matters. The screen and the device both keep a plain pointer to
    // the app, and members are destroyed from last to first, so the device goes first and the app
    // last.
    Zest::ZestApp mApp;
    Zest::MemoryImage mScreen{&mApp};
    InterfacePtr<GraphicsDeviceImpl> mDevice;
};

// Copies into a fresh image compose with its alpha, which may take a step off each channel.
::testing::AssertionResult Near(uint32_t actual, uint32_t expected)
{
    // Goes through all four bytes, alpha included, as signed ints so that the difference may be
    // negative. Up to 3 apart passes: FD against FF is 2 and is near, FB against FF is 4 and is
    // not.
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((actual >> shift) & 0xFF), e = static_cast<int>((expected >> shift) & 0xFF);
        if (a - e > 3 || e - a > 3)
            return ::testing::AssertionFailure() << std::hex << actual << " is not near " << expected;
    }
    return ::testing::AssertionSuccess();
}

// An opaque colour that tells where a pixel came from: (2, 0) gives 0xFF000021 and (3, 2) gives
// 0xFF000033. Values stay different as long as y is below 16, and adding 1 keeps (0, 0) from being
// plain black.
uint32_t Distinct(int x, int y) { return 0xFF000000u | static_cast<uint32_t>(x * 16 + y + 1); }

// Runs a table of calls against one shared device and batch. The table is a script as much as a
// list: the rows before "Begin" need a batch that is not begun, those between "Begin" and "End" an
// open one, and the last two a batch closed again. A new row has to go into the stretch whose
// state it needs.
TEST_F(DeviceTest, EveryFailureHasItsResultCode)
{
    GraphicsDeviceImpl* device = mDevice.Get();
    Zest::Graphics screen(&mScreen);
    InterfacePtr<SpriteBatchImpl> batch = ScreenBatch(screen);
    InterfacePtr<RenderTargetImpl> target = Target(4, 4);
    InterfacePtr<TextureImpl> texture = Texture(2, 2, Distinct);

    // A second device on the same app gives objects of the right classes that belong elsewhere.
    // Together with the made-up objects below, which name the right device but are of other
    // classes, they cover both reasons for refusing an object.
    InterfacePtr<GraphicsDeviceImpl> otherDevice = Hold(new GraphicsDeviceImpl(&mApp));
    IRenderTarget* otherTargetRaw = nullptr;
    ASSERT_EQ(otherDevice->CreateRenderTarget(2, 2, &otherTargetRaw), S_OK);
    InterfacePtr<IRenderTarget> otherTarget(otherTargetRaw);
    ITexture* otherTextureRaw = nullptr;
    ASSERT_EQ(otherDevice->CreateTexture(2, 2, 2, &otherTextureRaw), S_OK);
    InterfacePtr<ITexture> otherTexture(otherTextureRaw);
    InterfacePtr<ForeignTarget> madeUpTarget = Hold(new ForeignTarget(device));
    InterfacePtr<ForeignTexture> madeUpTexture = Hold(new ForeignTexture(device));
    InterfacePtr<TestFont> font = Hold(new TestFont(device));
    InterfacePtr<TestFont> otherFont = Hold(new TestFont(otherDevice.Get()));
    InterfacePtr<ForeignFont> madeUpFont = Hold(new ForeignFont(device));
    ZestCommon::BStrHolder text(L"abc");
    Layout::Graphics::Rect rect = R(0, 0, 2, 2);
    LockedRect locked{};
    float fx = 0;
    ISpriteBatch* noBatch = nullptr;
    // Passed to creations that must fail. They start as null and are checked after the loop, so a
    // call that returned an error but still handed out an object would show.
    ITexture* noTexture = nullptr;
    IRenderTarget* noTarget = nullptr;

    // The call is stored and not made while the table is built, so each one meets the state left
    // by the rows above it. The text names the row when its result differs.
    struct Case {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    // Sizes show where the limits lie. 23000 * 23000 pixels of 4 bytes are 2,116,000,000 bytes,
    // just under 2^31, so the number itself still fits. 65536 * 65537 pixels would wrap in 32 bits
    // to 65536, a harmless-looking size, and must be refused all the same. The getters work
    // without Begin, and DrawImageAt differs from the other image draws: a made-up texture draws
    // nothing there and is no error.
    const Case cases[] = {
        {"CreateSpriteBatch without out", [&] { return device->CreateSpriteBatch(nullptr); }, E_BAD_ARGUMENT},
        {"CreateRenderTarget without out", [&] { return device->CreateRenderTarget(2, 2, nullptr); }, E_BAD_ARGUMENT},
        {"CreateTexture without out", [&] { return device->CreateTexture(2, 2, 2, nullptr); }, E_BAD_ARGUMENT},
        {"CreateTexture of format 1", [&] { return device->CreateTexture(1, 2, 2, &noTexture); },
         E_UNSUPPORTED_FORMAT},
        // More pixels than a 32-bit process can address, within what the framework accepts.
        {"CreateTexture beyond memory", [&] { return device->CreateTexture(2, 23000, 23000, &noTexture); },
         E_OUT_OF_MEMORY},
        // Sizes no image has, and products that would wrap in 32 bits.
        {"CreateTexture of height -1", [&] { return device->CreateTexture(2, 2, -1, &noTexture); }, E_BAD_ARGUMENT},
        {"CreateTexture of width 0", [&] { return device->CreateTexture(2, 0, 5, &noTexture); }, E_BAD_ARGUMENT},
        {"CreateTexture wrapping to 4 bytes", [&] { return device->CreateTexture(2, 65536, 65537, &noTexture); },
         E_OUT_OF_MEMORY},
        {"CreateRenderTarget of -1 x -1", [&] { return device->CreateRenderTarget(-1, -1, &noTarget); },
         E_BAD_ARGUMENT},
        {"CreateRenderTarget of 0 x 3", [&] { return device->CreateRenderTarget(0, 3, &noTarget); }, E_BAD_ARGUMENT},
        {"CreateRenderTarget beyond memory", [&] { return device->CreateRenderTarget(40000, 40000, &noTarget); },
         E_OUT_OF_MEMORY},
        {"SetRenderTarget index 1", [&] { return device->SetRenderTarget(1, target.Get()); }, E_RENDER_TARGET_INDEX},
        {"SetRenderTarget of another device", [&] { return device->SetRenderTarget(0, otherTarget.Get()); },
         E_BAD_ARGUMENT},
        {"SetRenderTarget not made here", [&] { return device->SetRenderTarget(0, madeUpTarget.Get()); },
         E_BAD_ARGUMENT},
        {"Clear count without rects", [&] { return device->Clear(1, nullptr, CLEAR_TARGET, 0); }, E_BAD_ARGUMENT},
        {"Clear rects without count", [&] { return device->Clear(0, &rect, CLEAR_TARGET, 0); }, E_BAD_ARGUMENT},
        {"Clear negative count", [&] { return device->Clear(-1, &rect, CLEAR_TARGET, 0); }, E_BAD_ARGUMENT},
        {"Clear without the target flag", [&] { return device->Clear(0, nullptr, 1, 0); }, E_BAD_ARGUMENT},
        {"Lock with flags", [&] { return texture->Lock(1, &locked); }, E_BAD_ARGUMENT},
        {"Lock without out", [&] { return texture->Lock(0, nullptr); }, E_BAD_ARGUMENT},
        {"Unlock unlocked", [&] { return texture->Unlock(); }, E_WRONG_STATE},
        {"End without Begin", [&] { return batch->End(); }, E_WRONG_STATE},
        {"SetColor without Begin", [&] { return batch->SetColor(0xFFFFFFFF); }, E_WRONG_STATE},
        {"SaveState without Begin", [&] { return batch->SaveState(); }, E_WRONG_STATE},
        {"FillRectXYWH without Begin", [&] { return batch->FillRectXYWH(0, 0, 1, 1); }, E_WRONG_STATE},
        {"DrawImageAt without Begin", [&] { return batch->DrawImageAt(texture.Get(), 0, 0); }, E_WRONG_STATE},
        {"GetTranslation without outs", [&] { return batch->GetTranslation(nullptr, nullptr); }, E_BAD_ARGUMENT},
        {"GetTranslation of x only", [&] { return batch->GetTranslation(&fx, nullptr); }, S_OK},
        {"GetClipRect without out", [&] { return batch->GetClipRect(nullptr); }, E_BAD_ARGUMENT},
        {"Begin", [&] { return batch->Begin(); }, S_OK},
        {"RestoreState without SaveState", [&] { return batch->RestoreState(); }, E_WRONG_STATE},
        {"SetDrawMode 2", [&] { return batch->SetDrawMode(2); }, E_BAD_ARGUMENT},
        {"SetDrawMode -1", [&] { return batch->SetDrawMode(-1); }, E_BAD_ARGUMENT},
        {"SetDrawMode additive", [&] { return batch->SetDrawMode(1); }, S_OK},
        {"Translate by NaN", [&] { return batch->Translate(std::nanf(""), 0); }, E_BAD_ARGUMENT},
        {"DrawImage without texture", [&] { return batch->DrawImage(nullptr, nullptr, &rect); }, E_BAD_ARGUMENT},
        {"DrawImage without destination", [&] { return batch->DrawImage(texture.Get(), nullptr, nullptr); },
         E_BAD_ARGUMENT},
        {"DrawImage of another device", [&] { return batch->DrawImage(otherTexture.Get(), nullptr, &rect); },
         E_BAD_ARGUMENT},
        {"DrawImage not made here", [&] { return batch->DrawImage(madeUpTexture.Get(), nullptr, &rect); },
         E_BAD_ARGUMENT},
        {"DrawImageAt without texture", [&] { return batch->DrawImageAt(nullptr, 0, 0); }, E_BAD_ARGUMENT},
        {"DrawImageAt of another device", [&] { return batch->DrawImageAt(otherTexture.Get(), 0, 0); },
         E_BAD_ARGUMENT},
        {"DrawImageAt not made here draws nothing", [&] { return batch->DrawImageAt(madeUpTexture.Get(), 0, 0); },
         S_OK},
        {"DrawImageRotated not made here",
         [&] { return batch->DrawImageRotated(madeUpTexture.Get(), nullptr, 0, 0, 0, 0, 0); }, E_BAD_ARGUMENT},
        {"DrawImageBox without destination",
         [&] { return batch->DrawImageBox(texture.Get(), nullptr, nullptr, nullptr); }, E_BAD_ARGUMENT},
        {"DrawImageBox of another device",
         [&] { return batch->DrawImageBox(otherTexture.Get(), nullptr, &rect, nullptr); }, E_BAD_ARGUMENT},
        {"DrawString without text", [&] { return batch->DrawString(nullptr, font.Get(), 0, 0); }, E_BAD_ARGUMENT},
        {"DrawString without font", [&] { return batch->DrawString(text, nullptr, 0, 0); }, E_BAD_ARGUMENT},
        {"DrawString of another device", [&] { return batch->DrawString(text, otherFont.Get(), 0, 0); },
         E_BAD_ARGUMENT},
        {"DrawString not made here", [&] { return batch->DrawString(text, madeUpFont.Get(), 0, 0); },
         E_BAD_ARGUMENT},
        {"FillRect without rectangle", [&] { return batch->FillRect(nullptr); }, E_BAD_ARGUMENT},
        {"End", [&] { return batch->End(); }, S_OK},
        {"End twice", [&] { return batch->End(); }, E_WRONG_STATE},
        {"SetTintImages after the last End", [&] { return batch->SetTintImages(TRUE); }, E_WRONG_STATE},
    };
    // EXPECT goes on after a mismatch, so one run reports all wrong codes. If the "Begin" row
    // fails, though, the rows relying on it will be reported as well.
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(noTexture, nullptr);
    EXPECT_EQ(noTarget, nullptr);
    EXPECT_EQ(noBatch, nullptr);
    EXPECT_EQ(device->GetRenderTarget(0), nullptr) << "refused targets are not taken";
}

// Filtering and draw mode belong to the outermost Begin and End pair: entering it resets them,
// nested pairs leave them alone. Colour and translation are followed through SaveState and
// RestoreState, which must come back in reverse order and refuse one restore too many.
TEST_F(DeviceTest, OutermostBeginResetsFilteringAndDrawModeAndSavesBalance)
{
    Zest::Graphics screen(&mScreen);
    // Both settings start away from what Begin should select. With defaults here the test could
    // not tell a reset from a context that was never touched.
    screen.SetBilinear(true);
    screen.SetDrawMode(1);
    InterfacePtr<SpriteBatchImpl> batch = ScreenBatch(screen);
    // The batch's own clone, not `screen`. The pointer belongs to the batch and is used to see
    // settings that the batch interface does not show, such as nearest stretching.
    Zest::Graphics* g = batch->CurrentContext();

    ASSERT_EQ(batch->Begin(), S_OK);
    EXPECT_FALSE(g->GetBilinear());
    EXPECT_TRUE(g->GetNearestStretch());
    EXPECT_EQ(batch->GetDrawMode(), 0);

    ASSERT_EQ(batch->SetDrawMode(1), S_OK);
    ASSERT_EQ(batch->SetBilinear(TRUE), S_OK);
    // The two filter settings are kept opposite: turning bilinear on has to turn nearest
    // stretching off, just as Begin did the reverse.
    EXPECT_FALSE(g->GetNearestStretch());
    ASSERT_EQ(batch->Begin(), S_OK);  // nested: the state stays
    EXPECT_EQ(batch->GetDrawMode(), 1);
    EXPECT_TRUE(batch->GetBilinear());
    // This closes the nested pair only. The batch is closed by the second End, and it takes that
    // for the next Begin to count as outermost.
    ASSERT_EQ(batch->End(), S_OK);
    ASSERT_EQ(batch->End(), S_OK);
    ASSERT_EQ(batch->Begin(), S_OK);  // outermost again
    EXPECT_EQ(batch->GetDrawMode(), 0);
    EXPECT_FALSE(batch->GetBilinear());

    // A draw mode the library cannot name reads back as normal and is set so.
    g->SetDrawMode(7);
    // Ask the batch before the context: it is the batch's getter that puts mode 0 into the
    // context, which the next line then finds there.
    EXPECT_EQ(batch->GetDrawMode(), 0);
    EXPECT_EQ(g->GetDrawMode(), 0);

    // Colour keeps its alpha byte; saved states come back in order.
    ASSERT_EQ(batch->SetColor(0x00336699), S_OK);
    EXPECT_EQ(batch->GetColor(), 0x00336699u);
    // Two states are stacked here. The translation goes from (0, 0), saved, to (2.5, -1), saved,
    // to (3.5, 0), since Translate adds to what is there. The first restore brings back 2.5, the
    // second the colour set before the first save, and a third finds nothing left.
    ASSERT_EQ(batch->SaveState(), S_OK);
    ASSERT_EQ(batch->SetColor(0xFF112233), S_OK);
    ASSERT_EQ(batch->Translate(2.5f, -1.0f), S_OK);
    ASSERT_EQ(batch->SaveState(), S_OK);
    ASSERT_EQ(batch->Translate(1.0f, 1.0f), S_OK);
    float x = 0, y = 0;
    ASSERT_EQ(batch->GetTranslation(&x, &y), S_OK);
    EXPECT_EQ(x, 3.5f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(batch->RestoreState(), S_OK);
    ASSERT_EQ(batch->GetTranslation(&x, nullptr), S_OK);
    EXPECT_EQ(x, 2.5f);
    EXPECT_EQ(batch->RestoreState(), S_OK);
    EXPECT_EQ(batch->GetColor(), 0x00336699u);
    EXPECT_EQ(batch->RestoreState(), E_WRONG_STATE);
    EXPECT_EQ(batch->GetSavedStateCount(), 0);
}

// Clear works on the device's current render target and leaves the screen alone, even when a batch
// could draw there. The whole-target form ignores the batch state; the rectangle form replaces
// pixels and does not blend over them.
TEST_F(DeviceTest, ClearFillsTheTargetOrItsRectanglesAndNeverTheScreen)
{
    std::vector<uint32_t> before(mScreen.GetBits(), mScreen.GetBits() + kScreenW * kScreenH);
    // No target: nothing happens, and it is no failure.
    EXPECT_EQ(mDevice->Clear(0, nullptr, CLEAR_TARGET, 0xFFFF0000), S_OK);
    EXPECT_EQ(std::vector<uint32_t>(mScreen.GetBits(), mScreen.GetBits() + kScreenW * kScreenH), before);

    InterfacePtr<RenderTargetImpl> target = Target(8, 6);
    ASSERT_EQ(mDevice->SetRenderTarget(0, target.Get()), S_OK);
    EXPECT_EQ(mDevice->GetRenderTarget(0), target.Get());
    // The image belongs to the target, so this pointer is good only while `target` is held.
    Zest::DDImage* image = target->GetImage();
    ASSERT_NE(image, nullptr);

    // A batch left a translation and a clip on the target: the whole-target clear ignores both.
    InterfacePtr<SpriteBatchImpl> batch = TargetBatch();
    ASSERT_EQ(batch->Begin(), S_OK);
    ASSERT_EQ(batch->Translate(3, 3), S_OK);
    Layout::Graphics::Rect corner = R(0, 0, 2, 2);
    ASSERT_EQ(batch->SetClipRect(&corner), S_OK);
    // The extra bit next to CLEAR_TARGET does no harm, while the same bit on its own is refused in
    // the result code test. With the translation and clip obeyed, only the pixels from (3, 3) to
    // (4, 4) would have turned green.
    ASSERT_EQ(mDevice->Clear(0, nullptr, CLEAR_TARGET | 1, 0xFF00FF00), S_OK);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(ImageAt(image, x, y), 0xFF00FF00u) << x << "," << y;
    // The state is put back before the rectangle clears, because their expected pixels are counted
    // from the target's own corner.
    ASSERT_EQ(batch->SetClipRect(nullptr), S_OK);
    ASSERT_EQ(batch->Translate(-3, -3), S_OK);

    // Rectangles: each is emptied, then filled; colour 0 leaves it transparent.
    Layout::Graphics::Rect rects[2] = {R(0, 0, 2, 2), R(4, 3, 8, 6)};
    ASSERT_EQ(mDevice->Clear(2, rects, CLEAR_TARGET, 0xFF0000FF), S_OK);
    Layout::Graphics::Rect hole = R(5, 0, 7, 1);
    // Blending a fully transparent colour would leave the green as it was. That the pixels read 0
    // afterwards shows that the old contents are removed first.
    ASSERT_EQ(mDevice->Clear(1, &hole, CLEAR_TARGET, 0x00000000), S_OK);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Rebuilds the picture in the order of the clears: green everywhere, blue in the two
            // rectangles, then the hole. The hole at x 5 and 6 in row 0 touches neither blue
            // rectangle, so it is cut out of green.
            uint32_t expected = 0xFF00FF00;
            if ((x < 2 && y < 2) || (x >= 4 && y >= 3))
                expected = 0xFF0000FF;
            if (x >= 5 && x < 7 && y == 0)
                expected = 0;
            EXPECT_EQ(ImageAt(image, x, y), expected) << x << "," << y;
        }
    }
    ASSERT_EQ(batch->End(), S_OK);

    // Flags 0 fail even with a target.
    EXPECT_EQ(mDevice->Clear(0, nullptr, 0, 0), E_BAD_ARGUMENT);
    // Null is a valid target and means the screen again; from here on the device holds no
    // reference to the old one.
    EXPECT_EQ(mDevice->SetRenderTarget(0, nullptr), S_OK);
    EXPECT_EQ(mDevice->GetRenderTarget(0), nullptr);
}

// GetTexture copies the target's pixels at the moment of the call, even inside an open batch, so
// later drawing must not show in the texture. The second half follows a target that has no image
// through every step a caller might take with it.
TEST_F(DeviceTest, RenderTargetTextureIsASnapshotOfItsImage)
{
    InterfacePtr<RenderTargetImpl> target = Target(5, 4);
    EXPECT_EQ(target->GetFormat(), PIXEL_FORMAT_ARGB32);
    EXPECT_EQ(target->GetDevice(), mDevice.Get());
    EXPECT_EQ(target->Reserved1(), S_OK);
    EXPECT_EQ(target->Reserved2(), S_OK);
    ASSERT_EQ(mDevice->SetRenderTarget(0, target.Get()), S_OK);
    InterfacePtr<SpriteBatchImpl> batch = TargetBatch();
    ASSERT_EQ(batch->Begin(), S_OK);
    ASSERT_EQ(batch->SetColor(0xFFFF0000), S_OK);
    ASSERT_EQ(batch->FillRectXYWH(0, 0, 5, 4), S_OK);
    ASSERT_EQ(batch->SetColor(0xFF0000FF), S_OK);
    ASSERT_EQ(batch->FillRectXYWH(1, 1, 2, 1), S_OK);

    InterfacePtr<ITexture> snapshot(target->GetTexture());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->GetWidth(), 5);
    EXPECT_EQ(snapshot->GetHeight(), 4);
    EXPECT_EQ(snapshot->GetDevice(), mDevice.Get());

    // Painting the whole target over after the snapshot is what separates a copy from a shared
    // image: a texture sharing the pixels would read green below.
    ASSERT_EQ(batch->SetColor(0xFF00FF00), S_OK);
    ASSERT_EQ(batch->FillRectXYWH(0, 0, 5, 4), S_OK);
    ASSERT_EQ(batch->End(), S_OK);

    LockedRect locked{};
    ASSERT_EQ(snapshot->Lock(0, &locked), S_OK);
    // Five pixels of 4 bytes, without padding. The loop below depends on it when it finds a pixel
    // at y * 5 + x.
    EXPECT_EQ(locked.pitch, 20);
    const uint32_t* px = static_cast<const uint32_t*>(locked.bits);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_TRUE(Near(px[y * 5 + x], (y == 1 && (x == 1 || x == 2)) ? 0xFF0000FFu : 0xFFFF0000u)) << x << "," << y;
    EXPECT_EQ(snapshot->Unlock(), S_OK);
    EXPECT_TRUE(Near(ImageAt(target->GetImage(), 0, 0), 0xFF00FF00u));

    // A size there is no memory for gives a target without image: it draws nothing, and its
    // texture has no image either.
    InterfacePtr<RenderTargetImpl> empty = Target(23000, 23000);
    // Same size that makes CreateTexture fail with E_OUT_OF_MEMORY. A render target is handed out
    // regardless, without image and context, and the calls below have to cope with that.
    EXPECT_EQ(empty->GetImage(), nullptr) << "no memory for it";
    ASSERT_EQ(mDevice->SetRenderTarget(0, empty.Get()), S_OK);
    EXPECT_EQ(mDevice->Clear(0, nullptr, CLEAR_TARGET, 0xFFFFFFFF), S_OK);
    // The batch was made while the other target was current. It looks up its context anew and so
    // now works on the empty target, where there is none: Begin, FillRectXYWH and End succeed and
    // draw nothing.
    ASSERT_EQ(batch->Begin(), S_OK);
    EXPECT_EQ(batch->FillRectXYWH(0, 0, 5, 5), S_OK);
    EXPECT_EQ(batch->End(), S_OK);
    InterfacePtr<ITexture> none(empty->GetTexture());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->GetWidth(), 0);
    EXPECT_TRUE(none->HasAlpha());
    // Lock succeeds without an image but gives null bits and a pitch of 0, so a caller has to look
    // at the bits before writing. The texture still counts as locked and needs its Unlock.
    ASSERT_EQ(none->Lock(0, &locked), S_OK);
    EXPECT_EQ(locked.bits, nullptr);
    EXPECT_EQ(locked.pitch, 0);
    EXPECT_EQ(none->Unlock(), S_OK);
}

// A texture is drawn once as opaque, then changed through Lock and drawn again. What was found out
// about its transparency at the first draw must not survive the change, or the pixel made
// transparent would be copied over the red one.
TEST_F(DeviceTest, LockedPixelsAreWhatIsDrawnAfterUnlock)
{
    InterfacePtr<TextureImpl> texture = Texture(3, 2, [](int, int) { return 0xFFFF0000u; });
    EXPECT_EQ(texture->GetFormat(), PIXEL_FORMAT_ARGB32);
    EXPECT_EQ(texture->GetWidth(), 3);
    EXPECT_EQ(texture->GetHeight(), 2);
    Zest::Graphics screen(&mScreen);
    InterfacePtr<SpriteBatchImpl> batch = ScreenBatch(screen);
    ASSERT_EQ(batch->Begin(), S_OK);
    ASSERT_EQ(batch->DrawImageAt(texture.Get(), 10, 20), S_OK);
    EXPECT_EQ(ScreenAt(10, 20), 0xFFFF0000u);
    EXPECT_EQ(ScreenAt(12, 21), 0xFFFF0000u);
    EXPECT_FALSE(texture->HasAlpha()) << "an opaque picture once drawn";

    LockedRect locked{};
    ASSERT_EQ(texture->Lock(0, &locked), S_OK);
    // The refused second Lock must leave `locked` as the first call filled it: the pitch and the
    // bits are read from it right afterwards.
    EXPECT_EQ(texture->Lock(0, &locked), E_WRONG_STATE);
    EXPECT_EQ(locked.pitch, 12);
    uint32_t* px = static_cast<uint32_t*>(locked.bits);
    // All 6 pixels of the 3 by 2 picture can be written in one run because the pitch of 12 bytes
    // is exactly one row.
    for (int i = 0; i < 6; ++i)
        px[i] = 0xFF00FF00;
    px[0] = 0x00000000;  // now with a transparent pixel
    ASSERT_EQ(texture->Unlock(), S_OK);
    EXPECT_EQ(texture->Unlock(), E_WRONG_STATE);
    ASSERT_EQ(batch->DrawImageAt(texture.Get(), 10, 20), S_OK);
    EXPECT_EQ(ScreenAt(10, 20), 0xFFFF0000u) << "transparent pixel keeps what was there";
    EXPECT_EQ(ScreenAt(11, 20), 0xFF00FF00u);
    EXPECT_EQ(ScreenAt(12, 21), 0xFF00FF00u);
    EXPECT_TRUE(texture->HasAlpha());
    ASSERT_EQ(batch->End(), S_OK);
}

// Clip rectangles are given in the batch's translated coordinates but read back in those of the
// target. They can narrow the clip the widget's context came with, not widen it, and resetting
// goes back to that clip.
TEST_F(DeviceTest, ClipRectNarrowsResetsToTheWidgetClipAndEmptyStopsDrawing)
{
    // The widget's context: translated to the widget and clipped to it.
    Zest::Graphics screen(&mScreen);
    screen.Translate(10, 10);
    screen.ClipToRect(Zest::Rect(0, 0, 50, 30));  // target (10, 10, 50, 30)
    InterfacePtr<SpriteBatchImpl> batch = ScreenBatch(screen);
    Layout::Graphics::Rect clip{};
    ASSERT_EQ(batch->GetClipRect(&clip), S_OK);
    EXPECT_EQ(clip.left, 10);
    EXPECT_EQ(clip.bottom, 40);

    ASSERT_EQ(batch->Begin(), S_OK);
    // Adds to the widget's own translation of (10, 10), so the batch's origin is now at (15, 15)
    // on the screen.
    ASSERT_EQ(batch->Translate(5, 5), S_OK);
    Layout::Graphics::Rect narrow = R(-10, 0, 20, 100);  // in the batch's translated coordinates
    // Moved by 15, the rectangle is (5, 15, 35, 115). Cut with the widget's clip of (10, 10, 60,
    // 40), it leaves (10, 15, 35, 40), the values checked below.
    ASSERT_EQ(batch->SetClipRect(&narrow), S_OK);
    ASSERT_EQ(batch->GetClipRect(&clip), S_OK);
    EXPECT_EQ(clip.left, 10);
    EXPECT_EQ(clip.top, 15);
    EXPECT_EQ(clip.right, 35);
    EXPECT_EQ(clip.bottom, 40);
    ASSERT_EQ(batch->SetColor(0xFFFFFFFF), S_OK);
    // From -85 to 415 on the screen, far more than the whole picture, so the edges found below
    // come from the clip alone.
    ASSERT_EQ(batch->FillRectXYWH(-100, -100, 500, 500), S_OK);
    EXPECT_EQ(ScreenAt(10, 15), 0xFFFFFFFFu);
    EXPECT_EQ(ScreenAt(34, 39), 0xFFFFFFFFu);
    EXPECT_EQ(ScreenAt(35, 39), 0u);
    EXPECT_EQ(ScreenAt(10, 14), 0u);

    // Null: back to the widget's clip (not the whole screen), translation untouched.
    ASSERT_EQ(batch->SetClipRect(nullptr), S_OK);
    ASSERT_EQ(batch->GetClipRect(&clip), S_OK);
    EXPECT_EQ(clip.left, 10);
    EXPECT_EQ(clip.top, 10);
    EXPECT_EQ(clip.right, 60);
    EXPECT_EQ(clip.bottom, 40);
    float tx = 0, ty = 0;
    ASSERT_EQ(batch->GetTranslation(&tx, &ty), S_OK);
    EXPECT_EQ(tx, 15.0f);
    EXPECT_EQ(ty, 15.0f);

    // A rectangle without area leaves nothing drawable until the clip is reset.
    Layout::Graphics::Rect flat = R(5, 5, 30, 5);
    ASSERT_EQ(batch->SetClipRect(&flat), S_OK);
    ASSERT_EQ(batch->GetClipRect(&clip), S_OK);
    // Any rectangle without area will do; the test does not fix which coordinates an empty clip
    // reports.
    EXPECT_TRUE(clip.right <= clip.left || clip.bottom <= clip.top);
    ASSERT_EQ(batch->SetColor(0xFF0000FF), S_OK);
    ASSERT_EQ(batch->FillRectXYWH(-100, -100, 500, 500), S_OK);
    // Blue has not been used before this point, so a single blue pixel anywhere would mean that
    // the empty clip was taken for no clip at all.
    for (int y = 0; y < kScreenH; ++y)
        for (int x = 0; x < kScreenW; ++x)
            ASSERT_NE(ScreenAt(x, y), 0xFF0000FFu) << x << "," << y;
    ASSERT_EQ(batch->SetClipRect(nullptr), S_OK);
    // One pixel at 15 - 5 = 10, the top left corner of the widget's clip, shows that drawing works
    // again right up to the restored edge.
    ASSERT_EQ(batch->FillRectXYWH(-5, -5, 1, 1), S_OK);
    EXPECT_EQ(ScreenAt(10, 10), 0xFF0000FFu);
    ASSERT_EQ(batch->End(), S_OK);

    // A batch on a render target has no widget clip: null opens the whole target.
    InterfacePtr<RenderTargetImpl> target = Target(8, 8);
    ASSERT_EQ(mDevice->SetRenderTarget(0, target.Get()), S_OK);
    InterfacePtr<SpriteBatchImpl> offscreen = TargetBatch();
    ASSERT_EQ(offscreen->Begin(), S_OK);
    Layout::Graphics::Rect small = R(1, 1, 3, 3);
    ASSERT_EQ(offscreen->SetClipRect(&small), S_OK);
    ASSERT_EQ(offscreen->SetClipRect(nullptr), S_OK);
    ASSERT_EQ(offscreen->GetClipRect(&clip), S_OK);
    EXPECT_EQ(clip.left, 0);
    EXPECT_EQ(clip.top, 0);
    EXPECT_EQ(clip.right, 8);
    EXPECT_EQ(clip.bottom, 8);
    ASSERT_EQ(offscreen->End(), S_OK);
}

// When source and destination are the same size, pixels are copied one to one, so exact colours
// can be expected. Distinct makes a shift by even one pixel visible.
TEST_F(DeviceTest, DrawImageOfEqualSizeIsAnUnscaledRegionAndSourcesStayInsideTheImage)
{
    InterfacePtr<TextureImpl> texture = Texture(4, 4, Distinct);
    Zest::Graphics screen(&mScreen);
    InterfacePtr<SpriteBatchImpl> batch = ScreenBatch(screen);
    ASSERT_EQ(batch->Begin(), S_OK);
    ASSERT_EQ(batch->Translate(100, 0), S_OK);
    Layout::Graphics::Rect src = R(1, 1, 3, 3);
    Layout::Graphics::Rect dst = R(-90, 10, -88, 12);
    ASSERT_EQ(batch->DrawImage(texture.Get(), &src, &dst), S_OK);
    for (int y = 0; y < kScreenH; ++y) {
        for (int x = 0; x < kScreenW; ++x) {
            bool inside = x >= 10 && x < 12 && y >= 10 && y < 12;
            // The translation of 100 brings the destination from x = -90 to 10. Source pixel (1,
            // 1) lands on (10, 10), hence the 9 taken off both coordinates; the rest of the screen
            // must still be 0.
            ASSERT_EQ(ScreenAt(x, y), inside ? Distinct(x - 9, y - 9) : 0u) << x << "," << y;
        }
    }

    // A source reaching past the image: only the pixels inside are read, where they belong.
    Layout::Graphics::Rect past = R(2, -1, 6, 3);
    Layout::Graphics::Rect at = R(-70, 30, -66, 34);
    // Both rectangles are 4 by 4, so this is still a plain copy, with source (2, -1) belonging to
    // (30, 30). Row 30 has no source and stays empty, (30, 31) gets (2, 0), and column 32 would
    // need source x = 4, outside the image. Moving the cut source to the corner, or repeating edge
    // pixels, would fail here.
    ASSERT_EQ(batch->DrawImage(texture.Get(), &past, &at), S_OK);
    EXPECT_EQ(ScreenAt(30, 30), 0u);
    EXPECT_EQ(ScreenAt(30, 31), Distinct(2, 0));
    EXPECT_EQ(ScreenAt(31, 33), Distinct(3, 2));
    EXPECT_EQ(ScreenAt(32, 31), 0u);
    ASSERT_EQ(batch->End(), S_OK);
}

// A different size means stretching, and so does a missing source. The texture is a 2 by 2
// checkerboard, red where x + y is 1 and blue on the other diagonal, so swapped or shifted pixels
// change colour.
TEST_F(DeviceTest, DrawImageStretchesOtherSizesAndTheWholeImageWithoutSource)
{
    // Nearest stretching (what Begin selects) repeats each source pixel; the stretch composes
    // onto the target, so channels may come out a step lower than an unscaled copy.
    InterfacePtr<TextureImpl> texture = Texture(2, 2, [](int x, int y) { return x + y == 1 ? 0xFFF00000u : 0xFF0000F0u; });
    Zest::Graphics screen(&mScreen);
    InterfacePtr<SpriteBatchImpl> batch = ScreenBatch(screen);
    ASSERT_EQ(batch->Begin(), S_OK);
    Layout::Graphics::Rect doubled = R(10, 10, 14, 14);
    ASSERT_EQ(batch->DrawImage(texture.Get(), nullptr, &doubled), S_OK);
    Layout::Graphics::Rect column = R(1, 0, 2, 2);  // the right column, 1 by 2
    Layout::Graphics::Rect wide = R(20, 10, 23, 14);
    ASSERT_EQ(batch->DrawImage(texture.Get(), &column, &wide), S_OK);
    // Without a source even an equal size is a stretch of the whole image.
    Layout::Graphics::Rect same = R(30, 10, 32, 12);
    ASSERT_EQ(batch->DrawImage(texture.Get(), nullptr, &same), S_OK);
    // A source half beyond the image: its inside half fills its share of the destination.
    Layout::Graphics::Rect pastRight = R(1, 0, 3, 2);
    Layout::Graphics::Rect twice = R(40, 10, 44, 14);
    // The scale must come from the source as given, 2 pixels to 4. Only source column 1 exists, so
    // it fills x = 40 and 41, and 42 onwards stays empty. Cutting the source first and stretching
    // the rest over all 4 columns would be wrong.
    ASSERT_EQ(batch->DrawImage(texture.Get(), &pastRight, &twice), S_OK);
    ASSERT_EQ(batch->End(), S_OK);
    for (int y = 0; y < 4; ++y) {
        EXPECT_TRUE(Near(ScreenAt(40, 10 + y), y < 2 ? 0xFFF00000u : 0xFF0000F0u)) << y;
        EXPECT_TRUE(Near(ScreenAt(41, 10 + y), y < 2 ? 0xFFF00000u : 0xFF0000F0u)) << y;
        EXPECT_EQ(ScreenAt(42, 10 + y), 0u) << y;
    }
    for (int y = 0; y < 4; ++y) {
        // Integer division takes a destination pixel back to its source pixel: 0 and 1 come from
        // 0, 2 and 3 from 1.
        for (int x = 0; x < 4; ++x)
            EXPECT_TRUE(Near(ScreenAt(10 + x, 10 + y), (x / 2 + y / 2) == 1 ? 0xFFF00000u : 0xFF0000F0u)) << x << "," << y;
        for (int x = 0; x < 3; ++x)
            EXPECT_TRUE(Near(ScreenAt(20 + x, 10 + y), y < 2 ? 0xFFF00000u : 0xFF0000F0u)) << x << "," << y;
    }
    EXPECT_EQ(ScreenAt(14, 10), 0u);
    EXPECT_EQ(ScreenAt(23, 10), 0u);
    EXPECT_TRUE(Near(ScreenAt(30, 10), 0xFF0000F0u));
    EXPECT_TRUE(Near(ScreenAt(31, 10), 0xFFF00000u));
    EXPECT_TRUE(Near(ScreenAt(31, 11), 0xFF0000F0u));
    EXPECT_EQ(ScreenAt(32, 10), 0u);
}

// Rotated drawing blends neighbouring pixels, so the colours are tested by range instead of exact
// value. The second part uses an angle of 0 to look at the position alone.
TEST_F(DeviceTest, DrawImageRotatedTurnsAboutThePivotAndKeepsACutSourceInPlace)
{
    // Top half red, bottom half blue; a quarter turn counter-clockwise about the centre puts the
    // top on the left.
    InterfacePtr<TextureImpl> texture = Texture(4, 4, [](int, int y) { return y < 2 ? 0xFFFF0000u : 0xFF0000FFu; });
    Zest::Graphics screen(&mScreen);
    InterfacePtr<SpriteBatchImpl> batch = ScreenBatch(screen);
    // Strong in one channel and weak in the other. An untouched pixel is 0 and so counts as
    // neither red nor blue.
    auto red = [](uint32_t p) { return ((p >> 16) & 0xFF) > 200 && (p & 0xFF) < 56; };
    auto blue = [](uint32_t p) { return (p & 0xFF) > 200 && ((p >> 16) & 0xFF) < 56; };
    ASSERT_EQ(batch->Begin(), S_OK);
    // The angle is in radians and turns counter-clockwise when positive; the pivot (2, 2) is the
    // middle of the 4 by 4 picture.
    ASSERT_EQ(batch->DrawImageRotated(texture.Get(), nullptr, 20, 20, 2, 2, 3.14159265f / 2), S_OK);
    // The red band now runs down the left (the outer source rows and columns are only
    // neighbours of the bilinear samples, so the drawn square is 3 by 3 from (21, 22)).
    for (int y = 22; y < 25; ++y) {
        EXPECT_TRUE(red(ScreenAt(21, y))) << y << " " << std::hex << ScreenAt(21, y);
        EXPECT_TRUE(blue(ScreenAt(23, y))) << y << " " << std::hex << ScreenAt(23, y);
    }
    EXPECT_EQ(ScreenAt(20, 23), 0u);

    // A source starting one pixel before the image: the image's own pixels land where they would
    // have with the whole rectangle, one pixel in from (x, y).
    Layout::Graphics::Rect before = R(-1, -1, 3, 3);
    // With source (-1, -1) belonging to (40, 10), the image's first pixel belongs at (41, 11). Had
    // the cut source been drawn from (40, 10), the pixel there would be red and not 0.
    ASSERT_EQ(batch->DrawImageRotated(texture.Get(), &before, 40, 10, 0, 0, 0), S_OK);
    EXPECT_EQ(ScreenAt(40, 10), 0u);
    EXPECT_EQ(ScreenAt(40, 11), 0u);
    EXPECT_TRUE(red(ScreenAt(41, 11))) << std::hex << ScreenAt(41, 11);
    EXPECT_TRUE(red(ScreenAt(42, 12))) << std::hex << ScreenAt(42, 12);
    ASSERT_EQ(batch->End(), S_OK);
}

// The box is drawn as nine parts: corners keep their size and the parts between them fill the
// space left. Without insets, each border is a third of the 30-pixel source, so 10 pixels.
TEST_F(DeviceTest, DrawImageBoxWithoutInsetsUsesAThirdOfTheSource)
{
    // 30 by 30 source of nine 10-pixel bands, each band its own colour.
    auto band = [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>((y / 10) * 3 + (x / 10) + 1) << 4; };
    InterfacePtr<TextureImpl> texture = Texture(30, 30, band);
    Zest::Graphics screen(&mScreen);
    InterfacePtr<SpriteBatchImpl> batch = ScreenBatch(screen);
    ASSERT_EQ(batch->Begin(), S_OK);
    Layout::Graphics::Rect dst = R(0, 0, 100, 40);
    ASSERT_EQ(batch->DrawImageBox(texture.Get(), nullptr, &dst, nullptr), S_OK);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 100; ++x) {
            // The 10-pixel borders stay as they are at both ends; the middle band covers the 80
            // columns, and below it the 20 rows, in between.
            const int col = x < 10 ? 0 : (x >= 90 ? 2 : 1);
            const int row = y < 10 ? 0 : (y >= 30 ? 2 : 1);
            ASSERT_EQ(ScreenAt(x, y), band(col * 10, row * 10)) << x << "," << y;
        }
    }
    EXPECT_EQ(ScreenAt(100, 0), 0u);
    EXPECT_EQ(ScreenAt(0, 40), 0u);

    // Given insets: a 5-pixel left border of the source's left band, the rest from the middle.
    Layout::Graphics::Rect insets = R(5, 10, 10, 10);
    Layout::Graphics::Rect box = R(0, 45, 40, 75);
    // Insets are border widths, not a rectangle. With 5 on the left and 10 on the right, the
    // source's middle strip is x 5 to 19 and fills x 5 to 29 of the box. At x = 20 the strip
    // starts over at source x 5, in the first band. Stretching would have put source x 14 there,
    // in the second band, so this pixel tells repeating from stretching.
    ASSERT_EQ(batch->DrawImageBox(texture.Get(), nullptr, &box, &insets), S_OK);
    EXPECT_EQ(ScreenAt(4, 50), band(4, 0));
    EXPECT_EQ(ScreenAt(15, 50), band(15, 0));
    EXPECT_EQ(ScreenAt(20, 50), band(5, 0)) << "the 15-pixel middle strip repeats from source x 5";
    EXPECT_EQ(ScreenAt(39, 50), band(29, 0));
    ASSERT_EQ(batch->End(), S_OK);
}

// The batch gets the framework font out of the client's font object and draws with its own colour
// and translation.
TEST_F(DeviceTest, DrawStringUsesTheFontsFrameworkFontAndTheColour)
{
    InterfacePtr<TestFont> font = Hold(new TestFont(mDevice.Get()));
    Zest::Graphics screen(&mScreen);
    InterfacePtr<SpriteBatchImpl> batch = ScreenBatch(screen);
    ASSERT_EQ(batch->Begin(), S_OK);
    ASSERT_EQ(batch->SetColor(0xFFABCDEF), S_OK);
    ASSERT_EQ(batch->Translate(1, 1), S_OK);
    ZestCommon::BStrHolder text(L"four");
    ASSERT_EQ(batch->DrawString(text, font.Get(), 3, 4), S_OK);
    // The text starts at (3, 4) moved by (1, 1), so at (4, 5). Four characters at one pixel each
    // and a height of 3 give x 4 to 7 and y 5 to 7; everything around has to stay 0.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(ScreenAt(x, y), (x >= 4 && x < 8 && y >= 5 && y < 8) ? 0xFFABCDEFu : 0u) << x << "," << y;
    // The context keeps the plain font pointer after the call. Here `font` is declared before
    // `batch` and so is destroyed after it.
    EXPECT_EQ(batch->CurrentContext()->GetFont(), &font->mFont);
    ASSERT_EQ(batch->End(), S_OK);
}

// Follows the reference counts by the values AddRef and Release answer. An object starts at zero,
// a Create call hands it out with one reference, and it is gone when the count is back at zero.
TEST_F(DeviceTest, ObjectsCountFromZeroAnswerTheirInterfaceAndEndAtZero)
{
    TextureImpl* fresh = new TextureImpl(mDevice.Get(), &mApp);
    // Starts as a value that is not null, so that the check after the failed query proves that the
    // pointer was cleared.
    void* out = reinterpret_cast<void*>(1);
    // With a count of zero nobody holds the object yet, and a query is refused. It has to be
    // referenced first.
    EXPECT_EQ(fresh->QueryInterface(IID_ITexture, &out), E_UNEXPECTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(fresh->AddRef(), 1u);
    EXPECT_EQ(fresh->QueryInterface(IID_ITexture, &out), S_OK);
    EXPECT_EQ(out, static_cast<ITexture*>(fresh));
    // The wrong interface fails and must not add a reference: the two releases that follow reach
    // zero only if the one successful query was counted.
    EXPECT_EQ(fresh->QueryInterface(IID_IDevice, &out), E_NOINTERFACE);
    EXPECT_EQ(fresh->Release(), 1u);
    EXPECT_EQ(fresh->Release(), 0u);

    IUnknown* unknown = nullptr;
    ASSERT_EQ(mDevice->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown->Release(), 1u);

    ISpriteBatch* batch = nullptr;
    ASSERT_EQ(mDevice->CreateSpriteBatch(&batch), S_OK);
    ASSERT_EQ(batch->QueryInterface(IID_ISpriteBatch, &out), S_OK);
    EXPECT_EQ(batch->Release(), 1u);
    EXPECT_EQ(batch->Release(), 0u);

    // The device holds its current target; letting go of it (or of the device) releases it.
    IRenderTarget* target = nullptr;
    ASSERT_EQ(mDevice->CreateRenderTarget(2, 2, &target), S_OK);
    ASSERT_EQ(mDevice->SetRenderTarget(0, target), S_OK);
    EXPECT_EQ(mDevice->SetRenderTarget(0, target), S_OK);  // the same one again adds nothing
    // Three references: the creation's, the device's and this one. Setting the same target twice
    // did not add a fourth. After the Release here and the device letting go, the creation's
    // reference is the last.
    EXPECT_EQ(target->AddRef(), 3u);
    EXPECT_EQ(target->Release(), 2u);
    ASSERT_EQ(mDevice->SetRenderTarget(0, nullptr), S_OK);
    EXPECT_EQ(target->Release(), 0u);

    ITexture* texture = nullptr;
    ASSERT_EQ(mDevice->CreateTexture(PIXEL_FORMAT_ARGB32, 2, 2, &texture), S_OK);
    IRenderTarget* held = nullptr;
    ASSERT_EQ(mDevice->CreateRenderTarget(2, 2, &held), S_OK);
    ASSERT_EQ(mDevice->SetRenderTarget(0, held), S_OK);
    // The device now holds the only reference. `held` may still be used below just because it
    // remains the current target.
    EXPECT_EQ(held->Release(), 1u);
    ITexture* snapshot = held->GetTexture();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->Release(), 0u);
    EXPECT_EQ(texture->Release(), 0u);
    // Detach takes the pointer out of the fixture's member, so the device is not released again
    // when the fixture is destroyed. The count reaches zero although batches and textures were
    // made, since they point at the device without counting it; that is why they are released
    // first.
    EXPECT_EQ(mDevice.Detach()->Release(), 0u);  // and takes its target with it
}

}  // namespace
