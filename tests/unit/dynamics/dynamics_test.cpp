// The Dynamics connection and actions over a scripted curl: picked table
// names, the lookups' addresses and lists, the column plan and the record
// bodies, ids in request lines, and the batch runs (answers read as MIME
// with change sets, curl failures that may or may not be sent again).
#include "dynamics_connection.h"
#include "dynamics_crm_get.h"
#include "dynamics_crm_send.h"

#include "scripted_curl.h"
#include "table_rows.h"
#include "cell_format.h"
#include "contract/row_helpers.h"
#include "host_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Has no slash at its end, because the expected addresses are built by appending "/api/..."
// directly.
const char* const kOrg = "https://org.crm.dynamics.com";

// Builds the element that an action or connection is loaded from. A parse error fails the test but
// does not end it, and the node is returned all the same.
XMLNode element(const QString& text) {
    QString error;
    XMLNode n = XMLNode::parseString(text, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return n;
}

// Starts with a blank so that it can follow an element name or other attributes directly. With
// nRetry 2 a request gets at most three curl runs.
QString connectionAttributes(const QString& entity = QStringLiteral("account (Account)")) {
    return QStringLiteral(" appID='app' ep='0' password='pw' orgURI='%1' selectedEntityUrl='%2' nRetry='2'")
        .arg(QLatin1String(kOrg), entity);
}


using Rows = TableRows;

// Runs the action to its end, or until its graph has failed.
std::vector<QStringList> runAll(ActionItem& a) { return runToEnd(a, {5000, false, true}); }

QByteArray json(const char* text) { return QByteArray(text); }

// Scripted answer to the token request, which is the first curl run of a connection. The text
// after the bar is the token, and a later test checks that it stays off the command line.
const QByteArray kToken = "Success:3599|tok-1";

// The attributes cover the cases that the column lists must handle: a full label, empty label
// lists, no label member at all, lookups with one and with two targets, and "Name", which differs
// from "name" only in case.
QByteArray describeAnswer() {
    return json(R"({"@odata.context":"x","EntitySetName":"accounts","MetadataId":"m","Attributes":[)"
                R"({"LogicalName":"name","AttributeType":"String","DisplayName":{"LocalizedLabels":[{"Label":"Account Name"}]},)"
                R"("Description":{"LocalizedLabels":[{"Label":"The name"}]}},)"
                R"({"LogicalName":"revenue","AttributeType":"Money","DisplayName":{"LocalizedLabels":[]},"Description":{"LocalizedLabels":[]}},)"
                R"({"LogicalName":"donotemail","AttributeType":"Boolean"},)"
                R"({"LogicalName":"numberofemployees","AttributeType":"Integer"},)"
                R"({"LogicalName":"parentaccountid","AttributeType":"Lookup","Targets":["account"]},)"
                R"({"LogicalName":"new_opportunityid","AttributeType":"Lookup","Targets":["opportunity"]},)"
                R"({"LogicalName":"customerid","AttributeType":"Customer","Targets":["account","contact"]},)"
                R"({"LogicalName":"Name","AttributeType":"Memo"}]})");
}

// Puts the HTTP header and the closing delimiter around the parts. Each part brings its own
// opening delimiter, so parts can simply be concatenated. The line ending is a parameter because
// the answer reader has to accept bare line feeds too.
QByteArray batchAnswer(const QByteArray& boundary, const QByteArray& parts, const QByteArray& eol = "\r\n") {
    return "HTTP/1.1 200 OK" + eol + "Content-Type: multipart/mixed; boundary=" + boundary + eol +
           "OData-Version: 4.0" + eol + eol + parts + "--" + boundary + "--" + eol;
}

// A successful creation has no body, and its id appears only in the address headers. The three
// line ends at the close finish the last header, form the blank line and separate the part from
// the next delimiter.
QByteArray createdPart(const QByteArray& boundary, const QByteArray& id, const QByteArray& eol = "\r\n") {
    return "--" + boundary + eol + "Content-Type: application/http" + eol + "Content-Transfer-Encoding: binary" + eol +
           eol + "HTTP/1.1 204 No Content" + eol + "OData-Version: 4.0" + eol + "Location: " + kOrg +
           "/api/data/v9.0/accounts(" + id + ")" + eol + "OData-EntityId: " + kOrg + "/api/data/v9.0/accounts(" + id +
           ")" + eol + eol + eol;
}

// A refused record carries a JSON error and no address, so no id can be read from it. The message
// is pasted in without escaping, so it must not contain quotes or backslashes.
QByteArray failedPart(const QByteArray& boundary, const QByteArray& message) {
    return "--" + boundary + "\r\nContent-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n"
           "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json; odata.metadata=minimal\r\n\r\n"
           R"({"error":{"code":"0x80048d19","message":")" + message + "\"}}\r\n";
}

}  // namespace

