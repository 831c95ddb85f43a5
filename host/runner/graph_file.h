#pragma once
// A graph file: its global parameters and the saved element of each action,
// in order.
#include "global_parameters.h"
#include "xml_node.h"

#include <QPair>
#include <QString>
#include <QVector>

class GraphFile {
public:
    // Errors name the file and the line.
    bool load(const QString& path, QString* error);

    // Sets a variable, keeping the order in which variables first appear.
    void setVariable(const QString& name, const QString& value);
    // Fills the parameters the actions receive.
    void applyTo(GlobalParameters* gp) const;

    const QVector<XMLNode>& actions() const { return actionElements; }
    const QVector<QPair<QString, QString>>& variables() const { return vars; }
    bool clearSecrets() const { return clear; }
    bool noCall() const { return dryRun; }

    // The <GlobalParameters> element of a saved graph, indented by two.
    static QString saveGlobals(const GlobalParameters& gp, const QVector<QPair<QString, QString>>& vars);
    // The first unit of text that no XML 1.0 document can hold, escaped or
    // not (a control character other than tab and line ends, U+FFFE, U+FFFF,
    // half a surrogate pair), or -1.
    static int firstUnwritable(const QString& text);
    // The character at i as U+XXXX.
    static QString describeUnit(const QString& text, int i);

private:
    QVector<XMLNode> actionElements;
    QVector<QPair<QString, QString>> vars;
    bool clear = false;
    bool dryRun = false;
    QString folder;
};
