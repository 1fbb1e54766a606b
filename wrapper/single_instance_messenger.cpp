#include "wrapper/single_instance_messenger.h"

#include "wrapper/wrapper_app.h"

bool WrapperApp::CreateMessengerWindow()
{
    return true;
}

bool WrapperApp::IsAnotherInstanceRunning()
{
    return false;
}

void WrapperApp::NotifyRunningInstance() {}

SingleInstanceMessenger* WrapperApp::CreateInstanceMessenger()
{
    SingleInstanceMessenger* messenger = new SingleInstanceMessenger();
    messenger->SetCommandLine(mCommandLineArgs);
    return messenger;
}
