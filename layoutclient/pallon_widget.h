#pragma once
// The one framework widget that shows the layout: it covers the screen handler's window and
// passes frame steps, drawing and input to the layout's component manager.
#include "framework/widget.h"
#include "pallon/layout.h"

class ClientUIHandler;
class GraphicsDeviceImpl;

// Framework key code (a Windows virtual-key code) → the layout's key code, 0 for keys the layout
// does not take.
int TranslateKeyCode(int key);

class PallonWidget : public Zest::Widget {
public:
    // Neither the manager nor the device is counted: both belong to the handler.
    PallonWidget(ClientUIHandler* app, Layout::ILayoutComponentManager* manager, GraphicsDeviceImpl* device);
    ~PallonWidget() override;

    void Update() override;
    void Draw(Zest::Graphics* g) override;
    void Resize(int x, int y, int width, int height) override;
    using Zest::Widget::Resize;
    void OnGotFocus() override;
    void OnLostFocus() override;
    void OnKeyChar(wchar_t c) override;
    void OnKeyDown(int key) override;
    void OnKeyUp(int key) override;
    void OnMouseEnter() override;
    void OnMouseLeave() override;
    void OnMouseMove(int x, int y) override;
    void OnMouseDown(int x, int y, int button, int clickCount) override;
    using Zest::Widget::OnMouseDown;
    void OnMouseUp(int x, int y, int button, int clickCount) override;
    using Zest::Widget::OnMouseUp;
    void OnMouseDrag(int x, int y) override;

private:
    ClientUIHandler* mApp;
    GraphicsDeviceImpl* mDevice;
    Layout::ILayoutComponentManager* mManager;
};
