/*
 * Creates actions from their saved elements, runs them one after another and writes them back as a
 * graph. For each action, run picks the input tables and the pins to collect, and runOne calls the
 * action's step until it is done, copying ready rows into tables through a collector per pin. The
 * tables of one action stay alive until the next has finished reading them. Exceptions thrown
 * while an action is created, stepped or reset are caught and turned into errors or log lines. A
 * row that no table can keep ends the whole run, ahead of any other result.
 */
#include "graph_runner.h"

#include "action_catalog.h"
#include "action_item.h"
#include "cell_format.h"
#include "graph_file.h"
#include "main_ui.h"
#include "table_row_source.h"

#include <exception>
#include <memory>

namespace {

// Takes the row an action made ready on a pin into the pin's table.
class PinCollector {
public:
    PinCollector(CellTable* table, QString label, int pin) : table(table), label(std::move(label)), pin(pin) {}

    // False when the row holds a cell the table cannot keep; it has said why.
    bool take(OneRow* row) {
        // The first row taken fixes the layout for the whole run; later rows are fitted to it.
        if (!table->hasLayout()) table->setLayout(row->getColNamesDeep(), row->getMetaDataDeep());
        const int cols = table->columnCount();
        const int n = row->sz();
        if (n != cols && !warned) {
            warned = true;
            MainUI::addLog(LOG_WARNING, QStringLiteral("%1 changed its number of columns on pin %2 from %3 to %4; the first layout is kept")
                                            .arg(label, QString::number(pin), QString::number(cols), QString::number(n)));
        }
        char** cells = row->getAllColForWrite();
        // Every cell starts as null, which appendCopy stores as missing. With a layout of 3
        // columns, a row of 2 gets a missing third cell, and a row of 4 loses its last.
        scratch.assign(size_t(cols), nullptr);
        for (int c = 0; c < cols && c < n; ++c) {
            // A cell read by another type than the one it was written as
            // could be read past its end: it is taken as missing instead.
            if (row->getMetaType(c).kind != table->metas()[c].kind) {
                // The flag is shared with the column count warning above, so a pin logs at most
                // one warning about its layout however many rows differ.
                if (!warned) {
                    warned = true;
                    MainUI::addLog(LOG_WARNING, QStringLiteral("%1 changed the type of the column '%2' on pin %3; its cells of the new type are missing")
                                                    .arg(label, table->names()[c], QString::number(pin)));
                }
                continue;
            }
            scratch[size_t(c)] = cells ? cells[c] : nullptr;
        }
        int bad = -1;
        // The cells are copied, so the table does not depend on the action's row once this
        // returns. A refused row is not added, which is why the message counts it as rowCount() +
        // 1.
        if (table->appendCopy(scratch.data(), cols, &bad)) return true;
        MainUI::addLog(LOG_ERROR, QStringLiteral("%1: row %2, column '%3' of pin %4: the text is longer than a cell holds (%5 UTF-16 units at most); "
                                                 "it is not cut, and no table is written")
                                      .arg(label, QString::number(table->rowCount() + 1), table->names()[bad], QString::number(pin),
                                           QString::number(cell::kMaxTextUnits)));
        return false;
    }

    // An action that made no row still gives its table columns, so the next action or a written
    // file sees the names and types.
    void finish(OneRow* row) {
        if (!table->hasLayout()) table->setLayout(row->getColNamesDeep(), row->getMetaDataDeep());
    }

private:
    CellTable* table;
    QString label;
    int pin;
    bool warned = false;
    std::vector<const char*> scratch;
};

}  // namespace

// The runner owns the actions it built, including those from a build that failed part way.
GraphRunner::~GraphRunner() {
    for (ActionItem* a : built) delete a;
}

// Names an action for messages by its place counted from 1, with its line when that is known. i
// must be a valid index into built.
QString GraphRunner::describe(int i) const {
    const char* name = built[i]->getName();
    QString text = QStringLiteral("the action %1 (%2").arg(QString::number(i + 1), QString::fromUtf8(name ? name : "?"));
    if (lines[i] > 0) text += QStringLiteral(", line %1").arg(lines[i]);
    return text + QLatin1Char(')');
}

