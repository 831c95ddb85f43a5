/*
 * Fetches rows from a Graph host for the ids of the input rows and turns the JSON answers into
 * output cells. prepareRun fixes the columns and the URL suffix once; startInputRow then checks an
 * id and gets its token, runGraphRequest sends the request, and takeRows marks the rows that
 * fillFields and nextPageLink read. Token and data requests share runCurl, parse and one document,
 * so each parse ends the node handles of the one before. rowStatus carries the outcome of a row
 * into its last cell, and the token must be ready before runGraphRequest is called.
 */
#include "social_graph_action.h"

#include "cell_format.h"
#include "contract/cell_text.h"
#include "contract/connector_contract.h"
#include "contract/row_helpers.h"
#include "curl/curl_config.h"
#include "host_util.h"
#include "main_ui.h"
#include "secrets/sealed_attribute.h"
#include "secrets/secret_mask.h"
#include "text/text_encoders.h"
#include "tree/node_text.h"
#include "web/http_answer.h"
#include "web/url_path.h"

#include <cmath>

namespace {

// Array items are named so that they cannot collide with member names.
const char16_t kItemName[] = u"\u00FF";

// The page-token request is tried this often before the run fails.
constexpr int kTokenRuns = 41;

// A node without a name matches nothing, so asking for the first child of an empty answer is
// harmless here.
bool nameIs(const DomNode& node, const char* name) {
    const char16_t* n = node.name();
    return n && QString::fromUtf16(n) == QLatin1String(name);
}

QString bearer(const QString& token) { return QStringLiteral("Authorization: Bearer ") + token; }

}  // namespace

namespace socialgraph {

QString withoutAccessToken(const QString& url) {
    const int q = url.indexOf(QLatin1Char('?'));
    if (q < 0) return url;
    int hash = url.indexOf(QLatin1Char('#'), q);
    // A length of -1 makes mid() take everything to the end, which is the case without a fragment.
    const QString query = url.mid(q + 1, hash < 0 ? -1 : hash - q - 1);
    QStringList kept;
    for (const QString& part : query.split(QLatin1Char('&'))) {
        const QString name = part.section(QLatin1Char('='), 0, 0);
        if (name.compare(QLatin1String("access_token"), Qt::CaseInsensitive) == 0) continue;
        kept << part;
    }
    QString out = url.left(q);
    // When the token was the only parameter, the "?" goes as well: "/p?access_token=T" gives "/p".
    if (!kept.isEmpty()) out += QLatin1Char('?') + kept.join(QLatin1Char('&'));
    if (hash >= 0) out += url.mid(hash);
    return out;
}

// " 190 " gives 190, "4.7" gives 4, and "0.5", "abc" or an empty text gives 1.
int errorStatus(const QString& code) {
    bool ok = false;
    const double v = code.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 1.0) return 1;
    // The cap comes before the cast, because converting a double outside the range of int is
    // undefined in C++.
    if (v >= 2147483647.0) return 2147483647;
    return int(v);
}

QString pagePartOf(const QString& id) {
    // The last "_" counts, so "1_2_3" gives "1_2".
    const int at = id.lastIndexOf(QLatin1Char('_'));
    return at < 0 ? id : id.left(at);
}

// "2024-03-05" becomes "03/05/2024". Only the number of parts is checked, not whether they form a
// real day. The stored text decides whether the date was left out; a stored expression that
// expands to nothing has one part and is refused.
QString graphDate(const QString& stored, const QString& expanded, bool* ok) {
    *ok = true;
    if (stored.isEmpty()) return QString(QLatin1String(""));
    const QStringList parts = expanded.split(QLatin1Char('-'));
    if (parts.size() != 3) {
        *ok = false;
        return QString();
    }
    return percentEncode(parts[1]) + QLatin1Char('/') + percentEncode(parts[2]) + QLatin1Char('/') +
           percentEncode(parts[0]);
}

QStringList splitFields(const QString& text) {
    // Qt splits an empty text into one empty part, which would become a column without a name.
    if (text.isEmpty()) return QStringList();
    return text.split(QLatin1Char(';'));
}

int listCount(const DomNode& list) { return listItemCount(list); }

