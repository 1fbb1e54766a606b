#pragma once
// "Sound": a sound of a screen, played and stopped by actions aimed at it; fires "OnPlay" when it
// starts and "OnStop" when it is stopped or has finished. No widget. While it plays it is on the
// screen handler's list, which asks it once per update whether it has finished.
#include <string>

#include "framework/sound_manager.h"
#include "layoutclient/layout_component.h"

class SoundComponent : public NonVisualLayoutComponent {
public:
    SoundComponent(const wchar_t* definition, int definitionNumber);
    ~SoundComponent() override;

    bool STDMETHODCALLTYPE ParseAttributes(Layout::IXMLElement* element) override;
    bool STDMETHODCALLTYPE IsAttributeKnown(BSTR name) override;
    bool STDMETHODCALLTYPE ExecuteAction(Layout::IAction* action) override;
    bool STDMETHODCALLTYPE SupportsActionType(int type, int detail) override;

    // The sound's id (loaded at most once, from the first resource folder that has it), or -1
    // with the reason in the error text.
    int LoadSound();
    // For the screen handler's update: true when the handler can take this sound off its list.
    bool StopIfFinished();
    bool IsPlaying() const { return mPlaying; }

private:
    void Fire(int code, const wchar_t* name);

    int mSoundId = -1;
    Zest::SoundInstance* mInstance = nullptr;  // one reference
    bool mPlaying = false;
};
