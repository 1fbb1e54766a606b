// Entry point of the launcher.
#include <windows.h>

#include "wrapper/wrapper_app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    WrapperApp* app = WrapperApp::GetInstance();
    // A failed Init ends the process with -1, without reaching Run or Shutdown.
    if (app->Init() != 0)
        return -1;
    int result = app->Run();
    app->Shutdown();
    return result;
}
