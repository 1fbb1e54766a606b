/*
 * Asks the app anew on each call, so the answers follow the screen, and are false or null without
 * an app.
 */
#include "layoutclient/screen_content.h"

#include "wrapper/wrapper_app.h"

bool HasScreenHandler()
{
    WrapperApp* app = WrapperApp::GetInstance();
    ScreenFrameWindow* frame = app ? app->GetScreenFrame() : nullptr;
    return frame && frame->GetHandler();
}

ContentDatabase* GetScreenContentDatabase()
{
    if (!HasScreenHandler())
        return nullptr;
    return WrapperApp::GetInstance()->GetContentDatabase();
}
