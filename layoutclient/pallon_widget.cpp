/*
 * Connects one framework widget to the layout's component manager, which does the real work. Input
 * is translated where the two sides use different codes and is then passed straight on. Update
 * steps the manager and asks for a redraw only after a change, and Draw then lets the manager
 * paint through a sprite batch made by the device.
 */
#include "layoutclient/pallon_widget.h"

#include "common/com_support.h"
#include "framework/graphics.h"
#include "layoutclient/graphics_device.h"

// A key that passes keeps its number. The ranges include both ends: 93 passes, 94 and 95 give 0,
// and 96 passes again.
int TranslateKeyCode(int key)
{
    if (key < 1 || key > 224)
        return 0;
    struct Range {
        int first, last;
    };
    // Letters and digits pass as well: the layout also takes them as keys, besides their characters.
    static const Range kPassing[] = {
        {1, 4}, {8, 9}, {12, 13}, {16, 21}, {23, 25}, {27, 57}, {65, 93}, {96, 135}, {144, 145}, {179, 179}, {224, 224},
    };
    for (const Range& r : kPassing) {
        if (key >= r.first && key <= r.last)
            return key;
    }
    return 0;
}

namespace {

// Framework buttons 0 left, 1 right, 2 middle; 0 for any other.
int LayoutButton(int button)
{
    // The numbering differs between the two sides: framework button 1 (right) becomes 4, while 2
    // (middle) stays 2.
    switch (button) {
    case 0: return Layout::MOUSE_Left;
    case 1: return Layout::MOUSE_Right;
    case 2: return Layout::MOUSE_Middle;
    default: return 0;
    }
}

}  // namespace

PallonWidget::PallonWidget(ClientUIHandler* app, Layout::ILayoutComponentManager* manager, GraphicsDeviceImpl* device)
    : mApp(app), mDevice(device), mManager(manager)
{
    mSeeThrough = false;
    mHasClearPixels = false;
    mShowsHandCursor = false;
}

PallonWidget::~PallonWidget() = default;

void PallonWidget::Update()
{
    Zest::Widget::Update();
    mManager->ProcessEvents();
    mManager->Update();
    // The second pass handles events raised by the update in the same frame, before the change
    // check below.
    mManager->ProcessEvents();
    // An unchanged screen is neither drawn nor presented again.
    if (mManager->HasChangedSinceLastCheck())
        Invalidate();
}

void PallonWidget::Draw(Zest::Graphics* g)
{
    ZestCommon::InterfacePtr<Layout::Graphics::ISpriteBatch> batch;
    // Without a batch this frame is skipped. Graphics have to be attached before Begin, and a null
    // g still runs the manager's drawing.
    if (FAILED(mDevice->CreateSpriteBatch(batch.Receive())) || !batch)
        return;
    // The device only hands out batches of its own kind.
    if (g)
        static_cast<SpriteBatchImpl*>(batch.Get())->AttachGraphics(*g);
    batch->Begin();
    mManager->Draw(batch.Get());
    batch->End();
}

void PallonWidget::Resize(int x, int y, int width, int height)
{
    Zest::Widget::Resize(x, y, width, height);
    // Comes after the base call because it reads the size from the widget's own members.
    mManager->SetSize(mWidth, mHeight);
}

void PallonWidget::OnGotFocus()
{
    Zest::Widget::OnGotFocus();
    mManager->OnFocusGained();
}

void PallonWidget::OnLostFocus()
{
    Zest::Widget::OnLostFocus();
    mManager->OnFocusLost();
}

void PallonWidget::OnKeyChar(wchar_t c)
{
    mManager->OnKeyChar(c);
}

void PallonWidget::OnKeyDown(int key)
{
    Zest::Widget::OnKeyDown(key);
    // A key the layout does not take still arrives, as code 0; unknown mouse buttons, by contrast,
    // are dropped.
    mManager->OnKeyDown(TranslateKeyCode(key));
}

void PallonWidget::OnKeyUp(int key)
{
    mManager->OnKeyUp(TranslateKeyCode(key));
}

void PallonWidget::OnMouseEnter()
{
    mManager->OnMouseEnter();
}

void PallonWidget::OnMouseLeave()
{
    mManager->OnMouseLeave();
}

void PallonWidget::OnMouseMove(int x, int y)
{
    mManager->OnMouseMove(x, y);
}

void PallonWidget::OnMouseDrag(int x, int y)
{
    // The layout gets no separate drag event, so a move with a button held looks like any other
    // move.
    mManager->OnMouseMove(x, y);
}

void PallonWidget::OnMouseDown(int x, int y, int button, int clickCount)
{
    int code = LayoutButton(button);
    if (code)
        mManager->OnMouseDown(x, y, code, clickCount);
}

void PallonWidget::OnMouseUp(int x, int y, int button, int)
{
    int code = LayoutButton(button);
    if (code)
        mManager->OnMouseUp(x, y, code);
}
