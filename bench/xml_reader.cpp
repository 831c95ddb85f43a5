// Reads one 10 MiB XML-RPC answer, as the Odoo client gets them, with
// XmlReader (1 MiB buffer) and with expat, and prints both throughputs.
#include <expat.h>

#include <QByteArray>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "readers/memory_byte_source.h"
#include "readers/xml_reader.h"

namespace {

QByteArray makeAnswer(int targetBytes) {
    QByteArray xml = "<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n<value><array><data>\n";
    for (int id = 1; xml.size() < targetBytes; ++id) {
        const QByteArray n = QByteArray::number(id);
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
    xml += "</data></array></value>\n</param>\n</params>\n</methodResponse>\n";
    return xml;
}

struct Counts {
    long long elements = 0;
    long long textUnits = 0;
};

Counts readWithXmlReader(const QByteArray& xml, XmlReader& reader, MemoryByteSource& src) {
    src.cur = xml.constData();
    src.end = xml.constData() + xml.size();
    reader.reset();
    Counts c;
    for (;;) {
        const int t = reader.next();
        if (t == 1) ++c.elements;
        else if (t == 3) c.textUnits += reader.tokenLength;
        else if (t >= 6) {
            if (t == 8) {
                std::fprintf(stderr, "XmlReader error %d\n", reader.errorCode);
                std::exit(1);
            }
            break;
        }
    }
    return c;
}

void XMLCALL onStart(void* data, const XML_Char*, const XML_Char**) { ++static_cast<Counts*>(data)->elements; }
void XMLCALL onEnd(void*, const XML_Char*) {}
void XMLCALL onText(void* data, const XML_Char*, int len) { static_cast<Counts*>(data)->textUnits += len; }

Counts readWithExpat(const QByteArray& xml) {
    Counts c;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &c);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    if (XML_Parse(parser, xml.constData(), xml.size(), 1) != XML_STATUS_OK) {
        std::fprintf(stderr, "expat error: %s\n", XML_ErrorString(XML_GetErrorCode(parser)));
        std::exit(1);
    }
    XML_ParserFree(parser);
    return c;
}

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

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const QByteArray xml = makeAnswer(10 * 1024 * 1024);
    const double mib = xml.size() / (1024.0 * 1024.0);

    MemoryByteSource src;
    XmlReader reader(&src, 0x100000);
    Counts ours, theirs;
    const double tOurs = bestSeconds(rounds, [&] { ours = readWithXmlReader(xml, reader, src); });
    const double tExpat = bestSeconds(rounds, [&] { theirs = readWithExpat(xml); });
    if (ours.elements != theirs.elements) {
        std::fprintf(stderr, "element counts differ: %lld vs %lld\n", ours.elements, theirs.elements);
        return 1;
    }

    std::printf("answer: %.2f MiB, %lld elements, best of %d rounds\n", mib, ours.elements, rounds);
    std::printf("XmlReader: %8.1f MiB/s (%.1f ms)\n", mib / tOurs, tOurs * 1000);
    std::printf("expat:     %8.1f MiB/s (%.1f ms)\n", mib / tExpat, tExpat * 1000);
    std::printf("ratio XmlReader/expat: %.2f\n", tExpat / tOurs);
    return 0;
}