bool hasMembers(const DomNode& top) {
    if (top.isEmpty() || top.childCount() == 0) return false;
    // The reader gives "{}" and "[]" as one element without content.
    const DomNode only = top.childNodeAt(0);
    return top.childCount() > 1 || only.childCount() > 0 || only.textCount() > 0;
}

}  // namespace socialgraph

// twin is kept by reference, so the constants passed in must outlive the action. The defaults
// given here have to agree with those in saveCommon.
SocialGraphAction::SocialGraphAction(XMLNode node, GlobalParameters* gp, const GraphTwin& t)
    : ActionItem(node, gp), twin(t), reader(&answerSource, 0x100000) {
    pageId = readText(node, u"pageId", QStringLiteral("PageID"));
    startDate = readText(node, u"startDate", defaultStartDate());
    endDate = readText(node, u"endDate", defaultEndDate());
    appID = readText(node, u"appID");
    configID = readText(node, u"configID");
    appSecret = readSealedAttribute(node, u"appSecret", gp);
    accessToken = readSealedAttribute(node, u"accessToken", gp);
    debug = readBool(node, u"debug", false);
    curlParam = readText(node, u"curlParam");
    nRetry = readInt(node, u"nRetry", 5);
    category = 1;
    reader.setAutoDetectEncoding(false);
    reader.setEncoding(3);
    // prepareRun hands this same name to the JsonWriter, so the reader and the writer agree on
    // which elements are array items.
    reader.setArrayItemName(kItemName);
    // isErrorAnswer, hasMembers and takeRows look at the children of top, so top has to stay the
    // element around the members even when there is only one.
    document.singleRootUnwrap = false;
}

SocialGraphAction::~SocialGraphAction() { curl::release(process); }

// The default is an expression, not a date; prepareRun expands it on each run.
QString SocialGraphAction::defaultEndDate() { return QStringLiteral(">DateTool(\"yyyy-MM-dd\").print(new Date())"); }

// Starts the count of logged errors again, so the caps in reportError and requestPageToken apply
// afresh. resetCommon does not touch that count.
bool SocialGraphAction::releaseBuffers() {
    errorReportCount = 0;
    return false;
}

// Change a default here only together with the one the constructor reads.
void SocialGraphAction::saveCommon(WideStream& out) {
    saveText(out, u"startDate", startDate, defaultStartDate());
    saveText(out, u"endDate", endDate, defaultEndDate());
    saveText(out, u"appID", appID);
    saveText(out, u"configID", configID);
    writeSealedAttribute(out, u"appSecret", appSecret, globalParameters);
    writeSealedAttribute(out, u"accessToken", accessToken, globalParameters);
    if (debug) out << u" debug='1'";
    saveText(out, u"curlParam", curlParam);
    saveInt(out, u"nRetry", nRetry, 5);
}

void SocialGraphAction::resetCommon() {
    curl::release(process);
    reader.freeBuffers();
    // The handles are dropped before the document they point into is cleared, and the source's
    // pointers before the bytes of answer go.
    rowsNode = answerTop = top = DomNode();
    answerSource.cur = answerSource.end = nullptr;
    document.clear();
    answer.clear();
    pageAccessToken.clear();
    curlPath.clear();
    linkGuard.clear();
    rowBuffer.deepReset(0);
}

QString SocialGraphAction::masked(const QString& text) const {
    // The stored and the expanded token can differ, so both are masked. They are trimmed because
    // requestPageToken sends the trimmed form.
    return maskLogText(text, {pageAccessToken, accessToken.trimmed(), expandString(accessToken).trimmed()});
}

bool SocialGraphAction::mayGoOn() const { return isRunning(this); }

QVector<QString> SocialGraphAction::readFieldList(const XMLNode& node, const char16_t* name, const char* def) {
    return socialgraph::splitFields(readText(node, name, QString::fromLatin1(def))).toVector();
}

// Null means either that the input has ended or that the run was stopped; the run state is tested
// first, so a stopped run takes no further row.
const OneRow* SocialGraphAction::nextInputRow() { return mayGoOn() ? getNextRowFromInPin(0) : nullptr; }

