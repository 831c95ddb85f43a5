#include "power_bi.h"

#include "cell_format.h"
#include "contract/connector_contract.h"
#include "contract/plugin_config.h"
#include "curl/curl_secret_input.h"
#include "host_util.h"
#include "secrets/sealed_attribute.h"
#include "secrets/secret_mask.h"
#include "text/text_encoders.h"
#include "tree/node_text.h"
#include "web/http_answer.h"
#include "web/oauth_relay.h"

#include <QDateTime>
#include <QLocale>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Stands for the default workspace: runFirst compares the group name with this exact text and,
// when they match, skips the group lookup and uses URLs without a group part.
const QString kMyWorkspace = QStringLiteral("My workspace(default)");
const QString kDefaultTable = QStringLiteral("defaultTableName");
constexpr int kFinishWaitMs = 600000;
// Characters of an answer shown when it carries no error message.
constexpr int kShownAnswerChars = 500;
// An array rather than a pointer, because sendChunk uses its sizeof, less the closing zero, to cut
// the buffer back to these 9 characters.
const char kChunkStart[] = "{\"rows\":[";

// The values index the rows of kConverters in planColumns, so a change of order here needs the
// same change there.
enum ColumnKind { DateTimeColumn, ElapsedColumn, BooleanColumn, PlainColumn };

// A name found in several lists takes the first match in this order, so a column listed as both
// date-time and boolean is written as a date-time.
ColumnKind kindOf(const QString& name, const QSet<QString>& dateTimes, const QSet<QString>& elapsed,
                  const QSet<QString>& booleans) {
    if (dateTimes.contains(name)) return DateTimeColumn;
    if (elapsed.contains(name)) return ElapsedColumn;
    if (booleans.contains(name)) return BooleanColumn;
    return PlainColumn;
}

QSet<QString> setOf(const QStringList& list) { return QSet<QString>(list.begin(), list.end()); }

// The date parts in the order they follow their column.
struct DatePart {
    // A pointer to the switch in PowerBI that turns this part on. Loops over the table test it
    // with this->*p.on, so counting, naming and null writing follow one list.
    bool PowerBI::*on;
    const char* suffix;
    // Continues an object opened with the column's name: it begins with a comma and ends with the
    // closing brace and a comma, which datasetDefinition cuts after the last entry.
    const char* typeText;
};
// writeDateOutputs does not loop over this table but writes the parts by hand in the same order. A
// part added or moved here must be added or moved there too, or values land under the wrong names.
const DatePart kDateParts[] = {
    {&PowerBI::datesPerYear, "[Year]", ",\"dataType\": \"Datetime\",\"formatString\": \"yyyy\"},"},
    {&PowerBI::datesPerMonth, "[Month]", ",\"dataType\": \"Datetime\",\"formatString\": \"yyyy/mm\"},"},
    {&PowerBI::datesPerDay, "[Day]", ",\"dataType\": \"Datetime\",\"formatString\": \"dd/mm/yyyy\"},"},
    {&PowerBI::datesPerQuarter, "[Quarter]", ",\"dataType\": \"Datetime\",\"formatString\": \"yyyy/mm\"},"},
    {&PowerBI::datesPerDOW, "[DoW]", ",\"dataType\": \"String\"},"},
};
const char kDateTimeType[] = ",\"dataType\": \"Datetime\",\"formatString\": \"dd/mm/yyyy hh:mm:ss\"},";

// Integer is tested before double, as in planColumns, so the type declared for a column and the
// converter chosen for it follow the same rule. Whatever is neither becomes a string.
const char* plainType(const MetaInfo& meta) {
    if (meta.isInteger()) return ",\"dataType\": \"Int64\"},";
    if (meta.isDouble()) return ",\"dataType\": \"Double\"},";
    return ",\"dataType\": \"String\"},";
}

// A column name in JSON quotes, with a date part's suffix inside them.
QByteArray quotedName(const QString& name, const char* suffix = "") {
    QByteArray q;
    q += '"';
    q += jsonEscape(name.toUtf8());
    q += suffix;
    q += '"';
    return q;
}

// The first item of the answer's "value" array whose "name" is name (and
// that passes the test); its "id", or a null text when none matches.
template <typename Test>
QString findIdByName(const DomNode& root, const QString& name, Test test) {
    const DomNode value = root.childNode(u"value");
    for (int i = 0; i < value.childCount(); ++i) {
        const DomNode item = value.childNodeAt(i);
        if (nodeText(item.childNode(u"name")) == name && test(item)) {
            const QString id = nodeText(item.childNode(u"id"));
            // A match without an id gives an empty text that is not null, so that callers testing
            // isNull can tell it from no match.
            return id.isNull() ? QStringLiteral("") : id;
        }
    }
    return QString();
}

// The JSON part of an answer's body: the body when it is an object.
QByteArray jsonPartOf(const QByteArray& body) {
    int i = 0;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
    return i < body.size() && body[i] == '{' ? body.mid(i) : QByteArray();
}

inline const char* raw(const unsigned char* c) { return reinterpret_cast<const char*>(c); }

// Whether a date-time format has a time-zone field: a 't' outside quotes.
bool hasZoneField(const QString& format) {
    // Each quote mark flips the state, so in yyyy-MM-dd't'hh:mm the t is literal text and does not
    // count, while in hh:mm:ss t it does. A doubled quote flips twice and changes nothing.
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\'')) quoted = !quoted;
        else if (!quoted && c == QLatin1Char('t')) return true;
    }
    return false;
}

