#pragma once
// An action with nothing of its own, for the pieces that need an owner
// (a client, a connection, a report period), and the log lines of a test.
#include "action_item.h"
#include "global_parameters.h"
#include "main_ui.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class StubAction : public ActionItem {
public:
    explicit StubAction(GlobalParameters* gp = nullptr, XMLNode node = XMLNode::emptyNode()) : ActionItem(node, gp) {}
    const char* getName() override { return "Stub"; }
    void saveParameters(WideStream&, QString) override {}
    void selectRunFunction() override {}
    ActionItem* create(XMLNode node, GlobalParameters* gp) override { return new StubAction(gp, node); }
};

// Every log line while it lives, with its level.
struct LogCapture {
    std::vector<std::pair<int, QString>> lines;
    LogCapture() {
        MainUI::setLogSink([this](LogLevel l, const QString& t) { lines.emplace_back(int(l), t); });
    }
    ~LogCapture() { MainUI::setLogSink(nullptr); }
    QStringList texts() const {
        QStringList out;
        for (const auto& l : lines) out << l.second;
        return out;
    }
};
