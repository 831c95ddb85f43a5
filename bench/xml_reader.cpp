// Reads XML answers with XmlReader (1 MiB buffer) and with expat and prints
// both throughputs: an XML-RPC answer as the Odoo client gets them, an Atom
// feed (many small elements with attributes and entities) and a SOAP answer
// with long texts, about 10 MiB each. Then the XML-RPC shape at four sizes,
// read by the reader alone and into a DomDocument, to show that cost and tree
// memory grow linearly. The last line tells whether the reader meets its
// goals.
//
//   bench_xml_reader [rounds] [--only TEXT] [--ours]
//
// --only runs the answers whose name holds TEXT; --ours times XmlReader
// alone (for profiling).
#include <expat.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "readers/memory_byte_source.h"
#include "readers/xml_reader.h"
#include "tree/dom_document.h"

namespace {

// Adds records until the text with its tail reaches targetBytes. The test comes before the append,
// so the result overshoots by less than one record. A record takes about 600 bytes: a target of
// 1024 gets two and comes to about 1.3 KiB.
QByteArray xmlRpcAnswer(long long targetBytes) {
    QByteArray xml = "<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n<value><array><data>\n";
    const QByteArray tail = "</data></array></value>\n</param>\n</params>\n</methodResponse>\n";
    // The tail is counted in advance because it is appended after the loop. The test for id 1
    // gives even a tiny target one record, so the answer is never an empty list.
    for (int id = 1; xml.size() + tail.size() < targetBytes || id == 1; ++id) {
        const QByteArray n = QByteArray::number(id);
        // Entities and raw UTF-8 stand side by side in the strings, so a reader has to decode text
        // and can't just pass bytes through. Numbers vary with the id: the credit runs 1.25, 2.5,
        // 3.75.
        xml += "<value><struct>\n"
               "<member>\n<name>id</name>\n<value><int>" + n + "</int></value>\n</member>\n"
               "<member>\n<name>name</name>\n<value><string>Caf\xC3\xA9 &amp; Fils " + n + "</string></value>\n</member>\n"
               "<member>\n<name>email</name>\n<value><string>contact" + n + "@example.com</string></value>\n</member>\n"
               "<member>\n<name>active</name>\n<value><boolean>1</boolean></value>\n</member>\n"
               "<member>\n<name>credit</name>\n<value><double>" + QByteArray::number(id * 1.25) + "</double></value>\n</member>\n"
               "<member>\n<name>partner_id</name>\n<value><array><data>\n<value><int>" + n +
               "</int></value>\n<value><string>Partner &lt;" + n + "&gt;</string></value>\n</data></array></value>\n</member>\n"
               "</struct></value>\n";
    }
    xml += tail;
    return xml;
}

// An Atom feed of short entries: links, categories and authors with
// attributes, titles with entities and character references.
QByteArray atomFeed(long long targetBytes) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:lang=\"en\">\n"
                     "  <title type=\"text\">Changes &amp; news</title>\n"
                     "  <id>urn:uuid:60a76c80-d399-11d9-b93C-0003939e0af6</id>\n"
                     "  <updated>2025-06-30T18:30:02Z</updated>\n";
    const QByteArray tail = "</feed>\n";
    // Same rule as in xmlRpcAnswer: the tail counts towards the target and one entry is written in
    // any case.
    for (int i = 1; xml.size() + tail.size() < targetBytes || i == 1; ++i) {
        const QByteArray n = QByteArray::number(i);
        // The escaped <b> in the title is text and adds no element. An entry has 11 elements, the
        // empty link and category tags included. The id is padded to 12 digits, so entry 7 ends in
        // 000000000007, and the day runs from 10 to 29, always two digits.
        xml += "  <entry>\n"
               "    <title type=\"html\">Caf&#233; &lt;b&gt;" + n + "&lt;/b&gt; &amp; &quot;more&quot;</title>\n"
               "    <link rel=\"alternate\" type=\"text/html\" href=\"https://example.org/items/" + n + "?a=1&amp;b=2\"/>\n"
               "    <link rel=\"edit\" href=\"https://example.org/api/items/" + n + "\"/>\n"
               "    <id>urn:uuid:1225c695-cfb8-4ebb-aaaa-" + n.rightJustified(12, '0') + "</id>\n"
               "    <updated>2025-06-" + QByteArray::number(10 + i % 20) + "T08:15:42Z</updated>\n"
               "    <category term=\"news\" scheme=\"https://example.org/tags\" label=\"News &amp; events\"/>\n"
               "    <author><name>Ren&#xE9;e O&apos;Brien</name><email>renee" + n + "@example.org</email></author>\n"
               "    <summary type=\"text\">Price &#x20AC; " + n + ",00 &gt; list</summary>\n"
               "  </entry>\n";
    }
    xml += tail;
    return xml;
}