// --- the connection ----------------------------------------------------------

TEST(DynamicsConnection, LogicalNameOfAPickedText) {
    // A picked text is the logical name with an optional label in parentheses. A label at the end
    // is cut off, and what remains ends at its first blank: "a b(c)" gives "a". In "(x) y" the
    // parentheses are not at the end and stay.
    const std::vector<std::pair<QString, QString>> cases = {
        {"account (Account)", "account"}, {"account(Account)", "account"}, {"account", "account"},
        {"(x) y", "(x)"}, {"(x)", ""}, {"", ""}, {"a b(c)", "a"}, {"ab(c d)", "ab"}};
    for (const auto& c : cases) EXPECT_EQ(DynamicsConnection::entityLogicalName(c.first), c.second) << c.first.toStdString();
}

// The name goes into a quoted key inside an address. A quote is doubled first and then
// percent-encoded, so o'x becomes o''x and then o%27%27x. Brackets, slashes and question marks are
// encoded so that they cannot end the key or start a query.
TEST(DynamicsConnection, LogicalNameLiteral) {
    EXPECT_EQ(DynamicsConnection::logicalNameLiteral(QStringLiteral("account")), QStringLiteral("account"));
    EXPECT_EQ(DynamicsConnection::logicalNameLiteral(QStringLiteral("o'x")), QStringLiteral("o%27%27x"));
    EXPECT_EQ(DynamicsConnection::logicalNameLiteral(QStringLiteral("a')/b?c")), QStringLiteral("a%27%27%29%2Fb%3Fc"));
}

TEST(DynamicsConnection, DescribeGivesFiveListsAndReleasesTheProcessOnly) {
    ScriptedCurl curl;
    curl.answer(1, kToken);
    curl.answer(2, describeAnswer());
    GlobalParameters gp;
    StubAction owner(&gp);
    DynamicsConnection c(&owner, element(QStringLiteral("<X curlParam='--http1.1'") + connectionAttributes() + "/>"));
    // The old entry shows that a list is replaced and not appended to.
    QStringList displays{"old"}, logical, descriptions, types, targets;
    // False means success here, as in the other methods of the connection and the plan.
    ASSERT_FALSE(c.describeEntity(&displays, logical, &descriptions, types, targets));
    // The lists run in parallel, one entry per attribute in the order of the answer. Attributes of
    // type Lookup and Customer appear under their read name: parentaccountid becomes
    // _parentaccountid_value.
    EXPECT_EQ(logical, (QStringList{"name", "revenue", "donotemail", "numberofemployees", "_parentaccountid_value",
                                    "_new_opportunityid_value", "_customerid_value", "Name"}));
    // An attribute without a label falls back to its name in the logical list, which for a lookup
    // is the form with underscores.
    EXPECT_EQ(displays, (QStringList{"Account Name", "revenue", "donotemail", "numberofemployees",
                                     "_parentaccountid_value", "_new_opportunityid_value", "_customerid_value", "Name"}));
    EXPECT_EQ(descriptions[0], QStringLiteral("The name"));
    EXPECT_EQ(types[4], QStringLiteral("Lookup"));
    // Target logical names: their sets are asked for when a column binds.
    EXPECT_EQ(targets, (QStringList{"", "", "", "", "account", "opportunity", "account,contact", ""}));
    EXPECT_EQ(c.entitySetName, QStringLiteral("accounts"));
    // Run 2 is the description, after the token. The extra words from curlParam follow the method,
    // and "-K -" comes last because the bearer travels in the configuration.
    EXPECT_EQ(curl.args(2), (QStringList{"-gs", QString::fromLatin1(kOrg) +
                                                    "/api/data/v9.0/EntityDefinitions(LogicalName='account')?"
                                                    "$select=EntitySetName&$expand=Attributes",
                                         "-X", "GET", "--http1.1", "-K", "-"}));
    // The curl process is given up after a description, but the split extra arguments stay, so a
    // later request can still use them.
    EXPECT_EQ(c.graph.process, nullptr);
    EXPECT_EQ(c.graph.extraCurlArgs, QStringList{"--http1.1"});
}