// A date-time text read with the format. The date and time are written out
// as they stand, never converted, so a format without a zone is read as
// UTC: read as a local time, a time in the hour that the change to summer
// time skips would not exist and would give null.
QDateTime parseDateTime(const QString& text, const QString& format) {
    // With the format yyyyMMdd, the text 20240331 is read below as "20240331 Z" with "yyyyMMdd t".
    // A format that already has a zone field is used as it is, since a second zone would not match
    // the text.
    if (format.isEmpty() || hasZoneField(format)) return QDateTime::fromString(text, format);
    return QDateTime::fromString(text + QStringLiteral(" Z"), format + QStringLiteral(" t"));
}

// Compares the bit pattern because a double with all bits set is a NaN, which is unequal even to
// itself under ==.
bool isMissingDoubleBits(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits == ~std::uint64_t(0);
}

// A text cell's text; false for the missing value.
bool readTextCell(const unsigned char* cell, QString* text) {
    if (cell::isMissingText(reinterpret_cast<const char*>(cell))) return false;
    *text = cell::readText(reinterpret_cast<const char*>(cell));
    return true;
}

// Writes the last two decimal digits of a value that must not be negative: 7 gives 07.
void appendTwoDigits(QByteArray& out, int v) {
    out += char('0' + v / 10 % 10);
    out += char('0' + v % 10);
}

void appendYear(QByteArray& out, const QDate& d) {
    const int y = d.year();
    // The two-digit halves below cover four-digit years only: 2024 is written as 20 and 24. Years
    // outside that range are left to Qt's own formatting.
    if (y < 0 || y > 9999) {
        out += d.toString(QStringLiteral("yyyy")).toUtf8();
        return;
    }
    appendTwoDigits(out, y / 100);
    appendTwoDigits(out, y % 100);
}

}  // namespace

// Reads the settings from the XML node. The defaults given here must equal those in
// saveParameters, which may leave out an attribute that holds its default. The JSON reader is tied
// once to answerSource, and parseAnswer later points that source at each new answer.
PowerBI::PowerBI(XMLNode node, GlobalParameters* gp) : ActionItem(node, gp), jsonReader(&answerSource, 0x100000) {
    category = 2;
    jsonReader.setAutoDetectEncoding(false);
    jsonReader.setEncoding(StreamingReader::EncodingUtf8);
    operation = readInt(node, u"operation", 0);
    datasetName = readText(node, u"datasetName");
    tableName = readText(node, u"tableName", kDefaultTable);
    appID = readText(node, u"appID");
    password = readSealedAttribute(node, u"password", gp);
    groupName = readText(node, u"groupName", kMyWorkspace);
    curlParam = readText(node, u"curlParam");
    nRetry = readInt(node, u"nRetry", curl::kDefaultRetries);
    dateTimeColumns = fromXMLSL(node.getChildNode("DateTime"));
    dtft = readInt(node, u"dtft", 0);
    dateTimeFormat = readText(node, u"dateTimeFormat");
    elapsedColumns = fromXMLSL(node.getChildNode("DateTimeET"));
    elapsedDateTimeUnit = readInt(node, u"elapsedDateTimeUnit", 2);
    refDateTime = readText(node, u"refDateTime");
    datesPerYear = readBool(node, u"datesPerYear", false);
    datesPerMonth = readBool(node, u"datesPerMonth", false);
    datesPerDay = readBool(node, u"datesPerDay", false);
    datesPerQuarter = readBool(node, u"datesPerQuarter", false);
    datesPerDOW = readBool(node, u"datesPerDOW", false);
    boolNumColumns = fromXMLSL(node.getChildNode("BoolNum"));
    dax = readText(node, u"dax");
}

PowerBI::~PowerBI() { curl::release(curlProcess); }

// A failed allocation gives a null pointer instead of an exception.
ActionItem* PowerBI::create(XMLNode node, GlobalParameters* gp) { return new (std::nothrow) PowerBI(node, gp); }

void PowerBI::saveParameters(WideStream& out, QString name) {
    saveAI(out, name, 3.26);
    saveInt(out, u"operation", operation, 0);
    saveText(out, u"datasetName", datasetName);
    saveText(out, u"tableName", tableName, kDefaultTable);
    saveText(out, u"appID", appID);
    writeSealedAttribute(out, u"password", password, globalParameters);
    saveText(out, u"groupName", groupName, kMyWorkspace);
    saveText(out, u"curlParam", curlParam);
    saveInt(out, u"nRetry", nRetry, curl::kDefaultRetries);
    saveText(out, u"dateTimeFormat", dateTimeFormat);
    saveInt(out, u"dtft", dtft, 0);
    saveInt(out, u"elapsedDateTimeUnit", elapsedDateTimeUnit, 2);
    saveText(out, u"refDateTime", refDateTime);
    // The date part switches are written only when on, which matches their default of false on
    // reading.
    if (datesPerYear) out << u" datesPerYear='1'";
    if (datesPerMonth) out << u" datesPerMonth='1'";
    if (datesPerDay) out << u" datesPerDay='1'";
    if (datesPerQuarter) out << u" datesPerQuarter='1'";
    if (datesPerDOW) out << u" datesPerDOW='1'";
    saveText(out, u"dax", dax);
    // Ends the opening tag: attributes must be written before this point and child elements after
    // it.
    out << u">";
    const struct {
        const char16_t* tag;
        const QStringList& list;
    } lists[] = {{u"DateTime", dateTimeColumns}, {u"DateTimeET", elapsedColumns}, {u"BoolNum", boolNumColumns}};
    for (const auto& l : lists) {
        // An empty list writes no element at all.
        if (l.list.isEmpty()) continue;
        out << u"\n  <" << l.tag << u">";
        toXML(l.list, out);
        out << u"</" << l.tag << u">";
    }
    out << u"\n</PowerBI>\n";
    xmlTool().freeBuffer();
}

