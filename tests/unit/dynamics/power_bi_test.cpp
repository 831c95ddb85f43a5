// PowerBI's own logic: the twelve cell converters with their date parts,
// the parse format and the reference time, the output columns, the dataset
// definition and the row texts, the relay's form, and the saved element.
#include "power_bi.h"

#include "cell_format.h"
#include "global_parameters.h"
#include "main_ui.h"
#include "plugin_config_file.h"
#include "test_action.h"
#include "wide_stream.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A parse error fails the calling test but does not stop it, so the object is still built from
// whatever node came back. The object holds on to the gp pointer, so a caller declares its
// GlobalParameters first and thereby has it destroyed last.
std::unique_ptr<PowerBI> fromElement(const QString& element, GlobalParameters* gp) {
    QString error;
    const XMLNode node = XMLNode::parseString(element, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return std::make_unique<PowerBI>(node, gp);
}

// Cells as the host's row holds them.
struct Cell {
    // Owns the memory that data() points into, so such a pointer is good only while the Cell
    // lives. A temporary Cell lasts to the end of the full expression, which is long enough for
    // one converter call.
    std::vector<char> bytes;
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes.data()); }
    // Makes room for 8 bytes besides the n + 1 UTF-16 units: the text "31" has n = 2 and takes 8 +
    // 6 = 14 bytes. The length counts code units, so a character outside the basic plane counts as
    // two.
    static Cell text(const char16_t* s) {
        Cell c;
        const uint32_t n = uint32_t(std::char_traits<char16_t>::length(s));
        c.bytes.resize(8 + 2 * (n + 1));
        cell::writeText(c.bytes.data(), s, n);
        return c;
    }
    // A missing text is marked by its first byte alone, so one byte is all the buffer holds. It
    // differs from an empty text, which a plain column writes as "" and not as null.
    static Cell missingText() { return Cell{{char(0x80)}}; }
    // Stores the four bytes in the machine's own order. The value 0xFFFFFFFF is the mark of a
    // missing integer, so it cannot be used here as an ordinary number.
    static Cell integer(uint32_t v) {
        Cell c;
        c.bytes.resize(4);
        std::memcpy(c.bytes.data(), &v, 4);
        return c;
    }
    static Cell real(double v) {
        Cell c;
        c.bytes.resize(8);
        std::memcpy(c.bytes.data(), &v, 8);
        return c;
    }
    // Takes the bit pattern because the mark of a missing double, all 64 bits set, is itself a
    // NaN. Given as bits it reaches the converter exactly, and the cases can tell it from an
    // ordinary NaN: a Boolean column gives null for the first and "true" for the second.
    static Cell realBits(uint64_t bits) {
        Cell c;
        c.bytes.resize(8);
        std::memcpy(c.bytes.data(), &bits, 8);
        return c;
    }
};

// The values index the lists array in convertOne, so the two must keep the same order. Plain
// stands for a column named in none of the three lists.
enum Kind { Plain, Bool, DateTime, Elapsed };

// One column "C" of the given kind and cell type; the converter the plan
// picks for it writes one cell. Returns rowText.
QByteArray convertOne(const QString& attributes, Kind kind, MetaTypeColumn meta, const Cell& c) {
    static const char* const lists[] = {"", "<BoolNum><s v='C'/></BoolNum>", "<DateTime><s v='C'/></DateTime>",
                                        "<DateTimeET><s v='C'/></DateTimeET>"};
    GlobalParameters gp;
    // The attributes go into the element as raw XML, so a case has to write them already quoted
    // and escaped. The one column is named "C" in the list and again in the row below, and the
    // plan finds its kind by that name.
    auto p = fromElement(QStringLiteral("<PowerBI ") + attributes + QStringLiteral(">") +
                             QString::fromLatin1(lists[kind]) + QStringLiteral("</PowerBI>"),
                         &gp);
    OneRow row;
    row.setNumberOfColumns(1);
    row.setColName(0, QStringLiteral("C"));
    row.setMetaType(0, MetaInfo(meta, -1));
    // The plan comes first because buildEntries lays out its texts for the planned output columns,
    // and converterPlan is read further down. The check is an EXPECT because ASSERT can only be
    // used in functions that return void.
    EXPECT_TRUE(p->planColumns(&row));
    p->buildEntries();
    // Neither planColumns nor buildEntries is relied on for the parse format and the reference
    // time, so both are set here before the converter runs. For dtft 0 the format is the element's
    // own dateTimeFormat.
    p->parseFormat = PowerBI::effectiveDateTimeFormat(p->dtft, p->dateTimeFormat);
    p->referenceTimeMs = p->parseReferenceTime(p->refDateTime);
    // Counts output columns, not input columns. A date column with the quarter switched on writes
    // "C" and "C[Quarter]", so the converter has to leave k at 2, the number of prefixes built for
    // the row. A wrong count would make the next column take another column's name.
    int k = 0;
    (p.get()->*(p->converterPlan.at(0)))(c.data(), k);
    EXPECT_EQ(size_t(k), p->valuePrefixes.size()) << "the output index passes every column written";
    return p->rowText;
}