// Curl itself succeeds here and the error is in the JSON. The method still returns false and
// clears its lists, so the failure shows only in the run state and in the single log line. A
// caller must not take the return value as proof of a description.
TEST(DynamicsConnection, FailedDescriptionGivesEmptyListsAndSuccess) {
    ScriptedCurl curl;
    curl.answer(1, kToken);
    curl.answer(2, R"({"error":{"code":"0x80040217","message":"Could not find entity"}})");
    GlobalParameters gp;
    StubAction owner(&gp);
    LogCapture log;
    DynamicsConnection c(&owner, element(QStringLiteral("<X") + connectionAttributes(QStringLiteral("nosuch")) + "/>"));
    QStringList logical{"x"}, types, targets;
    // The display names and descriptions are optional, and null leaves them out.
    EXPECT_FALSE(c.describeEntity(nullptr, logical, nullptr, types, targets));
    EXPECT_TRUE(logical.isEmpty() && types.isEmpty() && targets.isEmpty());
    EXPECT_EQ(owner.errorFlag, 0);
    EXPECT_EQ(gp.runState, 5);
    ASSERT_EQ(log.lines.size(), 1u);
}

// The table is checked before the connection parameters: with everything missing, only the message
// about the table appears. The wording of that message depends on the method that was called. All
// these checks come before any curl run.
TEST(DynamicsConnection, ChecksInTheirOrder) {
    struct Case {
        const char* attrs;
        bool resolve;
        QString text;
    };
    const std::vector<Case> cases = {
        {" appID='' password='' orgURI=''", true, "ERROR: you must first select a table/entity.\n"},
        {" appID='' password='' orgURI=''", false, "ERROR: you must first select an entity.\n"},
        {" appID='a' password='p' orgURI='' selectedEntityUrl='account'", true, "ERROR: Missing connection parameter\n"},
        {" appID='a' password='' orgURI='https://o' selectedEntityUrl='account'", false,
         "ERROR: Missing connection parameter\n"},
    };
    for (const Case& k : cases) {
        ScriptedCurl curl;
        GlobalParameters gp;
        StubAction owner(&gp);
        LogCapture log;
        DynamicsConnection c(&owner, element(QStringLiteral("<X") + k.attrs + "/>"));
        QStringList l, t, g;
        // True means failure for both methods.
        EXPECT_TRUE(k.resolve ? c.resolveEntitySet() : c.describeEntity(nullptr, l, nullptr, t, g));
        EXPECT_EQ(log.texts(), QStringList{k.text}) << k.attrs;
        EXPECT_EQ(curl.runs(), 0);
        EXPECT_EQ(gp.runState, 5);
    }
    {   // Blanks alone pass the check (the stored text is tested); a relay
        // that refuses gives its own message, then the connection's.
        ScriptedCurl curl;
        // Answer 0 serves whichever run asks, so the refusal holds for every token request.
        curl.answer(0, "Error: bad client");
        GlobalParameters gp;
        StubAction owner(&gp);
        LogCapture log;
        DynamicsConnection c(&owner, element(QStringLiteral("<X appID='  ' ep='0' password='p' orgURI='https://o/' "
                                                            "selectedEntityUrl='account'/>")));
        EXPECT_TRUE(c.resolveEntitySet());
        EXPECT_EQ(log.texts(), (QStringList{"ERROR: Error get access token: Error: bad client\n",
                                            "ERROR: Missing connection parameter\n"}));
        // The slash at the end of the stored address is removed, and this has happened even though
        // no token was obtained.
        EXPECT_EQ(c.expandedOrgURI, QStringLiteral("https://o"));
    }
}

// A missing set name and a null one are treated alike. Both are errors, since record addresses are
// built from the set name and not from the logical name.
TEST(DynamicsConnection, ResolveNeedsAnEntitySet) {
    for (const QByteArray& answer : {json(R"({"@odata.context":"x","MetadataId":"m"})"),
                                     json(R"({"@odata.context":"x","EntitySetName":null,"MetadataId":"m"})")}) {
        ScriptedCurl curl;
        curl.answer(1, kToken);
        curl.answer(2, answer);
        GlobalParameters gp;
        StubAction owner(&gp);
        LogCapture log;
        DynamicsConnection c(&owner, element(QStringLiteral("<X") + connectionAttributes() + "/>"));
        EXPECT_TRUE(c.resolveEntitySet()) << answer.constData();
        EXPECT_EQ(log.texts(), QStringList{"ERROR: table unknown?"});
    }
    ScriptedCurl curl;
    curl.answer(1, kToken);
    // The id attribute cannot be derived from the table name: for "task" it is "activityid", so it
    // must be read from the answer.
    curl.answer(2, R"({"@odata.context":"x","EntitySetName":"tasks","PrimaryIdAttribute":"activityid"})");
    GlobalParameters gp;
    StubAction owner(&gp);
    DynamicsConnection c(&owner, element(QStringLiteral("<X") + connectionAttributes(QStringLiteral("task")) + "/>"));
    EXPECT_FALSE(c.resolveEntitySet());
    EXPECT_EQ(c.entitySetName, QStringLiteral("tasks"));
    EXPECT_EQ(c.primaryIdAttribute, QStringLiteral("activityid"));
    // Unlike a description, a successful resolve keeps the curl process, ready for the requests
    // that follow.
    EXPECT_NE(c.graph.process, nullptr);
}

