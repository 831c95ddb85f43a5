// The one masking of logged texts: every secret in every spelling a service
// or a proxy may echo, and the values of members and parameters named like
// secrets, with the rest of the line left as it stands.
#include "secrets/secret_mask.h"
#include "text/text_encoders.h"

#include <QRegularExpression>
#include <QVector>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// --- spellings, written the way encoders write them --------------------------

QString hex2(unsigned v, bool upper) { return QString::asprintf(upper ? "%02X" : "%02x", v & 0xFF); }
// Keeps the low 16 bits only, so a code point above U+FFFF has to be split into two surrogates
// before it gets here. jsonUnicode does that.
QString hex4(unsigned v, bool upper) { return QString::asprintf(upper ? "%04X" : "%04x", v & 0xFFFF); }

// The range test has to come first: QChar also counts letters such as ä as letters, and it holds
// just 16 bits. What fails here gets escaped by the callers, so a wrong "true" would leave a
// character unescaped in several spellings at once.
bool isAsciiAlnum(uint c) { return c < 128 && QChar(c).isLetterOrNumber(); }

// Applies `one` to each character (a code point) of the secret.
QString eachChar(const QString& s, const std::function<QString(uint, int)>& one) {
    // Going through toUcs4 joins surrogate pairs, so `one` gets U+1F600 once and whole, not as two
    // halves. The index counts code points, not UTF-16 units; the alternating spellings use it to
    // change form from one character to the next.
    QString out;
    int i = 0;
    for (uint c : s.toUcs4()) out += one(c, i++);
    return out;
}

// Escapes whatever is not an ASCII letter or digit, so '-', '.', '_' and '~' become escapes too,
// although percent-encoding lets them stand. A character beyond ASCII gives one escape per UTF-8
// byte: '€' in lower case is "%e2%82%ac". The blank is handled first, because further down it
// would come out as "%20".
QString percent(uint c, bool upper, bool plusForBlank) {
    if (plusForBlank && c == ' ') return QStringLiteral("+");
    const QString ch = QString::fromUcs4(&c, 1);
    if (isAsciiAlnum(c)) return ch;
    QString out;
    for (char b : ch.toUtf8()) out += QLatin1Char('%') + hex2(uchar(b), upper);
    return out;
}

QString jsonUnicode(uint c, bool upper) {
    if (c >= 0x10000) {
        const uint v = c - 0x10000;
        return QStringLiteral("\\u") + hex4(0xD800 + (v >> 10), upper) + QStringLiteral("\\u") +
               hex4(0xDC00 + (v & 0x3FF), upper);
    }
    return QStringLiteral("\\u") + hex4(c, upper);
}

// `apos` picks between the two common forms of the single quote, &apos; and &#39;. Characters
// outside the five listed pass unchanged, non-ASCII ones included.
QString html(uint c, bool apos) {
    switch (c) {
    case '&': return QStringLiteral("&amp;");
    case '<': return QStringLiteral("&lt;");
    case '>': return QStringLiteral("&gt;");
    case '"': return QStringLiteral("&quot;");
    case '\'': return apos ? QStringLiteral("&apos;") : QStringLiteral("&#39;");
    default: return QString::fromUcs4(&c, 1);
    }
}

// Escapes just the quote and the backslash. Control characters would pass through raw, which is
// enough here because none of the secrets in kSecrets holds one.
QString jsonMinimal(uint c) {
    if (c == '"' || c == '\\') return QStringLiteral("\\") + QChar(c);
    return QString::fromUcs4(&c, 1);
}

// One way of writing a secret. `spell` takes the whole secret, not a character, so that whole-text
// encoders such as percentEncode fit in beside the ones built on eachChar. `name` ends up in the
// failure message.
struct Spelling {
    const char* name;
    std::function<QString(const QString&)> spell;
};