// Drops the curl process and what the last run built from its columns and formats. The parsed
// dates must go too, since they hold good for one date-time format only.
bool PowerBI::reset() {
    curl::release(curlProcess);
    extraCurlArgs.clear();
    rowText.clear();
    chunkText.clear();
    valuePrefixes.clear();
    nullEntries.clear();
    converterPlan.clear();
    quotedNames.clear();
    parsedDates.clear();
    return false;
}

// A run starts at runFirst, which replaces itself with nextRow once its preparations have
// succeeded.
void PowerBI::selectRunFunction() { runFunction = &PowerBI::runFirst; }

char PowerBI::canRunInParallel(QString, bool* b) {
    if (b) *b = true;
    return 0;
}

QString PowerBI::apiBase(const QString& host) { return QStringLiteral("https://") + host + QStringLiteral("/v1.0/myorg"); }

QString PowerBI::masked(const QString& text) const {
    return maskLogText(text, {accessToken, password, expandString(password).trimmed()});
}

// --- token and requests ------------------------------------------------------

QByteArray PowerBI::tokenForm(const QString& clientId, const QString& secret, const QString& resource) {
    // Trailing slashes are removed so that the scope addresses, which add their own leading slash,
    // do not get a double one.
    QString base = resource;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    const QString api = base + QStringLiteral("/powerbi/api/");
    // The two scopes are joined by a space and encoded together below as one form value.
    const QString scopes = api + QStringLiteral("Dataset.ReadWrite.All ") + api + QStringLiteral("Workspace.ReadWrite.All");
    return (QStringLiteral("client_id=") + formUrlEncode(clientId) + QStringLiteral("&secret=") + formUrlEncode(secret) +
            QStringLiteral("&scope=") + formUrlEncode(scopes))
        .toUtf8();
}

int PowerBI::requestAccessToken(bool checkRunning) {
    if (!curlProcess) curlProcess = new CurlProcess;
    curlPath = curl::programPath();
    extraCurlArgs = curl::extraArguments(curlParam);
    if (checkRunning && !isRunning(this)) return 1;

    const QString resource = PluginConfig::required(QStringLiteral("powerbi/resource")).trimmed();
    if (resource.isEmpty()) {
        markFailed(this);
        return 1;
    }
    // The form holds the client secret: it goes on standard input, encoded.
    const QByteArray form = tokenForm(expandString(appID).trimmed(), expandString(password).trimmed(), resource);
    QByteArray output;
    if (relay::postTokenForm(this, curlProcess, extraCurlArgs, form, checkRunning, &output) != 0) return 1;

    QString token;
    if (!relay::tokenFromAnswer(output, &token)) {
        failAction(this, masked(QStringLiteral("PowerBI ERROR: Error get access token: %1\n")
                                    .arg(relay::answerForLog(output))));
        return 1;
    }
    accessToken = token;
    return 0;
}

// The source holds bare pointers into the bytes, so these are kept in the member answer, and the
// pointers are set after that assignment. The reader must be reset before it can start on a new
// document.
void PowerBI::parseAnswer(const QByteArray& json) {
    answer = json;
    answerSource.cur = answer.constData();
    answerSource.end = answer.constData() + answer.size();
    jsonReader.reset();
    domDocument.parse(&responseRoot, &jsonReader);
}

