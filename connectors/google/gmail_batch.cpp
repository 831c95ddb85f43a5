#include "gmail_batch.h"

#include "contract/connector_contract.h"
#include "gmail_client.h"
#include "main_ui.h"
#include "platform.h"

QString GmailBatch::url() { return GmailClient::apiUrl(QStringLiteral("/batch/gmail/v1/users/me/messages")); }

MultipartBatchRequest GmailBatch::part(int item) const {
    const Request& r = requests[item - 1];
    MultipartBatchRequest p;
    p.partHeaders = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/http")},
                     {QByteArrayLiteral("Content-ID"), contentId(item)}};
    p.requestLine = r.requestLine;
    p.headers = r.headers;
    p.body = r.body;
    return p;
}

MultipartBatch::Verdict GmailBatch::add(const Request& request) {
    // Appended before the check because part reads the request from the list by its number, which
    // is now the list's size.
    requests.append(request);
    // Checked alone: whether a part can stand in a batch does not depend on
    // the others.
    MultipartBatch check(boundary(), QByteArrayLiteral("\n"));
    const MultipartBatch::Verdict v = check.add(part(requests.size()));
    if (v != MultipartBatch::Added) requests.removeLast();
    return v;
}

void GmailBatch::clear() {
    requests.clear();
    answers.clear();
}

QByteArray GmailBatch::body(const QVector<int>& items) const {
    // Same boundary and line break as the check in add, which each stored request has passed, so
    // the verdicts are not looked at here.
    MultipartBatch batch(boundary(), QByteArrayLiteral("\n"));
    for (int item : items) batch.add(part(item));
    return batch.body();
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the body is one object whose brackets all close, with nothing
// but blanks after it: an answer cut short is not. A stack of its own, so
// any depth is checked; the tree reader judges the rest.
bool isWholeJsonObject(const QByteArray& body) {
    const char* p = body.constData();
    const char* const end = p + body.size();
    while (p < end && isBlank(*p)) ++p;
    if (p == end || *p != '{') return false;
    QByteArray open;  // the brackets not yet closed
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '"') {
            for (++p; p < end && *p != '"'; ++p)
                if (*p == '\\') ++p;
            if (p >= end) return false;
        } else if (c == '{' || c == '[') {
            open += c;
        } else if (c == '}' || c == ']') {
            if (open.isEmpty() || open.back() != (c == '}' ? '{' : '[')) return false;
            open.chop(1);
            if (open.isEmpty()) break;
        }
    }
    if (p == end) return false;
    for (++p; p < end; ++p)
        if (!isBlank(*p)) return false;
    return true;
}

}  // namespace

bool GmailBatch::needsRerun(const Result& r) {
    if (r.status == 0 || r.status == 429 || r.status >= 500) return true;
    const bool success = r.status >= 200 && r.status < 300;
    return success && r.status != 204 && !isWholeJsonObject(r.body);
}

QString GmailBatch::describe(const Result& r) {
    if (r.status == 0) return QStringLiteral("no answer");
    if (r.status >= 200 && r.status < 300 && r.status != 204 && !isWholeJsonObject(r.body))
        return QStringLiteral("HTTP %1 with an answer cut short or not JSON").arg(r.status);
    return QStringLiteral("HTTP %1").arg(r.status);
}

QVector<int> GmailBatch::matchParts(const QVector<MultipartBatchPart>& parts, const QVector<int>& sent) {
    QVector<int> matched(parts.size(), -1);
    bool anyId = false;
    for (const MultipartBatchPart& p : parts) anyId = anyId || !p.contentId().isNull();
    // Without IDs, three parts for sent items 2 and 5 give 2, 5, -1. A single ID anywhere rules
    // out position for all parts.
    if (!anyId) {
        for (int i = 0; i < parts.size() && i < sent.size(); ++i) matched[i] = sent[i];
        return matched;
    }
    for (int i = 0; i < parts.size(); ++i) {
        QByteArray id = parts[i].contentId();
        // "response-item-7" loses nine characters, then five, and gives 7. Only numbers in sent
        // are accepted, which keeps the indexes send derives from them within its lists.
        if (id.startsWith("response-")) id = id.mid(9);
        if (!id.startsWith("item-")) continue;
        bool ok = false;
        const int n = id.mid(5).toInt(&ok);
        if (ok && sent.contains(n)) matched[i] = n;
    }
    return matched;
}

bool GmailBatch::send(GmailClient& client, const QVector<int>& items) {
    const QStringList args = {QStringLiteral("-gs"), url(), QStringLiteral("-H"), client.bearerHeader(),
                              QStringLiteral("-H"),
                              QStringLiteral("Content-Type: multipart/mixed; boundary=\"") +
                                  QString::fromLatin1(boundary()) + QStringLiteral("\""),
                              QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("--data-binary"),
                              QStringLiteral("@-")};
    if (client.runBatchRequest(args, false, body(items)) != 0) return false;
    QVector<MultipartBatchPart> parts = client.batchParts;
    // An answer that ends before its closing delimiter was cut short in
    // its last part: that item counts as unanswered.
    if (!client.batchComplete && !parts.isEmpty()) parts.removeLast();
    const QVector<int> matched = matchParts(parts, items);
    QVector<bool> seen(requests.size() + 1, false);
    for (int i = 0; i < matched.size(); ++i) {
        const int n = matched[i];
        if (n < 0 || seen[n]) continue;  // a second answer to one item is not taken
        seen[n] = true;
        answers[n - 1].status = parts[i].status;
        answers[n - 1].body = parts[i].body;
    }
    for (int n : items)
        if (!seen[n]) answers[n - 1] = Result();
    return true;
}

bool GmailBatch::run(GmailClient& client, int reruns) {
    answers = QVector<Result>(requests.size());
    QVector<int> items;
    for (int n = 1; n <= requests.size(); ++n) items << n;
    if (items.isEmpty()) return true;
    for (int round = 0;; ++round) {
        if (!send(client, items)) return false;
        QVector<int> again;
        QString lastWhy;
        for (int n : items) {
            if (!needsRerun(answers[n - 1])) continue;
            again << n;
            lastWhy = describe(answers[n - 1]);
        }
        if (again.isEmpty() || round >= reruns) return true;
        // Reruns stop with the graph.
        if (!isRunning(client.action())) return false;
        const unsigned int pause = 1000u * unsigned(round + 1);
        MainUI::addLog(LOG_INFO, QStringLiteral("Gmail: %1 of %2 batch requests are sent again in %3 s (%4)")
                                     .arg(again.size())
                                     .arg(items.size())
                                     .arg(pause / 1000)
                                     .arg(lastWhy));
        platform::Sleep(pause);
        if (!isRunning(client.action())) return false;
        items = again;
    }
}
