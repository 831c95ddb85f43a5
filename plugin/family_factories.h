#pragma once
// Each connector family builds the actions of its own factory indexes and
// returns null for any other index.
class ActionItem;

ActionItem* createMicrosoftAction(int index);
ActionItem* createDynamicsAction(int index);
ActionItem* createGoogleAction(int index);
ActionItem* createSocialAction(int index);
ActionItem* createCrmAction(int index);
ActionItem* createMongoAction(int index);