// The table is built on the first call and shared afterwards, so the returned reference stays
// valid. Some rows call the project's own encoders, others are written by hand to cover forms
// those may not produce, such as lower-case hex digits. A new row is tried against each entry of
// kSecrets without further changes.
const QVector<Spelling>& spellings() {
    static const QVector<Spelling> all = {
        {"as written", [](const QString& s) { return s; }},
        {"percent, upper case", [](const QString& s) { return percentEncode(s); }},
        {"percent, lower case",
         [](const QString& s) { return eachChar(s, [](uint c, int) { return percent(c, false, false); }); }},
        {"percent, mixed case",
         [](const QString& s) { return eachChar(s, [](uint c, int i) { return percent(c, i % 2, false); }); }},
        {"percent, every character",
         [](const QString& s) {
             // Letters and digits are escaped as well, so nothing of the secret stays readable:
             // "S3" becomes "%53%33".
             return eachChar(s, [](uint c, int) {
                 QString out;
                 for (char b : QString::fromUcs4(&c, 1).toUtf8()) out += QLatin1Char('%') + hex2(uchar(b), true);
                 return out;
             });
         }},
        {"form, upper case", [](const QString& s) { return formUrlEncode(s); }},
        {"form, lower case",
         [](const QString& s) { return eachChar(s, [](uint c, int) { return percent(c, false, true); }); }},
        {"JSON", [](const QString& s) { return jsonEscape(s); }},
        {"JSON with \\/", [](const QString& s) { return jsonEscape(s).replace(QLatin1Char('/'), QLatin1String("\\/")); }},
        {"JSON \\u, lower case",
         [](const QString& s) {
             return eachChar(s, [](uint c, int) { return isAsciiAlnum(c) ? QString(QChar(c)) : jsonUnicode(c, false); });
         }},
        {"JSON \\u, upper case",
         [](const QString& s) {
             return eachChar(s, [](uint c, int) { return isAsciiAlnum(c) ? QString(QChar(c)) : jsonUnicode(c, true); });
         }},
        {"JSON, HTML-safe writer",
         [](const QString& s) {
             return eachChar(s, [](uint c, int) {
                 return QStringLiteral("<>&='+").contains(QChar(c)) ? jsonUnicode(c, false) : jsonMinimal(c);
             });
         }},
        {"JSON, ASCII-only writer",
         [](const QString& s) { return eachChar(s, [](uint c, int) { return c < 128 ? jsonMinimal(c) : jsonUnicode(c, false); }); }},
        {"HTML", [](const QString& s) { return eachChar(s, [](uint c, int) { return html(c, false); }); }},
        {"XML", [](const QString& s) { return eachChar(s, [](uint c, int) { return html(c, true); }); }},
        {"numeric references, decimal",
         [](const QString& s) {
             return eachChar(s, [](uint c, int) {
                 // The number is the code point, not a UTF-8 byte: 'ä' gives &#228;, where
                 // percent-encoding would give two escapes.
                 return isAsciiAlnum(c) ? QString(QChar(c)) : QStringLiteral("&#%1;").arg(c);
             });
         }},
        {"numeric references, hexadecimal",
         [](const QString& s) {
             return eachChar(s, [](uint c, int i) {
                 if (isAsciiAlnum(c)) return QString(QChar(c));
                 // The index decides the case of both the x and the digits. In "S3cr+t/v&l=ue<x>"
                 // the '+' at index 4 gives &#x2b; and the '<' at index 13 gives &#X3C;.
                 return i % 2 ? QStringLiteral("&#X") + QString::number(c, 16).toUpper() + QLatin1Char(';')
                              : QStringLiteral("&#x") + QString::number(c, 16) + QLatin1Char(';');
             });
         }},
        {"numeric references, leading zeros",
         [](const QString& s) {
             return eachChar(s, [](uint c, int) {
                 // Pads the number to seven digits, so '&' (38) becomes &#0000038;. A match on a
                 // fixed number of digits would miss it.
                 return isAsciiAlnum(c) ? QString(QChar(c)) : QStringLiteral("&#%1;").arg(c, 7, 10, QLatin1Char('0'));
             });
         }},
        // JSON in an HTML page: the JSON escapes, then the page's.
        {"JSON escaped, then HTML",
         [](const QString& s) {
             return eachChar(s, [](uint c, int) {
                 // The order matters: the quote first becomes \" and then, through html, \&quot;.
                 // The backslash comes from the inner layer and passes the outer one unchanged.
                 QString j = c == '/' ? QStringLiteral("\\/") : jsonMinimal(c);
                 QString out;
                 for (uint u : j.toUcs4()) out += html(u, false);
                 return out;
             });
         }},
        // An HTML-escaped text put into JSON by an HTML-safe writer.
        {"HTML escaped, then JSON",
         [](const QString& s) {
             return eachChar(s, [](uint c, int) {
                 QString out;
                 for (uint u : html(c, false).toUcs4())
                     out += QStringLiteral("<>&='+").contains(QChar(u)) ? jsonUnicode(u, true) : jsonMinimal(u);
                 return out;
             });
         }},
        {"percent-encoded twice",
         [](const QString& s) { return percentEncode(percentEncode(s)); }},
        {"HTML-escaped twice",
         [](const QString& s) {
             return eachChar(s, [](uint c, int) {
                 QString out;
                 // The ampersand that starts an entity is escaped again, so '<' ends up as
                 // &amp;lt;.
                 for (uint u : html(c, false).toUcs4()) out += html(u, false);
                 return out;
             });
         }},
        // Each character in another spelling, as a proxy that re-encodes part
        // of an echo may leave it.
        {"a mix in one echo",
         [](const QString& s) {
             return eachChar(s, [](uint c, int i) {
                 switch (i % 5) {
                 case 0: return percent(c, true, false);
                 case 1: return jsonUnicode(c, false);
                 case 2: return QStringLiteral("&#x%1;").arg(c, 0, 16);
                 case 3: return html(c, true);
                 default: return percent(c, false, true);
                 }
             });
         }},
    };
    return all;
}

