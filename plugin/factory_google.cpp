/*
 * Builds the actions at indexes 0 to 3 and 24. These numbers select the action, so a case must
 * keep its number.
 */
#include "family_factories.h"

#include "action_factory_util.h"
#include "gmail_get.h"
#include "gmail_send.h"
#include "google_ads.h"
#include "google_analytics.h"
#include "youtube_analytics.h"

ActionItem* createGoogleAction(int index) {
    switch (index) {
    case 0: return makeAction<GMailGet>();
    case 1: return makeAction<GmailSend>();
    case 2: return makeAction<GoogleAnalytics>();
    case 3: return makeAction<GoogleAds>();
    case 24: return makeAction<YoutubeAnalytics>();
    default: return nullptr;
    }
}
