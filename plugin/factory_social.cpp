/*
 * Builds the actions at indexes 17, 18 and 19, each with default parameters; the rest give null.
 */
#include "family_factories.h"

#include "action_factory_util.h"
#include "facebook.h"
#include "instagram.h"
#include "linkedin.h"

ActionItem* createSocialAction(int index) {
    switch (index) {
    case 17: return makeAction<Linkedin>();
    case 18: return makeAction<Facebook>();
    case 19: return makeAction<Instagram>();
    default: return nullptr;
    }
}
