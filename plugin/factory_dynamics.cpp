/*
 * Builds the actions at indexes 4, 15 and 16, and answers null for others so the next family is
 * asked.
 */
#include "family_factories.h"

#include "action_factory_util.h"
#include "dynamics_crm_get.h"
#include "dynamics_crm_send.h"
#include "power_bi.h"

ActionItem* createDynamicsAction(int index) {
    switch (index) {
    case 4: return makeAction<PowerBI>();
    case 15: return makeAction<DynamicsCRMGet>();
    case 16: return makeAction<DynamicsCRMSend>();
    default: return nullptr;
    }
}