int PowerBI::runRequest(QStringList args, bool checkRunning, QByteArray stdinData, curl::RequestKind kind) {
    if (!curlProcess) curlProcess = new CurlProcess;
    lastAnswerLost = false;
    args << extraCurlArgs;
    int retries = nRetry;
    bool renewed = false;
    for (;;) {
        if (checkRunning && !isRunning(this)) return 1;
        responseRoot = DomNode();
        // The bearer header (and with it the body) leaves the command line.
        CurlRequest request;
        request.program = curlPath;
        request.args = args;
        request.input = stdinData;
        request.finishWaitMs = kFinishWaitMs;
        CurlResult run;
        if (!curl::runOnceSecretly(curlProcess, request, &run)) {
            failAction(this, QStringLiteral("ERROR: cannot write the private curl configuration file\n"));
            return 1;
        }

        // The requests ask for the headers: every block goes, interim
        // "100 Continue" ones (large chunks) included, and the final status
        // is judged.
        QString status;
        QByteArray body = run.output;
        if (!run.output.startsWith('{')) {
            const http::HeaderSplit split = http::stripHeaderBlocks(run.output);
            status = split.statusCode;
            body = split.body;
            // A run that reached no server sent nothing: it is run again
            // below like any failed run, whatever the request does.
            if (status != QLatin1String("200") && run.output.isEmpty() && !curl::connectionNotMade(run)) {
                // A creating request that got no answer may still have
                // been carried out.
                lastAnswerLost = kind == curl::RequestKind::Creates && !curl::connectionNotMade(run);
                failAction(this, QStringLiteral("ERROR: Unknown error from Power BI API"));
                return 1;
            }
        }
        if (!run.ok()) {
            if (!isRunning(this)) return 1;
            if (--retries < 0 || !curl::mayRunAgain(kind, run)) {
                lastAnswerLost = kind == curl::RequestKind::Creates && !curl::connectionNotMade(run);
                failAction(this, QStringLiteral("cURL ERROR: SEND request"));
                return 1;
            }
            continue;
        }
        const QByteArray json = jsonPartOf(body);
        parseAnswer(json);
        if (!json.isEmpty() && domDocument.ownResult.errorCode != 0) {
            // Read only in part (the connection closed mid-answer while curl
            // ended well): nothing may come from its tree. A read is asked
            // again; a creating request is not, as it may have been done.
            responseRoot = DomNode();
            if (!isRunning(this)) return 1;
            if (kind == curl::RequestKind::Repeatable && --retries >= 0) continue;
            lastAnswerLost = kind == curl::RequestKind::Creates;
            failAction(this, QStringLiteral("ERROR: PowerBI API:\n\tMessage: the answer cannot be read: %1\n")
                                 .arg(masked(QString::fromUtf8(json)).left(kShownAnswerChars)));
            return 1;
        }
        const char16_t* rootName = responseRoot.name();
        const bool errorAnswer = rootName && QString::fromUtf16(rootName) == QLatin1String("error");
        const bool failedStatus = !status.isEmpty() && !status.startsWith(QLatin1Char('2'));
        if (!errorAnswer && !failedStatus) return 0;

        // An expired token is renewed once per request.
        if (errorAnswer && !renewed && nodeText(responseRoot.childNode(u"code")) == QLatin1String("TokenExpired")) {
            renewed = true;
            if (requestAccessToken(true) == 0) {
                args[3] = QStringLiteral("Authorization: Bearer ") + accessToken;
                continue;
            }
        }
        QString message = errorAnswer ? nodeText(responseRoot.childNode(u"message")) : QString();
        if (message.isEmpty()) {
            // Masked before the cut, so no secret shows in part.
            message = body.isEmpty() ? QStringLiteral("HTTP status ") + status
                                     : masked(QString::fromUtf8(body)).left(kShownAnswerChars);
        }
        failAction(this, masked(QStringLiteral("ERROR: PowerBI API:\n\tMessage: %1\n").arg(message)));
        return 1;
    }
}

// Builds the curl arguments with the current accessToken. The order of the first four matters to
// runRequest, so new options belong after them.
QStringList PowerBI::restArgs(const QString& url, const char* method, bool withBody) const {
    QStringList args;
    args << QString::fromLatin1(curl::kWithHeaders) << url << QStringLiteral("-H")
         << QStringLiteral("Authorization: Bearer ") + accessToken;
    if (withBody) args << QStringLiteral("-H") << QStringLiteral("Content-Type: application/json");
    args << QStringLiteral("-X") << QString::fromLatin1(method);
    // The @- makes curl read the body from standard input, where runRequest puts stdinData, and
    // --data-binary sends the bytes unchanged.
    if (withBody) args << QStringLiteral("--data-binary") << QStringLiteral("@-");
    return args;
}

// Valid once runFirst has set restBase, groupPath and datasetId. The id and the table name are
// percent-encoded, so a space or slash in a table name does not break the path.
QString PowerBI::rowsUrl() const {
    return restBase + groupPath + QStringLiteral("/datasets/") + percentEncode(datasetId) + QStringLiteral("/tables/") +
           percentEncode(expandString(tableName).trimmed()) + QStringLiteral("/rows");
}

// --- run steps ---------------------------------------------------------------