// UTF-8 bytes, to be read with fromUtf8. A \x escape swallows as many hex digits as follow it, so
// the character after one must not be 0-9 or a-f. The last entry contains escapes as plain text:
// its "%41" must match as these three characters, though decoding would turn it into "A".
const char* const kSecrets[] = {
    "S3cr+t/v&l=ue<x>",
    // Characters that mean something to a regular expression.
    "a.b*c?(d)[e]{f}|^$\\1",
    "p\xC3\xA4ssw\xC3\xB6rd \xE2\x82\xAC \xF0\x9F\x98\x80",  // non-ASCII, beyond U+FFFF too
    "q\"u'o\"te",
    "two words and ; ,",
    "50%off\\n%41",  // escape characters as themselves
};

TEST(SecretMask, EverySpellingOfEverySecretIsMasked) {
    for (const char* raw : kSecrets) {
        const QString secret = QString::fromUtf8(raw);
        for (const Spelling& sp : spellings()) {
            const QString spelled = sp.spell(secret);
            // Fixed text on both sides, compared exactly, shows a match that runs too far as well
            // as one that stops short.
            const QString text = QStringLiteral("error: invalid_grant for ") + spelled + QStringLiteral(" (400)");
            // The mask is the same three stars for each secret, so its length tells nothing about
            // the secret's length.
            EXPECT_EQ(maskSecrets(text, {secret}), QStringLiteral("error: invalid_grant for *** (400)"))
                << sp.name << " of " << raw << ": " << spelled.toStdString();
        }
    }
}

// Unlike the spellings above, these echoes change form from one character to the next: the form
// body has %2b beside %2F, and the XML-RPC fault escapes '<' but leaves '>' raw right before a
// closing tag. The last two rows set the limits: a secret must be there in full, and its letters
// must match in case, even though the case of hex digits in escapes does not count.
TEST(SecretMask, EchoesInsideAnswers) {
    const QString s = QStringLiteral("S3cr+t/v&l=ue<x>");
    struct Case {
        const char* name;
        QString text, want;
    } cases[] = {
        {"JSON error body", R"({"error":"invalid_client","detail":"S3cr+t\/v\u0026l=ue\u003cx\u003e"})",
         R"({"error":"invalid_client","detail":"***"})"},
        {"HTML error page", "<p>secret S3cr+t/v&amp;l=ue&lt;x&gt; refused</p>", "<p>secret *** refused</p>"},
        {"echoed form body", "client_id=x&client_secret=S3cr%2bt%2Fv%26l%3Due%3cx%3E&grant_type=refresh_token",
         "client_id=x&client_secret=***&grant_type=refresh_token"},
        {"XML-RPC fault", "<string>bad password S3cr+t/v&amp;l=ue&lt;x></string>", "<string>bad password ***</string>"},
        {"twice in a line", "S3cr+t/v&l=ue<x> then S3cr%2Bt%2Fv%26l%3Due%3Cx%3E", "*** then ***"},
        {"the secret cut short stays", "S3cr+t/v&l=ue<", "S3cr+t/v&l=ue<"},
        {"another case is another secret", "s3cr+t/v&l=ue<x>", "s3cr+t/v&l=ue<x>"},
    };
    for (const Case& c : cases) EXPECT_EQ(maskSecrets(c.text, {s}), c.want) << c.name;
}

