/*
 * Turns a layout's src expression into a sound that actions can play and stop. Parsing only stores
 * the expression; the first Play evaluates it, searches the resource folders and keeps the sound
 * id and one instance for later plays. The playing flag and the entry on the current screen
 * handler's list go together: a successful Play sets both, while Stop and the destructor take the
 * entry away. A sound that runs out is noticed by StopIfFinished, which clears the flag and leaves
 * the list to its caller.
 */
#include "layoutclient/sound_component.h"

#include "common/file_util.h"
#include "common/string_util.h"
#include "layoutclient/client_ui_handler.h"
#include "layoutclient/layout_component_extender.h"
#include "layoutclient/layout_library.h"

bool ClientLayoutParserExtender::CreateSoundComponent(Layout::IXMLElement* element, IUnknown** component, BSTR* error,
                                                      const wchar_t* definition, int definitionNumber)
{
    return Make<SoundComponent>(L"Error parsing 'Sound' component", element, component, error, definition,
                                definitionNumber);
}

SoundComponent::SoundComponent(const wchar_t* definition, int definitionNumber)
    : NonVisualLayoutComponent(definition, definitionNumber)
{
}

SoundComponent::~SoundComponent()
{
    // The handler's list counts nothing: a sound that goes while listed leaves it.
    if (mPlaying) {
        if (ClientUIHandler* handler = ClientUIHandler::Current())
            handler->RemovePlayingSound(this);
    }
    ReleaseBases();
    mAttribute.Release();
    if (mInstance)
        mInstance->Release();
}

bool SoundComponent::ParseAttributes(Layout::IXMLElement* element)
{
    if (!LayoutComponentPassThrough::ParseAttributes(element))
        return false;
    GetRequiredAttributeHelperFn required = GetLayoutLibrary().GetRequiredAttributeHelper;
    ZestCommon::BStrHolder key(L"src");
    // The helper is a function pointer held by the layout library; if it is null, parsing fails
    // instead of calling through it.
    return required && required(this, this, element, key, mAttribute.Get(), &mPresence, 1);
}

bool SoundComponent::IsAttributeKnown(BSTR attribute)
{
    return ZestCommon::BStrToWString(attribute) == L"src" || LayoutComponentPassThrough::IsAttributeKnown(attribute);
}

bool SoundComponent::SupportsActionType(int type, int)
{
    return type == Layout::ACTION_Play || type == Layout::ACTION_Stop;
}

int SoundComponent::LoadSound()
{
    // Only success is remembered. A failed search leaves the id at -1, so the next Play evaluates
    // the expression and searches again.
    if (mSoundId >= 0)
        return mSoundId;
    ClientUIHandler* handler = ClientUIHandler::Current();
    Zest::DSoundManager* sounds = handler ? handler->mSoundManager : nullptr;
    if (!sounds)
        return -1;
    try {
        std::wstring source, reason;
        if (!EvaluateExpression(mAttribute.Get(), source, &reason)) {
            SetComponentError(this, reason);
            return -1;
        }
        ZestCommon::InterfacePtr<Layout::IResourceFolderEnumerator> folders(GetResourceFolders());
        // With no enumerator or no current folder the loop body never runs, and the error below
        // reports the sound as not loaded.
        for (bool more = folders && folders->GetCurrent(); more; more = folders->MoveNext()) {
            std::wstring path =
                ZestCommon::ResolveRelativePath(source, ZestCommon::BStrToWString(folders->GetCurrent()));
            std::string narrow;
            for (wchar_t c : path)
                narrow.push_back(static_cast<char>(c & 0xFF));
            int id = sounds->LoadSound(narrow);
            if (id >= 0) {
                mSoundId = id;
                break;
            }
        }
        if (mSoundId < 0) {
            SetComponentError(this, L"Unable to load sound '" + source + L"'");
            return -1;
        }
        if (mInstance)
            mInstance->Release();
        mInstance = sounds->GetSoundInstance(mSoundId);
        mPlaying = false;
        return mSoundId;
    } catch (...) {
        SetComponentError(this, L"Out of memory");
        return -1;
    }
}

void SoundComponent::Fire(int code, const wchar_t* eventName)
{
    // Without a manager the event is dropped.
    Layout::ILayoutComponentManager* manager = GetManager();
    if (!manager)
        return;
    ZestCommon::BStrHolder event(eventName);
    EventListenerPassThrough::FireEvent(code, event);
}

bool SoundComponent::ExecuteAction(Layout::IAction* action)
{
    if (!action)
        return false;
    ClientUIHandler* handler = ClientUIHandler::Current();
    switch (action->GetType()) {
    case Layout::ACTION_Play:
        if (LoadSound() < 0) {
            ReportFatalError(ZestCommon::BStrToWString(errorText));
            return false;
        }
        // An id can be known with no instance behind it; Play then fails without a fatal error.
        if (!mInstance)
            return false;
        if (mPlaying) {
            // A playing sound starts again from the beginning.
            mInstance->Stop();
            // Off the list first, because a successful Play below adds it again: two Plays in a
            // row leave one entry and fire OnPlay twice, with no OnStop between.
            if (handler)
                handler->RemovePlayingSound(this);
        }
        mPlaying = mInstance->Play(false, false);
        if (mPlaying) {
            if (handler)
                handler->AddPlayingSound(this);
            Fire(Layout::EVENT_OnPlay, L"OnPlay");
        }
        return true;
    case Layout::ACTION_Stop:
        // The test is for an instance, not for playing: a sound never loaded ignores Stop, but a
        // loaded one fires OnStop again even if already stopped.
        if (mInstance) {
            mInstance->Stop();
            mPlaying = false;
            if (handler)
                handler->RemovePlayingSound(this);
            Fire(Layout::EVENT_OnStop, L"OnStop");
        }
        return true;
    default:
        return true;
    }
}

bool SoundComponent::StopIfFinished()
{
    if (!mInstance)
        return true;
    // Only a sound still flagged as playing whose instance has ended gets past here, so each
    // finish fires OnStop once.
    if (!mPlaying || mInstance->IsPlaying())
        return false;
    mInstance->Stop();
    mPlaying = false;
    Fire(Layout::EVENT_OnStop, L"OnStop");
    return true;
}