// Holds the version path, unlike the address in requestPageToken, which is built on the bare host.
QString SocialGraphAction::graphBase() const {
    return QStringLiteral("https://") + QLatin1String(twin.graphHost) + QLatin1String(twin.versionPath);
}

QString SocialGraphAction::pathSegment(const QString& id) {
    QString segment;
    return web::pathSegment(id, &segment) ? segment : QString();
}

bool SocialGraphAction::refusedId(const QString& id) {
    // The id and the page part of a post id each stand alone in a path;
    // "." or ".." would be folded into the path around them, and the
    // request would go elsewhere with the token.
    const QString page = socialgraph::pagePartOf(id);
    if (!pathSegment(id).isEmpty() && !pathSegment(page).isEmpty()) return false;
    // The reason is given for the text that failed. With ".._5" the whole id can stand as a
    // segment but its page part ".." cannot, so the reason is about "..".
    warnAction(this, QStringLiteral("WARNING: %1: the id '%2' cannot be used: %3")
                         .arg(QLatin1String(twin.serviceName), id,
                              web::refusedSegmentReason(pathSegment(id).isEmpty() ? id : page)));
    return true;
}

// --- requests ------------------------------------------------------------

SocialGraphAction::Answer SocialGraphAction::runCurl(const QString& flag, const QString& url, const QString& token,
                                                     const QStringList& extra) {
    // The URL and the token go on standard input: one configuration, every
    // value quoted, so nothing in them can add an option.
    CurlConfig config;
    config.url(url);
    if (!token.isEmpty()) config.header(bearer(token));
    // Makes curl print the HTTP status after the body; takeWrittenStatus below reads it from
    // there, so the two belong together.
    config.option("write-out", QStringLiteral("%{http_code}"));
    CurlRequest request;
    request.program = curlPath;
    request.args << flag << QStringLiteral("-K") << QStringLiteral("-") << extra;
    request.input = config.text();
    const CurlResult run = curl::runOnce(process, request);
    Answer a;
    // A run that did not finish gets -1, so callers need only test for exit code 0.
    a.exitCode = run.status == CurlResult::Finished ? run.exitCode : -1;
    a.body = run.output;
    // The status that write-out printed after the body.
    a.httpStatus = http::takeWrittenStatus(&a.body);
    return a;
}

void SocialGraphAction::parse(const QByteArray& body) {
    // The source reads through raw pointers, so the bytes are held in the member; the caller's
    // body may be gone while the document is still in use.
    answer = body;
    answerSource.cur = answer.constData();
    answerSource.end = answer.constData() + answer.size();
    reader.reset();
    // Handles into the earlier answer die with this parse.
    rowsNode = answerTop = DomNode();
    parseResult = DomParseResult();
    document.parse(&top, &reader, &parseResult);
}

// Only the first member is looked at: {"error":{...}} is an error answer, while an "error" after
// another member is not.
bool SocialGraphAction::isErrorAnswer() const { return nameIs(top.childNodeAt(0), "error"); }

