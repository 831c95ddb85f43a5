// Times maskLogText over logged answers of about 5 MB with several secrets
// echoed in them: a JSON list answer, an HTML error page, and a JSON answer
// written by an HTML-safe writer (escapes everywhere, the matcher's slowest
// kind of text). Prints the best and the median of several rounds each.
//
//   bench_secret_mask [rounds]
#include "secrets/secret_mask.h"
#include "text/text_encoders.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Characters that encodings rewrite (+, /, &, =, <, a space, ä and ö) are spread over the list, so
// the spellings made by echo differ from the plain text. main masks and checks with this same
// list.
const QStringList& secrets() {
    static const QStringList s = {
        QStringLiteral("ya29.a0AfH6SMBx-3kQ_bearer.token"), QStringLiteral("1//0gLrT-refresh&token+/="),
        QStringLiteral("S3cr+t/v&l=ue<x>"), QStringLiteral("p\u00e4ssw\u00f6rd 1"),
        QStringLiteral("eyJ0eXAiOiJKV1QiLCJhbGciOiJSUzI1NiJ9.e30.sig"),
    };
    return s;
}

// One of the secrets, in one of the spellings a service may echo.
QString echo(int i) {
    // Five secrets and four spellings share no factor, so 20 echoes in a row cover every pair. For
    // i = 7 this is the third secret in the HTML spelling.
    const QString& s = secrets()[i % secrets().size()];
    switch (i % 4) {
    case 0: return s;
    case 1: return percentEncode(s);
    case 2: return jsonEscape(s).replace(QLatin1Char('&'), QLatin1String("\\u0026"));
    // The ampersand is replaced first; in the other order, the one that begins the new entity for
    // < would be escaped again.
    default: return QString(s).replace(QLatin1Char('&'), QLatin1String("&amp;")).replace(QLatin1Char('<'), "&lt;");
    }
}

QString build(const QString& item, int every) {
    QString text;
    // size() counts UTF-16 units. The loop stops after the first item that passes the limit, and
    // the 8192 extra units take that overshoot without a reallocation.
    text.reserve(5 * 1024 * 1024 + 8192);
    for (int i = 0; text.size() < 5 * 1024 * 1024; ++i) {
        // arg fills the lowest-numbered marker wherever it occurs, so both %1 of the list item get
        // the number and the %25 of the HTML item stays. The echo is appended outside arg, so its
        // percent codes are not read as markers.
        text += item.arg(i);
        if (i % every == 7) text += QStringLiteral("{\"echo\":\"") + echo(i / every) + QStringLiteral("\"},");
    }
    return text;
}

struct Answer {
    const char* name;
    QString text;
};

std::vector<Answer> answers() {
    return {
        {"JSON list answer",
         build(QStringLiteral(R"({"id":"AAMkAGI2THVSAAA%1","subject":"Re: offer","displayName":"Anna M\u00fcller",)"
                              R"("companyName":"Contoso Ltd","mobilePhone":"+1 425 555 0100","size":%1},)"),
               400)},
        {"HTML error page",
         build(QStringLiteral("<tr><td>row %1</td><td>A&amp;B &lt;ok&gt;</td><td><a href=\"/x?a=1&amp;b=%25\">"
                              "link</a></td></tr>\n"),
               400)},
        {"HTML-safe JSON writer",
         build(QStringLiteral(R"({"n":%1,"html":"\u003cp\u003eA \u0026 B\u003c/p\u003e","q":"a\u003d1\u0026b\u003d2",)"
                              R"("path":"C:\\dir\\x","u":"https:\/\/h\/p"},)"),
               400)},
    };
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, which max lifts to one round, so ms is not empty
    // when front() is read.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    bool ok = true;
    double worst = 0;
    for (const Answer& a : answers()) {
        std::vector<double> ms;
        QString masked;
        for (int r = 0; r < rounds; ++r) {
            const auto start = Clock::now();
            masked = maskLogText(a.text, secrets());
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::sort(ms.begin(), ms.end());
        // This looks for the plain and percent-encoded spellings. The JSON and HTML ones show up
        // in the count below, where each echo must have become exactly ***.
        for (const QString& s : secrets())
            if (masked.contains(s) || masked.contains(percentEncode(s))) ok = false;
        const int echoes = a.text.count(QStringLiteral("{\"echo\":"));
        if (masked.count(QStringLiteral("{\"echo\":\"***\"}")) != echoes) ok = false;
        std::printf("%-24s %5.2f MB  %3d echoes   best %6.1f ms   median %6.1f ms\n", a.name,
                    a.text.toUtf8().size() / 1048576.0, echoes, ms.front(), ms[ms.size() / 2]);
        worst = std::max(worst, ms[ms.size() / 2]);
    }
    std::printf("%s: every echo masked %s; slowest median %.1f ms (goal: well under 100 ms)\n",
                ok && worst < 100 ? "OK" : "NOT MET", ok ? "yes" : "NO", worst);
    return ok ? 0 : 1;
}