// Matches that overlap or touch are joined into one mask. In "abcdefghi" the two secrets cover
// characters 0-5 and 3-8; masking one after the other would break up the second and leave "ghi"
// readable. For the same reason "abc123" must not be replaced ahead of "abc123xyz", whatever the
// order of the list. An empty secret would match at every position, so it has to be skipped.
TEST(SecretMask, SeveralSecrets) {
    struct Case {
        const char* name;
        QString text;
        QStringList secrets;
        QString want;
    } cases[] = {
        {"a secret inside a longer one", "t1=abc123xyz t2=abc123 t3=xyz", {"abc123", "abc123xyz"},
         "t1=*** t2=*** t3=xyz"},
        {"the same, listed the other way", "t1=abc123xyz t2=abc123", {"abc123xyz", "abc123"}, "t1=*** t2=***"},
        {"overlapping secrets hide both", "[abcdefghi]", {"abcdef", "defghi"}, "[***]"},
        {"side by side", "tok1tok2 done", {"tok1", "tok2"}, "*** done"},
        {"the same secret twice in the list", "x abc y", {"abc", "abc"}, "x *** y"},
        {"empty list", "nothing to hide", {}, "nothing to hide"},
        {"empty secrets change nothing", "nothing to hide", {"", QString()}, "nothing to hide"},
        {"empty text", "", {"abc"}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(maskSecrets(c.text, c.secrets), c.want) << c.name;
}

// --- values named like secrets ----------------------------------------------

TEST(SecretMask, JsonMembersNamedLikeSecretsWhateverTheyHold) {
    // The rows rely on this list: it must hold names such as id_token and client_secret, and must
    // not hold access_token_type or my_password. No secret is passed in, so a value here is masked
    // by its name alone.
    const QStringList names = secretMemberNames();
    struct Case {
        const char* name;
        // A string keeps its quotes around the mask, while a number, literal, object or array is
        // replaced whole, so `want` need not be valid JSON. Finding the end of a value takes care:
        // the brace in [1,"}"] sits in a string and does not close the object, and in JSON nested
        // in a string the value ends at \" but not at the deeper \\\".
        QString text, want;
    } cases[] = {
        {"string", R"({"access_token":"NEWTOKxyz123","expires_in":3599})", R"({"access_token":"***","expires_in":3599})"},
        {"escaped quote inside", R"({"refresh_token": "a\"b\\", "x": 1})", R"({"refresh_token": "***", "x": 1})"},
        {"blanks around the colon", "{\"id_token\" :\n \"eyJ\"}", "{\"id_token\" :\n \"***\"}"},
        {"number", R"({"password":12345,"user":"u"})", R"({"password":***,"user":"u"})"},
        {"literal", R"({"client_secret":null})", R"({"client_secret":***})"},
        {"object", R"({"password":{"v":"x","w":[1,"}"]},"ok":1})", R"({"password":***,"ok":1})"},
        {"array", R"({"secret":["a","b"],"ok":1})", R"({"secret":***,"ok":1})"},
        {"name in another case", R"({"Access_Token":"t"})", R"({"Access_Token":"***"})"},
        {"empty value stays empty", R"({"access_token":""})", R"({"access_token":""})"},
        {"unparsable answer quoted in a message",
         R"(ERROR: bad token answer: {"access_token":"NEWTOKxyz123","expires_in":3599}garbage)",
         R"(ERROR: bad token answer: {"access_token":"***","expires_in":3599}garbage)"},
        {"JSON inside a JSON string", R"({"message":"upstream said {\"access_token\":\"T0k\\\"en\",\"a\":1}"})",
         R"({"message":"upstream said {\"access_token\":\"***\",\"a\":1}"})"},
        {"HTML-escaped JSON in a page", "<pre>{&quot;refresh_token&quot;: &quot;r/1&amp;2&quot;}</pre>",
         "<pre>{&quot;refresh_token&quot;: &quot;***&quot;}</pre>"},
        {"\\u0022 quotes", R"(x={\u0022password\u0022:\u0022pw\u0022})", R"(x={\u0022password\u0022:\u0022***\u0022})"},
        {"single quotes", "{'password': 'pw', 'db': 'x'}", "{'password': '***', 'db': 'x'}"},
        {"a cut answer hides the rest of its line", "{\"access_token\":\"abc\nnext line",
         "{\"access_token\":\"***\nnext line"},
        // Only the whole name counts, and only as a member name.
        {"longer names stay", R"({"access_token_type":"bearer","my_password":"x"})",
         R"({"access_token_type":"bearer","my_password":"x"})"},
        {"names inside values stay", R"({"error":"invalid_grant","error_description":"refresh_token: expired"})",
         R"({"error":"invalid_grant","error_description":"refresh_token: expired"})"},
        {"a quoted name in prose", R"(Check "password" spelling)", R"(Check "password" spelling)"},
    };
    for (const Case& c : cases) EXPECT_EQ(maskJsonMembers(c.text, names), c.want) << c.name;
}

