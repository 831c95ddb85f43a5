// Parses the same answers with JsonReader + DomDocument, RapidJSON's DOM and
// QJsonDocument and prints throughput and time ratios; then the Graph list
// shape at four sizes, to show that cost and tree memory grow linearly.
// Each parser runs each answer repeatedly; the best of several rounds counts.
// The last line tells whether the reader meets its goals.
//
//   bench_json_parse [seconds-per-measurement] [--only TEXT] [--ours]
//
// --only runs the answers whose name holds TEXT; --ours times our parser
// alone (for profiling).
#include "tree/dom_document.h"
#include "readers/json_reader.h"
#include "readers/memory_byte_source.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <rapidjson/document.h>


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Fills with zeros on the left: pad(37, 8) gives "00000037". A number already as wide as asked
// comes back uncut. The sizes are compared before subtracting because the unsigned difference
// would otherwise wrap to a huge count.
std::string pad(int i, int width) {
    std::string s = std::to_string(i);
    return std::string(s.size() < size_t(width) ? size_t(width) - s.size() : 0, '0') + s;
}

// A Microsoft Graph contacts page, about 1.1 KiB an item.
QByteArray graphList(int items) {
    std::string s = "{\"@odata.context\":\"https://graph.microsoft.com/v1.0/$metadata#users('me')/contacts\",\"value\":[";
    for (int i = 0; i < items; ++i) {
        std::string id = "AAMkAGI2THVSAAA" + pad(i, 6) + "ZDEwNjI0LWE1ZjUtNGY0MS04YjQ3LTdkYTFlNjBhNDUzMQBGAAAAAAB";
        if (i) s += ",";
        s += "{\"@odata.etag\":\"W/\\\"EQAAABYAAAC" + pad(i * 37, 8) + "\\\"\",\"id\":\"" + id +
             "\",\"createdDateTime\":\"2024-03-" + pad(1 + i % 28, 2) +
             "T08:15:42Z\",\"lastModifiedDateTime\":\"2025-01-17T16:02:11Z\",\"changeKey\":\"EQAAABYAAAC" + pad(i, 10) +
             "\",\"categories\":[],\"parentFolderId\":\"AAMkAGI2THVSAAA=\",\"birthday\":null,\"fileAs\":\"\","
             "\"displayName\":\"Contact N\\u00b0" + std::to_string(i) + " M\\u00fcller\",\"givenName\":\"Anna " +
             std::to_string(i) + "\",\"initials\":null,\"middleName\":null,\"nickName\":null,\"surname\":\"M\xc3\xbcller\","
             "\"title\":null,\"yomiGivenName\":null,\"generation\":null,\"imAddresses\":[],\"jobTitle\":\"Buyer\","
             "\"companyName\":\"Contoso Ltd\",\"department\":\"Purchasing\",\"officeLocation\":\"Building " +
             std::to_string(i % 9) + "\",\"profession\":null,\"businessHomePage\":null,\"assistantName\":null,"
             "\"manager\":null,\"homePhones\":[],\"mobilePhone\":\"+1 425 555 0" + pad(i % 1000, 3) +
             "\",\"businessPhones\":[\"+1 425 555 0100\",\"+1 425 555 0199\"],\"spouseName\":null,"
             "\"personalNotes\":\"Met at the fair;\\nprefers e-mail.\",\"children\":[],"
             "\"emailAddresses\":[{\"name\":\"Anna M\\u00fcller\",\"address\":\"anna" +
             std::to_string(i) + "@contoso.com\"}],"
             "\"homeAddress\":{},\"businessAddress\":{\"street\":\"1 Microsoft Way\",\"city\":\"Redmond\","
             "\"state\":\"WA\",\"countryOrRegion\":\"USA\",\"postalCode\":\"98052\"},\"otherAddress\":{}}";
    }
    s += "],\"@odata.nextLink\":\"https://graph.microsoft.com/v1.0/me/contacts?$skip=" + std::to_string(items) + "\"}";
    return QByteArray::fromStdString(s);
}

// The Graph list shape with as many items as make about targetBytes (one
// item at least).
QByteArray graphListOfSize(long long targetBytes) {
    // Two short lists give the cost of one more item, its comma included; taking that from the
    // one-item list leaves the frame. Indexes printed without padding get longer in long lists, so
    // the result lands near targetBytes, not exactly on it.
    const long long perItem = graphList(2).size() - graphList(1).size();
    const long long frame = graphList(1).size() - perItem;
    // The division rounds down. For a target of 1024 bytes it gives 0, since one item is already
    // larger, and the max below turns that into one item.
    long long items = (targetBytes - frame) / perItem;
    return graphList(int(std::max(1LL, items)));
}

