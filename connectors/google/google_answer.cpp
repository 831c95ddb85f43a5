/*
 * Parses an answer held in memory into a tree, with the source, reader and document kept as
 * members and reused from one parse to the next.
 */
#include "google_answer.h"

GoogleAnswer::GoogleAnswer(int readerBytes, int poolBytes) : reader(&source, readerBytes) {
    reader.setAutoDetectEncoding(false);
    reader.setEncoding(3);
    document.singleRootUnwrap = false;
    document.poolBlockBytes = poolBytes;
}

bool GoogleAnswer::parse(const QByteArray& answer) {
    root = DomNode();
    // The source holds raw pointers into this member, so it must stay unchanged while the reader
    // uses it.
    bytes = answer;
    source.cur = bytes.constData();
    source.end = bytes.constData() + bytes.size();
    reader.reset();
    DomParseResult result;
    document.parse(&root, &reader, &result);
    errorCode = result.errorCode;
    if (errorCode != 0 || root.childCount() == 0) {
        // Drops a partial tree, so a failed parse leaves an empty root.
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

