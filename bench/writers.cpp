// Times JsonWriter and XmlStringWriter over trees the toolkit's readers
// build, the way connectors use them: many small members of a page written
// into cells one call each, one large value written whole, and deep
// nesting. Prints units written per second and time per call; the best of
// several rounds counts.
//
//   bench_writers [seconds-per-measurement] [--only TEXT]
#include "readers/json_reader.h"
#include "readers/memory_byte_source.h"
#include "readers/xml_reader.h"
#include "text/json_writer.h"
#include "text/xml_string_writer.h"
#include "tree/dom_document.h"

#include <QByteArray>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A Microsoft Graph messages page: each message has the nested members a
// mail reader writes back as JSON (sender, recipients, body, flags).
QByteArray mailPage(int messages) {
    std::string s = "{\"value\":[";
    for (int i = 0; i < messages; ++i) {
        const std::string n = std::to_string(i);
        if (i) s += ",";
        s += "{\"id\":\"AAMkAGI2" + n + "\",\"subject\":\"Order " + n + " \\\"urgent\\\"\","
             "\"from\":{\"emailAddress\":{\"name\":\"Anna M\\u00fcller\",\"address\":\"anna" + n + "@contoso.com\"}},"
             "\"toRecipients\":[{\"emailAddress\":{\"name\":\"Sales\",\"address\":\"sales@contoso.com\"}},"
             "{\"emailAddress\":{\"name\":\"Bob\",\"address\":\"bob@contoso.com\"}}],"
             "\"body\":{\"contentType\":\"html\",\"content\":\"<p>Dear all,</p>\\r\\n<p>the order \\\"" + n +
             "\\\" ships today.</p>\\n\\tThanks\"},"
             "\"flag\":{\"flagStatus\":\"notFlagged\"},\"categories\":[],\"internetMessageHeaders\":[{\"name\":\"X-A\","
             "\"value\":\"1\"},{\"name\":\"X-B\",\"value\":\"2\"}]}";
    }
    s += "]}";
    return QByteArray::fromStdString(s);
}

// One CRM record whose member holds a large nested value (about 8 MiB).
QByteArray largeValue() {
    std::string s = "{\"record\":{\"items\":[";
    // The size is tested before each record, so the text ends with the first record that passes 8
    // MiB and stays well formed. Each name carries one backslash once it is decoded.
    for (int i = 0; s.size() < 8u * 1024 * 1024; ++i) {
        if (i) s += ",";
        s += "{\"id\":\"" + std::to_string(i) + "\",\"name\":\"Item \\\\ " + std::to_string(i) +
             "\",\"tags\":[\"a\",\"b\"],\"price\":{\"amount\":\"12.50\",\"currency\":\"EUR\"}}";
    }
    s += "]}}";
    return QByteArray::fromStdString(s);
}

// Nested objects and arrays, 500 levels, 300 times, under one member.
QByteArray deepNesting() {
    std::string one;
    // Each turn opens an object and an array, so 250 turns make 500 levels. The second loop closes
    // them in the reverse order, array before object.
    for (int d = 0; d < 250; ++d) one += "{\"level" + std::to_string(d % 10) + "\":[";
    one += "\"leaf\"";
    for (int d = 0; d < 250; ++d) one += "]}";
    std::string s = "{\"deep\":[";
    for (int i = 0; i < 300; ++i) s += (i ? "," : "") + one;
    s += "]}";
    return QByteArray::fromStdString(s);
}

