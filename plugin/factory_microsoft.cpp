#include "family_factories.h"

#include "action_factory_util.h"
#include "sharepoint_file_download.h"

ActionItem* createMicrosoftAction(int index) {
    switch (index) {
    case 10: return makeAction<SharepointFileDownload>();
    default: return nullptr;
    }
}
