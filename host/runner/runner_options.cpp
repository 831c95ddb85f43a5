/*
 * Turns the argument list into the public fields of RunnerOptions in two stages. A loop first
 * splits each argument into a name and an optional value and stores it, stopping at the first
 * mistake; checks on the combination of options follow once everything is read. Each failure goes
 * through fail(), which keeps the text for error() and returns false. Fields set before a failure
 * keep their values, so after false only error() and the log level are of use to the caller.
 */
#include "runner_options.h"

namespace {
// Splits at the first '=', so "3=a=b.csv" gives pin 3 and the file "a=b.csv". An empty number, an
// empty file name or a pin outside 0 to 63 is refused.
bool parsePin(const QString& text, int* pin, QString* file) {
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq <= 0) return false;
    bool ok = false;
    const int n = text.left(eq).toInt(&ok);
    if (!ok || n < 0 || n > 63) return false;
    *pin = n;
    *file = text.mid(eq + 1);
    return !file->isEmpty();
}
}  // namespace

QString RunnerOptions::usage() {
    return QStringLiteral(
        "Usage:\n"
        "  quillane-run GRAPH.xml [options]     run a graph, write the last action's rows as CSV\n"
        "  quillane-run --save GRAPH.xml        write the graph back through the actions' own saves\n"
        "  quillane-run --list                  list the plug-in's actions and its version\n"
        "\n"
        "Options:\n"
        "  --input FILE.csv          rows for input pin 0 of the first action\n"
        "  --input-pin N=FILE.csv    rows for input pin N of the first action\n"
        "  --output FILE             where the rows (or, with --save, the graph) go; default: standard output\n"
        "  --output-pin N=FILE.csv   where the last action's output pin N goes\n"
        "  --set NAME=VALUE          set the graph variable NAME (used as ${NAME} in parameters)\n"
        "  --clear-secrets           with --save: write secrets in clear instead of sealed\n"
        "  --log-level 1..4          1 errors, 2 warnings, 3 information (default), 4 debug\n"
        "  --plugin FILE             the plug-in to load (default: libquillane-cloud.so beside quillane-run)\n"
        "  --app-dir DIR             the application folder reported to the plug-in (curl is DIR/../curl/curl)\n"
        "  --help                    this text\n"
        "\n"
        "CSV tables: RFC 4180, UTF-8, a header row; a header NAME:int or NAME:double types its column;\n"
        "an unquoted empty field is a missing value, \"\" an empty text.\n"
        "The plug-in reads its settings from the file named by QUILLANE_CLOUD_CONFIG, else from\n"
        "quillane-cloud.ini beside it.\n"
        "Exit status: 0 success, 1 an action failed, 2 bad usage or a graph or table that cannot be read.\n");
}

