/*
 * Builds the actions at indexes 5, 6 and 9 to 12. The gap at 7 and 8 belongs to another family;
 * claiming either here would hide it, as this family is asked first.
 */
#include "family_factories.h"

#include "action_factory_util.h"
#include "azure_add_contact.h"
#include "get_mail_office.h"
#include "send_mail_office.h"
#include "sharepoint_file_download.h"
#include "sharepoint_list.h"
#include "sharepoint_upload.h"

ActionItem* createMicrosoftAction(int index) {
    switch (index) {
    case 5: return makeAction<getMailOffice>();
    case 6: return makeAction<sendMailOffice>();
    case 9: return makeAction<SharepointList>();
    case 10: return makeAction<SharepointFileDownload>();
    case 11: return makeAction<SharepointUpload>();
    case 12: return makeAction<AzureAddContact>();
    default: return nullptr;
    }
}
