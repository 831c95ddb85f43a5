#include "family_factories.h"

#include "action_factory_util.h"
#include "facebook.h"
#include "instagram.h"

ActionItem* createSocialAction(int index) {
    switch (index) {
    case 18: return makeAction<Facebook>();
    case 19: return makeAction<Instagram>();
    default: return nullptr;
    }
}
