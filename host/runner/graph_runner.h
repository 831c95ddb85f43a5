#pragma once
// Builds a graph's actions from their elements and runs them as a chain:
// output pin 0 of one action feeds input pin 0 of the next. Each action runs
// to its end before the next starts, its rows stored in full.
#include "cell_table.h"
#include "global_parameters.h"
#include "xml_node.h"

#include <QPair>
#include <QString>
#include <QVector>
#include <map>

class ActionCatalog;
class ActionItem;

class GraphRunner {
public:
    GraphRunner(const ActionCatalog& catalog, GlobalParameters* gp) : catalog(catalog), gp(gp) {}
    ~GraphRunner();
    GraphRunner(const GraphRunner&) = delete;
    GraphRunner& operator=(const GraphRunner&) = delete;

    // Builds one action per element; an element no index builds is an error
    // naming its line.
    bool build(const QVector<XMLNode>& elements, QString* error);
    const QVector<ActionItem*>& actions() const { return built; }
    QString describe(int i) const;

    // TableRefused: an action made a row its table cannot keep (a text too
    // long for a cell); the run stopped there and nothing should be written.
    enum Outcome { Succeeded, LastActionFailed, ChainStopped, TableRefused };
    // Feeds the first action's input pins from inputs and collects the last
    // action's output pins listed in outputs (pin 0 is always collected).
    Outcome run(const std::map<int, const CellTable*>& inputs, std::map<int, CellTable>* outputs);

    // The graph written back through each action's own save. False, with
    // *error, when it would not load back as it is: a value holds a
    // character no graph file can carry.
    bool save(const QVector<QPair<QString, QString>>& variables, QString* text, QString* error) const;

private:
    bool runOne(int i, const std::map<int, const CellTable*>& inputs, std::map<int, CellTable>* outputs);

    const ActionCatalog& catalog;
    GlobalParameters* gp;
    QVector<ActionItem*> built;
    QVector<int> lines;
    bool tableRefused = false;
};