bool RunnerOptions::parse(const QStringList& args) {
    for (int i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        QString value;
        bool hasValue = false;
        if (arg.startsWith(QLatin1String("--")) && arg.contains(QLatin1Char('='))) {
            // The first '=' ends the option name: "--set=A=B" becomes "--set" with the value
            // "A=B". Arguments without the leading "--" are not split, so a graph file may have
            // '=' in its name.
            const int eq = arg.indexOf(QLatin1Char('='));
            value = arg.mid(eq + 1);
            arg = arg.left(eq);
            hasValue = true;
        }
        static const QStringList withValue = {QStringLiteral("--input"),    QStringLiteral("--output"),    QStringLiteral("--input-pin"),
                                              QStringLiteral("--output-pin"), QStringLiteral("--set"),     QStringLiteral("--log-level"),
                                              QStringLiteral("--plugin"),   QStringLiteral("--app-dir")};
        if (withValue.contains(arg)) {
            if (!hasValue) {
                if (i + 1 >= args.size()) return fail(QStringLiteral("%1 needs a value").arg(arg));
                // The next argument is taken as it is, even if it looks like an option: "--output
                // --save" names a file "--save". Advancing i keeps the loop from reading it again.
                value = args[++i];
            }
        } else if (hasValue) {
            // Comes before the names are matched, so an unknown "--foo=1" is also reported with
            // this message.
            return fail(QStringLiteral("%1 takes no value").arg(arg));
        }

        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) help = true;
        else if (arg == QLatin1String("--list")) list = true;
        else if (arg == QLatin1String("--save")) save = true;
        else if (arg == QLatin1String("--clear-secrets")) clearSecrets = true;
        else if (arg == QLatin1String("--input") || arg == QLatin1String("--input-pin")) {
            // Plain --input is pin 0 with the whole value as its file, so "--input a.csv
            // --input-pin 0=b.csv" is caught below as pin 0 given twice.
            int pin = 0;
            QString file = value;
            if (arg == QLatin1String("--input-pin") && !parsePin(value, &pin, &file))
                return fail(QStringLiteral("--input-pin wants N=FILE with a pin number N, not '%1'").arg(value));
            if (file.isEmpty()) return fail(QStringLiteral("--input needs a file name"));
            if (inputPins.contains(pin)) return fail(QStringLiteral("input pin %1 is given twice").arg(pin));
            inputPins.insert(pin, file);
        } else if (arg == QLatin1String("--output")) {
            if (value.isEmpty()) return fail(QStringLiteral("--output needs a file name"));
            if (!output.isEmpty()) return fail(QStringLiteral("--output is given twice"));
            output = value;
        } else if (arg == QLatin1String("--output-pin")) {
            int pin = 0;
            QString file;
            if (!parsePin(value, &pin, &file)) return fail(QStringLiteral("--output-pin wants N=FILE with a pin number N, not '%1'").arg(value));
            // Pin 0 is stored as --output, which lets a clash between the two spellings be found
            // in either order and leaves outputPins with pins from 1 up.
            if (pin == 0) {
                if (!output.isEmpty()) return fail(QStringLiteral("output pin 0 is given twice"));
                output = file;
            } else {
                if (outputPins.contains(pin)) return fail(QStringLiteral("output pin %1 is given twice").arg(pin));
                outputPins.insert(pin, file);
            }
        } else if (arg == QLatin1String("--set")) {
            // The name must not be empty but the value may be: "A=" sets A to an empty text.
            // Repeated names are all kept, in order.
            const int eq = value.indexOf(QLatin1Char('='));
            if (eq <= 0) return fail(QStringLiteral("--set wants NAME=VALUE, not '%1'").arg(value));
            sets.append(qMakePair(value.left(eq), value.mid(eq + 1)));
        } else if (arg == QLatin1String("--log-level")) {
            bool ok = false;
            // toInt() stores 0 for text that is not a number, so logLevel changes even when the
            // value is then refused.
            logLevel = value.toInt(&ok);
            if (!ok || logLevel < 1 || logLevel > 4) return fail(QStringLiteral("--log-level wants 1, 2, 3 or 4, not '%1'").arg(value));
        } else if (arg == QLatin1String("--plugin")) {
            if (value.isEmpty()) return fail(QStringLiteral("--plugin needs a file name"));
            plugin = value;
        } else if (arg == QLatin1String("--app-dir")) {
            if (value.isEmpty()) return fail(QStringLiteral("--app-dir needs a folder"));
            appDir = value;
        } else if (arg.startsWith(QLatin1Char('-')) && arg != QLatin1String("-")) {
            return fail(QStringLiteral("unknown option %1").arg(arg));
        } else {
            // A lone "-" also arrives here and counts as a graph name, not as an option.
            if (!graph.isEmpty()) return fail(QStringLiteral("one graph at a time: '%1' and '%2'").arg(graph, arg));
            graph = arg;
        }
    }
    // Help needs no graph and skips the checks below, but a mistake found in the loop has already
    // returned false.
    if (help) return true;
    if (list) {
        if (!graph.isEmpty() || save) return fail(QStringLiteral("--list takes no graph"));
        return true;
    }
    if (graph.isEmpty()) return fail(QStringLiteral("no graph file given"));
    // --output is not refused, since it names the place where --save writes.
    if (save && (!inputPins.isEmpty() || !outputPins.isEmpty()))
        return fail(QStringLiteral("--save runs nothing: it takes no input or output pins"));
    return true;
}
