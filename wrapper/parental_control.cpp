#include "wrapper/wrapper_app.h"

bool WrapperApp::CheckParentalControls(const std::string&)
{
    // No parental-control service is asked yet; without one, access is granted.
    return true;
}