// A CRM search page of records with their properties, about 16 MiB.
QByteArray crmPage() {
    std::string s = "{\"total\":48213,\"results\":[";
    int i = 0;
    // The size is tested before a record is added, so the last one may run past the mark. Stopping
    // 2048 bytes short leaves room for it and for the closing paging object within 16 MiB.
    while (s.size() < 16u * 1024 * 1024 - 2048) {
        if (i) s += ",";
        // The literal of the last name is split after \xad because a hex escape takes in all hex
        // digits that follow, and the "a" of the name is one.
        s += "{\"id\":\"" + std::to_string(51000000 + i) + "\",\"properties\":{\"createdate\":\"2023-0" +
             std::to_string(1 + i % 9) + "-14T10:22:31.511Z\",\"email\":\"customer" + std::to_string(i) +
             "@example.org\",\"firstname\":\"Jos\\u00e9\",\"lastname\":\"Garc\xc3\xad" "a " + std::to_string(i) +
             "\",\"hs_object_id\":\"" + std::to_string(51000000 + i) +
             "\",\"lastmodifieddate\":\"2025-06-30T23:59:59.999Z\",\"lifecyclestage\":\"lead\",\"phone\":null,"
             "\"annualrevenue\":\"" + std::to_string(i * 1013 % 900000) + ".50\",\"num_employees\":" +
             std::to_string(i % 5000) + ",\"hs_lead_status\":\"OPEN\",\"city\":\"Sevilla\",\"country\":\"Spain\"},"
             "\"createdAt\":\"2023-01-14T10:22:31.511Z\",\"updatedAt\":\"2025-06-30T23:59:59.999Z\",\"archived\":false}";
        ++i;
    }
    s += "],\"paging\":{\"next\":{\"after\":\"" + std::to_string(i) + "\",\"link\":\"?after=" + std::to_string(i) + "\"}}}";
    return QByteArray::fromStdString(s);
}

// Message bodies: 32 strings of 128 KiB with escapes and non-ASCII text.
QByteArray longStrings() {
    // \\n, \\t and \\\" arrive as two-character JSON escapes that the parser must decode. The
    // literal is split after \x9f so that the "e" behind it isn't read as part of the hex escape.
    std::string chunk = "Dear customer,\\n\\tthe order \\\"4711\\\" ships today. Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac 12,50 \\u00e9 / ";
    std::string s = "{\"value\":[";
    for (int m = 0; m < 32; ++m) {
        // Whole chunks are appended until the mark is reached or passed, so an escape or a
        // multi-byte character is never cut. The 32 bodies make a little over 4 MiB.
        std::string body;
        while (body.size() < 128 * 1024) body += chunk;
        s += (m ? ",{" : "{") + std::string("\"id\":\"") + std::to_string(m) +
             "\",\"body\":{\"contentType\":\"text\",\"content\":\"" + body + "\"}}";
    }
    s += "]}";
    return QByteArray::fromStdString(s);
}

// Nested objects and arrays, 500 levels (below QJsonDocument's limit), 300 times.
QByteArray deepNesting() {
    std::string one;
    // One turn opens an object and an array, so 250 turns make 500 levels; the array around the
    // 300 copies adds one more. The closing loop ends them in reverse, array before object.
    for (int d = 0; d < 250; ++d) one += "{\"level" + std::to_string(d % 10) + "\":[";
    one += "\"leaf\"";
    for (int d = 0; d < 250; ++d) one += "]}";
    std::string s = "[";
    for (int i = 0; i < 300; ++i) s += (i ? "," : "") + one;
    s += "]";
    return QByteArray::fromStdString(s);
}

// Our parser with its source, reader and document kept together over many parses. The reader is
// built with the address of source, so source must stay declared before it, and an object of this
// type should not be copied or moved.
struct Ours {
    Ours() : reader(&source, 0x100000) {
        reader.setAutoDetectEncoding(false);
        reader.setEncoding(3);
    }
    // The source is pointed at the text before the reader is reset, and both come before the
    // parse. The source holds bare pointers, so b must outlive the call. An empty root counts as a
    // failure even when no error code is set.
    bool parse(const QByteArray& b) {
        source.cur = b.constData();
        source.end = b.constData() + b.size();
        reader.reset();
        doc.parse(&root, &reader, &result);
        return result.errorCode == 0 && !root.isEmpty();
    }
    MemoryByteSource source;
    JsonReader reader;
    DomDocument doc;
    DomNode root;
    DomParseResult result;
};