// A SOAP answer carrying documents: long texts with line breaks and the
// odd entity between a few elements.
QByteArray soapAnswer(long long targetBytes) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
                     "<soap:Body>\n<GetDocumentsResponse xmlns=\"urn:example:documents\">\n";
    const QByteArray tail = "</GetDocumentsResponse>\n</soap:Body>\n</soap:Envelope>\n";
    QByteArray paragraph;
    // Whole sentences are added until 4000 bytes are reached, then one line with an entity. XML
    // has \r\n reported as a single \n, so the reader must change the text at each line end.
    while (paragraph.size() < 4000)
        paragraph += "Dear customer, the order 4711 ships today from our warehouse in M\xC3\xBCnchen; "
                     "the invoice follows by mail.\r\n";
    paragraph += "Terms &amp; conditions apply.\r\n";
    for (int i = 1; xml.size() + tail.size() < targetBytes || i == 1; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "<Document id=\"" + n + "\" version=\"3\">\n<Title>Letter " + n + "</Title>\n<Body>";
        // Eight paragraphs make a body of some 33 KB with just eight entities, so nearly all the
        // time goes into plain text and line ends, unlike in the two answers above.
        for (int k = 0; k < 8; ++k) xml += paragraph;
        xml += "</Body>\n</Document>\n";
    }
    xml += tail;
    return xml;
}

// What one pass over an answer saw. The sums keep the passes comparable: main checks elements
// between the parsers. textUnits adds up lengths as each parser reports them, so the two sums need
// not agree.
struct Counts {
    long long elements = 0;
    long long textUnits = 0;
};

// Reads the whole answer token by token without building a tree. The source must point at the text
// before reset() is called, and xml must stay alive for the pass, since src holds bare pointers
// into it. Reader and source are reused from pass to pass.
Counts readWithXmlReader(const QByteArray& xml, XmlReader& reader, MemoryByteSource& src) {
    src.cur = xml.constData();
    src.end = xml.constData() + xml.size();
    reader.reset();
    Counts c;
    for (;;) {
        // Token 1 is counted as an element and token 3 as text. Values from 6 up end the loop, and
        // among them 8 is the error, which ends the program so that no speed is printed for an
        // answer read in part.
        const int t = reader.next();
        if (t == 1) ++c.elements;
        else if (t == 3) c.textUnits += reader.tokenLength;
        else if (t >= 6) {
            if (t == 8) {
                std::fprintf(stderr, "XmlReader error %d at line %lld\n", reader.errorCode,
                             static_cast<long long>(reader.line));
                std::exit(1);
            }
            break;
        }
    }
    return c;
}

// Expat hands back the pointer given to XML_SetUserData, here the Counts of readWithExpat. The
// handlers need XMLCALL because expat calls them with its own calling convention.
void XMLCALL onStart(void* data, const XML_Char*, const XML_Char**) { ++static_cast<Counts*>(data)->elements; }
void XMLCALL onEnd(void*, const XML_Char*) {}
// Expat may deliver one text in several pieces, for instance around entities and line ends, so
// lengths are added up; the number of calls would say nothing.
void XMLCALL onText(void* data, const XML_Char*, int len) { static_cast<Counts*>(data)->textUnits += len; }

// An expat parser reads one document, so a new one is made for each pass and its creation and
// release are part of the measured time.
Counts readWithExpat(const QByteArray& xml) {
    Counts c;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &c);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    // The final 1 says that this is the whole document, so expat also reports an answer that ends
    // too early. The length is passed as an int, which limits an answer to below 2 GiB.
    if (XML_Parse(parser, xml.constData(), int(xml.size()), 1) != XML_STATUS_OK) {
        std::fprintf(stderr, "expat error: %s\n", XML_ErrorString(XML_GetErrorCode(parser)));
        std::exit(1);
    }
    XML_ParserFree(parser);
    return c;
}

