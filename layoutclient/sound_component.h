#pragma once
// "Sound": a sound of a screen, played and stopped by actions aimed at it; fires "OnPlay" when it
// starts and "OnStop" when it is stopped or has finished. No widget. While it plays it is on the
// screen handler's list, which asks it once per update whether it has finished.
#include <string>

#include "framework/sound_manager.h"
#include "layoutclient/layout_component.h"

class SoundComponent : public Layout::LayoutComponentData,
                       public LayoutComponentPassThrough,
                       public EventListenerPassThrough,
                       public ExpressionExtenderPassThrough,
                       public ZestCommon::UnknownImpl {
public:
    SoundComponent(const wchar_t* definition, int definitionNumber);
    ~SoundComponent() override;

    ZEST_INTERFACE_MAP_BEGIN(SoundComponent)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponent, Layout::ILayoutComponent)
    ZEST_INTERFACE_ENTRY(Layout::IID_IEventListener, Layout::IEventListener)
    ZEST_INTERFACE_ENTRY(Layout::IID_IExpressionExtender, Layout::IExpressionExtender)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    bool STDMETHODCALLTYPE ParseAttributes(Layout::IXMLElement* element) override;
    bool STDMETHODCALLTYPE IsAttributeKnown(BSTR name) override;
    bool STDMETHODCALLTYPE Validate() override { return true; }
    bool STDMETHODCALLTYPE CreateWidget() override { return true; }
    bool STDMETHODCALLTYPE ExecuteAction(Layout::IAction* action) override;
    bool STDMETHODCALLTYPE SupportsActionType(int type, int detail) override;
    Layout::IComponentWidget* STDMETHODCALLTYPE GetWidget() override { return nullptr; }

    // The sound's id (loaded at most once, from the first resource folder that has it), or -1
    // with the reason in the error text.
    int LoadSound();
    // For the screen handler's update: true when the handler can take this sound off its list.
    bool StopIfFinished();
    bool IsPlaying() const { return mPlaying; }

private:
    void Fire(int code, const wchar_t* name);

    DWORD mPresence = 0;
    ZestCommon::InterfacePtr<Layout::IExpression> mSource;
    int mSoundId = -1;
    Zest::SoundInstance* mInstance = nullptr;  // one reference
    bool mPlaying = false;
};