// Seconds per parse: the best round of repeated parses.
double measure(const std::function<bool()>& parse, double seconds) {
    if (!parse()) return -1;
    double best = 1e30;
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    do {
        int n = 0;
        auto start = Clock::now();
        // Parses are grouped into rounds of at least 50 ms so that the clock's resolution hardly
        // matters. A 2 ms parse runs about 25 times a round; one longer than 50 ms runs once. The
        // deadline is tested between rounds, so the last one may overrun it.
        do {
            parse();
            ++n;
        } while (Clock::now() - start < std::chrono::milliseconds(50));
        double each = std::chrono::duration<double>(Clock::now() - start).count() / n;
        if (each < best) best = each;
    } while (Clock::now() < deadline);
    return best;
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

// The exit code is 1 when a parser rejected an answer. A missed goal shows in the last line alone
// and leaves the code at 0.
int main(int argc, char** argv) {
    double seconds = 1.0;
    const char* only = nullptr;
    bool oursAlone = false;
    for (int i = 1; i < argc; ++i) {
        // An --only without a text after it falls through to atof, which gives 0, and is ignored
        // like other unknown words. A positive number sets the seconds.
        if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else if (!std::strcmp(argv[i], "--ours"))
            oursAlone = true;
        else if (std::atof(argv[i]) > 0)
            seconds = std::atof(argv[i]);
    }
    struct Workload {
        const char* name;
        QByteArray (*make)();
    } workloads[] = {
        {"graph list, 1000 items", [] { return graphList(1000); }},
        {"CRM page, 16 MiB", crmPage},
        {"long strings", longStrings},
        {"deep nesting", deepNesting},
    };
    std::printf("%-24s %9s | %12s %12s %12s | %10s %10s\n", "answer", "MiB", "ours MiB/s", "rapid MiB/s", "qjson MiB/s",
                "ours/rapid", "ours/qjson");
    bool ok = true;
    double worstRapid = 0, worstQt = 0;
    std::string rapidRatios, qtRatios;
    for (const Workload& w : workloads) {
        if (only && !std::strstr(w.name, only)) continue;
        const QByteArray b = w.make();
        Ours ours;
        double tOurs = measure([&] { return ours.parse(b); }, seconds);
        double tRapid = 0, tQt = 0;
        // With --ours both times stay 0, which the code below tells apart from the -1 of a
        // rejected answer: rates and ratios print as 0 and the run does not count as failed.
        if (!oursAlone) {
            tRapid = measure(
                [&] {
                    // The document is created and destroyed within the timed call, so its memory
                    // handling is part of the time. Parse with a length leaves the text unchanged,
                    // so the same bytes can be parsed again.
                    rapidjson::Document d;
                    d.Parse(b.constData(), size_t(b.size()));
                    return !d.HasParseError();
                },
                seconds);
            tQt = measure(
                [&] {
                    QJsonParseError e;
                    QJsonDocument d = QJsonDocument::fromJson(b, &e);
                    return e.error == QJsonParseError::NoError && !d.isNull();
                },
                seconds);
        }
        double mib = b.size() / 1048576.0;
        auto rate = [&](double t) { return t > 0 ? mib / t : 0.0; };
        // Our time over theirs: 0.020 s against 0.025 s gives 0.80. The value is 0 where the other
        // parser has no positive time.
        const double rRapid = tRapid > 0 ? tOurs / tRapid : 0.0, rQt = tQt > 0 ? tOurs / tQt : 0.0;
        std::printf("%-24s %9.2f | %12.1f %12.1f %12.1f | %10.2f %10.2f\n", w.name, mib, rate(tOurs), rate(tRapid),
                    rate(tQt), rRapid, rQt);
        if (tOurs < 0 || tRapid < 0 || tQt < 0) {
            std::printf("  a parser rejected this answer (ours %s, rapid %s, qjson %s)\n", tOurs < 0 ? "no" : "ok",
                        tRapid < 0 ? "no" : "ok", tQt < 0 ? "no" : "ok");
            ok = false;
        }
        // Low ratios are good, so the largest one is kept: the goal has to hold for the worst
        // answer, not on average.
        worstRapid = std::max(worstRapid, rRapid);
        worstQt = std::max(worstQt, rQt);
        char one[32];
        std::snprintf(one, sizeof one, "%s%.2f", rapidRatios.empty() ? "" : " ", rRapid);
        rapidRatios += one;
        std::snprintf(one, sizeof one, "%s%.2f", qtRatios.empty() ? "" : " ", rQt);
        qtRatios += one;
    }
    std::printf("ratios are time ratios: below 1 means faster than the other parser\n\n");

    // The same shape at growing sizes: MiB/s should hold, and the tree's
    // memory stay a fixed multiple of the answer's size in UTF-16.
    std::printf("%-24s %9s | %12s | %12s %12s %10s\n", "graph list by size", "MiB", "ours MiB/s", "tree MiB",
                "16-bit MiB", "tree/16-bit");
    struct Size {
        const char* name;
        long long bytes;
    } sizes[] = {{"1 KiB", 1024}, {"64 KiB", 64 << 10}, {"1 MiB", 1 << 20}, {"64 MiB", 64LL << 20}};
    double minRate = 1e30, maxRate = 0, worstMemory = 0;
    std::string memoryRatios;
    // --only leaves out the size series, while --ours keeps it, because it times no other parser.
    bool sizesRun = !only;
    for (const Size& z : sizes) {
        if (!sizesRun) break;
        const QByteArray b = graphListOfSize(z.bytes);
        // QString counts 16-bit units, hence the factor 2. An ASCII byte becomes 2 bytes; the two
        // UTF-8 bytes of "ü" become one unit, also 2 bytes. Escapes count as the characters they
        // are written with.
        const double wideBytes = 2.0 * QString::fromUtf8(b).size();
        Ours ours;
        double t = measure([&] { return ours.parse(b); }, seconds);
        // The tree's memory, in a document that parsed nothing before.
        DomDocument fresh;
        DomNode root;
        // The same steps as in Ours::parse, written out because the tree goes into fresh instead
        // of ours.doc.
        ours.source.cur = b.constData();
        ours.source.end = b.constData() + b.size();
        ours.reader.reset();
        fresh.parse(&root, &ours.reader);
        const double tree = double(fresh.treeBytes());
        const double mib = b.size() / 1048576.0, rate = t > 0 ? mib / t : 0.0;
        std::printf("%-24s %9.3f | %12.1f | %12.3f %12.3f %10.2f\n", z.name, mib, rate, tree / 1048576.0,
                    wideBytes / 1048576.0, tree / wideBytes);
        if (t < 0) {
            std::printf("  our parser rejected this answer\n");
            ok = false;
        }
        // The 1 KiB row is printed but kept out of the verdict, whose text speaks of 64 KiB to 64
        // MiB.
        if (z.bytes >= (64 << 10)) {
            minRate = std::min(minRate, rate);
            maxRate = std::max(maxRate, rate);
            worstMemory = std::max(worstMemory, tree / wideBytes);
            char one[32];
            std::snprintf(one, sizeof one, "%s%.2f", memoryRatios.empty() ? "" : " ", tree / wideBytes);
            memoryRatios += one;
        }
    }
    if (sizesRun) {
        std::printf("tree MiB is the pool memory the tree holds; 16-bit MiB is the answer as UTF-16\n\n");
    }

    // The verdict, one line.
    const double spread = maxRate > 0 ? 1.0 - minRate / maxRate : 0;
    std::string line = "JsonReader:";
    char part[256];
    // The ratio lists are empty when --only matched no answer; then there is nothing to judge and
    // this part is left out.
    if (!oursAlone && !rapidRatios.empty()) {
        std::snprintf(part, sizeof part, " ours/RapidJSON %s (goal at most 1.00) %s;", rapidRatios.c_str(),
                      verdict(worstRapid <= 1.00));
        line += part;
        std::snprintf(part, sizeof part, " ours/QJsonDocument %s (goal at most 0.40) %s;", qtRatios.c_str(),
                      verdict(worstQt <= 0.40));
        line += part;
    }
    if (sizesRun) {
        std::snprintf(part, sizeof part,
                      " MiB/s from 64 KiB to 64 MiB within %.0f%% (goal 20%%) %s; tree/16-bit %s (goal at most 2.00) %s",
                      spread * 100, verdict(spread <= 0.20), memoryRatios.c_str(), verdict(worstMemory <= 2.0));
        line += part;
    }
    std::printf("%s\n", line.c_str());
    return ok ? 0 : 1;
}