bool PowerBI::runFirst(ActionItem* item) {
    auto* self = static_cast<PowerBI*>(item);
    const QString host = PluginConfig::required(QStringLiteral("powerbi/apiHost")).trimmed();
    if (host.isEmpty()) return markFailed(self);
    self->restBase = apiBase(host);
    if (self->requestAccessToken(true) != 0) return true;

    // An empty path addresses the default workspace. It is cleared first so that a group from an
    // earlier run does not linger.
    self->groupPath.clear();
    const QString group = self->expandString(self->groupName).trimmed();
    if (group != kMyWorkspace) {
        if (self->runRequest(self->restArgs(self->restBase + QStringLiteral("/groups"), "GET", false), true,
                             QByteArray()) != 0)
            return true;
        const QString id = findIdByName(self->responseRoot, group, [](const DomNode&) { return true; });
        if (id.isNull())
            return failAction(self, QStringLiteral("Provided Group(workspace) %1 does not exist.").arg(group));
        self->groupPath = QStringLiteral("/groups/") + percentEncode(id);
    }

    const QString datasetsUrl = self->restBase + self->groupPath + QStringLiteral("/datasets");
    if (self->runRequest(self->restArgs(datasetsUrl, "GET", false), true, QByteArray()) != 0) return true;
    const QString dataset = self->expandString(self->datasetName).trimmed();
    // Datasets that do not accept added rows are passed over.
    self->datasetId = findIdByName(self->responseRoot, dataset, [](const DomNode& item) {
        return nodeText(item.childNode(u"addRowsAPIEnabled")) == QLatin1String("true");
    });
    const bool found = !self->datasetId.isNull();
    if (self->operation != 0 && !found)
        return failAction(self, QStringLiteral("PowerBI Error : \n\tDataset '") + dataset +
                                    QStringLiteral("' not found when trying to update/delete."));

    if (self->operation == 2) {
        // The result is not needed: the action ends here either way, and runRequest has already
        // reported a failure.
        self->runRequest(self->restArgs(self->rowsUrl(), "DELETE", false), true, QByteArray());
        return true;
    }

    // Read before the table is emptied or created, so with operation 0 an input without rows
    // leaves the existing data as it is.
    const OneRow* row = self->getNextRowFromInPin(0);
    if (!row) return true;
    // Comes before the requests that change data, so an input with no columns or too many of them
    // is refused while the table is still intact.
    if (!self->planColumns(row)) return true;
    self->parseFormat = effectiveDateTimeFormat(self->dtft, self->dateTimeFormat);
    // Must be emptied whenever parseFormat is set, because the same text can mean another date
    // under another format.
    self->parsedDates.clear();
    self->referenceTimeMs = self->parseReferenceTime(self->refDateTime);

    if (self->operation == 0) {
        if (found) {
            // The table keeps its columns; only its rows go.
            if (self->runRequest(self->restArgs(self->rowsUrl(), "DELETE", false), true, QByteArray()) != 0)
                return true;
        } else if (!self->createDataset(row, row->getMetaDataDeep(), setOf(self->dateTimeColumns),
                                        setOf(self->elapsedColumns), setOf(self->boolNumColumns))) {
            return true;
        }
    }

    // Needs the names gathered by planColumns and must precede convertRow, whose converters index
    // the entries built here.
    self->buildEntries();
    self->chunkText = kChunkStart;
    self->runFunction = &PowerBI::nextRow;
    self->rowsInChunk = 0;
    // The first row has already been taken from the pin, so it is converted now; nextRow starts
    // with the second.
    self->convertRow(row);
    return false;
}

// Reads one row ahead. While the chunk has room the row is added; otherwise the chunk is sent
// first and the row opens the next one. At the end of the input the chunk that remains is sent.
bool PowerBI::nextRow(ActionItem* item) {
    auto* self = static_cast<PowerBI*>(item);
    const OneRow* row = self->getNextRowFromInPin(0);
    if (row && self->rowsInChunk < kMaxRowsPerChunk) {
        self->convertRow(row);
        return false;
    }
    // There is at least one row to send here: runFirst adds one before this step runs, and after a
    // full chunk is sent the row in hand is added at once.
    if (!self->sendChunk()) return true;
    if (!row) return true;
    self->convertRow(row);
    return false;
}

bool PowerBI::sendChunk() {
    chunkText.chop(1);
    chunkText += "]}";
    const int rc = runRequest(restArgs(rowsUrl(), "POST", true), true, chunkText, curl::RequestKind::Creates);
    if (rc != 0 && lastAnswerLost)
        failAction(this, QStringLiteral("ERROR: PowerBI API: %1 rows in doubt: %2")
                             .arg(rowsInChunk)
                             .arg(QString::fromLatin1(curl::kOutcomeUnknown)));
    // The buffer stays allocated for the next chunk.
    chunkText.truncate(int(sizeof kChunkStart) - 1);
    rowsInChunk = 0;
    return rc == 0;
}

// --- layout -------------------------------------------------------------------

int PowerBI::datePartsOn() const {
    int n = 0;
    for (const DatePart& p : kDateParts) n += (this->*p.on) ? 1 : 0;
    return n;
}

// Checks the number of output columns, then fills converterPlan with one converter per input
// column and quotedNames with one name per output value. A date column adds its own name and one
// for each part that is on.
bool PowerBI::planColumns(const OneRow* row) {
    const int columns = row->sz();
    if (columns == 0) {
        failAction(this, QStringLiteral("PowerBI Error : \n\tThe input has no columns."));
        return false;
    }
    // The lists count as they stand: names that match no column and
    // repeated names included.
    const long long outputs =
        columns + (static_cast<long long>(dateTimeColumns.size()) + elapsedColumns.size()) * datePartsOn();
    if (outputs > kMaxColumns) {
        failAction(this, QStringLiteral("PowerBI Error : \n\tPowerBI does not accept more than 75 columns."));
        return false;
    }

    const QSet<QString> dateTimes = setOf(dateTimeColumns), elapsed = setOf(elapsedColumns),
                        booleans = setOf(boolNumColumns);
    // Rows follow ColumnKind and columns follow the cell type: 0 for text, 1 for integer, 2 for
    // double. The converter must fit the cell type because it reads the raw cell bytes.
    static const Converter kConverters[4][3] = {
        {&PowerBI::writeDateTimeFromText, &PowerBI::writeDateTimeFromInt, &PowerBI::writeDateTimeFromDouble},
        {&PowerBI::writeElapsedDateFromText, &PowerBI::writeElapsedDateFromInt, &PowerBI::writeElapsedDateFromDouble},
        {&PowerBI::writeBoolFromText, &PowerBI::writeBoolFromInt, &PowerBI::writeBoolFromDouble},
        {&PowerBI::writePlainFromText, &PowerBI::writePlainFromInt, &PowerBI::writePlainFromDouble},
    };
    converterPlan.clear();
    quotedNames.clear();
    for (int i = 0; i < columns; ++i) {
        const QString name = row->colName(i);
        const MetaInfo meta = row->getMetaType(i);
        const ColumnKind kind = kindOf(name, dateTimes, elapsed, booleans);
        converterPlan.push_back(kConverters[kind][meta.isInteger() ? 1 : meta.isDouble() ? 2 : 0]);
        quotedNames.push_back(quotedName(name));
        if (kind == DateTimeColumn || kind == ElapsedColumn)
            for (const DatePart& p : kDateParts)
                if (this->*p.on) quotedNames.push_back(quotedName(name, p.suffix));
    }
    return true;
}

