/*
 * Exercises the Gmail helpers on in-memory data: body decoding (base64url, then charset) and the
 * batch cycle. In that cycle add admits requests, body writes them under numbered Content-IDs,
 * matchParts leads each sub-answer back to its item number, and needsRerun decides which items go
 * out again. The numbers are the link between the steps, so the item-N form written by body and
 * the response-item-N form read by matchParts must stay in agreement.
 */
#include "gmail_batch.h"
#include "gmail_get.h"

#include <gtest/gtest.h>

namespace {

TEST(GmailBase64Url, UnpaddedUrlAlphabetDecodesLikeStandardBase64) {
    // Nine bytes give twelve characters without padding, so the two forms differ by alphabet
    // alone: fbfffe becomes "+//+" in the standard one and "-__-" in the URL one.
    const QByteArray bytes = QByteArray::fromHex("fbff fe 00 3e 3f c3a9 41");
    const QString standard = QString::fromLatin1(bytes.toBase64());
    QString url = QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    ASSERT_NE(url, standard);
    EXPECT_EQ(gmail::decodeBase64Url(url), bytes);
    EXPECT_EQ(gmail::decodeBase64Url(standard), bytes);
    // Characters outside the alphabet (line breaks of a folded body) are skipped.
    EXPECT_EQ(gmail::decodeBase64Url(url.left(4) + QStringLiteral("\r\n") + url.mid(4)), bytes);
    EXPECT_TRUE(gmail::decodeBase64Url(QString()).isEmpty());
}

TEST(GmailCharset, BodyTextDecodedByItsPartsCharset) {
    // A charset that is absent or unknown falls back to UTF-8. The windows-1252 row uses bytes
    // 0x80 to 0x9f, which ISO-8859-1 would turn into control characters.
    struct Case {
        const char* contentType;
        QByteArray bytes;
        const char16_t* text;
    } cases[] = {
        {"text/plain; charset=\"iso-8859-1\"", QByteArray("caf\xe9"), u"café"},
        {"text/plain; charset=windows-1252", QByteArray("\x93quoted\x94 \x80"), u"“quoted” €"},
        {"text/plain; format=flowed; CHARSET=UTF-8", QByteArray("caf\xc3\xa9"), u"café"},
        {"text/plain", QByteArray("caf\xc3\xa9"), u"café"},
        {"text/plain; charset=x-unknown-charset", QByteArray("caf\xc3\xa9"), u"café"},
    };
    for (const Case& c : cases) {
        const QByteArray charset = gmail::charsetOf(QString::fromLatin1(c.contentType));
        EXPECT_EQ(gmail::decodeText(c.bytes, charset), QString::fromUtf16(c.text)) << c.contentType;
    }
}

MultipartBatchPart part(const char* contentId, int status) {
    MultipartBatchPart p;
    // With a null contentId the part has no headers at all, which is how a sub-answer without an
    // id is built.
    if (contentId) p.partHeaders = {{"Content-Type", "application/http"}, {"Content-ID", contentId}};
    p.status = status;
    return p;
}

TEST(GmailBatchMatch, SubAnswersFoundByContentIdNotByPlace) {
    // Item 2 unanswered, the others out of order, one answer for an item
    // that was not in this batch and one without an id.
    const QVector<MultipartBatchPart> parts = {part("<response-item-3>", 200), part("<response-item-1>", 404),
                                               part("<response-item-9>", 200), part(nullptr, 200)};
    // The result runs parallel to the parts, with -1 for no item. The last part gets -1 although
    // item 2 is still open: once one part carries an id, position is no longer used.
    EXPECT_EQ(GmailBatch::matchParts(parts, {1, 2, 3}), (QVector<int>{3, 1, -1, -1}));
    // No sub-answer carries an id: by position over the items sent.
    const QVector<MultipartBatchPart> plain = {part(nullptr, 200), part(nullptr, 200)};
    // Two answers for three items take the first two numbers, and item 9 is simply not in the
    // result.
    EXPECT_EQ(GmailBatch::matchParts(plain, {4, 7, 9}), (QVector<int>{4, 7}));
}

TEST(GmailBatchRerun, BusyMissingBodilessAndCutSubAnswersAreFetchedAgain) {
    // 50,000 nested arrays are deeper than QJsonDocument accepts, so the completeness check can't
    // rest on it.
    const QByteArray deep = "{\"p\":" + QByteArray(50000, '[') + QByteArray(50000, ']') + "}";
    // An empty body is final for 204 and 400 but not for 200. In {"s":"a\"} the escaped quote
    // leaves the string open, so the brace after it is still text and the object counts as cut.
    struct Case {
        int status;
        QByteArray body;
        bool again;
    } cases[] = {{200, "{\"id\":\"1\"}", false}, {200, "  \n{}\r\n", false}, {204, "", false}, {404, "{}", false},
                 {400, "", false}, {429, "{}", true}, {500, "", true}, {503, "<html>", true}, {0, "", true},
                 {200, "", true}, {200, "<html>", true},
                 // Cut short: in a value, in a string, after an escaped quote.
                 {200, "{\"id\":\"1\",\"payload\":{\"parts\":[{", true}, {200, "{\"s\":\"a}", true},
                 {200, "{\"s\":\"a\\\"}", true}, {200, "{\"s\":\"a\\\"}\"}", false},
                 // Brackets inside strings count for nothing; any depth is read.
                 {200, "{\"s\":\"]}[{\"}", false}, {200, deep, false}, {200, deep.chopped(1), true},
                 // Something after the object, or brackets that do not match.
                 {200, "{\"id\":\"1\"} {}", true}, {200, "{\"a\":[}]", true}};
    for (const Case& c : cases) {
        GmailBatch::Result r;
        r.status = c.status;
        r.body = c.body;
        EXPECT_EQ(GmailBatch::needsRerun(r), c.again) << c.status << " " << c.body.left(60).constData();
    }
}

TEST(GmailBatchBody, ItemsCarryTheirContentIdAndRefusePartsThatWouldChangeTheSplit) {
    GmailBatch batch;
    EXPECT_EQ(batch.add({"GET /gmail/v1/users/me/messages/a1", {}, QByteArray()}), MultipartBatch::Added);
    // A refused item takes no number: after two refusals b2 is still item 2 and count is 2.
    EXPECT_EQ(batch.add({"GET /gmail/v1/users/me/messages/x\nGET /y", {}, QByteArray()}),
              MultipartBatch::LineBreakInRequest);
    EXPECT_EQ(batch.add({"GET /gmail/v1/users/me/messages/delimiter-123456789", {}, QByteArray()}),
              MultipartBatch::BoundaryInPart);
    EXPECT_EQ(batch.add({"GET /gmail/v1/users/me/messages/b2", {}, QByteArray()}), MultipartBatch::Added);
    EXPECT_EQ(batch.count(), 2);
    EXPECT_EQ(batch.body({1, 2}),
              QByteArray("--delimiter-123456789\nContent-Type: application/http\nContent-ID: <item-1>\n\n"
                         "GET /gmail/v1/users/me/messages/a1\n\n"
                         "--delimiter-123456789\nContent-Type: application/http\nContent-ID: <item-2>\n\n"
                         "GET /gmail/v1/users/me/messages/b2\n\n"
                         "--delimiter-123456789--\n"));
}

}  // namespace