// One cell and the text expected for it. The json has no closing brace, because a converter adds
// only its own column with its date parts and leaves the end of the row open.
struct ConvertCase {
    const char* name;
    const char* attributes;
    Kind kind;
    MetaTypeColumn meta;
    Cell cell;
    const char* json;
};

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "non-ASCII as
// UTF-8" becomes "non_ASCII_as_UTF_8". Names within one suite must still differ after this change,
// or the registration of the tests fails.
std::string caseName(const ::testing::TestParamInfo<ConvertCase>& info) {
    std::string n = info.param.name;
    // The cast in the loop is needed because isalnum is undefined for negative values other than
    // EOF, and a plain char may be negative.
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

class Converters : public ::testing::TestWithParam<ConvertCase> {};

// Runs once for each case of the four suites below, each with a fresh PowerBI object, so no case
// depends on what another one left behind.
TEST_P(Converters, WriteTheCell) {
    const ConvertCase& c = GetParam();
    EXPECT_EQ(convertOne(QString::fromUtf8(c.attributes), c.kind, c.meta, c.cell), QByteArray(c.json));
}

const char kRef2024[] = "refDateTime='20240101 00:00:00' ";
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The cell counts units from the reference time: 0 is seconds, 1 minutes, 2 hours (the default), 3
// days and 4 weeks. Thus 31 days from 1 January 2024 give 1 February, and 90.5 minutes give
// 01:30:30. The integer 0xFFFFFFFE is 4294967294 seconds and lands in 2106; read as signed it
// would be -2 and land in 1969. Input that gives no date, or an unknown unit, writes null for the
// column and for each part that is switched on.
INSTANTIATE_TEST_SUITE_P(
    Elapsed, Converters,
    ::testing::Values(
        ConvertCase{"days from new year with the quarter", "refDateTime='20240101 00:00:00' elapsedDateTimeUnit='3' "
                    "datesPerQuarter='1'", Elapsed, MetaText, Cell::text(u"31"),
                    R"({"C":"02/01/2024 00:00:00","C[Quarter]":"01/01/2024 00:00:00")"},
        ConvertCase{"hours by default", kRef2024, Elapsed, MetaText, Cell::text(u"1.5"),
                    R"({"C":"01/01/2024 01:30:00")"},
        ConvertCase{"empty reference counts from 1970", "elapsedDateTimeUnit='0'", Elapsed, MetaInteger,
                    Cell::integer(86400 + 61), R"({"C":"01/02/1970 00:01:01")"},
        ConvertCase{"minutes from a double", "refDateTime='20240101 00:00:00' elapsedDateTimeUnit='1'", Elapsed,
                    MetaDouble, Cell::real(90.5), R"({"C":"01/01/2024 01:30:30")"},
        ConvertCase{"weeks", "refDateTime='20240101 00:00:00' elapsedDateTimeUnit='4'", Elapsed, MetaInteger,
                    Cell::integer(2), R"({"C":"01/15/2024 00:00:00")"},
        ConvertCase{"before the reference", "refDateTime='20240101 00:00:00' elapsedDateTimeUnit='3'", Elapsed,
                    MetaText, Cell::text(u"-1"), R"({"C":"12/31/2023 00:00:00")"},
        ConvertCase{"integer read unsigned", "elapsedDateTimeUnit='0'", Elapsed, MetaInteger,
                    Cell::integer(0xFFFFFFFEu), R"({"C":"02/07/2106 06:28:14")"},
        ConvertCase{"letters give nulls for every part", "datesPerYear='1' datesPerDOW='1'", Elapsed, MetaText,
                    Cell::text(u"abc"), R"({"C":null,"C[Year]":null,"C[DoW]":null)"},
        ConvertCase{"the text null", "datesPerMonth='1'", Elapsed, MetaText, Cell::text(u"null"),
                    R"({"C":null,"C[Month]":null)"},
        ConvertCase{"missing text", "datesPerDay='1'", Elapsed, MetaText, Cell::missingText(),
                    R"({"C":null,"C[Day]":null)"},
        ConvertCase{"missing integer", "", Elapsed, MetaInteger, Cell::integer(0xFFFFFFFFu), R"({"C":null)"},
        ConvertCase{"missing double", "", Elapsed, MetaDouble, Cell::realBits(~uint64_t(0)), R"({"C":null)"},
        ConvertCase{"NaN double", "", Elapsed, MetaDouble, Cell::real(kNaN), R"({"C":null)"},
        ConvertCase{"beyond any date", "", Elapsed, MetaDouble, Cell::real(1e300), R"({"C":null)"},
        ConvertCase{"unknown unit", "elapsedDateTimeUnit='5'", Elapsed, MetaText, Cell::text(u"1"),
                    R"({"C":null)"}),
    caseName);

// Numbers are first turned into text and then parsed by the format, so the integer 20240515 is
// read as "20240515" under yyyyMMdd. Output is month/day/year whatever the input format. Parts
// follow in the order year, month, day, quarter, weekday; the first four are dates cut back to the
// start of their period, so 5 November 2023 13:45:07 gives 1 October for the quarter, and the
// weekday is a two-letter text. With dtft 9 the parse format is empty, so even a well-formed date
// gives null.
INSTANTIATE_TEST_SUITE_P(
    DateTime, Converters,
    ::testing::Values(
        ConvertCase{"text with every part", "dateTimeFormat='yyyy-MM-dd' datesPerYear='1' datesPerMonth='1' "
                    "datesPerDay='1' datesPerQuarter='1' datesPerDOW='1'", DateTime, MetaText,
                    Cell::text(u"2024-03-15"),
                    R"({"C":"03/15/2024 00:00:00","C[Year]":"01/01/2024 00:00:00","C[Month]":"03/01/2024 00:00:00",)"
                    R"("C[Day]":"03/15/2024 00:00:00","C[Quarter]":"01/01/2024 00:00:00","C[DoW]":"Fr")"},
        ConvertCase{"time kept, day at midnight", "dateTimeFormat='yyyy-MM-dd hh:mm:ss' datesPerDay='1' "
                    "datesPerQuarter='1' datesPerDOW='1'", DateTime, MetaText, Cell::text(u"2023-11-05 13:45:07"),
                    R"({"C":"11/05/2023 13:45:07","C[Day]":"11/05/2023 00:00:00","C[Quarter]":"10/01/2023 00:00:00",)"
                    R"("C[DoW]":"Su")"},
        ConvertCase{"second and third quarters", "dateTimeFormat='yyyyMMdd' datesPerQuarter='1'", DateTime,
                    MetaInteger, Cell::integer(20240515), R"({"C":"05/15/2024 00:00:00","C[Quarter]":"04/01/2024 00:00:00")"},
        ConvertCase{"integer by its decimal text", "dateTimeFormat='yyyyMMdd' datesPerQuarter='1'", DateTime,
                    MetaInteger, Cell::integer(20240930), R"({"C":"09/30/2024 00:00:00","C[Quarter]":"07/01/2024 00:00:00")"},
        ConvertCase{"double by its general text", "dateTimeFormat='yyyyMMdd'", DateTime, MetaDouble,
                    Cell::real(20240315.0), R"({"C":"03/15/2024 00:00:00")"},
        ConvertCase{"text that does not parse", "dateTimeFormat='yyyy-MM-dd' datesPerYear='1'", DateTime, MetaText,
                    Cell::text(u"15.03.2024"), R"({"C":null,"C[Year]":null)"},
        ConvertCase{"missing text", "dateTimeFormat='yyyy-MM-dd'", DateTime, MetaText, Cell::missingText(),
                    R"({"C":null)"},
        ConvertCase{"missing integer", "dateTimeFormat='yyyyMMdd'", DateTime, MetaInteger, Cell::integer(0xFFFFFFFFu),
                    R"({"C":null)"},
        ConvertCase{"missing double", "dateTimeFormat='yyyyMMdd'", DateTime, MetaDouble,
                    Cell::realBits(~uint64_t(0)), R"({"C":null)"},
        ConvertCase{"format of another dtft ignored", "dtft='9' dateTimeFormat='yyyy-MM-dd'", DateTime, MetaText,
                    Cell::text(u"2024-03-15"), R"({"C":null)"}),
    caseName);

// Words match whole and without regard to case: "YES" is true, but "yes " with its trailing space
// is null. A text that reads as a number is true unless it is zero, so "2.5" is true, while blank
// text is null and not zero. For doubles, -0.0 equals zero and gives false, whereas NaN equals
// nothing and gives true. The result is written in quotes like the other values.
INSTANTIATE_TEST_SUITE_P(
    Booleans, Converters,
    ::testing::Values(
        ConvertCase{"capitals", "", Bool, MetaText, Cell::text(u"YES"), R"({"C":"true")"},
        ConvertCase{"t", "", Bool, MetaText, Cell::text(u"t"), R"({"C":"true")"},
        ConvertCase{"p", "", Bool, MetaText, Cell::text(u"P"), R"({"C":"true")"},
        ConvertCase{"zero text", "", Bool, MetaText, Cell::text(u"0"), R"({"C":"false")"},
        ConvertCase{"number text", "", Bool, MetaText, Cell::text(u"2.5"), R"({"C":"true")"},
        ConvertCase{"no", "", Bool, MetaText, Cell::text(u"No"), R"({"C":"false")"},
        ConvertCase{"f", "", Bool, MetaText, Cell::text(u"F"), R"({"C":"false")"},
        ConvertCase{"other word", "", Bool, MetaText, Cell::text(u"maybe"), R"({"C":null)"},
        ConvertCase{"not trimmed", "", Bool, MetaText, Cell::text(u"yes "), R"({"C":null)"},
        ConvertCase{"the text null", "", Bool, MetaText, Cell::text(u"null"), R"({"C":null)"},
        ConvertCase{"blank text", "", Bool, MetaText, Cell::text(u"  "), R"({"C":null)"},
        ConvertCase{"empty text", "", Bool, MetaText, Cell::text(u""), R"({"C":null)"},
        ConvertCase{"the blank number", "", Bool, MetaText, Cell::text(u"4294967294"), R"({"C":null)"},
        ConvertCase{"missing text", "", Bool, MetaText, Cell::missingText(), R"({"C":null)"},
        ConvertCase{"integer zero", "", Bool, MetaInteger, Cell::integer(0), R"({"C":"false")"},
        ConvertCase{"integer other", "", Bool, MetaInteger, Cell::integer(7), R"({"C":"true")"},
        ConvertCase{"integer missing", "", Bool, MetaInteger, Cell::integer(0xFFFFFFFFu), R"({"C":null)"},
        ConvertCase{"double zero", "", Bool, MetaDouble, Cell::real(-0.0), R"({"C":"false")"},
        ConvertCase{"double NaN", "", Bool, MetaDouble, Cell::real(kNaN), R"({"C":"true")"},
        ConvertCase{"double missing", "", Bool, MetaDouble, Cell::realBits(~uint64_t(0)), R"({"C":null)"}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Plain, Converters,
    ::testing::Values(
        ConvertCase{"quote and backslash", "", Plain, MetaText, Cell::text(u"a\"b\\c"), R"({"C":"a\"b\\c")"},
        ConvertCase{"control characters", "", Plain, MetaText, Cell::text(u"t\tn\nr\r\x01"),
                    R"({"C":"t\tn\nr\r\u0001")"},
        ConvertCase{"non-ASCII as UTF-8", "", Plain, MetaText, Cell::text(u"\u00e9\u20ac\U0001F600"),
                    "{\"C\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        ConvertCase{"empty text", "", Plain, MetaText, Cell::text(u""), R"({"C":"")"},
        ConvertCase{"missing text", "", Plain, MetaText, Cell::missingText(), R"({"C":null)"},
        ConvertCase{"integer", "", Plain, MetaInteger, Cell::integer(31), R"({"C":"31")"},
        ConvertCase{"integer with the high bit", "", Plain, MetaInteger, Cell::integer(0x80000000u),
                    R"({"C":"2147483648")"},
        ConvertCase{"integer missing", "", Plain, MetaInteger, Cell::integer(0xFFFFFFFFu), R"({"C":null)"},
        ConvertCase{"double", "", Plain, MetaDouble, Cell::real(0.1), R"({"C":"0.1")"},
        ConvertCase{"double sixteen digits", "", Plain, MetaDouble, Cell::real(2.0 / 3.0),
                    R"({"C":"0.6666666666666666")"},
        ConvertCase{"double large", "", Plain, MetaDouble, Cell::real(1e20), R"({"C":"1e+20")"},
        ConvertCase{"double missing", "", Plain, MetaDouble, Cell::realBits(~uint64_t(0)), R"({"C":null)"}),
    caseName);

// One object converts five texts in turn, with a bad one between good ones and both kinds
// repeated. A result carried over from an earlier call would show up as a date after "bad", or as
// a null after a good text.
TEST(PowerBIConverters, RepeatedDateTextsGiveTheSameValues) {
    GlobalParameters gp;
    auto p = fromElement(QStringLiteral("<PowerBI dateTimeFormat='yyyy-MM-dd' datesPerDOW='1'>"
                                        "<DateTime><s v='C'/></DateTime></PowerBI>"),
                         &gp);
    OneRow row;
    row.setNumberOfColumns(1);
    row.setColName(0, QStringLiteral("C"));
    // The column gets no type here, because the test calls the text converter by name and does not
    // go through converterPlan.
    ASSERT_TRUE(p->planColumns(&row));
    p->buildEntries();
    p->parseFormat = p->dateTimeFormat;
    const char16_t* texts[] = {u"2024-03-15", u"bad", u"2024-03-16", u"2024-03-15", u"bad"};
    const char* expected[] = {R"({"C":"03/15/2024 00:00:00","C[DoW]":"Fr")", R"({"C":null,"C[DoW]":null)",
                              R"({"C":"03/16/2024 00:00:00","C[DoW]":"Sa")", R"({"C":"03/15/2024 00:00:00","C[DoW]":"Fr")",
                              R"({"C":null,"C[DoW]":null)"};
    for (int i = 0; i < 5; ++i) {
        // The text and the index start afresh for each round. With k at 0 the first entry is used
        // again, the one that opens the row with a brace.
        p->rowText.clear();
        int k = 0;
        p->writeDateTimeFromText(Cell::text(texts[i]).data(), k);
        EXPECT_EQ(p->rowText, QByteArray(expected[i])) << i;
    }
}

// --- parse format and reference time -----------------------------------------

TEST(PowerBIFormats, EffectiveDateTimeFormat) {
    // The expected formats are asked from the same system locale, since their text differs between
    // machines and cannot be written down here.
    const QLocale l = QLocale::system();
    const QString custom = QStringLiteral("dd.MM.yyyy");
    // Only 0 uses the element's own format; 1 to 6 ignore it and take the locale's short or long
    // form of the date, the time, or both.
    EXPECT_EQ(PowerBI::effectiveDateTimeFormat(0, custom), custom);
    EXPECT_EQ(PowerBI::effectiveDateTimeFormat(1, custom), l.dateFormat(QLocale::ShortFormat));
    EXPECT_EQ(PowerBI::effectiveDateTimeFormat(2, custom), l.dateFormat(QLocale::LongFormat));
    EXPECT_EQ(PowerBI::effectiveDateTimeFormat(3, custom), l.timeFormat(QLocale::ShortFormat));
    EXPECT_EQ(PowerBI::effectiveDateTimeFormat(4, custom), l.timeFormat(QLocale::LongFormat));
    EXPECT_EQ(PowerBI::effectiveDateTimeFormat(5, custom), l.dateTimeFormat(QLocale::ShortFormat));
    EXPECT_EQ(PowerBI::effectiveDateTimeFormat(6, custom), l.dateTimeFormat(QLocale::LongFormat));
    // Values on either side of the range 0 to 6 give an empty format instead of falling back to
    // the custom one.
    EXPECT_EQ(PowerBI::effectiveDateTimeFormat(7, custom), QString());
    EXPECT_EQ(PowerBI::effectiveDateTimeFormat(-1, custom), QString());
}

// The text must have the form yyyyMMdd hh:mm:ss and is read as UTC, after graph variables are
// replaced: ${ref} becomes 15 March 2024 01:00, which is 1710460800000 ms for midnight plus
// 3600000 for the hour. Empty text and unreadable text both return 0, so only the warning flag and
// the log line tell them apart.
TEST(PowerBIFormats, ReferenceTime) {
    struct Case {
        const char* text;
        qint64 ms;
        bool warns;
    };
    const Case cases[] = {
        {"20240101 00:00:00", 1704067200000LL, false},
        {"19700101 00:00:01", 1000, false},
        {"${ref}", 1710460800000LL + 3600000, false},  // a graph variable
        {"", 0, false},
        {"2024-01-01 00:00:00", 0, true},
        {"20241301 00:00:00", 0, true},
    };
    for (const Case& c : cases) {
        // Each case gets its own objects, because a warning flag left set by one case would spoil
        // the check of the next.
        GlobalParameters gp;
        gp.variables.insert(QStringLiteral("ref"), QStringLiteral("20240315 01:00:00"));
        PowerBI p(XMLNode::emptyNode(), &gp);
        LogCapture log;
        EXPECT_EQ(p.parseReferenceTime(QString::fromUtf8(c.text)), c.ms) << c.text;
        EXPECT_EQ(p.warningFlag, c.warns ? 1 : 0) << c.text;
        if (c.warns) {
            // Stops the test when the count is wrong, since the lines below read the first entry.
            ASSERT_EQ(log.lines.size(), 1u) << c.text;
            EXPECT_EQ(log.lines[0].first, LOG_WARNING);
            EXPECT_EQ(log.lines[0].second,
                      QStringLiteral("WARNING PowerBI: Cannot parse Reference Time '%1'").arg(c.text));
        } else {
            EXPECT_TRUE(log.lines.empty()) << c.text;
        }
        // A bad reference time is only a warning: the run state stays at 2, while a refused column
        // plan sets it to 5.
        EXPECT_EQ(gp.runState, 2);
    }
}

// The machine's time zone for one test.
struct ZoneForTest {
    QByteArray saved;
    // Kept apart from the saved value because an unset TZ and an empty one are different settings,
    // and writing back an empty text would not restore the unset state.
    bool had;
    // The old setting is read in the initializers, before the body overwrites it. The C library
    // takes up a changed TZ for certain only after tzset.
    explicit ZoneForTest(const char* zone) : saved(qgetenv("TZ")), had(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    // TZ belongs to the whole process, so without this the tests that run later would work in the
    // changed zone. As a destructor it also runs when an ASSERT leaves the test early.
    ~ZoneForTest() {
        if (had) qputenv("TZ", saved);
        else qunsetenv("TZ");
        tzset();
    }
};

// Times are UTC or written as they stand, whatever the machine's zone: the
// hour that Berlin's change to summer time skips is an ordinary hour.
TEST(PowerBIFormats, TimesInTheSkippedHourOfSummerTime) {
    // The object needs a name: an unnamed temporary would put the old zone back at the end of this
    // statement. On 31 March 2024 Berlin's clocks go from 02:00 straight to 03:00, so 02:30 does
    // not exist there as local time. The July time below covers the other danger: taken as Berlin
    // time it would come out two hours, or 7200000 ms, too low.
    const ZoneForTest berlin("Europe/Berlin");
    GlobalParameters gp;
    PowerBI p(XMLNode::emptyNode(), &gp);
    LogCapture log;
    EXPECT_EQ(p.parseReferenceTime(QStringLiteral("20240331 02:30:00")), 1711852200000LL);  // 2024-03-31T02:30:00Z
    EXPECT_EQ(p.parseReferenceTime(QStringLiteral("20240701 12:00:00")), 1719835200000LL);  // 2024-07-01T12:00:00Z
    EXPECT_EQ(p.warningFlag, 0);
    EXPECT_TRUE(log.lines.empty());

    // The date parts are checked as well, since midnight of that day has to be found without
    // passing through the local zone.
    EXPECT_EQ(convertOne(QStringLiteral("dateTimeFormat='yyyy-MM-dd hh:mm' datesPerDay='1'"), DateTime, MetaText,
                         Cell::text(u"2024-03-31 02:30")),
              QByteArray(R"({"C":"03/31/2024 02:30:00","C[Day]":"03/31/2024 00:00:00")"));
    // A format with its own zone field reads the zone the text gives.
    EXPECT_EQ(convertOne(QStringLiteral("dateTimeFormat='yyyy-MM-dd hh:mm t'"), DateTime, MetaText,
                         Cell::text(u"2024-03-15 10:00 UTC")),
              QByteArray(R"({"C":"03/15/2024 10:00:00")"));
}

// --- output columns, definition, row texts ------------------------------------

struct Layout {
    OneRow row;
    Layout(std::initializer_list<std::pair<const char*, MetaTypeColumn>> columns) {
        row.setNumberOfColumns(int(columns.size()));
        int i = 0;
        for (const auto& c : columns) {
            row.setColName(i, QString::fromUtf8(c.first));
            // The index moves on only here, after both calls for the column have used it.
            row.setMetaType(i++, MetaInfo(c.second, -1));
        }
    }
};

// Drops order and repeats, which does no harm because datasetDefinition takes its column order
// from the row and uses the sets only to look names up.
QSet<QString> setOf(const QStringList& l) { return QSet<QString>(l.begin(), l.end()); }

// "When" stands in both the date list and the Boolean list, and the date kind wins. The parts of a
// date column follow it directly, before the next input column. The dataset name has its outer
// spaces removed and ${ds} replaced, and the quotes that the variable brings in are escaped; the
// tab in the table name becomes \t. The dax text goes in unchanged as the value of "measures", so
// it has to be valid JSON itself.
TEST(PowerBIDataset, DefinitionAndRowTexts) {
    GlobalParameters gp;
    gp.variables.insert(QStringLiteral("ds"), QStringLiteral("Sales \"2024\""));
    auto p = fromElement(QStringLiteral("<PowerBI datasetName=' ${ds} ' tableName='Sales&#9;Table' datesPerYear='1' "
                                        "datesPerDOW='1' dax='[{\"name\":\"M\",\"expression\":\"1\"}]'>"
                                        "<DateTime><s v='When'/></DateTime><DateTimeET><s v='Age'/></DateTimeET>"
                                        "<BoolNum><s v='Paid'/><s v='When'/></BoolNum></PowerBI>"),
                         &gp);
    Layout l{{"When", MetaText}, {"Age", MetaDouble}, {"Paid", MetaInteger}, {"N\"o\\te", MetaText},
             {"Count", MetaInteger}, {"Price", MetaDouble}};
    ASSERT_TRUE(p->planColumns(&l.row));
    const QByteArray def = p->datasetDefinition(&l.row, l.row.getMetaDataDeep(), setOf(p->dateTimeColumns),
                                                setOf(p->elapsedColumns), setOf(p->boolNumColumns));
    EXPECT_EQ(def,
              QByteArray("{\"name\": \"Sales \\\"2024\\\"\",\"defaultMode\": \"Push\",\"tables\":[{\"name\": "
                         "\"Sales\\tTable\",\"columns\": ["
                         "{\"name\": \"When\",\"dataType\": \"Datetime\",\"formatString\": \"dd/mm/yyyy hh:mm:ss\"},"
                         "{\"name\": \"When[Year]\",\"dataType\": \"Datetime\",\"formatString\": \"yyyy\"},"
                         "{\"name\": \"When[DoW]\",\"dataType\": \"String\"},"
                         "{\"name\": \"Age\",\"dataType\": \"Datetime\",\"formatString\": \"dd/mm/yyyy hh:mm:ss\"},"
                         "{\"name\": \"Age[Year]\",\"dataType\": \"Datetime\",\"formatString\": \"yyyy\"},"
                         "{\"name\": \"Age[DoW]\",\"dataType\": \"String\"},"
                         "{\"name\": \"Paid\",\"dataType\": \"Boolean\"},"
                         "{\"name\": \"N\\\"o\\\\te\",\"dataType\": \"String\"},"
                         "{\"name\": \"Count\",\"dataType\": \"Int64\"},"
                         "{\"name\": \"Price\",\"dataType\": \"Double\"}]"
                         ",\"measures\":[{\"name\":\"M\",\"expression\":\"1\"}]}]}"));

    p->buildEntries();
    // "When" and "Age" have three output columns each (date, year, weekday) and the other four
    // have one, so 3 + 3 + 4 = 10. The check also guards the indexing below.
    ASSERT_EQ(p->nullEntries.size(), 10u);
    // Entry 0 opens the row with a brace and later entries begin with a comma. Names are already
    // escaped in these texts, and a value prefix also holds the opening quote, so a converter has
    // only to add the value and the closing quote.
    EXPECT_EQ(p->nullEntries[0], QByteArray("{\"When\":null"));
    EXPECT_EQ(p->valuePrefixes[0], QByteArray("{\"When\":\""));
    EXPECT_EQ(p->nullEntries[2], QByteArray(",\"When[DoW]\":null"));
    EXPECT_EQ(p->valuePrefixes[7], QByteArray(",\"N\\\"o\\\\te\":\""));
    EXPECT_EQ(p->valuePrefixes[9], QByteArray(",\"Price\":\""));
}

TEST(PowerBIDataset, QuarterPartHasTheMonthFormatAndNoMeasuresWithoutDax) {
    // Planning and the definition work here with no GlobalParameters at all. A missing tableName
    // falls back to defaultTableName, while a missing datasetName stays empty, and without dax the
    // "measures" key is left out altogether.
    auto p = fromElement(QStringLiteral("<PowerBI datesPerMonth='1' datesPerDay='1' datesPerQuarter='1'>"
                                        "<DateTime><s v='D'/></DateTime></PowerBI>"),
                         nullptr);
    Layout l{{"D", MetaText}};
    ASSERT_TRUE(p->planColumns(&l.row));
    EXPECT_EQ(p->datasetDefinition(&l.row, l.row.getMetaDataDeep(), setOf(p->dateTimeColumns), {}, {}),
              QByteArray("{\"name\": \"\",\"defaultMode\": \"Push\",\"tables\":[{\"name\": \"defaultTableName\","
                         "\"columns\": ["
                         "{\"name\": \"D\",\"dataType\": \"Datetime\",\"formatString\": \"dd/mm/yyyy hh:mm:ss\"},"
                         "{\"name\": \"D[Month]\",\"dataType\": \"Datetime\",\"formatString\": \"yyyy/mm\"},"
                         "{\"name\": \"D[Day]\",\"dataType\": \"Datetime\",\"formatString\": \"dd/mm/yyyy\"},"
                         "{\"name\": \"D[Quarter]\",\"dataType\": \"Datetime\",\"formatString\": \"yyyy/mm\"}]}]}"));
}

// The count is the input columns plus one for each list entry times each part switched on, and it
// may reach 75 but not pass it. With one date column and five parts, 70 + 1 * 5 = 75 is accepted
// and 71 + 5 = 76 is refused. In the repeated-name cases three entries count with one part, so 72
// + 3 fits and 73 + 3 does not. Parts without any list entry add nothing.
TEST(PowerBIDataset, ColumnLimitCountsTheListsAsTheyStand) {
    struct Case {
        int inputs;
        const char* lists;
        const char* parts;
        bool ok;
    };
    const Case cases[] = {
        {75, "", "datesPerYear='1'", true},
        {76, "", "", false},
        {70, "<DateTime><s v='c0'/></DateTime>", "datesPerYear='1' datesPerMonth='1' datesPerDay='1' "
         "datesPerQuarter='1' datesPerDOW='1'", true},
        {71, "<DateTime><s v='c0'/></DateTime>", "datesPerYear='1' datesPerMonth='1' datesPerDay='1' "
         "datesPerQuarter='1' datesPerDOW='1'", false},
        // A repeated name and one that matches no column count too.
        {72, "<DateTime><s v='c0'/><s v='c0'/></DateTime><DateTimeET><s v='none'/></DateTimeET>",
         "datesPerYear='1'", true},
        {73, "<DateTime><s v='c0'/><s v='c0'/></DateTime><DateTimeET><s v='none'/></DateTimeET>",
         "datesPerYear='1'", false},
        {0, "", "", false},
    };
    for (const Case& c : cases) {
        GlobalParameters gp;
        auto p = fromElement(QStringLiteral("<PowerBI %1>%2</PowerBI>").arg(c.parts, c.lists), &gp);
        OneRow row;
        row.setNumberOfColumns(c.inputs);
        for (int i = 0; i < c.inputs; ++i) row.setColName(i, QStringLiteral("c%1").arg(i));
        LogCapture log;
        EXPECT_EQ(p->planColumns(&row), c.ok) << c.inputs << c.lists;
        // A refused plan also sets the run state, and this holds for a row without columns too.
        EXPECT_EQ(gp.runState, c.ok ? 2 : 5);
        // The row without columns is refused as well, but the message about 75 columns belongs
        // only to the cases over the limit.
        if (!c.ok && c.inputs > 0) {
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_EQ(log.lines[0].second, QStringLiteral("PowerBI Error : \n\tPowerBI does not accept more than 75 "
                                                          "columns."));
        }
    }
}

// --- relay form ---------------------------------------------------------------

TEST(PowerBIToken, FormEncodesTheSecretAndNamesBothScopes) {
    // The two scopes are joined by a plus sign, the form encoding of a space, while the colons and
    // slashes of the resource are percent-encoded.
    const QByteArray scopes = "&scope=https%3A%2F%2Fanalysis.windows.net%2Fpowerbi%2Fapi%2FDataset.ReadWrite.All+"
                              "https%3A%2F%2Fanalysis.windows.net%2Fpowerbi%2Fapi%2FWorkspace.ReadWrite.All";
    // In a form body a bare plus sign is read as a space and an ampersand starts a new field, so
    // "s+cr&t%=1" would arrive damaged unless encoded. The percent sign has to be encoded too, or
    // the receiver would take it as the start of an escape.
    EXPECT_EQ(PowerBI::tokenForm(QStringLiteral("app id"), QStringLiteral("s+cr&t%=1"),
                                 QStringLiteral("https://analysis.windows.net")),
              "client_id=app+id&secret=s%2Bcr%26t%25%3D1" + scopes);
    // A resource written with a final slash names the same scopes.
    EXPECT_EQ(PowerBI::tokenForm(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("https://analysis.windows.net/")),
              "client_id=a&secret=b" + scopes);
}

// --- saved element ------------------------------------------------------------

QString saved(PowerBI& p) {
    WideStream out;
    p.saveParameters(out, QString());
    return out.str();
}

// Parameters that still have their default are not written, so an object built from an empty node
// saves nothing but the element and its version. Changing a default therefore changes what older
// saved elements mean when they are read back.
TEST(PowerBISave, DefaultsWriteOnlyTheFrame) {
    GlobalParameters gp;
    PowerBI p(XMLNode::emptyNode(), &gp);
    EXPECT_EQ(p.operation, 0);
    EXPECT_EQ(p.tableName, QStringLiteral("defaultTableName"));
    EXPECT_EQ(p.groupName, QStringLiteral("My workspace(default)"));
    EXPECT_EQ(p.nRetry, 5);
    EXPECT_EQ(p.elapsedDateTimeUnit, 2);
    EXPECT_FALSE(p.datesPerYear || p.datesPerMonth || p.datesPerDay || p.datesPerQuarter || p.datesPerDOW);
    EXPECT_TRUE(p.dateTimeColumns.isEmpty() && p.elapsedColumns.isEmpty() && p.boolNumColumns.isEmpty());
    EXPECT_EQ(p.category, 2);
    EXPECT_EQ(saved(p), QStringLiteral("<PowerBI version='3.26'>\n</PowerBI>\n"));
    // Starts as false so that the check below proves the call has set it.
    bool parallel = false;
    EXPECT_EQ(p.canRunInParallel(QString(), &parallel), 0);
    EXPECT_TRUE(parallel);
}

TEST(PowerBISave, EveryParameterInOrderAndBack) {
    GlobalParameters gp;
    // Keeps the password readable in the output; otherwise it would be sealed and the text could
    // not equal the input.
    gp.clearSecrets = 1;
    // The saved text must match this one character for character, so attribute order, escapes and
    // line breaks here are those of the writer. Values differ from their defaults so that each is
    // written: an empty tableName and an nRetry of 0 count as set, since the defaults are
    // defaultTableName and 5.
    const QString element = QStringLiteral(
        "<PowerBI version='3.26' operation='1' datasetName='D &amp; &apos;x&apos;' tableName='' appID='app' "
        "ep='0' password='pw' groupName='Team' curlParam='--http1.1' nRetry='0' dateTimeFormat='yyyy-MM-dd' "
        "dtft='5' elapsedDateTimeUnit='0' refDateTime='20240101 00:00:00' datesPerYear='1' datesPerMonth='1' "
        "datesPerDay='1' datesPerQuarter='1' datesPerDOW='1' dax='[{&quot;name&quot;:&quot;M&quot;}]'>\n"
        "  <DateTime><s v='a'/><s v='b'/></DateTime>\n  <DateTimeET><s v='c'/></DateTimeET>\n"
        "  <BoolNum><s v='d&lt;'/></BoolNum>\n</PowerBI>\n");
    auto p = fromElement(element, &gp);
    EXPECT_EQ(p->datasetName, QStringLiteral("D & 'x'"));
    EXPECT_EQ(p->tableName, QString(""));
    EXPECT_EQ(p->password, QStringLiteral("pw"));
    EXPECT_EQ(p->boolNumColumns, QStringList{QStringLiteral("d<")});
    EXPECT_EQ(saved(*p), element);
}

TEST(PowerBISave, OnlySetListsAndSwitchesAreWritten) {
    GlobalParameters gp;
    // A switch set to 0 and an empty list element are both dropped on saving, as neither differs
    // from the default.
    auto p = fromElement(QStringLiteral("<PowerBI datesPerMonth='1' datesPerDay='0' datesPerYear='x'>"
                                        "<DateTimeET><s v='e'/></DateTimeET><BoolNum/></PowerBI>"),
                         &gp);
    EXPECT_TRUE(p->datesPerMonth);
    EXPECT_FALSE(p->datesPerDay);
    // How 'x' is read as a switch is left open: the expected text follows the value that was
    // loaded and only asks that the saved element agree with it.
    EXPECT_EQ(saved(*p), QStringLiteral("<PowerBI version='3.26'%1 datesPerMonth='1'>\n  <DateTimeET><s v='e'/>"
                                        "</DateTimeET>\n</PowerBI>\n")
                             .arg(p->datesPerYear ? QStringLiteral(" datesPerYear='1'") : QString()));
}

TEST(PowerBISave, PasswordSealedUnlessSecretsAreClear) {
    PluginConfigFile config;
    // Sealing and unsealing both need these keys, so they are written before the first object is
    // loaded or saved.
    config.write("[secretBox]\nkey1=6B8E3F21\nkey2=D4C09A57\n");
    GlobalParameters sealing;
    // With ep='0' the password is taken as it stands and not unsealed, which the check below
    // confirms.
    PowerBI p(XMLNode::parseString(QStringLiteral("<PowerBI password='s+cr&amp;t%=1' ep='0'/>")), &sealing);
    ASSERT_EQ(p.password, QStringLiteral("s+cr&t%=1"));
    const QString sealed = saved(p);
    EXPECT_FALSE(sealed.contains(QStringLiteral("s+cr"))) << sealed.toStdString();
    // Looks for the attribute as well, because leaving the password out would also satisfy the
    // check above.
    EXPECT_TRUE(sealed.contains(QStringLiteral(" password='"))) << sealed.toStdString();

    // Loading the sealed element under the same keys has to give back the exact text, special
    // characters included.
    PowerBI reopened(XMLNode::parseString(sealed), &sealing);
    EXPECT_EQ(reopened.password, QStringLiteral("s+cr&t%=1"));

    GlobalParameters clear;
    clear.clearSecrets = 1;
    PowerBI plain(XMLNode::parseString(sealed), &sealing);
    // Swapped after loading, so this shows that saveParameters looks at clearSecrets at the moment
    // of saving and not when the object was built.
    plain.globalParameters = &clear;
    EXPECT_TRUE(saved(plain).contains(QStringLiteral(" password='s+cr&amp;t%=1'")));
}

}  // namespace
