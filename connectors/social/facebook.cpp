#include "facebook.h"

#include "contract/connector_contract.h"
#include "contract/row_helpers.h"

namespace {

// Run steps are static and receive the base type. The cast is unchecked, so they may only be
// installed as run functions of a Facebook object.
Facebook* self_(ActionItem* a) { return static_cast<Facebook*>(a); }

}  // namespace

// The values are matched to GraphTwin's members by position, so a member added or moved there has
// to be added or moved here as well.
const GraphTwin Facebook::graphTwin = {
    "Facebook",
    "graph.facebook.com",
    "/v20.0/",
    "CurlErrorLevel=%1 Debug:",
    "ERROR: Facebook Graph API when processing: %1\nMessage:%2",
    "Some more Facebook errors won't be reported",
    50,
    true,
    true,
    false,
    true,
};

// These lists serve both as the constructor's fallback and as the default handed to saveText. The
// two uses have to agree, or a node saved with default fields could read back with others.
const char* const Facebook::defaultPageFields = "about;name";
const char* const Facebook::defaultPostFields = "nLikes;nComments;nShares;created_time;message;permalink_url";
const char* const Facebook::defaultCommentFields = "like_count;message;user_likes";

Facebook::Facebook(XMLNode node, GlobalParameters* gp) : SocialGraphAction(node, gp, graphTwin) {
    fbAction = readInt(node, u"fbAction", 0);
    selectedPageFields = readFieldList(node, u"selectedPageFields", defaultPageFields);
    selectedPostFields = readFieldList(node, u"selectedPostFields", defaultPostFields);
    selectedCommentFields = readFieldList(node, u"selectedCommentFields", defaultCommentFields);
}

Facebook::~Facebook() = default;

// Uses nothing of the object it is called on; the new action is built from node and gp alone.
ActionItem* Facebook::create(XMLNode node, GlobalParameters* gp) { return new Facebook(node, gp); }

void Facebook::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 3.63);
    saveText(out, u"pageId", pageId, QStringLiteral("PageID"));
    saveInt(out, u"fbAction", fbAction, 0);
    saveText(out, u"selectedPageFields", joinWithSemicolons(selectedPageFields), QString::fromLatin1(defaultPageFields));
    saveText(out, u"selectedPostFields", joinWithSemicolons(selectedPostFields), QString::fromLatin1(defaultPostFields));
    saveText(out, u"selectedCommentFields", joinWithSemicolons(selectedCommentFields),
             QString::fromLatin1(defaultCommentFields));
    saveCommon(out);
    out << u"/>\n";
    xmlTool().freeBuffer();
}

// Drops what a run collected; the field lists and fbAction read by the constructor stay for the
// next run.
bool Facebook::reset() {
    resetCommon();
    postIds.clear();
    extraCurlArgs.clear();
    return false;
}

void Facebook::selectRunFunction() { runFunction = &Facebook::runFirst; }

// The three count names are not Graph API fields. summary(1) asks for the total and limit(0) for
// none of the items themselves, so "nLikes" and "message" give
// "reactions.summary(1).limit(0),message". writePostRow reads the totals back from the matching
// places, so a change here needs one there.
QString Facebook::graphFieldList(const QVector<QString>& fields) {
    QStringList sent;
    for (const QString& f : fields) {
        if (f == QLatin1String("nLikes"))
            sent << QStringLiteral("reactions.summary(1).limit(0)");
        else if (f == QLatin1String("nComments"))
            sent << QStringLiteral("comments.summary(1).limit(0)");
        else if (f == QLatin1String("nShares"))
            sent << QStringLiteral("shares");
        else
            sent << f;
    }
    return sent.join(QLatin1Char(','));
}

bool Facebook::runFirst(ActionItem* a) {
    Facebook* f = self_(a);
    const OneRow* row = f->getNextRowFromInPin(0);
    if (!row) return true;
    QString prefix;
    QVector<QString> fields;
    switch (f->fbAction) {
    case 0: prefix = QStringLiteral("page_"); fields = f->selectedPageFields; break;
    case 1: prefix = QStringLiteral("post_"); fields = f->selectedPostFields; break;
    case 2: prefix = QStringLiteral("comments_"); fields = f->selectedCommentFields; break;
    default: break;
    }
    f->listMode = f->fbAction == 1 || f->fbAction == 2;
    // Set before the first request, because a failed request still returns false and the following
    // call then has to arrive in nextRow.
    f->runFunction = &Facebook::nextRow;
    if (f->prepareRun(row, prefix, fields, graphFieldList(fields))) return true;
    return f->requestForInputRow(row);
}

// Everything left from the previous input row is cleared first; otherwise its post ids would be
// read again for this one. A return of false means the run goes on, also when the request failed
// and gave a status row. Only an unknown fbAction ends it here.
bool Facebook::requestForInputRow(const OneRow* row) {
    postIds.clear();
    postIndex = 0;
    commentsPhase = false;
    singlePost = false;
    if (startInputRow(row)) return false;
    const QString base = graphBase();
    // An underscore marks a post id: "123_456" is a post of page 123, while "123" is the page
    // itself.
    const bool postId = currentId.contains(QLatin1Char('_'));
    QString url;
    switch (fbAction) {
    case 0:
        // "page_post" names a post of the page: the page is read.
        url = base + pathSegment(postId ? socialgraph::pagePartOf(currentId) : currentId) + urlSuffix;
        break;
    case 1:
        // A single post is answered as the object itself and not as a list; writePostRow needs the
        // flag to know which of the two it holds.
        singlePost = postId;
        url = base + pathSegment(currentId) + (postId ? QString() : QStringLiteral("/feed")) + urlSuffix;
        break;
    case 2:
        url = base + pathSegment(currentId) + QStringLiteral("/posts") + urlSuffix;
        // The comments action follows next-page links, so the guard is started with the address of
        // the list's first page.
        linkGuard.start(url);
        break;
    default:
        return true;
    }
    rowStatus = runGraphRequest(QStringList{QStringLiteral("-gs"), url});
    if (rowStatus != 0) emitStatusRow();
    return false;
}

