/*
 * Reads a graph file into a list of action elements and a set of global parameters, and writes
 * those parameters back as XML. Loading tests the file from the outside in: its existence and
 * size, then its nesting with a streaming reader, and only then the full element tree. The action
 * elements are kept unread for the runner to build, while the variables go through one setter that
 * keeps names unique. The checks for characters XML cannot carry serve the saving side.
 */
#include "graph_file.h"

#include "main_ui.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {
QString attr(const XMLNode& n, const char16_t* name) { return xmlText(n.getAttribute(name)); }

// Element trees are freed recursively, so a file nested without end would
// overflow the stack; no graph comes near this depth.
constexpr int kMaxDepth = 512;

// The line where the nesting passes the limit, or 0.
int tooDeepAt(const QString& path) {
    QFile f(path);
    // 0 also stands for a file that cannot be opened or is malformed, since atEnd() turns true on
    // a read error. Such files pass here and are left for the full parse to report.
    if (!f.open(QIODevice::ReadOnly)) return 0;
    QXmlStreamReader xml(&f);
    int depth = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType t = xml.readNext();
        // The streaming reader keeps the depth in a plain counter, so this scan does not recurse
        // itself. Level 512 passes and level 513 is refused.
        if (t == QXmlStreamReader::StartElement && ++depth > kMaxDepth) return int(xml.lineNumber());
        if (t == QXmlStreamReader::EndElement) --depth;
    }
    return 0;
}
}  // namespace

bool GraphFile::load(const QString& path, QString* error) {
    // Clearing first lets one object load several graphs in turn. A load that fails later may
    // leave actions and variables already collected, so they count only after true is returned.
    actionElements.clear();
    vars.clear();
    clear = dryRun = false;
    QFileInfo info(path);
    folder = info.absolutePath();
    if (!info.exists()) {
        *error = QStringLiteral("the graph %1 does not exist").arg(path);
        return false;
    }
    if (info.isDir()) {
        *error = QStringLiteral("the graph %1 is a folder, not a file").arg(path);
        return false;
    }
    if (info.size() == 0) {
        *error = QStringLiteral("the graph %1 is empty").arg(path);
        return false;
    }
    if (const int line = tooDeepAt(path)) {
        *error = QStringLiteral("%1: line %2: elements are nested more than %3 deep").arg(path, QString::number(line), QString::number(kMaxDepth));
        return false;
    }
    QString why;
    XMLNode root = XMLNode::parseFile(path, &why);
    if (root.isEmpty()) {
        *error = QStringLiteral("the graph %1 cannot be read: %2").arg(path, why);
        return false;
    }
    if (root.name() != QLatin1String("Graph")) {
        *error = QStringLiteral("%1: line %2: the top element is <%3>; a graph file holds <Graph>").arg(path, QString::number(root.lineNumber()), root.name());
        return false;
    }
    bool haveGlobals = false;
    for (int i = 0; i < root.nChildNode(); ++i) {
        XMLNode child = root.getChildNode(i);
        if (child.name() != QLatin1String("GlobalParameters")) {
            // Any other element is taken for an action; whether its name is known is settled only
            // in GraphRunner::build.
            actionElements.append(child);
            continue;
        }
        if (haveGlobals) {
            *error = QStringLiteral("%1: line %2: a second <GlobalParameters>").arg(path, QString::number(child.lineNumber()));
            return false;
        }
        haveGlobals = true;
        clear = xmltob(child.getAttribute(u"clearSecrets"), 0) != 0;
        dryRun = xmltob(child.getAttribute(u"noCall"), 0) != 0;
        for (int k = 0; k < child.nChildNode(); ++k) {
            XMLNode v = child.getChildNode(k);
            if (v.name() != QLatin1String("Variable")) {
                MainUI::addLog(LOG_WARNING, QStringLiteral("%1: line %2: <%3> inside <GlobalParameters> is ignored (only <Variable> is read)")
                                                .arg(path, QString::number(v.lineNumber()), v.name()));
                continue;
            }
            const QString name = attr(v, u"name");
            if (name.isEmpty()) {
                *error = QStringLiteral("%1: line %2: a <Variable> without a name").arg(path, QString::number(v.lineNumber()));
                return false;
            }
            // A name repeated in the file is no error: the last value wins.
            setVariable(name, attr(v, u"value"));
        }
    }
    if (actionElements.isEmpty()) {
        *error = QStringLiteral("the graph %1 has no action").arg(path);
        return false;
    }
    return true;
}

// A new value replaces the old one in place: setting a=1, b=2, a=3 leaves a=3, b=2. Saved graphs
// so keep a steady order.
void GraphFile::setVariable(const QString& name, const QString& value) {
    for (auto& v : vars)
        if (v.first == name) { v.second = value; return; }
    vars.append(qMakePair(name, value));
}

// Replaces the variables instead of merging them, so none survive from an earlier graph. runState
// is overwritten too, which removes a 5 left by a failed run.
void GraphFile::applyTo(GlobalParameters* gp) const {
    gp->runState = 2;
    gp->clearSecrets = clear ? 1 : 0;
    gp->noCall = dryRun ? 1 : 0;
    gp->graphFolder = folder;
    gp->variables.clear();
    for (const auto& v : vars) gp->variables.insert(v.first, v.second);
}

QString GraphFile::saveGlobals(const GlobalParameters& gp, const QVector<QPair<QString, QString>>& vars) {
    QString out = QStringLiteral("  <GlobalParameters clearSecrets='%1'").arg(gp.clearSecrets ? 1 : 0);
    if (gp.noCall) out += QStringLiteral(" noCall='1'");
    if (vars.isEmpty()) return out + QStringLiteral("/>\n");
    out += QStringLiteral(">\n");
    // The two-argument arg() fills both places in one pass, so a "%2" inside a variable's name is
    // not itself replaced.
    for (const auto& v : vars)
        out += QStringLiteral("    <Variable name='%1' value='%2'/>\n").arg(ToXMLStringTool::escape(v.first), ToXMLStringTool::escape(v.second));
    return out + QStringLiteral("  </GlobalParameters>\n");
}

int GraphFile::firstUnwritable(const QString& text) {
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const ushort u = text.at(i).unicode();
        if (u < 0x20) {
            if (u == 0x9 || u == 0xA || u == 0xD) continue;
            return i;
        }
        if (u == 0xFFFE || u == 0xFFFF) return i;
        // A high surrogate is good only with a low one right after it, and the pair is skipped as
        // a whole: D83D DE00 passes, D83D alone returns its index.
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) { ++i; continue; }
            return i;
        }
        if (QChar::isLowSurrogate(u)) return i;
    }
    return -1;
}

// Pads to four digits, so a unit of 0x1 reads U+0001. i must be a valid index, such as one
// returned by firstUnwritable.
QString GraphFile::describeUnit(const QString& text, int i) {
    return QStringLiteral("U+") + QString::number(text.at(i).unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
}