// --- DynamicsCRMGet -----------------------------------------------------------

TEST(DynamicsCRMGet, QueryOf) {
    // A limit of 0 and an empty filter add no option to the query.
    EXPECT_EQ(DynamicsCRMGet::queryOf({"name", "revenue"}, 0, QString()), QStringLiteral("?$select=name,revenue"));
    // The empty name keeps its place between the commas, so positions in the list still match the
    // selected fields. In the filter, blanks become "+" and quotes %27.
    EXPECT_EQ(DynamicsCRMGet::queryOf({"a", "", "b"}, 5, QStringLiteral("name eq 'A B'")),
              QStringLiteral("?$select=a,,b&$top=5&$filter=name+eq+%27A+B%27"));
    // A name cannot add query options.
    EXPECT_EQ(DynamicsCRMGet::queryOf({"a&$top=1"}, 0, QString()), QStringLiteral("?$select=a%26%24top%3D1"));
}

TEST(DynamicsCRMGet, SaveAndLoad) {
    GlobalParameters gp;
    gp.clearSecrets = 1;
    // The filter contains single quotes, so the attribute is written with double quotes here.
    // Saving uses single quotes and therefore has to escape them.
    DynamicsCRMGet g(element(QStringLiteral("<DynamicsCRMGet selectedLogicalFields='a,,b' limit='5' userFilter=\"x eq 'y'\" "
                                            "prefix='P_'") + connectionAttributes() + "/>"),
                     &gp);
    // Splitting keeps the empty middle entry, which would otherwise shift the fields after it.
    EXPECT_EQ(g.selectedLogicalFields, (QStringList{"a", "", "b"}));
    WideStream out;
    g.saveParameters(out, QString());
    // The action's own attributes come first and the connection's follow, starting with appID.
    EXPECT_TRUE(out.str().startsWith(QStringLiteral("<DynamicsCRMGet version='3.08' selectedLogicalFields='a,,b' "
                                                    "limit='5' userFilter='x eq &apos;y&apos;' prefix='P_' appID='app'")))
        << out.str().toStdString();
    EXPECT_TRUE(out.str().endsWith(QStringLiteral(" orgURI='https://org.crm.dynamics.com' "
                                                  "selectedEntityUrl='account (Account)'/>\n")))
        << out.str().toStdString();
}

// --- DynamicsCRMSend: plan and bodies -------------------------------------------

struct PlanFixture {
    // The action is declared after the curl script, the parameters and the log, so it is destroyed
    // before them and can still use them while it is torn down.
    ScriptedCurl curl;
    GlobalParameters gp;
    LogCapture log;
    std::unique_ptr<DynamicsCRMSend> send;
    // This list and the two below it are parallel: index 4 is a Lookup that points to "account".
    // They stand in for a description, so no describe request is made.
    QStringList logical{"name", "revenue", "donotemail", "numberofemployees", "_parentaccountid_value",
                        "_new_opportunityid_value", "_customerid_value", "ID"};
    QStringList types{"String", "Money", "Boolean", "Integer", "Lookup", "Lookup", "Customer", "String"};
    QStringList targets{"", "", "", "", "account", "opportunity", "account,contact", ""};

    explicit PlanFixture(const QString& attrs) {
        // The plan tests never request a token, so runs 1 and 2 are already the set lookups, in
        // the order in which the columns need them: first account, then opportunity.
        curl.answer(1, R"({"@odata.context":"x","EntitySetName":"accounts"})");
        curl.answer(2, R"({"@odata.context":"x","EntitySetName":"opportunities"})");
        send.reset(new DynamicsCRMSend(element(QStringLiteral("<DynamicsCRMSend") + attrs + connectionAttributes() + "/>"),
                                       &gp));
    }
};

