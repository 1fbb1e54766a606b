#include "autoupdate/update_manager.h"

namespace AutoUpdate {

int UpdateManager::ForEachUpdate(ICallbackForeachUpdate*)
{
    return -1;
}

}  // namespace AutoUpdate