TEST(SecretMask, ParametersNamedLikeSecrets) {
    // The same list as for JSON members; the rows also need tempauth in it.
    const QStringList names = secretMemberNames();
    struct Case {
        const char* name;
        QString text, want;
    } cases[] = {
        {"query", "GET /me?access_token=EAA1&fields=id", "GET /me?access_token=***&fields=id"},
        {"form body", "client_id=c&client_secret=s%2Bx&refresh_token=r&grant_type=refresh_token",
         "client_id=c&client_secret=***&refresh_token=***&grant_type=refresh_token"},
        {"fragment", "https://h/cb#access_token=tok&state=1", "https://h/cb#access_token=***&state=1"},
        {"relay form", "client_id=app&secret=pw1", "client_id=app&secret=***"},
        {"address in a page", "<a href=\"/dl?a=1&amp;tempauth=v1.k&amp;b=2\">", "<a href=\"/dl?a=1&amp;tempauth=***&amp;b=2\">"},
        {"address in JSON", R"({"uploadUrl":"https://h/up?tempauth=v1.k\u0026ApiVersion=2.0"})",
         R"({"uploadUrl":"https://h/up?tempauth=***\u0026ApiVersion=2.0"})"},
        {"encoded address inside a parameter", "next=%2Fcb%3Fpassword%3Dpw%2B1%26x%3D1",
         "next=%2Fcb%3Fpassword%3D***%26x%3D1"},
        {"name in another case", "Password=pw", "Password=***"},
        {"longer names stay", "my_access_token=keep&secret_hint=keep&x.password=keep",
         "my_access_token=keep&secret_hint=keep&x.password=keep"},
        {"no value", "access_token=&x=1", "access_token=&x=1"},
        {"the word alone", "Login failed. Check username/password/databaseName.",
         "Login failed. Check username/password/databaseName."},
    };
    for (const Case& c : cases) EXPECT_EQ(maskUrlParameters(c.text, names), c.want) << c.name;
}

TEST(SecretMask, LogTextMasksSecretsAndNamedValuesAndKeepsWhatWentWrong) {
    const QStringList secrets{QStringLiteral("cs+1/2"), QStringLiteral("rt&9")};
    struct Case {
        const char* name;
        QString text, want;
    } cases[] = {
        {"token grant refused",
         R"(ERROR: HubSpot token request failed (400): {"status":"BAD_CLIENT_SECRET","message":"client_secret cs+1\/2 is not valid"})",
         R"(ERROR: HubSpot token request failed (400): {"status":"BAD_CLIENT_SECRET","message":"client_secret *** is not valid"})"},
        {"a named value holding a secret", R"({"refresh_token":"rt\u00269","x":"rt&amp;9"})",
         R"({"refresh_token":"***","x":"***"})"},
        {"nothing secret", "ERROR: Odoo API:\nFault Code: 2\n\nFault Message: Access Denied",
         "ERROR: Odoo API:\nFault Code: 2\n\nFault Message: Access Denied"},
        {"only names", R"(got {"access_token":"unknown-to-us"} and id=7)", R"(got {"access_token":"***"} and id=7)"},
    };
    for (const Case& c : cases) EXPECT_EQ(maskLogText(c.text, secrets), c.want) << c.name;
    // With no secrets known the text still goes through, and a parameter whose name is not on the
    // list keeps its value.
    EXPECT_EQ(maskLogText(QStringLiteral("a=1"), {}), QStringLiteral("a=1"));
}

// --- large texts --------------------------------------------------------------

QString lowerHex(QString encoded) {
    // Lowers the escapes alone. Lowering the whole text would change the secret's own letters, and
    // a secret in another case is not masked.
    QRegularExpression hex(QStringLiteral("%[0-9A-F]{2}"));
    for (auto m = hex.globalMatch(encoded); m.hasNext();) {
        const auto one = m.next();
        // Editing during the iteration works because the matches refer to the text as it was at
        // the start, and each replacement is again three characters long, so later offsets still
        // fit.
        encoded.replace(one.capturedStart(), 3, one.captured().toLower());
    }
    return encoded;
}

// About 5 MB of JSON answer with HTML and escapes in it, the secrets echoed
// in several spellings.
QString largeAnswer(const QStringList& secrets, int* planted) {
    QString text;
    // The extra 4096 leave room for the last item and echo, which may run past the limit. Sizes
    // count UTF-16 units, not bytes.
    text.reserve(5 * 1024 * 1024 + 4096);
    const QString item = QStringLiteral(
        R"({"id":"AAMkAGI2THVSAAA%1","subject":"Re: offer \u0026 terms","body":"<p>Dear A&amp;B,<\/p>\n)"
        R"(see https:\/\/example.com\/x?a=1&b=%25%2F","from":{"name":"M\u00fcller"},"size":%1},)");
    *planted = 0;
    for (int i = 0; text.size() < 5 * 1024 * 1024; ++i) {
        // arg fills both %1 with the number. The %25 and %2F in the item look like place markers
        // too, but one call replaces only the lowest-numbered marker; a second arg on the result
        // would damage %2F.
        text += item.arg(i);
        // Plants an echo after items 17, 517, 1017 and so on. The secret changes with each echo
        // and the spelling after each full pass through the list, so four secrets in three
        // spellings take twelve echoes to go round.
        if (i % 500 == 17) {
            const QString& s = secrets[(i / 500) % secrets.size()];
            switch ((i / 500 / secrets.size()) % 3) {
            case 0: text += QStringLiteral(R"({"echo":")") + s + QStringLiteral("\"},"); break;
            case 1: text += QStringLiteral(R"({"echo":")") + lowerHex(percentEncode(s)) + QStringLiteral("\"},"); break;
            default: text += QStringLiteral(R"({"echo":")") + jsonEscape(s).replace("&", "\\u0026") + QStringLiteral("\"},"); break;
            }
            ++*planted;
        }
    }
    return text;
}