TEST(DynamicsCRMSend, PlanAndBodies) {
    PlanFixture f(QStringLiteral(" crop='4'"));
    // The crop of 4 removes "CRM_" from each header, so CRM__parentaccountid_value becomes
    // _parentaccountid_value. The columns count and ratio are not in the logical list. Their
    // headers declare int and double, and they are sent as numbers.
    Rows rows({"CRM_name", "CRM_revenue", "CRM_donotemail", "CRM_numberofemployees", "CRM__parentaccountid_value",
               "CRM__new_opportunityid_value", "CRM__customerid_value", "CRM_count:int", "CRM_ratio:double", "CRM_ID"},
              {{"A \"q\" \\ b\nc\x01", "12.5", "true", "7", "P1", "O1", "contacts(C1)", "-3", "0.5", "x"},
               {"", "lots", "yes", "1e3", "", "", "", "0", "0", ""},
               {QString(), "-0", "false", "01", "P)\"2", QString(), QString(), "1", "1e300", "y"}});
    ASSERT_FALSE(f.send->buildPlan(rows.first(), f.logical, f.types, f.targets)) << f.log.texts().join('|').toStdString();
    // A creation sends a column named like the id column as a field.
    EXPECT_EQ(f.send->plannedColumnCount, 10);
    EXPECT_EQ(f.curl.runs(), 2);  // the two single targets' sets
    const QByteArray body = f.send->recordJson(rows.first());
    // A lookup is written under its plain name with @odata.bind. With one target the cell is only
    // the key, so P1 becomes /accounts(P1). With several targets the set is ambiguous, so the cell
    // must name it itself, as contacts(C1) does.
    EXPECT_EQ(body, QByteArray(R"j({"name":"A \"q\" \\ b\nc\u0001","revenue":12.5,"donotemail":true,)j"
                               R"j("numberofemployees":7,"parentaccountid@odata.bind":"/accounts(P1)",)j"
                               R"j("new_opportunityid@odata.bind":"/opportunities(O1)",)j"
                               R"j("customerid@odata.bind":"/contacts(C1)","count":-3,"ratio":0.5,"ID":"x"})j"));
    // Reading first() does not advance the source, so this call only steps over the row already
    // checked.
    rows.nextRow();
    const OneRow* second = rows.nextRow();
    // Empty text cells are left out, not sent as empty values, while the numeric zeros stay. Text
    // that does not fit its field type goes out as a string, so "lots" and "yes" are left for the
    // service to judge. The text 1e3 is a valid JSON number and is copied unchanged.
    EXPECT_EQ(f.send->recordJson(second),
              QByteArray(R"j({"revenue":"lots","donotemail":"yes","numberofemployees":1e3,"count":0,"ratio":0})j"));
    const OneRow* third = rows.nextRow();
    // Null cells are left out like empty ones. JSON allows -0 but no leading zero, so "01" is
    // quoted. A double column is formatted from its value, which turns 1e300 into 1e+300. The
    // quote in the lookup key is escaped for JSON.
    EXPECT_EQ(f.send->recordJson(third),
              QByteArray(R"j({"revenue":-0,"donotemail":false,"numberofemployees":"01",)j"
                         R"j("parentaccountid@odata.bind":"/accounts(P)\"2)","count":1,"ratio":1e+300,"ID":"y"})j"));
}

TEST(DynamicsCRMSend, PlanFailuresAndSkips) {
    {   // Matching is case-sensitive, after the crop.
        // Braces are needed: with parentheses this line would declare a function instead of a
        // fixture.
        PlanFixture f{QString()};
        Rows rows({"Name"}, {{"a"}});
        EXPECT_TRUE(f.send->buildPlan(rows.first(), f.logical, f.types, f.targets));
        EXPECT_EQ(f.log.texts(), QStringList{"ERROR: field 'Name' does not exists inside MS-Dynamics"});
    }
    {   // A crop that is no number cuts nothing; an update leaves out its id column.
        PlanFixture f(QStringLiteral(" crop='x' operation='1'"));
        Rows rows({"ID", "name"}, {{"1", "a"}});
        // The column index is set by hand because buildPlan is called directly here, without a
        // run.
        f.send->idColumn = 0;
        ASSERT_FALSE(f.send->buildPlan(rows.first(), f.logical, f.types, f.targets));
        // Of the two input columns only "name" is planned. The id column identifies the record of
        // an update and is no field of the body.
        EXPECT_EQ(f.send->plannedColumnCount, 1);
        EXPECT_EQ(f.send->recordJson(rows.first()), QByteArray(R"({"name":"a"})"));
    }
    {   // "updateCols" picks and orders the columns.
        PlanFixture f(QStringLiteral(" writeAllColumns='0'"));
        // The first name exists in the input and the second does not. One unknown name is enough
        // to fail the whole plan, and the message gives that name.
        f.send->updateCols = QStringList{"revenue", "nosuch"};
        Rows rows({"name", "revenue"}, {{"a", "1"}});
        EXPECT_TRUE(f.send->buildPlan(rows.first(), f.logical, f.types, f.targets));
        EXPECT_EQ(f.log.texts(), QStringList{"ERROR: column 'nosuch' no found?"});
    }
    {   // A failed set lookup fails the plan.
        PlanFixture f{QString()};
        // Replaces the fixture's first answer with one that has no set name, so the address for
        // the lookup's target cannot be built.
        f.curl.answer(1, R"({"@odata.context":"x","MetadataId":"m"})");
        Rows rows({"_parentaccountid_value"}, {{"a"}});
        EXPECT_TRUE(f.send->buildPlan(rows.first(), f.logical, f.types, f.targets));
        EXPECT_EQ(f.log.texts(), QStringList{"ERROR: no entity set for the lookup target table 'account'"});
    }
}