// Builds the JSON that creates the dataset with its single table. Columns and date parts come in
// the same order and with the same names as in planColumns, so the rows posted later match the
// definition.
QByteArray PowerBI::datasetDefinition(const OneRow* row, const QVector<MetaInfo>& metas,
                                      const QSet<QString>& dateTimes, const QSet<QString>& elapsed,
                                      const QSet<QString>& booleans) const {
    QByteArray columns;
    for (int i = 0; i < row->sz(); ++i) {
        const QString name = row->colName(i);
        // Should the type list be shorter than the row, a default MetaInfo stands in and the index
        // stays in range.
        const MetaInfo meta = i < metas.size() ? metas[i] : MetaInfo();
        const ColumnKind kind = kindOf(name, dateTimes, elapsed, booleans);
        columns += "{\"name\": ";
        columns += quotedName(name);
        switch (kind) {
        case DateTimeColumn:
        case ElapsedColumn:
            columns += kDateTimeType;
            for (const DatePart& p : kDateParts) {
                if (!(this->*p.on)) continue;
                columns += "{\"name\": ";
                columns += quotedName(name, p.suffix);
                columns += p.typeText;
            }
            break;
        case BooleanColumn: columns += ",\"dataType\": \"Boolean\"},"; break;
        case PlainColumn: columns += plainType(meta); break;
        }
    }
    columns.chop(1);  // the last entry's comma

    QByteArray def = "{\"name\": \"";
    def += jsonEscape(expandString(datasetName).trimmed().toUtf8());
    def += "\",\"defaultMode\": \"Push\",\"tables\":[{\"name\": \"";
    def += jsonEscape(expandString(tableName).trimmed().toUtf8());
    def += "\",\"columns\": [";
    def += columns;
    def += "]";
    // The measures text is inserted as it stands, without escaping, so it must already be a
    // complete JSON value.
    if (!dax.isEmpty()) {
        def += ",\"measures\":";
        def += dax.toUtf8();
    }
    def += "}]}";
    return def;
}

bool PowerBI::createDataset(const OneRow* firstRow, const QVector<MetaInfo>& metas, const QSet<QString>& dateTimes,
                            const QSet<QString>& elapsed, const QSet<QString>& booleans) {
    const QByteArray definition = datasetDefinition(firstRow, metas, dateTimes, elapsed, booleans);
    if (runRequest(restArgs(restBase + groupPath + QStringLiteral("/datasets"), "POST", true), true, definition,
                   curl::RequestKind::Creates) != 0) {
        if (lastAnswerLost)
            failAction(this, QStringLiteral("ERROR: PowerBI API: no answer from the service; the dataset '%1' may have "
                                            "been created")
                                 .arg(expandString(datasetName).trimmed()));
        return false;
    }
    datasetId = nodeText(responseRoot.childNode(u"id"));
    if (!datasetId.isEmpty()) return true;
    failAction(this, QStringLiteral("PowerBI Error : \n\tNo id came back for the new dataset '") +
                         expandString(datasetName).trimmed() + QStringLiteral("'."));
    return false;
}

// Prepares the fixed text around the values once per run instead of once per row. For columns A
// and B the prefixes are {"A":" and ,"B":" and the null entries are {"A":null and ,"B":null. The
// first entry opens the row object, which convertRow closes.
void PowerBI::buildEntries() {
    valuePrefixes.clear();
    nullEntries.clear();
    for (size_t j = 0; j < quotedNames.size(); ++j) {
        QByteArray head(j == 0 ? "{" : ",");
        head += quotedNames[j];
        nullEntries.push_back(head + ":null");
        valuePrefixes.push_back(head + ":\"");
    }
}

// Adds one row object to the chunk and copies the row to output pin 0, which happens before the
// chunk is posted. The index k counts output entries, not input columns: a converter must advance
// it by the number of names its column has, for nulls too, or later values go under the wrong
// names.
void PowerBI::convertRow(const OneRow* row) {
    rowText.clear();
    int k = 0;
    for (size_t i = 0; i < converterPlan.size(); ++i)
        (this->*converterPlan[i])(reinterpret_cast<const unsigned char*>(row->col(int(i))), k);
    chunkText += rowText;
    chunkText += "},";
    ++rowsInChunk;
    OneRow* out = getOutputRowForOutputPin(0);
    out->copyFrom(row);
    setRowReadyForOutput(0);
}

// --- converters ---------------------------------------------------------------

