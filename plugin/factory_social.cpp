#include "family_factories.h"

#include "action_factory_util.h"

ActionItem* createSocialAction(int index) {
    switch (index) {
    default: return nullptr;
    }
}
