#include "family_factories.h"

#include "action_factory_util.h"

ActionItem* createGoogleAction(int index) {
    switch (index) {
    default: return nullptr;
    }
}