bool Facebook::nextRow(ActionItem* a) {
    Facebook* f = self_(a);
    // Tested before the action is looked at: the answer of a finished input row must not be read
    // again.
    if (f->rowDone) {
        const OneRow* row = f->nextInputRow();
        return row ? f->requestForInputRow(row) : true;
    }
    switch (f->fbAction) {
    case 0:
        f->writePageRow();
        f->rowStatus = 0;
        return false;
    case 1:
        f->writePostRow();
        f->rowStatus = 0;
        return false;
    case 2:
        // A failed request gives its row and reading goes on; only a failed
        // or stopped run ends here.
        f->rowStatus = f->nextCommentRow();
        return !f->mayGoOn();
    default:
        return true;
    }
}

bool Facebook::writePageRow() {
    rowBuffer.reset();
    char** cells = beginRow();
    fillFields(rowsNode, selectedPageFields, cells);
    finishRow();
    rowDone = true;
    return false;
}

bool Facebook::writePostRow() {
    rowBuffer.reset();
    // An empty feed ends up here at once and gives no row for its input row.
    if (rowIndex >= rowCount) {
        rowDone = true;
        return false;
    }
    const DomNode post = singlePost ? rowsNode : rowsNode.childNodeAt(rowIndex);
    char** cells = beginRow();
    // Fields start at cell 1, in the order of selectedPostFields. The counts sit deeper in the
    // answer than their names suggest, for example reactions, summary, total_count for nLikes.
    for (int i = 0; i < selectedPostFields.size(); ++i) {
        const QString& field = selectedPostFields[i];
        if (field == QLatin1String("nLikes"))
            cells[i + 1] = nodeCell(post.childNode(u"reactions").childNode(u"summary").childNode(u"total_count"));
        else if (field == QLatin1String("nComments"))
            cells[i + 1] = nodeCell(post.childNode(u"comments").childNode(u"summary").childNode(u"total_count"));
        else if (field == QLatin1String("nShares"))
            cells[i + 1] = nodeCell(post.childNode(u"shares").childNode(u"count"));
        else
            cells[i + 1] = fieldCell(post, field);
    }
    ++rowIndex;
    finishRow();
    return false;
}

int Facebook::requestComments(const QString& postId) {
    if (refusedId(postId)) return 301;
    const QString url = graphBase() + pathSegment(postId) + QStringLiteral("/comments?fields=") + fieldList;
    linkGuard.start(url);
    return runGraphRequest(QStringList{QStringLiteral("-gs"), url});
}

int Facebook::listFailed(int status, bool endsInputRow) {
    char** cells = beginRow();
    for (int i = 0; i < fieldCount; ++i) cells[i + 1] = missingCell();
    finishRow();
    if (endsInputRow) {
        rowDone = true;
    } else {
        // Nothing more of this post: the next call turns to the next one.
        rowsNode = answerTop = DomNode();
        rowIndex = rowCount = 0;
    }
    return status;
}

// Works in two phases told apart by commentsPhase: collect all post ids, then hand out comments.
// One call makes at most one row and may make none, as when a post has no comments; the caller
// then simply calls again.
int Facebook::nextCommentRow() {
    if (!commentsPhase) {
        for (;;) {
            // The ids are copied out before the next page is requested, because that answer takes
            // the place of this one.
            for (int i = 0; i < rowCount; ++i) {
                const DomNode id = rowsNode.childNodeAt(i).childNode(u"id");
                // A post without an id has no comments to ask for.
                if (id.text(0) && id.text(0)[0]) postIds << QString::fromUtf16(id.text(0));
            }
            QString link;
            if (!nextPageLink(&link)) break;
            const int rc = runGraphRequest(QStringList{QStringLiteral("-gs"), link});
            if (rc != 0) return listFailed(rc, true);
        }
        // Set before the first comments request: if that one fails, the next call must go on with
        // the second post and not collect the posts again.
        commentsPhase = true;
        if (postIds.isEmpty()) {
            // A page without posts gives no rows; the next input row follows.
            rowDone = true;
            return 0;
        }
        postIndex = 0;
        const int rc = requestComments(postIds[0]);
        if (rc != 0) return listFailed(rc, false);
    }
    // The current page of comments is used up. A further page of the same post comes first, then
    // the next post, and after the last post the input row is done. The new rows are written from
    // the next call on.
    if (rowIndex >= rowCount) {
        QString link;
        int rc;
        if (nextPageLink(&link)) {
            rc = runGraphRequest(QStringList{QStringLiteral("-gs"), link});
        } else if (postIndex >= postIds.size() - 1) {
            rowDone = true;
            return 0;
        } else {
            ++postIndex;
            rc = requestComments(postIds[postIndex]);
        }
        return rc != 0 ? listFailed(rc, false) : 0;
    }
    rowBuffer.reset();
    char** cells = beginRow();
    fillFields(rowsNode.childNodeAt(rowIndex), selectedCommentFields, cells);
    ++rowIndex;
    finishRow();
    return 0;
}