TEST(DynamicsCRMSend, IdColumnSurvivesSaveAndLoad) {
    // "id" is also the attribute the host writes among its common ones: a
    // saved element holds it at most once and reads back the same column.
    struct Case {
        const char* name;
        const char* attribute;  // null: no attribute
        const char* column;
    };
    // A missing attribute and an empty one differ: without it the column is "ID", while an empty
    // value stays empty and must not turn into the default on the next load.
    const Case cases[] = {
        {"absent", nullptr, "ID"},
        {"empty", "", ""},
        {"the default", "ID", "ID"},
        {"another column", "Key", "Key"},
    };
    GlobalParameters gp;
    gp.clearSecrets = 1;
    for (const Case& c : cases) {
        const QString attr = c.attribute ? QStringLiteral(" id='%1'").arg(QLatin1String(c.attribute)) : QString();
        DynamicsCRMSend send(element(QStringLiteral("<DynamicsCRMSend operation='1'") + attr + connectionAttributes() +
                                     "/>"),
                             &gp);
        ASSERT_EQ(send.id, QLatin1String(c.column)) << c.name;
        WideStream out;
        send.saveParameters(out, QString());
        const QString saved = out.str();
        // XML forbids the same attribute twice in one element, so a second id would make the saved
        // text unreadable. Zero is accepted here, because the reload below shows whether the
        // column was kept.
        EXPECT_LE(saved.count(QStringLiteral(" id=")), 1) << c.name << ": " << saved.toStdString();
        DynamicsCRMSend again(element(saved), &gp);
        EXPECT_EQ(again.id, QLatin1String(c.column)) << c.name << ": " << saved.toStdString();
    }
}

// Plain ids and alternate keys such as accountnumber='A1' pass through readable. Other characters
// are percent-encoded: blanks and line breaks would otherwise end the request line inside the
// batch and let a cell add headers. A percent sign is encoded as well, so %27 becomes %2527 and
// cannot turn into a quote.
TEST(DynamicsCRMSend, KeysNumbersAndEntityIds) {
    EXPECT_EQ(DynamicsCRMSend::keySegment(QStringLiteral("00000000-0000-0000-0000-000000000001")),
              QByteArray("(00000000-0000-0000-0000-000000000001)"));
    EXPECT_EQ(DynamicsCRMSend::keySegment(QStringLiteral("accountnumber='A1',name='x=y'")),
              QByteArray("(accountnumber='A1',name='x=y')"));
    EXPECT_EQ(DynamicsCRMSend::keySegment(QStringLiteral("x) HTTP/1.1\r\nA: b")),
              QByteArray("(x%29%20HTTP%2F1.1%0D%0AA%3A%20b)"));
    EXPECT_EQ(DynamicsCRMSend::keySegment(QStringLiteral("%27")), QByteArray("(%2527)"));

    // The test follows the JSON grammar, not what a C conversion accepts: no plus sign, leading
    // zero, bare point, hexadecimal, nan or inf, and nothing before or after the number. Accepted
    // text is put into the body without quotes, so "1}" would break the record.
    for (const char* yes : {"0", "-0", "12", "-1.5", "1e3", "1E+3", "2.5e-10"})
        EXPECT_TRUE(DynamicsCRMSend::isJsonNumber(yes)) << yes;
    for (const char* no : {"", "-", "01", "1.", ".5", "+1", "1e", "0x10", "1,5", " 1", "1 ", "nan", "inf", "1}"})
        EXPECT_FALSE(DynamicsCRMSend::isJsonNumber(no)) << no;

    // The id is the content of the last parentheses, so x(a)/y(b) gives "b". An address without
    // parentheses gives a null string, which differs from an empty id.
    EXPECT_EQ(DynamicsCRMSend::idFromEntityUrl("https://o/api/data/v9.0/accounts(abc)"), QStringLiteral("abc"));
    EXPECT_EQ(DynamicsCRMSend::idFromEntityUrl("https://o/api/data/v9.0/x(a)/y(b)"), QStringLiteral("b"));
    EXPECT_TRUE(DynamicsCRMSend::idFromEntityUrl("https://o/api/data/v9.0/accounts").isNull());
}

// --- DynamicsCRMSend: runs ------------------------------------------------------------

