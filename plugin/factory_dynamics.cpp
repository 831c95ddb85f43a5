#include "family_factories.h"

#include "action_factory_util.h"
#include "power_bi.h"

ActionItem* createDynamicsAction(int index) {
    switch (index) {
    case 4: return makeAction<PowerBI>();
    default: return nullptr;
    }
}