QString PowerBI::effectiveDateTimeFormat(int dtft, QString dateTimeFormat) {
    const QLocale locale = QLocale::system();
    switch (dtft) {
    case 0: return dateTimeFormat;
    case 1: return locale.dateFormat(QLocale::ShortFormat);
    case 2: return locale.dateFormat(QLocale::LongFormat);
    case 3: return locale.timeFormat(QLocale::ShortFormat);
    case 4: return locale.timeFormat(QLocale::LongFormat);
    case 5: return locale.dateTimeFormat(QLocale::ShortFormat);
    case 6: return locale.dateTimeFormat(QLocale::LongFormat);
    default: return QString();
    }
}

// Returns milliseconds since 1970 in UTC, the base to which writeElapsed adds. A text such as
// 20240131 08:30:00 is accepted. An empty text gives 0, the start of 1970, silently; an unreadable
// one gives 0 with a warning.
qint64 PowerBI::parseReferenceTime(QString text) {
    text = expandString(text);
    // The text is a UTC time. Read as a local time it would not exist in
    // the hour that a change to summer time skips, so the parser is told
    // the zone.
    const QDateTime parsed =
        QDateTime::fromString(text + QStringLiteral(" Z"), QStringLiteral("yyyyMMdd hh:mm:ss t"));
    if (parsed.isValid()) return parsed.toMSecsSinceEpoch();
    if (!text.isEmpty())
        warnAction(this, QStringLiteral("WARNING PowerBI: Cannot parse Reference Time '") + text + QStringLiteral("'"));
    return 0;
}

// The prefix has already opened the quotes, so numbers and booleans travel as JSON strings too.
// The text must be escaped beforehand.
void PowerBI::writeValue(int& k, const char* text, int length) {
    rowText += valuePrefixes[size_t(k)];
    rowText.append(text, length);
    rowText += '"';
    ++k;
}

void PowerBI::writeNull(int& k) {
    rowText += nullEntries[size_t(k)];
    ++k;
}

// Writes one null for the column and one for each part that is on, the same number of entries as
// writeDateOutputs.
void PowerBI::writeDateNulls(int& k) {
    writeNull(k);
    for (const DatePart& p : kDateParts)
        if (this->*p.on) writeNull(k);
}

// Month and day are passed apart from the date, which supplies only the year, so that date parts
// can replace them. The month is written before the day: 17 August 2023 gives 08/17/2023.
void PowerBI::writeDateValue(int& k, int month, int day, const QDate& date, const QTime& time) {
    QByteArray& out = rowText;
    out += valuePrefixes[size_t(k++)];
    appendTwoDigits(out, month);
    out += '/';
    appendTwoDigits(out, day);
    out += '/';
    appendYear(out, date);
    out += ' ';
    appendTwoDigits(out, time.hour());
    out += ':';
    appendTwoDigits(out, time.minute());
    out += ':';
    appendTwoDigits(out, time.second());
    out += '"';
}

void PowerBI::writeDateOutputs(const QDate& d, const QTime& time, int& k) {
    // The service takes four-digit years only: a date outside them would
    // have the whole chunk refused, so it is an unusable value.
    if (d.year() < 1 || d.year() > 9999) return writeDateNulls(k);
    const QTime midnight(0, 0);
    writeDateValue(k, d.month(), d.day(), d, time);
    if (datesPerYear) writeDateValue(k, 1, 1, d, midnight);
    if (datesPerMonth) writeDateValue(k, d.month(), 1, d, midnight);
    if (datesPerDay) writeDateValue(k, d.month(), d.day(), d, midnight);
    // The first month of the quarter.
    if (datesPerQuarter) writeDateValue(k, (d.month() - 1) / 3 * 3 + 1, 1, d, midnight);
    if (datesPerDOW) {
        static const char* const kDays[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
        const int dow = d.dayOfWeek();
        writeValue(k, kDays[(dow >= 1 && dow <= 7 ? dow : 1) - 1], 2);
    }
}

void PowerBI::writeElapsed(double units, int& k) {
    // Milliseconds in a second, minute, hour, day and week, picked by elapsedDateTimeUnit. With
    // unit 2, a value of 1.5 adds 5400000 ms, so a reference of 08:30 becomes 10:00.
    static const double kFactors[] = {1000.0, 60000.0, 3.6e6, 8.64e7, 6.048e8};
    if (elapsedDateTimeUnit < 0 || elapsedDateTimeUnit > 4 || !std::isfinite(units)) return writeDateNulls(k);
    const double ms = double(referenceTimeMs) + units * kFactors[elapsedDateTimeUnit];
    // Beyond the 64-bit range no date-time can stand.
    if (!(ms > -9.2e18 && ms < 9.2e18)) return writeDateNulls(k);
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), Qt::UTC);
    if (!t.isValid()) return writeDateNulls(k);
    writeDateOutputs(t.date(), t.time(), k);
}

void PowerBI::writeParsedDate(const QString& text, int& k) {
    // Parsing costs some microseconds (the parser consults the time zone
    // each time), and date columns repeat their values: each text is
    // parsed once while the table of known ones stays small.
    auto known = parsedDates.constFind(text);
    if (known == parsedDates.constEnd()) {
        // A full table is emptied as a whole. The iterator from the lookup is not used after this,
        // since the insert below supplies a new one.
        if (parsedDates.size() >= kMaxParsedDates) parsedDates.clear();
        const QDateTime t = parseDateTime(text, parseFormat);
        // Texts that cannot be parsed are remembered too, so a repeated bad value costs one parse
        // and then gives nulls directly.
        known = parsedDates.insert(text, t.isValid() ? ParsedDate{true, t.date(), t.time()} : ParsedDate{});
    }
    if (!known->valid) return writeDateNulls(k);
    writeDateOutputs(known->date, known->time, k);
}

