/*
 * Builds the actions at indexes 7, 8, 13, 14, 22 and 23. Null means an index outside these or,
 * from makeAction(), no memory left.
 */
#include "family_factories.h"

#include "action_factory_util.h"
#include "hub_spot_read.h"
#include "hub_spot_write.h"
#include "odoo_read.h"
#include "odoo_write.h"
#include "salesforce_in.h"
#include "salesforce_out.h"

ActionItem* createCrmAction(int index) {
    switch (index) {
    case 7: return makeAction<SalesforceIn>();
    case 8: return makeAction<SalesforceOut>();
    case 13: return makeAction<OdooRead>();
    case 14: return makeAction<OdooWrite>();
    case 22: return makeAction<HubSpotRead>();
    case 23: return makeAction<HubSpotWrite>();
    default: return nullptr;
    }
}