bool GraphRunner::build(const QVector<XMLNode>& elements, QString* error) {
    for (const XMLNode& el : elements) {
        const ActionCatalog::Entry* e = catalog.find(el.name());
        if (!e) {
            *error = QStringLiteral("line %1: no action of the plug-in is called '%2' (quillane-run --list shows them)")
                         .arg(QString::number(el.lineNumber()), el.name());
            return false;
        }
        ActionItem* a = nullptr;
        try {
            // The catalog's prototype acts as a factory. An exception and a null result are
            // brought to the same case, so both are reported with the element's line.
            a = e->prototype->create(el, gp);
        } catch (...) {
            a = nullptr;
        }
        if (!a) {
            *error = QStringLiteral("line %1: the plug-in could not build the action '%2'").arg(QString::number(el.lineNumber()), el.name());
            return false;
        }
        // built and lines grow together, because describe reads both with the same index.
        built.append(a);
        lines.append(el.lineNumber());
    }
    return true;
}

GraphRunner::Outcome GraphRunner::run(const std::map<int, const CellTable*>& inputs, std::map<int, CellTable>* outputs) {
    std::map<int, CellTable> previous;
    for (int i = 0; i < built.size(); ++i) {
        const bool last = i == built.size() - 1;
        std::map<int, const CellTable*> in;
        if (i == 0) {
            in = inputs;
        } else if (built[i]->inputPinCount > 0) {
            // Only pin 0 is fed along the chain. The pointer leads into previous, which must stay
            // unchanged until runOne has returned.
            in[0] = &previous[0];
        } else if (previous[0].rowCount() > 0) {
            MainUI::addLog(LOG_WARNING, QStringLiteral("%1 takes no input: the %2 row(s) of %3 are not used")
                                            .arg(describe(i), QString::number(previous[0].rowCount()), describe(i - 1)));
        }
        std::map<int, CellTable> out;
        if (last) {
            // For the last action, the keys of the caller's map choose the pins. The tables start
            // fresh, so rows the caller left in them are not mixed in.
            for (auto& p : *outputs) out[p.first] = CellTable();
        }
        // Indexing creates the entry: pin 0 is collected even when nobody asked for it, and
        // previous[0] therefore exists for the next action.
        out[0];
        const bool ok = runOne(i, in, &out);
        previous = std::move(out);
        // Tested before ok, so a refused row is reported as such and not as a failed action. The
        // caller's outputs are left as they were, as they are when the chain stops early.
        if (tableRefused) return TableRefused;
        if (!ok) {
            // A failure of the last action differs from an earlier one: the rows it did make are
            // still handed to the caller.
            if (!last) {
                MainUI::addLog(LOG_ERROR, QStringLiteral("%1 failed; the actions after it were not run").arg(describe(i)));
                return ChainStopped;
            }
            *outputs = std::move(previous);
            MainUI::addLog(LOG_ERROR, QStringLiteral("%1 failed").arg(describe(i)));
            return LastActionFailed;
        }
    }
    *outputs = std::move(previous);
    return Succeeded;
}