struct SendRun {
    // Drives the complete action over scripted answers, from the token to the output rows.
    ScriptedCurl curl;
    GlobalParameters gp;
    LogCapture log;
    std::unique_ptr<DynamicsCRMSend> send;
    std::unique_ptr<Rows> rows;

    SendRun(const QString& attrs, const QStringList& header, const std::vector<QStringList>& values) {
        // Run 1 is the token and run 2 the description, so the first batch is always run 3 in the
        // tests below.
        curl.answer(1, kToken);
        curl.answer(2, describeAnswer());
        send.reset(new DynamicsCRMSend(element(QStringLiteral("<DynamicsCRMSend") + attrs + connectionAttributes() + "/>"),
                                       &gp));
        rows.reset(new Rows(header, values));
        // The action gets a plain pointer, and the fixture remains the owner of the rows.
        send->setInputSource(0, rows.get());
    }
    // The boundary of the batch that run n sent.
    QByteArray sentBoundary(int n) const {
        // The first delimiter in the body is "--" plus the boundary. Skipping two characters
        // leaves the boundary itself: 42 characters, of which "batch_" takes 6 and the rest 36.
        // Without a delimiter the result is empty.
        const QByteArray body = curl.input(n);
        const int i = body.indexOf("--batch_");
        return i < 0 ? QByteArray() : body.mid(i + 2, 42);
    }
};

TEST(DynamicsCRMSend, AnswerPartsGoToTheirRows) {
    // A long boundary, a change set and a part that failed without an id:
    // each row gets its own part's status.
    const QByteArray b = "batchresponse_0123456789abcdef0123456789abcdef0123456789";
    const QByteArray cs = "changesetresponse_11112222-3333-4444-5555-666677778888";
    // The third outer part is itself a multipart with its own boundary and holds two answers. It
    // must count as two rows, not one, or the ids after it would land on the wrong rows.
    const QByteArray parts = createdPart(b, "id-1") + failedPart(b, "bad revenue") + "--" + b +
                             "\r\nContent-Type: multipart/mixed; boundary=" + cs + "\r\n\r\n" + createdPart(cs, "id-3") +
                             createdPart(cs, "id-4") + "--" + cs + "--\r\n";
    // Five rows go out but only four answers come back: two outer parts and two inside the change
    // set. The last row must then report the missing answer itself.
    SendRun r(QString(), {"name"}, {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}});
    r.curl.answer(3, batchAnswer(b, parts));
    const std::vector<QStringList> got = runAll(*r.send);
    ASSERT_EQ(got.size(), 5u) << r.log.texts().join('|').toStdString();
    EXPECT_EQ(got[0], (QStringList{"a", "id-1"}));
    EXPECT_EQ(got[1], (QStringList{"b", "ERROR: bad revenue"}));
    EXPECT_EQ(got[2], (QStringList{"c", "id-3"}));
    EXPECT_EQ(got[3], (QStringList{"d", "id-4"}));
    EXPECT_EQ(got[4], (QStringList{"e", "ERROR: no answer from the service"}));
    // A row left without an answer fails the run once every row is out.
    EXPECT_EQ(r.gp.runState, 5);

    const QStringList args = r.curl.args(3);
    // The "i" in -gsi makes curl print the response headers, which are needed because the boundary
    // of the answer is given there.
    EXPECT_EQ(args.mid(0, 2), (QStringList{"-gsi", QString::fromLatin1(kOrg) + "/api/data/v9.2/$batch"}));
    EXPECT_FALSE(args.join(' ').contains(QStringLiteral("tok-1")));
    const QByteArray boundary = r.sentBoundary(3);
    EXPECT_TRUE(boundary.startsWith("batch_")) << boundary.constData();
    // The boundary announced in the header must be the one used in the body, or the service could
    // not split the batch.
    EXPECT_TRUE(args.contains(QStringLiteral("Content-Type: multipart/mixed; boundary=\"%1\"")
                                  .arg(QString::fromLatin1(boundary))));
    // Asks the service to go on after a failed operation, so that one bad record does not leave
    // the later rows without an answer.
    EXPECT_TRUE(args.contains(QStringLiteral("Prefer: odata.continue-on-error")));
    // The body travels in curl's configuration, quoted by its rules.
    EXPECT_TRUE(r.curl.input(3).contains(R"j(POST https://org.crm.dynamics.com/api/data/v9.0/accounts HTTP/1.1\r\n)j"
                                         R"j(Content-Type: application/json\r\nAccept: application/json\r\n\r\n)j"
                                         R"j({\"name\":\"a\"}\r\n)j"));
}