TEST(SecretMask, FiveMegabytesWithSeveralSecrets) {
    // None of these may contain a quote: the echoes are put between quotes as they are, and the
    // length check at the end reads an echo up to the next quote.
    const QStringList secrets{QStringLiteral("eyJ0eXAiOiJKV1Qi.abc-def_ghi"), QStringLiteral("S3cr+t/v&l=ue<x>"),
                              QStringLiteral("1//0gLrT-refresh&token"), QStringLiteral("p\u00e4ss 1")};
    int planted = 0;
    const QString text = largeAnswer(secrets, &planted);
    // Stops here if hardly anything was planted, since the checks below would then prove little.
    ASSERT_GT(planted, 10);

    // The clock starts after the text is built, so only the masking is timed, and a steady clock
    // is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    const QString masked = maskLogText(text, secrets);
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    // Counts echoes masked from quote to quote; one masked in part would be missing from the
    // count. This is also the check that covers the JSON spelling, as the loop below looks for the
    // raw and percent-encoded ones.
    EXPECT_EQ(masked.count(QStringLiteral(R"({"echo":"***"})")), planted);
    for (const QString& s : secrets) {
        EXPECT_FALSE(masked.contains(s));
        EXPECT_FALSE(masked.contains(lowerHex(percentEncode(s))));
    }
    // Only the echoes changed.
    EXPECT_EQ(QString(masked).remove(QStringLiteral(R"({"echo":"***"},)")).size(),
              QString(text).remove(QRegularExpression(QStringLiteral(R"(\{"echo":"[^"]*"\},)"))).size());
    // Linear work: a slow path would take seconds here (the bench prints the
    // real figure; this bound holds in sanitizer builds too).
    EXPECT_LT(ms, 2000.0);
}

}  // namespace