// Runs one action from start to end: connect the sources, step, close the tables, reset,
// disconnect. The sources live only in this function, so the action must be cut off from them
// before it returns.
bool GraphRunner::runOne(int i, const std::map<int, const CellTable*>& inputs, std::map<int, CellTable>* outputs) {
    ActionItem* a = built[i];
    const QString label = describe(i);
    std::vector<std::unique_ptr<TableRowSource>> sources;
    for (const auto& p : inputs) {
        // An input given for a pin the action does not have is passed over without a message.
        if (p.first >= a->inputPinCount) continue;
        sources.emplace_back(new TableRowSource(p.second));
        a->setInputSource(p.first, sources.back().get());
    }
    std::map<int, PinCollector> collectors;
    // The collectors point at the tables inside *outputs, whose entries must not be removed while
    // the loop runs.
    for (auto& p : *outputs) collectors.emplace(p.first, PinCollector(&p.second, label, p.first));

    bool ok = true;
    try {
        a->setComputeFull(true);
        a->selectRunFunction();
        bool done = false;
        while (!done) {
            // Looked at again on every turn, so a step may put another function in its place.
            if (!a->runFunction) {
                MainUI::addLog(LOG_ERROR, QStringLiteral("%1 has no run step to call").arg(label));
                ok = false;
                break;
            }
            // Without this, a row made ready by the previous step could be taken a second time.
            a->clearRowsReady();
            done = a->runFunction(a);
            // A row made ready counts whether the step goes on or ends.
            for (auto& c : collectors)
                if (a->isRowReady(c.first) && !c.second.take(a->getOutputRowForOutputPin(c.first))) tableRefused = true;
            if (tableRefused) {
                // The graph stops: its output cannot be written whole.
                if (gp) gp->runState = 5;
                break;
            }
            // A failed graph stops every action. An action that only raised
            // its error flag may go on: writers flag a failed row and carry on.
            if (gp && gp->runState == 5) break;
        }
        // Runs after an early break as well, but not after an exception, which leaves a pin
        // without rows without a layout.
        for (auto& c : collectors) c.second.finish(a->getOutputRowForOutputPin(c.first));
    } catch (const std::exception& e) {
        MainUI::addLog(LOG_ERROR, QStringLiteral("%1 stopped on an exception: %2").arg(label, QString::fromLocal8Bit(e.what())));
        ok = false;
    } catch (...) {
        MainUI::addLog(LOG_ERROR, QStringLiteral("%1 stopped on an exception").arg(label));
        ok = false;
    }
    // An error flag does not end the loop but still makes the result a failure: a writer that
    // flags row 3 of 10 handles the other rows, and false is returned.
    if (a->errorFlag || (gp && gp->runState == 5)) ok = false;
    // Done after an exception too. A reset that throws is only logged and does not change the
    // result.
    try {
        a->reset();
    } catch (...) {
        MainUI::addLog(LOG_WARNING, QStringLiteral("%1 failed to reset").arg(label));
    }
    // The action may hold the sources' rows no longer.
    for (const auto& p : inputs) a->setInputSource(p.first, nullptr);
    return ok;
}

bool GraphRunner::save(const QVector<QPair<QString, QString>>& variables, QString* text, QString* error) const {
    for (const auto& v : variables) {
        for (const QString* part : {&v.first, &v.second}) {
            // Names and values are checked before anything is built, so the message can point to
            // the variable and to a position counted from 1.
            const int at = GraphFile::firstUnwritable(*part);
            if (at < 0) continue;
            *error = QStringLiteral("the %1 of the variable '%2' holds %3 at position %4, a character a graph file cannot carry; nothing was saved")
                         .arg(part == &v.first ? QStringLiteral("name") : QStringLiteral("value"), v.first, GraphFile::describeUnit(*part, at),
                              QString::number(at + 1));
            return false;
        }
    }
    QString out = QStringLiteral("<Graph>\n");
    out += GraphFile::saveGlobals(*gp, variables);
    for (int i = 0; i < built.size(); ++i) {
        WideStream ws;
        built[i]->saveParameters(ws, QString());
        QString part = ws.str();
        // Checking each action's text separately lets the error name the action at fault.
        const int at = GraphFile::firstUnwritable(part);
        if (at >= 0) {
            *error = QStringLiteral("the save of %1 holds %2, a character a graph file cannot carry; nothing was saved")
                         .arg(describe(i), GraphFile::describeUnit(part, at));
            return false;
        }
        if (!part.endsWith(QLatin1Char('\n'))) part += QLatin1Char('\n');
        out += QStringLiteral("  ") + part;
    }
    out += QStringLiteral("</Graph>\n");
    // What is written must read back.
    QString why;
    // Catches whatever the character checks cannot, such as malformed markup from an action's own
    // save. *text is set only after this, so a failed save leaves it untouched.
    if (XMLNode::parseString(out, &why).isEmpty()) {
        *error = QStringLiteral("the saved graph would not load back (%1); nothing was saved").arg(why);
        return false;
    }
    *text = out;
    return true;
}