// Returns the fastest of the rounds, as other load on the machine can only add time. With no
// rounds at all it would return the starting 1e9, so rounds must be at least 1.
template <typename F>
double bestSeconds(int rounds, F&& f) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

// Rounds enough for small answers to be timed over some milliseconds.
int roundsFor(long long bytes, int rounds) {
    // Aims at 4 MiB read per round. An answer of 64 MiB gives 0, raised to 1, so 7 rounds stay 7;
    // one of 1.3 KiB gives some 3000 reads a round. The inner max keeps an empty answer from
    // dividing by zero.
    const long long per = std::max(1LL, (4LL << 20) / std::max(1LL, bytes));
    return int(std::min(per * rounds, 200000LL));
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

// Returns 1 when the parsers disagree on the elements; a read or parse error ends the program with
// 1 as well. A missed goal leaves the exit code at 0.
int main(int argc, char** argv) {
    int rounds = 7;
    const char* only = nullptr;
    bool oursAlone = false;
    // Words that are unknown or not a positive number are ignored, so rounds stays at least 1. The
    // division by rounds further down depends on that.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else if (!std::strcmp(argv[i], "--ours"))
            oursAlone = true;
        else if (std::atoi(argv[i]) > 0)
            rounds = std::atoi(argv[i]);
    }
    struct Answer {
        const char* name;
        QByteArray (*make)(long long);
    } answers[] = {
        {"XML-RPC, 10 MiB", xmlRpcAnswer},
        {"Atom feed, 10 MiB", atomFeed},
        {"SOAP, long texts, 10 MiB", soapAnswer},
    };

    // One source and one reader serve the whole run, so the buffer is set up once and is not part
    // of the times. The reader gets the address of src, which must therefore be declared first and
    // live longer.
    MemoryByteSource src;
    XmlReader reader(&src, 0x100000);
    std::printf("%-26s %7s %9s | %13s %13s | %11s\n", "answer", "MiB", "elements", "XmlReader MiB/s", "expat MiB/s",
                "expat/ours");
    double worst = 1e30;
    std::string ratios;
    for (const Answer& a : answers) {
        if (only && !std::strstr(a.name, only)) continue;
        const QByteArray xml = a.make(10LL << 20);
        const double mib = xml.size() / (1024.0 * 1024.0);
        Counts ours, theirs;
        const double tOurs = bestSeconds(rounds, [&] { ours = readWithXmlReader(xml, reader, src); });
        const double tExpat = oursAlone ? 0 : bestSeconds(rounds, [&] { theirs = readWithExpat(xml); });
        // A speed comparison means something only if both parsers saw the same document, so a
        // difference in elements stops the run before its row is printed.
        if (!oursAlone && ours.elements != theirs.elements) {
            std::fprintf(stderr, "%s: element counts differ: %lld vs %lld\n", a.name, ours.elements, theirs.elements);
            return 1;
        }
        // Expat's time over ours: 0.090 s against 0.030 s gives 3.00. High is good here, so the
        // smallest ratio is kept as the worst.
        const double ratio = tExpat / tOurs;
        std::printf("%-26s %7.2f %9lld | %15.1f %13.1f | %11.2f\n", a.name, mib, ours.elements, mib / tOurs,
                    mib / tExpat, ratio);
        worst = std::min(worst, ratio);
        char one[32];
        std::snprintf(one, sizeof one, "%s%.2f", ratios.empty() ? "" : " ", ratio);
        ratios += one;
    }
    std::printf("expat/ours is expat's time over ours: above 1 means XmlReader is faster (best of %d rounds)\n\n",
                rounds);

    // The XML-RPC shape at growing sizes, read alone and into a tree.
    std::printf("%-26s %7s | %15s %13s | %10s %10s %11s\n", "XML-RPC by size", "MiB", "XmlReader MiB/s",
                "tree MiB/s", "tree MiB", "16-bit MiB", "tree/16-bit");
    struct Size {
        const char* name;
        long long bytes;
    } sizes[] = {{"1 KiB", 1024}, {"64 KiB", 64 << 10}, {"1 MiB", 1 << 20}, {"64 MiB", 64LL << 20}};
    double minReader = 1e30, maxReader = 0, minTree = 1e30, maxTree = 0, worstMemory = 0;
    std::string memoryRatios;
    const bool sizesRun = !only;
    for (const Size& z : sizes) {
        if (!sizesRun) break;
        const QByteArray xml = xmlRpcAnswer(z.bytes);
        const double mib = xml.size() / (1024.0 * 1024.0);
        const double wideBytes = 2.0 * QString::fromUtf8(xml).size();
        // roundsFor gives the total number of reads, and dividing by rounds turns it into the
        // reads timed in one go. The cap shows with many rounds: at 100 rounds, 1 KiB is cut to
        // 200000 reads, a batch of 2000.
        const int n = roundsFor(xml.size(), rounds);
        // Small answers are timed over many reads in a row.
        const int batch = std::max(1, n / rounds);
        const double tReader = bestSeconds(rounds, [&] {
                                   for (int k = 0; k < batch; ++k) readWithXmlReader(xml, reader, src);
                               }) / batch;
        DomDocument doc;
        DomNode root;
        DomParseResult result;
        // Takes the document as a parameter so that the timed runs can use doc again and again
        // while the memory is measured in another one. root and result are shared, so after a call
        // root belongs to the document parsed last.
        auto parse = [&](DomDocument& d) {
            src.cur = xml.constData();
            src.end = xml.constData() + xml.size();
            reader.reset();
            d.parse(&root, &reader, &result);
            if (result.errorCode) {
                std::fprintf(stderr, "tree error %d\n", result.errorCode);
                std::exit(1);
            }
        };
        const double tTree = bestSeconds(rounds, [&] {
                                 for (int k = 0; k < batch; ++k) parse(doc);
                             }) / batch;
        // A document that has parsed once shows what this answer needs, without whatever doc may
        // have kept from its many parses.
        DomDocument fresh;
        parse(fresh);
        const double tree = double(fresh.treeBytes());
        std::printf("%-26s %7.3f | %15.1f %13.1f | %10.3f %10.3f %11.2f\n", z.name, mib, mib / tReader, mib / tTree,
                    tree / 1048576.0, wideBytes / 1048576.0, tree / wideBytes);
        // The smallest size is printed but not judged, in line with the range named in the
        // verdict.
        if (z.bytes >= (64 << 10)) {
            minReader = std::min(minReader, mib / tReader);
            maxReader = std::max(maxReader, mib / tReader);
            minTree = std::min(minTree, mib / tTree);
            maxTree = std::max(maxTree, mib / tTree);
            worstMemory = std::max(worstMemory, tree / wideBytes);
            char one[32];
            std::snprintf(one, sizeof one, "%s%.2f", memoryRatios.empty() ? "" : " ", tree / wideBytes);
            memoryRatios += one;
        }
    }
    if (sizesRun)
        std::printf("tree MiB is the pool memory the tree holds; 16-bit MiB is the answer as UTF-16\n\n");

    std::string line = "XmlReader:";
    char part[256];
    if (!ratios.empty() && !oursAlone) {
        std::snprintf(part, sizeof part, " expat/ours %s (goal at least 3.00) %s;", ratios.c_str(),
                      verdict(worst >= 3.0));
        line += part;
    }
    if (sizesRun) {
        // Slowest against fastest size: 450 and 500 MiB/s give 1 - 0.9 = 0.10. Reader and tree
        // must both stay within 0.20 for the goal to be met. The maxima are above zero here, since
        // three sizes feed them whenever the series runs.
        const double spreadReader = 1.0 - minReader / maxReader, spreadTree = 1.0 - minTree / maxTree;
        std::snprintf(part, sizeof part,
                      " MiB/s from 64 KiB to 64 MiB within %.0f%% (reader) and %.0f%% (tree) (goal 20%%) %s;"
                      " tree/16-bit %s (goal at most 2.00) %s",
                      spreadReader * 100, spreadTree * 100, verdict(spreadReader <= 0.20 && spreadTree <= 0.20),
                      memoryRatios.c_str(), verdict(worstMemory <= 2.0));
        line += part;
    }
    std::printf("%s\n", line.c_str());
    return 0;
}
