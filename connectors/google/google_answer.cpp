#include "google_answer.h"

#include <QVector>

namespace {

void appendText(QByteArray& out, const char16_t* text) {
    if (!text) return;
    int n = 0;
    while (text[n]) ++n;
    out.append(reinterpret_cast<const char*>(text), n * 2);
}

}  // namespace

GoogleAnswer::GoogleAnswer(int readerBytes, int poolBytes) : reader(&source, readerBytes) {
    reader.setAutoDetectEncoding(false);
    reader.setEncoding(3);
    document.singleRootUnwrap = false;
    document.poolBlockBytes = poolBytes;
}

bool GoogleAnswer::parse(const QByteArray& answer) {
    root = DomNode();
    bytes = answer;
    source.cur = bytes.constData();
    source.end = bytes.constData() + bytes.size();
    reader.reset();
    DomParseResult result;
    document.parse(&root, &reader, &result);
    errorCode = result.errorCode;
    if (errorCode != 0 || root.childCount() == 0) {
        root = DomNode();
        return false;
    }
    return true;
}

DomNode GoogleAnswer::errorObject() const {
    const DomNode error = root.childNode(u"error");
    return error.childCount() > 0 ? error : DomNode();
}

void GoogleAnswer::clear() {
    root = DomNode();
    source.cur = source.end = nullptr;
    reader.reset();
    reader.freeBuffers();
    document.clear();
    bytes.clear();
}

QByteArray GoogleAnswer::contentOf(const DomNode& node) {
    QByteArray out;
    QVector<DomNode> todo;
    todo.append(node);
    while (!todo.isEmpty()) {
        const DomNode n = todo.takeLast();
        out += '\x1d';
        appendText(out, n.name());
        for (int t = 0; t < n.textCount(); ++t) {
            out += '\x1e';
            appendText(out, n.text(t));
        }
        out += '\x1f' + QByteArray::number(n.childCount());
        for (int k = n.childCount() - 1; k >= 0; --k) todo.append(n.childNodeAt(k));
    }
    return out;
}
