/*
 * Reads an Instagram account's own fields, or the list of its media, for each input row. runFirst
 * chooses the fields by igAction, prepares the run and sends the first request; nextRow then
 * writes one row a call and requests the next input row's data when rowDone is set. The parsed
 * answer and the row counters live in the base class. As in the other run steps, true ends the
 * run, and false asks for another call whether or not a row was made.
 */
#include "instagram.h"

#include "contract/connector_contract.h"
#include "contract/row_helpers.h"
#include "main_ui.h"

namespace {

// An unchecked cast: the static run steps must only be installed on an Instagram object.
Instagram* self_(ActionItem* a) { return static_cast<Instagram*>(a); }

}  // namespace

// Positional like the struct it fills, so the order of the values has to follow GraphTwin's
// members.
const GraphTwin Instagram::graphTwin = {
    "Instagram",
    "graph.instagram.com",
    "/v21.0/",
    "ErrorLevel=%1 Debug:",
    "ERROR: Instagram Graph API when processing: %1\nMessage:%2",
    "Some more Instagram errors won't be reported",
    5,
    false,
    false,
    true,
    false,
};

// Used as the fallback when reading and as the default when saving; both places must keep using
// the same text.
const char* const Instagram::defaultUserFields =
    "id;user_id;username;account_type;profile_picture_url;followers_count;follows_count;media_count;biography;website";
const char* const Instagram::defaultMediaFields =
    "id;caption;media_type;media_url;video_duration;video_views;timestamp;owner;comments_count;like_count;saved;"
    "thumbnail_url;Children;shares_count;engagement";

Instagram::Instagram(XMLNode node, GlobalParameters* gp) : SocialGraphAction(node, gp, graphTwin) {
    igAction = readInt(node, u"igAction", 0);
    selectedUserFields = readFieldList(node, u"selectedUserFields", defaultUserFields);
    selectedMediaFields = readFieldList(node, u"selectedMediaFields", defaultMediaFields);
}

Instagram::~Instagram() = default;

ActionItem* Instagram::create(XMLNode node, GlobalParameters* gp) { return new Instagram(node, gp); }

void Instagram::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 3.67);
    saveText(out, u"pageId", pageId, QStringLiteral("PageID"));
    saveInt(out, u"igAction", igAction, 0);
    saveText(out, u"selectedUserFields", joinWithSemicolons(selectedUserFields), QString::fromLatin1(defaultUserFields));
    saveText(out, u"selectedMediaFields", joinWithSemicolons(selectedMediaFields),
             QString::fromLatin1(defaultMediaFields));
    saveCommon(out);
    out << u"/>\n";
    xmlTool().freeBuffer();
}

bool Instagram::reset() {
    resetCommon();
    return false;
}

void Instagram::selectRunFunction() { runFunction = &Instagram::runFirst; }

bool Instagram::runFirst(ActionItem* a) {
    Instagram* g = self_(a);
    const OneRow* row = g->getNextRowFromInPin(0);
    if (!row) return true;
    QString prefix;
    QVector<QString> fields;
    switch (g->igAction) {
    case 0: prefix = QStringLiteral("user_"); fields = g->selectedUserFields; break;
    case 1: prefix = QStringLiteral("media_"); fields = g->selectedMediaFields; break;
    default: break;
    }
    // Only the media request is answered with a list; an account is a single object.
    g->listMode = g->igAction == 1;
    g->runFunction = &Instagram::nextRow;
    // The names go out exactly as selected, joined by commas; unlike Facebook's counts, none is
    // translated.
    QStringList names;
    for (const QString& f : fields) names << f;
    if (g->prepareRun(row, prefix, fields, names.join(QLatin1Char(',')))) return true;
    return g->requestForInputRow(row);
}

bool Instagram::requestForInputRow(const OneRow* row) {
    if (startInputRow(row)) return false;
    const QString base = graphBase() + pathSegment(currentId);
    QString url;
    switch (igAction) {
    case 0: url = base + urlSuffix; break;
    case 1: url = base + QStringLiteral("/media") + urlSuffix; break;
    default: return true;
    }
    const QStringList args{QStringLiteral("-gs"), url};
    // The log gets the text that masked() returns, while the request itself uses the unmasked
    // args.
    MainUI::addLog(LOG_INFO, QStringLiteral("Request :") + masked(args.join(QString())));
    rowStatus = runGraphRequest(args);
    if (rowStatus != 0) emitStatusRow();
    return false;
}

// An unknown igAction ends the run here and in requestForInputRow alike.
bool Instagram::nextRow(ActionItem* a) {
    Instagram* g = self_(a);
    if (g->rowDone) {
        const OneRow* row = g->nextInputRow();
        return row ? g->requestForInputRow(row) : true;
    }
    switch (g->igAction) {
    case 0: g->writeUserRow(); break;
    case 1: g->writeMediaRow(); break;
    default: return true;
    }
    g->rowStatus = 0;
    return false;
}

// An account gives exactly one row, so the input row is done right after it.
bool Instagram::writeUserRow() {
    rowBuffer.reset();
    char** cells = beginRow();
    fillFields(rowsNode, selectedUserFields, cells);
    finishRow();
    rowDone = true;
    return false;
}

// Hands out the entries of the answer one a call. With two entries, the third call makes no row
// and only sets rowDone; an empty list does so on the first call.
bool Instagram::writeMediaRow() {
    rowBuffer.reset();
    if (rowIndex >= rowCount) {
        rowDone = true;
        return false;
    }
    char** cells = beginRow();
    fillFields(rowsNode.childNodeAt(rowIndex), selectedMediaFields, cells);
    ++rowIndex;
    finishRow();
    return false;
}
