/*
 * Builds the actions at indexes 20 and 21; other indexes give null.
 */
#include "family_factories.h"

#include "action_factory_util.h"
#include "mongo_db_read.h"
#include "mongo_db_write.h"

ActionItem* createMongoAction(int index) {
    switch (index) {
    case 20: return makeAction<MongoDBRead>();
    case 21: return makeAction<MongoDBWrite>();
    default: return nullptr;
    }
}