// Also rebuilds extraCurlArgs, which runGraphRequest appends, so it has to run before the data
// requests. An empty configID means the user's own token serves as the page token and nothing is
// sent.
int SocialGraphAction::requestPageToken() {
    extraCurlArgs.clear();
    if (!curlParam.isEmpty()) extraCurlArgs = commandLineToSL(curlParam);
    const QString config = expandString(configID).trimmed();
    const QString userToken = expandString(accessToken).trimmed();
    if (config.isEmpty()) {
        pageAccessToken = userToken;
        return 0;
    }
    // Cleared first, so a failure below cannot leave the token of an earlier row in use.
    pageAccessToken.clear();
    QString id = expandString(currentId);
    // With pageTokenForPagePart set, the id "111_222" asks for the token of page 111.
    if (twin.pageTokenForPagePart) id = socialgraph::pagePartOf(id);
    // startInputRow checked the id as it came; this one has been expanded and is checked again.
    // refusedId is called for its warning.
    if (pathSegment(id).isEmpty()) {
        refusedId(id);
        rowStatus = 301;
        return 1;
    }
    const QString url = QStringLiteral("https://") + QLatin1String(twin.graphHost) + QLatin1Char('/') +
                        pathSegment(id) + QStringLiteral("?fields=access_token");
    if (!mayGoOn()) {
        rowStatus = 1;
        return 1;
    }
    Answer a;
    // This loop has its own limit and ignores nRetry: the 41st failed run ends it with status 300.
    for (int run = 1;; ++run) {
        a = runCurl(QLatin1String(curl::kPlain), url, userToken, extraCurlArgs);
        bool usable = a.exitCode == 0 && !a.body.isEmpty();
        if (usable) {
            // A refusal in the service's error shape is an answer; any other
            // failure status (a proxy's page) is a failed run, and so is an
            // answer cut short: no token comes from part of one.
            parse(a.body);
            // A 400 with an "error" member ends the loop and leads to status 100 below, while a
            // 502 with an HTML page is tried again. Status 0, where none was read, is judged by
            // the parse alone.
            if (!http::isSuccess(a.httpStatus) && a.httpStatus != 0) usable = isErrorAnswer();
            else usable = parseResult.errorCode == 0;
        }
        if (usable) break;
        if (run >= kTokenRuns) {
            failAction(this, QStringLiteral("cURL ERROR: Error get access token\n"));
            rowStatus = 300;
            return 1;
        }
        if (!mayGoOn()) {
            rowStatus = 1;
            return 1;
        }
    }
    // An error answer also gets here; it has no "access_token" at the top, so it takes the branch
    // for an empty token.
    pageAccessToken = nodeText(top.childNode(u"access_token"));
    if (pageAccessToken.isEmpty()) {
        // The count is shared with reportError, so reports from both use up the same allowance.
        // The warning flag and the status below are set even when nothing more is logged.
        if (errorReportCount < 50) {
            ++errorReportCount;
            MainUI::addLog(LOG_WARNING, QStringLiteral("cURL ERROR: Error get page access token\nError: ") +
                                            masked(QString::fromUtf8(a.body)));
            if (errorReportCount == 50) MainUI::addLog(LOG_INFO, QString::fromLatin1(twin.closingLine));
        }
        warningFlag = 1;
        rowStatus = 100;
        return 1;
    }
    return 0;
}

void SocialGraphAction::reportError(const QString& url) {
    if (errorReportCount >= twin.errorCap) return;
    ++errorReportCount;
    // Both values go in through one arg() call. With chained calls, a "%2F" in the URL would
    // itself be taken for the place of the second value.
    MainUI::addLog(LOG_ERROR, QString::fromLatin1(twin.errorMessage)
                                  .arg(masked(url), masked(QString::fromUtf8(answer))));
    if (errorReportCount == twin.errorCap) MainUI::addLog(LOG_INFO, QString::fromLatin1(twin.closingLine));
}

void SocialGraphAction::takeRows() {
    answerTop = top;
    rowIndex = 0;
    if (!listMode) {
        rowsNode = top;
        rowCount = twin.listWithoutDataIsEmpty ? top.childCount() : 1;
        return;
    }
    // In list mode the rows are the items of "data". Without it, the twin decides between one row
    // of missing fields and top itself as the only row.
    const DomNode data = top.childNode(u"data");
    if (!data.isEmpty()) {
        rowsNode = data;
        // "data":[] gives a count of 0, so a good answer can hold no rows.
        rowCount = socialgraph::listCount(data);
    } else if (twin.listWithoutDataIsEmpty) {
        // nodeCell turns an empty node into a missing cell, so this one row comes out with no
        // field filled.
        rowsNode = DomNode();
        rowCount = 1;
    } else {
        rowsNode = top;
        rowCount = 1;
    }
}

