/*
 * Checks the shared helpers that actions use to report failures, look up input columns, emit rows
 * and save or read their settings. ProbeAction is the action the helpers work on, and LogCapture
 * collects what they log, so a test can compare the action's flags, the run state in
 * GlobalParameters and the log text after a call. The log sink belongs to MainUI as a whole, so a
 * capture has to live across the calls it observes.
 */
#include "cell_format.h"
#include "contract/connector_contract.h"
#include "host_util.h"
#include "contract/row_helpers.h"

#include <gtest/gtest.h>

namespace {

// A minimal action to exercise the shared helpers.
class ProbeAction : public ActionItem {
public:
    using ActionItem::ActionItem;
    const char* getName() override { return "Probe"; }
    void saveParameters(WideStream& out, QString s) override {
        // saveAI leaves the element open, the savers below add attributes to it, and the last line
        // closes it, so this order must stay.
        saveAI(out, s, 1.5);
        saveText(out, u"text", text);
        // The default 5 has to equal the initial value of nRetry, or a fresh action would write
        // the attribute.
        saveInt(out, u"nRetry", nRetry, 5);
        saveBool(out, u"flag", flag, true);
        out << u"/>\n";
    }
    void selectRunFunction() override {}
    ActionItem* create(XMLNode n, GlobalParameters* gp) override { return new ProbeAction(n, gp); }
    QString text;
    int nRetry = 5;
    bool flag = true;
};

struct LogCapture {
    QStringList lines;
    LogCapture() {
        // The level goes in front of the text, so an error logged at level 1 reads "1:ERROR:
        // boom\n".
        MainUI::setLogSink([this](LogLevel l, const QString& t) { lines << QString::number(int(l)) + ":" + t; });
    }
    // The sink holds this object's address, so it has to be removed before the object is gone.
    ~LogCapture() { MainUI::setLogSink(nullptr); }
};

TEST(FailureConvention, CopesWithoutGlobalParameters) {
    LogCapture log;
    ProbeAction a(XMLNode::emptyNode(), nullptr);
    EXPECT_TRUE(isRunning(&a));
    EXPECT_TRUE(failAction(&a, "ERROR: boom\n"));
    EXPECT_EQ(a.errorFlag, 1);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_EQ(log.lines[0], "1:ERROR: boom\n");
}

TEST(FailureConvention, FailureStopsOtherActionsLoops) {
    LogCapture log;
    GlobalParameters gp;
    ProbeAction a(XMLNode::emptyNode(), &gp), b(XMLNode::emptyNode(), &gp);
    EXPECT_TRUE(isRunning(&b));
    failAction(&a, "ERROR: x");
    // Both actions share gp: the failure of a moves the run state from 2 to 5, which ends b's loop
    // although b itself has no error.
    EXPECT_EQ(gp.runState, 5);
    EXPECT_FALSE(isRunning(&b));
    warnAction(&b, "Warning: y");
    EXPECT_EQ(b.warningFlag, 1);
    EXPECT_EQ(b.errorFlag, 0);
}

TEST(InputColumnIndexOrFail, EmptyNameAbsentNameAndFound) {
    LogCapture log;
    GlobalParameters gp;
    ProbeAction a(XMLNode::emptyNode(), &gp);
    OneRow row;
    row.setColName(QVector<QString>{"a", "b"});
    // An empty name gives -1 with no log line and leaves the run state at 2. An absent name is
    // negative too, so the sign alone doesn't tell the two apart.
    EXPECT_EQ(inputColumnIndexOrFail(&a, &row, QString()), -1);
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(gp.runState, 2);
    EXPECT_EQ(inputColumnIndexOrFail(&a, &row, "b"), 1);
    EXPECT_LT(inputColumnIndexOrFail(&a, &row, "zz"), 0);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_EQ(log.lines[0], "1:ERROR: column 'zz' not found.\n");
    EXPECT_EQ(gp.runState, 5);
    EXPECT_EQ(a.errorFlag, 1);
}

TEST(RowHelpers, EmitRowWithExtraCellSharesInputCells) {
    ProbeAction a(XMLNode::emptyNode(), nullptr);
    OneRow in;
    in.setColName(QVector<QString>{"x", "y"});
    RowBuffer buf;
    in.getAllColForWrite()[0] = bytesFromQString(&buf, "1");
    in.getAllColForWrite()[1] = bytesFromQString(&buf, "2");
    OneRow* out = a.getOutputRowForOutputPin(0);
    out->copyFrom(&in);
    // The output row has one column more than the input; the extra cell lands at index 2, after
    // the two input cells.
    out->setNumberOfColumns(3);
    out->setColName(2, "status");
    ConstantCell ok("OK");
    emitRowWithExtraCell(&a, &in, ok.cell());
    EXPECT_TRUE(a.isRowReady(0));
    EXPECT_EQ(out->col(0), in.col(0));
    EXPECT_EQ(out->col(1), in.col(1));
    EXPECT_EQ(cell::readText(out->col(2)), "OK");
}

TEST(RowHelpers, JoinWithSemicolonsEscapesNothing) {
    EXPECT_EQ(joinWithSemicolons({}), QString());
    // Two items give the same text as three would, so the joined text can't be split back
    // reliably.
    EXPECT_EQ(joinWithSemicolons({"a", "b;c"}), "a;b;c");
}

TEST(Saving, OnlyValuesThatDifferFromTheirDefaults) {
    ProbeAction a(XMLNode::emptyNode(), nullptr);
    WideStream out;
    a.saveParameters(out, "Probe");
    EXPECT_EQ(out.str(), "<Probe version='1.5'/>\n");
    a.text = "it's <b>";
    // 0 differs from the default 5, so it is written rather than taken as unset.
    a.nRetry = 0;
    a.flag = false;
    out.clear();
    a.saveParameters(out, "Probe");
    EXPECT_EQ(out.str(), "<Probe version='1.5' text='it&apos;s &lt;b&gt;' nRetry='0' flag='0'/>\n");
    XMLNode back = XMLNode::parseString(out.str());
    EXPECT_EQ(readText(back, u"text"), "it's <b>");
    EXPECT_EQ(readInt(back, u"nRetry", 5), 0);
    EXPECT_FALSE(readBool(back, u"flag", true));
    a.nRetry = 5;
    out.clear();
    a.saveParameters(out, "Probe");
    EXPECT_FALSE(out.str().contains("nRetry"));
}

TEST(TextCell, FromZeroTerminatedText) {
    RowBuffer buf;
    // Null text gives the missing cell, while empty text reads back as empty but not null, so the
    // two stay distinct.
    EXPECT_EQ(textCell(buf, nullptr), missingCell());
    EXPECT_EQ(cell::readText(textCell(buf, u"héllo")), QString::fromUtf8("héllo"));
    EXPECT_TRUE(cell::readText(textCell(buf, u"")).isEmpty());
    EXPECT_FALSE(cell::readText(textCell(buf, u"")).isNull());
}

}  // namespace