TEST(DynamicsCRMSend, AnswerWithBareLineFeeds) {
    const QByteArray b = "batchresponse_x";
    SendRun r(QString(), {"name"}, {{"a"}, {"b"}});
    // Every line of the answer ends in a bare line feed here, both in the outer header and within
    // the parts.
    r.curl.answer(3, batchAnswer(b, createdPart(b, "1", "\n") + createdPart(b, "2", "\n"), "\n"));
    const std::vector<QStringList> got = runAll(*r.send);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], (QStringList{"b", "2"}));
}

// Exit codes 6 and 7 mean that no connection was made, so the batch can be sent again. After 28 or
// 18 the records may already exist, and a second batch could create them twice, so one run is the
// limit.
TEST(DynamicsCRMSend, CurlFailures) {
    struct Case {
        const char* name;
        std::vector<int> exits;  // of the batch runs, the last repeats
        int batchRuns;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"could not connect, then answered", {7, 6, 0}, 3, true},
        {"could not connect every time", {7}, 3, false},  // nRetry 2: three runs
        {"timed out or cut: not sent again", {28}, 1, false},
        {"answer cut short: not sent again", {18}, 1, false},
    };
    for (const Case& c : cases) {
        SendRun r(QString(), {"name"}, {{"a"}, {"b"}});
        const QByteArray b = "batchresponse_y";
        const QByteArray ok = batchAnswer(b, createdPart(b, "1") + createdPart(b, "2"));
        // Entry i belongs to run 3 + i. For {7, 6, 0} runs 3 and 4 fail without output and run 5
        // delivers the answer.
        for (size_t i = 0; i < c.exits.size(); ++i) r.curl.answer(int(3 + i), c.exits[i] ? "" : ok, c.exits[i]);
        r.curl.answer(0, c.exits.back() ? "" : ok, c.exits.back());
        const std::vector<QStringList> got = runAll(*r.send);
        // The token and the description account for the two runs that are subtracted.
        EXPECT_EQ(r.curl.runs() - 2, c.batchRuns) << c.name;
        // A failed batch still puts out each input row, with the error in place of the id.
        ASSERT_EQ(got.size(), 2u) << c.name;
        if (c.ok) {
            EXPECT_EQ(got[1], (QStringList{"b", "2"})) << c.name;
            // A run that ends well leaves run state 2, and a failed one leaves 5.
            EXPECT_EQ(r.gp.runState, 2) << c.name;
        } else {
            EXPECT_EQ(got[1], (QStringList{"b", "ERROR: no answer from the service"})) << c.name;
            EXPECT_EQ(r.gp.runState, 5) << c.name;
            EXPECT_TRUE(r.log.texts().contains(QStringLiteral("cURL ERROR: SEND request"))) << c.name;
        }
    }
}

TEST(DynamicsCRMSend, DeferredReleaseKeepsTheLastRowReadable) {
    SendRun r(QString(), {"name"}, {{"only"}});
    const QByteArray b = "batchresponse_z";
    r.curl.answer(3, batchAnswer(b, createdPart(b, "7")));
    // The action is stepped by hand here, because the state right after the last step matters and
    // a complete run would already have moved past it.
    r.send->selectRunFunction();
    r.send->clearRowsReady();
    // True tells that the run has ended, yet this same step also produced a row. Its memory may
    // therefore not be released inside the step.
    EXPECT_TRUE(r.send->runFunction(r.send.get()));
    ASSERT_TRUE(r.send->isRowReady(0));
    // The step that ended the run handed over its row: it is still readable.
    OneRow* row = r.send->getOutputRowForOutputPin(0);
    EXPECT_EQ(cell::readText(row->col(0)), QStringLiteral("only"));
    EXPECT_EQ(cell::readText(row->col(1)), QStringLiteral("7"));
    // Reset is called before and after the buffers are released, so it has to work in both states.
    EXPECT_FALSE(r.send->reset());
    EXPECT_FALSE(r.send->releaseBuffers());
    EXPECT_FALSE(r.send->reset());
}

TEST(DynamicsCRMSend, RefusedBatch) {
    SendRun r(QString(), {"name"}, {{"a"}});
    // The whole batch is refused: the answer has no boundary and no parts, only a status line and
    // headers. The status has to reach both the row and the log, since no part can explain the
    // failure.
    r.curl.answer(3, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer\r\nContent-Length: 0\r\n\r\n");
    const std::vector<QStringList> got = runAll(*r.send);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][1], QStringLiteral("ERROR: the batch was refused with HTTP status 401"));
    EXPECT_EQ(r.log.texts().last(), QStringLiteral("ERROR: Dynamics 365 Web API: the batch was refused with HTTP status 401"));
    EXPECT_EQ(r.gp.runState, 5);
}