// Error answers return at once, apart from one token renewal; failed, empty, cut or unusable
// answers are retried. An nRetry of 5 allows six runs, the first and five more; 0 allows one.
int SocialGraphAction::runGraphRequest(QStringList args) {
    args += extraCurlArgs;
    const QString url = args.value(1);
    int retries = nRetry;
    bool renewed = false;
    // Handles from the previous request are dropped even if this one fails, so a next-page link
    // must be read before the next call.
    rowsNode = answerTop = DomNode();
    for (;;) {
        if (!mayGoOn()) return 1;
        // The words after the URL are the user's own curl options.
        const Answer a = runCurl(args.value(0), url, pageAccessToken, args.mid(2));
        if (debug)
            MainUI::addLog(LOG_DEBUG, QString::fromLatin1(twin.debugPrefix).arg(a.exitCode) +
                                          masked(QString::fromUtf8(a.body)) + QStringLiteral("\n\n"));
        if (a.exitCode == 0 && !a.body.isEmpty()) {
            parse(a.body);
            if (isErrorAnswer()) {
                warningFlag = 1;
                const QString code = nodeText(top.childNodeAt(0).childNode(u"code"));
                if (code == QLatin1String("190")) {
                    if (twin.renewOn190) {
                        // One renewal a request: with no page token to ask
                        // for, or when the new one is refused as well, the
                        // code is reported like any other.
                        if (!renewed && !expandString(configID).trimmed().isEmpty()) {
                            renewed = true;
                            // On failure rowStatus already holds the reason, set by
                            // requestPageToken. On success the loop sends the same URL with the
                            // new token, and no retry is used up.
                            if (requestPageToken() == 1) {
                                rowDone = true;
                                return 1;
                            }
                            if (debug)
                                MainUI::addLog(LOG_WARNING, QStringLiteral("Warning: renew Facebook page access token"));
                            continue;
                        }
                    } else {
                        // Without renewal, a refused token fails the whole run instead of just
                        // this request, and the message does not count towards the cap.
                        failAction(this, QString::fromLatin1(twin.errorMessage)
                                             .arg(masked(url), masked(QString::fromUtf8(answer))));
                        return 1;
                    }
                }
                reportError(url);
                // A code of "100" returns 100 and a missing one 1, so the result is never the 0 of
                // success.
                return socialgraph::errorStatus(code);
            }
            const bool statusGood = a.httpStatus == 0 || http::isSuccess(a.httpStatus);
            // A complete answer without content, such as "{}", counts as a failed run and is tried
            // again.
            if (statusGood && parseResult.errorCode == 0 && socialgraph::hasMembers(top)) {
                takeRows();
                return 0;
            }
        }
        // Tested before the count, so a stopped run returns 1 and is not reported as out of
        // retries.
        if (!mayGoOn()) return 1;
        if (--retries < 0) {
            // Both cases return 300; they differ in whether the run fails or only a message is
            // logged.
            if (twin.failWhenRetriesUsedUp) {
                failAction(this, QStringLiteral("cURL ERROR: No More retries"));
            } else {
                warnAction(this, QStringLiteral("cURL ERROR: No More retries"), LOG_ERROR);
            }
            return 300;
        }
    }
}

// --- rows ----------------------------------------------------------------

bool SocialGraphAction::prepareRun(const OneRow* first, const QString& prefix, const QVector<QString>& fields,
                                   const QString& fieldText) {
    jsonWriter.reset(new JsonWriter(reader.arrayItemName()));
    inputColumn = first->getIndexOfColumn(pageId);
    if (inputColumn < 0)
        return failAction(this, QStringLiteral("ERROR: column '%1' not found for Page ID\n").arg(pageId));
    curlPath = curl::programPath();
    currentFields = fields;
    fieldCount = fields.size();
    OneRow* out = getOutputRowForOutputPin(0);
    // Column 0 is the id, the fields follow, and the status is last: three fields give five
    // columns with the status at index 4.
    out->setNumberOfColumns(fieldCount + 2);
    out->setColName(0, prefix + first->colName(inputColumn));
    // The id cell is the input's own: its column keeps the input's type.
    out->setMetaType(0, first->getMetaType(inputColumn));
    for (int i = 0; i < fieldCount; ++i) out->setColName(i + 1, prefix + fields[i]);
    out->setColName(fieldCount + 1, prefix + QStringLiteral("status"));
    out->setMetaType(fieldCount + 1, MetaInfo(75, -1));
    // fields names the columns, while fieldText is what the address asks for; the caller must keep
    // the two in step.
    fieldList = fieldText;
    rowBuffer.reset();

    bool startOk = false;
    bool endOk = false;
    const QString since = socialgraph::graphDate(startDate, expandString(startDate), &startOk);
    const QString until = socialgraph::graphDate(endDate, expandString(endDate), &endOk);
    if (!startOk || !endOk)
        return failAction(this,
                          QStringLiteral("ERROR: Start/End Date was not formatted correctly. Should be \"yyyy-MM-dd\"\n"));
    rowStatus = 0;
    // Gives, for example, "/?fields=id,name&since=01/01/2014&until=03/05/2024", ready to follow an
    // id in the path.
    urlSuffix = QStringLiteral("/?fields=") + fieldList + QStringLiteral("&since=") + since +
                QStringLiteral("&until=") + until;
    return false;
}