// Takes three states: a negative value gives null, 0 gives false and a positive value gives true.
void PowerBI::writeBool(int value, int& k) {
    if (value < 0) return writeNull(k);
    if (value) writeValue(k, "true", 4);
    else writeValue(k, "false", 5);
}

void PowerBI::writeElapsedDateFromText(const unsigned char* c, int& k) {
    QString text;
    // A missing cell must give nulls for the date parts as well, hence writeDateNulls rather than
    // writeNull here and in the other date converters.
    if (!readTextCell(c, &text)) return writeDateNulls(k);
    bool ok = false;
    const double v = parseDouble(reinterpret_cast<const char16_t*>(text.utf16()), &ok, text.size());
    if (!ok) return writeDateNulls(k);
    writeElapsed(v, k);
}

void PowerBI::writeElapsedDateFromInt(const unsigned char* c, int& k) {
    if (cell::isMissingInt(raw(c))) return writeDateNulls(k);
    writeElapsed(double(cell::readInt(raw(c))), k);
}

void PowerBI::writeElapsedDateFromDouble(const unsigned char* c, int& k) {
    if (cell::isMissingDouble(raw(c))) return writeDateNulls(k);
    writeElapsed(cell::readDouble(raw(c)), k);
}

void PowerBI::writeDateTimeFromText(const unsigned char* c, int& k) {
    QString text;
    if (!readTextCell(c, &text)) return writeDateNulls(k);
    writeParsedDate(text, k);
}

// The number is turned into its digits and read with the date-time format, so 20240131 is a date
// under yyyyMMdd and not a count of days.
void PowerBI::writeDateTimeFromInt(const unsigned char* c, int& k) {
    if (cell::isMissingInt(raw(c))) return writeDateNulls(k);
    writeParsedDate(QString::number(cell::readInt(raw(c))), k);
}

void PowerBI::writeDateTimeFromDouble(const unsigned char* c, int& k) {
    if (cell::isMissingDouble(raw(c))) return writeDateNulls(k);
    // Sixteen significant digits let a whole number such as 20240131 come out as plain digits,
    // without a decimal point or exponent, so that the format can match it.
    writeParsedDate(QString::number(cell::readDouble(raw(c)), 'g', 16), k);
}

// Numbers are tried before words: 0 gives false and 2.5 gives true. After that a fixed set of
// words is compared without regard to case, and a text outside it, such as maybe, gives null
// instead of false.
void PowerBI::writeBoolFromText(const unsigned char* c, int& k) {
    QString text;
    if (!readTextCell(c, &text)) return writeNull(k);
    bool ok = false;
    const double v = parseDouble(reinterpret_cast<const char16_t*>(text.utf16()), &ok, text.size());
    if (ok) {
        // A successful parse can still yield a marker for a blank or missing value. Without this
        // test such a marker would be non-zero and count as true.
        if (v == kParseDoubleBlank || isMissingDoubleBits(v)) return writeNull(k);
        return writeBool(v == 0 ? 0 : 1, k);
    }
    const QString t = text.toLower();
    if (t == QLatin1String("t") || t == QLatin1String("true") || t == QLatin1String("p") || t == QLatin1String("y") ||
        t == QLatin1String("yes"))
        return writeBool(1, k);
    if (t == QLatin1String("n") || t == QLatin1String("no") || t == QLatin1String("false") || t == QLatin1String("f"))
        return writeBool(0, k);
    writeNull(k);
}

void PowerBI::writeBoolFromInt(const unsigned char* c, int& k) {
    if (cell::isMissingInt(raw(c))) return writeNull(k);
    writeBool(cell::readInt(raw(c)) != 0 ? 1 : 0, k);
}

void PowerBI::writeBoolFromDouble(const unsigned char* c, int& k) {
    if (cell::isMissingDouble(raw(c))) return writeNull(k);
    // A NaN is not 0.0, so it is true.
    writeBool(cell::readDouble(raw(c)) == 0.0 ? 0 : 1, k);
}

void PowerBI::writePlainFromText(const unsigned char* c, int& k) {
    QString text;
    if (!readTextCell(c, &text)) return writeNull(k);
    // The length is taken after escaping: a quote mark in the text becomes two bytes, and
    // non-Latin characters take several bytes in UTF-8.
    const QByteArray escaped = jsonEscape(text.toUtf8());
    writeValue(k, escaped.constData(), escaped.size());
}

void PowerBI::writePlainFromInt(const unsigned char* c, int& k) {
    if (cell::isMissingInt(raw(c))) return writeNull(k);
    const QByteArray n = QByteArray::number(cell::readInt(raw(c)));
    writeValue(k, n.constData(), n.size());
}

void PowerBI::writePlainFromDouble(const unsigned char* c, int& k) {
    if (cell::isMissingDouble(raw(c))) return writeNull(k);
    // Sixteen digits keep 0.1 as 0.1, where seventeen would give 0.10000000000000001. Large values
    // may use an exponent, as in 1e+20.
    const QByteArray n = QByteArray::number(cell::readDouble(raw(c)), 'g', 16);
    writeValue(k, n.constData(), n.size());
}