// An XML-RPC answer of records as the Odoo client gets them (about 4 MiB).
QByteArray xmlRpcAnswer() {
    QByteArray xml = "<?xml version='1.0'?>\n<methodResponse><params><param><value><array><data>\n";
    // The shift binds tighter than the comparison, so the limit is 4 << 20 = 4194304 bytes. The
    // names mix a two-byte UTF-8 letter with entities, which the reader must decode and the writer
    // must escape again.
    for (int id = 1; xml.size() < 4 << 20; ++id) {
        const QByteArray n = QByteArray::number(id);
        xml += "<value><struct>"
               "<member><name>id</name><value><int>" + n + "</int></value></member>"
               "<member><name>name</name><value><string>Caf\xC3\xA9 &amp; Fils " + n + "</string></value></member>"
               "<member><name>partner_id</name><value><array><data><value><int>" + n +
               "</int></value><value><string>Partner &lt;" + n + "&gt;</string></value></data></array></value></member>"
               "<member><name>tag_ids</name><value><array><data><value><int>1</int></value><value><int>2</int>"
               "</value></data></array></value></member>"
               "</struct></value>\n";
    }
    xml += "</data></array></value></param></params></methodResponse>\n";
    return xml;
}

// Each of the 500 turns opens three elements, so one copy is 1500 levels deep before its leaf. The
// enclosing list element gives the 100 copies the single root that XML demands.
QByteArray deepXml() {
    QByteArray one;
    for (int d = 0; d < 500; ++d) one += "<value><array><data>";
    one += "<value><string>leaf</string></value>";
    for (int d = 0; d < 500; ++d) one += "</data></array></value>";
    QByteArray xml = "<list>";
    for (int i = 0; i < 100; ++i) xml += one;
    return xml + "</list>";
}

// Keeps one parsed document together with all that its parsing used: the bytes, the source that
// points into them, the readers and the DomDocument. The reader member points into the object
// itself, so a copied Parsed would still use the reader of the first one. The source is declared
// before the readers because they are constructed with its address.
struct Parsed {
    explicit Parsed(bool json)
        : jsonReader(&source, 0x100000), xmlReader(&source, 0x100000) {
        jsonReader.setAutoDetectEncoding(false);
        jsonReader.setEncoding(3);
        // The two pointer types are unrelated, so the conditional needs one side cast to the
        // shared base; the other side then converts by itself.
        reader = json ? static_cast<StreamingReader*>(&jsonReader) : &xmlReader;
    }
    DomNode parse(const QByteArray& b) {
        // The member holds on to the bytes, because the source below takes bare pointers into
        // them. The reader is reset once the new range is in place and before the parse starts. A
        // second call would replace the bytes and the document of the first, hence one Parsed per
        // tree in main.
        bytes = b;
        source.cur = bytes.constData();
        source.end = bytes.constData() + bytes.size();
        reader->reset();
        DomNode root;
        DomParseResult result;
        doc.parse(&root, reader, &result);
        // An empty or broken tree would give quick but meaningless times, so the program ends here
        // rather than measure it.
        if (result.errorCode != 0 || root.isEmpty()) {
            std::fprintf(stderr, "the answer did not parse (code %d)\n", result.errorCode);
            std::exit(1);
        }
        return root;
    }
    QByteArray bytes;
    MemoryByteSource source;
    JsonReader jsonReader;
    XmlReader xmlReader;
    StreamingReader* reader;
    DomDocument doc;
};

