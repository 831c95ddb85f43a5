#include "action_item.h"
#include "host_expression.h"
#include "main_ui.h"

#include <QDir>
#include <QRegularExpression>

ActionItem::ActionItem(XMLNode node, GlobalParameters* gp) : globalParameters(gp) {
    id = xmlText(node.getAttribute(u"id"));
}

QStringList ActionItem::getAlternativeNames() { return QStringList(); }

ActionItem* ActionItem::clone(GlobalParameters* gp) {
    // The host's clone goes through a save and a reload.
    WideStream out;
    // The copy is built from this text and gp alone, so run state that saveParameters does not
    // write is not passed on.
    saveParameters(out, QString::fromUtf8(getName()));
    XMLNode n = XMLNode::parseString(out.str());
    return create(n, gp);
}

bool ActionItem::releaseBuffers() { return false; }
bool ActionItem::reset() { return false; }
void ActionItem::wakeAll() {}
float ActionItem::computeCompletion() const { return 0.0f; }
bool ActionItem::completionIn2Pass() const { return false; }
char ActionItem::canRunInParallel(QString, bool* b) {
    if (b) *b = false;
    return 0;
}
char ActionItem::fullTableRequiredToComputeMetas(int, bool* b) {
    if (b) *b = false;
    return 0;
}
QString ActionItem::getHDFile(int, bool) { return QString(); }
unsigned long long ActionItem::getHDTime() const { return 0; }
void ActionItem::clearHDFile() {}
ActionItem::~ActionItem() = default;

// Leaves the start tag open, without ">", so that the caller can append its own attributes.
void ActionItem::saveAI(WideStream& out, QString s, double version) {
    QString name = s.isEmpty() ? QString::fromUtf8(getName()) : s;
    out << u"<" << name << u" version='" << QString::number(version, 'g', 15) << u"'";
    if (!id.isEmpty()) out << u" id='" << ToXMLStringTool::escape(id) << u"'";
}

static QString expandVariables(const QString& s, const GlobalParameters* gp) {
    if (!gp || gp->variables.isEmpty() || !s.contains(QLatin1String("${"))) return s;
    QString out;
    out.reserve(s.size());
    int i = 0;
    while (i < s.size()) {
        if (s.at(i) == QLatin1Char('$') && i + 1 < s.size() && s.at(i + 1) == QLatin1Char('{')) {
            int close = s.indexOf(QLatin1Char('}'), i + 2);
            // Without a closing brace, or with an unknown name, the "$" is copied as it stands and
            // the scan moves on by one character. So "${a${b}" with only b = 1 known gives "${a1".
            if (close > 0) {
                QString name = s.mid(i + 2, close - i - 2);
                auto it = gp->variables.constFind(name);
                if (it != gp->variables.constEnd()) {
                    out += it.value();
                    // Resumes behind the brace: an inserted value is not scanned again, so a
                    // variable that names itself cannot loop.
                    i = close + 1;
                    continue;
                }
            }
        }
        out += s.at(i++);
    }
    return out;
}

// Variables first, then, for a text that begins with ">", the host's
// expression language. An expression that does not evaluate is used as
// written, with a warning that says why.
static QString expandParameter(const QString& s, const GlobalParameters* gp) {
    QString out = expandVariables(s, gp);
    if (!hostexpr::isExpression(out)) return out;
    QString value, error;
    if (hostexpr::evaluate(out, &value, &error)) return value;
    // The text itself is not shown: any parameter may begin with ">", a
    // password or a token as well, and the log must not hold it. The error
    // keeps its position, without the pieces of text it quotes.
    error.replace(QRegularExpression(QStringLiteral("'[^']*'")), QStringLiteral("'...'"));
    MainUI::addLog(LOG_WARNING, QStringLiteral("WARNING: a parameter that begins with '>' is not an expression the "
                                               "host can evaluate (%1); it is used as written\n")
                                    .arg(error));
    return out;
}

QString ActionItem::expandString(const QString& s) const { return expandParameter(s, globalParameters); }

// A file name that begins with ":/" names a place in the graph's own
// folder (the current folder for an action the factory built), so that
// defaults such as ":/attachement" work wherever the graph is kept.
QString ActionItem::expandFile(const QString& s) const {
    QString out = expandParameter(s, globalParameters);
    if (!out.startsWith(QLatin1String(":/"))) return out;
    const QString base = globalParameters && !globalParameters->graphFolder.isEmpty() ? globalParameters->graphFolder
                                                                                       : QDir::currentPath();
    // Drops only the colon: with base "/data/g", ":/attachement" becomes "/data/g/attachement".
    return base + out.mid(1);
}

const OneRow* ActionItem::getNextRowFromInPin(int pin) {
    // Null stands for an unwired pin as well as for the end of the input.
    if (pin < 0 || size_t(pin) >= inputs.size() || !inputs[size_t(pin)]) return nullptr;
    return inputs[size_t(pin)]->nextRow();
}

OneRow* ActionItem::getOutputRowForOutputPin(int pin) {
    if (pin < 0) return nullptr;
    while (outputs.size() <= size_t(pin)) outputs.emplace_back();
    // Growing a deque at its end leaves its elements in place, so row pointers handed out earlier
    // stay valid; a vector would break them.
    return &outputs[size_t(pin)];
}

void ActionItem::setRowReadyForOutput(int pin) {
    if (pin < 0) return;
    if (ready.size() <= size_t(pin)) ready.resize(size_t(pin) + 1, 0);
    ready[size_t(pin)] = 1;
}

// The source is borrowed: it is not deleted here and must outlive its use by the action.
void ActionItem::setInputSource(int pin, RowSource* src) {
    if (pin < 0) return;
    if (inputs.size() <= size_t(pin)) inputs.resize(size_t(pin) + 1, nullptr);
    inputs[size_t(pin)] = src;
}

bool ActionItem::isRowReady(int pin) const { return pin >= 0 && size_t(pin) < ready.size() && ready[size_t(pin)]; }

// Resets the marks only; the output rows keep their cells.
void ActionItem::clearRowsReady() { std::fill(ready.begin(), ready.end(), 0); }