char** SocialGraphAction::beginRow() {
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    // The cell points at the input row's own bytes, so they must not be written through it.
    cells[0] = const_cast<char*>(idCell);
    // The cell holds the address of rowStatus, not a copy, so a status set after beginRow still
    // reaches the row.
    cells[fieldCount + 1] = reinterpret_cast<char*>(&rowStatus);
    return cells;
}

void SocialGraphAction::finishRow() { setRowReadyForOutput(0); }

void SocialGraphAction::emitStatusRow() {
    char** cells = beginRow();
    for (int i = 0; i < fieldCount; ++i) cells[i + 1] = missingCell();
    finishRow();
    rowDone = true;
}

// The cells are filled with missing values first, so no pointer from the previous row remains if
// this one ends early.
bool SocialGraphAction::startInputRow(const OneRow* row) {
    idCell = row->col(inputColumn);
    char** cells = beginRow();
    for (int i = 0; i < fieldCount; ++i) cells[i + 1] = missingCell();
    rowDone = false;
    currentId = cellText(row, inputColumn);
    // An empty id gives 301 without a warning; refusedId logs one for an id that cannot stand in a
    // path.
    if (currentId.isEmpty() || refusedId(currentId)) {
        rowStatus = 301;
        emitStatusRow();
        return true;
    }
    if (requestPageToken() == 1) {
        emitStatusRow();
        return true;
    }
    return false;
}

char* SocialGraphAction::nodeCell(const DomNode& node) {
    if (node.isEmpty()) return missingCell();
    // Plain text is used in place, so the cell depends on the document and not on rowBuffer; the
    // next parse replaces that document.
    if (node.text(0)) return node.textCell(0);
    int length = 0;
    const char16_t* json = jsonWriter->createJsonString(node, &length);
    if (!json) return missingCell();
    // The writer's length is reduced by one, so 8 passes 7 characters on; the test keeps a length
    // of 0 from becoming -1.
    return textCell(rowBuffer, json, length > 0 ? length - 1 : 0);
}

char* SocialGraphAction::fieldCell(const DomNode& rowNode, const QString& field) {
    return nodeCell(rowNode.childNode(reinterpret_cast<const char16_t*>(field.utf16())));
}

// fields may hold at most fieldCount names, since the cell after them is the status.
void SocialGraphAction::fillFields(const DomNode& rowNode, const QVector<QString>& fields, char** cells) {
    for (int i = 0; i < fields.size(); ++i) cells[i + 1] = fieldCell(rowNode, fields[i]);
}

// An answer without a "next" link ends the list silently, a refused link with a warning. *link is
// written only when the result is true.
bool SocialGraphAction::nextPageLink(QString* link) {
    const QString next = nodeText(answerTop.childNode(u"paging").childNode(u"next"));
    if (next.isEmpty()) return false;
    // runCurl sends the token in a header, so the link does not need it, and the guard and the log
    // get the link without it.
    const QString plain = socialgraph::withoutAccessToken(next);
    const web::NextLinkGuard::Verdict verdict = linkGuard.check(plain);
    if (verdict == web::NextLinkGuard::Follow) {
        *link = plain;
        return true;
    }
    warnAction(this, QStringLiteral("WARNING: %1: the next-page link %2 is refused: %3; the list ends here.")
                         .arg(QLatin1String(twin.serviceName), masked(plain),
                              QLatin1String(web::NextLinkGuard::reason(verdict))));
    return false;
}