// Seconds per round of calls: the best of repeated rounds.
double measure(const std::function<long long()>& round, double seconds, long long* units) {
    *units = round();
    // The untimed call above has already delivered the unit count and warmed the caches and the
    // writer's buffers, and the deadline starts after it.
    double best = 1e30;
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    do {
        int n = 0;
        auto start = Clock::now();
        do {
            round();
            ++n;
        } while (Clock::now() - start < std::chrono::milliseconds(50));
        // Rounds are batched until 50 ms have passed, so the clock's own cost and grain hardly
        // count. A round of 4 ms runs 13 times and the 52 ms are divided by 13. At least one batch
        // runs, however small the time allowance.
        double each = std::chrono::duration<double>(Clock::now() - start).count() / n;
        if (each < best) best = each;
    } while (Clock::now() < deadline);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 1.0;
    const char* only = nullptr;
    for (int i = 1; i < argc; ++i) {
        // When --only comes last, with no text after it, this test fails and atof gives 0 for it,
        // so the argument is ignored.
        if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else if (std::atof(argv[i]) > 0)
            seconds = std::atof(argv[i]);
    }

    // These objects live until main ends, so the bytes and documents outlast the nodes taken from
    // them below.
    Parsed mail(true), large(true), deep(true), rpc(false), rpcDeep(false);
    const DomNode mailRoot = mail.parse(mailPage(2000));
    const DomNode largeRoot = large.parse(largeValue());
    const DomNode deepRoot = deep.parse(deepNesting());
    const DomNode rpcRoot = rpc.parse(xmlRpcAnswer());
    const DomNode rpcDeepRoot = rpcDeep.parse(deepXml());

    // The nested members of every message, one call each, as cells are made.
    std::vector<DomNode> mailMembers;
    const DomNode messages = mailRoot;  // the page's one member, "value", unwrapped
    for (int i = 0; i < messages.childCount(); ++i) {
        const DomNode m = messages.childNodeAt(i);
        // Six members for each of the 2000 messages make 12000 calls a round. The empty categories
        // list is among them, so the shortest output is timed too.
        for (const char16_t* name : {u"from", u"toRecipients", u"body", u"flag", u"categories", u"internetMessageHeaders"})
            mailMembers.push_back(m.childNode(name));
    }
    // Every record of the XML-RPC answer, one call each.
    std::vector<DomNode> rpcValues;
    const DomNode data = rpcRoot.childNode(u"params").childNode(u"param").childNode(u"value").childNode(u"array").childNode(u"data");
    for (int i = 0; i < data.childCount(); ++i) rpcValues.push_back(data.childNodeAt(i));

    JsonWriter json;
    XmlStringWriter xml;
    // One writer serves all calls, so whatever it keeps between calls is part of the measurement.
    // The text itself is dropped; the summed lengths are the units of the round.
    auto jsonEach = [&](const std::vector<DomNode>& nodes) {
        long long n = 0;
        for (const DomNode& d : nodes) {
            int len = 0;
            json.createJsonString(d, &len);
            n += len;
        }
        return n;
    };
    auto xmlEach = [&](const std::vector<DomNode>& nodes, int format) {
        long long n = 0;
        for (const DomNode& d : nodes) {
            int len = 0;
            xml.createXmlString(d, format, &len);
            n += len;
        }
        return n;
    };
    // The lambdas capture by reference, so the nodes, writers and helpers above must outlive this
    // array. calls has to match the number of nodes that round writes, since it is the divisor for
    // the time per call.
    struct Case {
        const char* name;
        long long calls;
        std::function<long long()> round;
    } cases[] = {
        {"json: mail members", (long long)mailMembers.size(), [&] { return jsonEach(mailMembers); }},
        {"json: 8 MiB value", 1, [&] { return jsonEach({largeRoot}); }},
        {"json: 500 deep x 300", 1, [&] { return jsonEach({deepRoot}); }},
        {"xml: XML-RPC records", (long long)rpcValues.size(), [&] { return xmlEach(rpcValues, 0); }},
        {"xml: XML-RPC whole, tabs", 1, [&] { return xmlEach({rpcRoot}, 1); }},
        {"xml: 1500 deep x 100", 1, [&] { return xmlEach({rpcDeepRoot}, 0); }},
    };
    std::printf("%-26s %9s %12s | %14s %12s\n", "case", "calls", "units/round", "M units/s", "ns/call");
    for (const Case& c : cases) {
        // A plain substring test that minds case: --only xml runs the three XML cases.
        if (only && !std::strstr(c.name, only)) continue;
        long long units = 0;
        const double t = measure(c.round, seconds, &units);
        // t is in seconds per round. With 12000 calls, a round of 0.024 s prints as 2000 ns per
        // call.
        std::printf("%-26s %9lld %12lld | %14.1f %12.1f\n", c.name, c.calls, units, units / t / 1e6,
                    t / double(c.calls) * 1e9);
    }
    return 0;
}
