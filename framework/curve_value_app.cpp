// Kept apart so that the curve code itself needs no <windows.h>.
#include "framework/curve_value.h"
#include "framework/zest_app.h"

namespace Zest {

bool GetApplicationStepCount(int& count)
{
    if (gZestAppBase == nullptr)
        return false;
    count = gZestAppBase->mStepCount;
    return true;
}

}  // namespace Zest
