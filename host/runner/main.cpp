// quillane-run: loads the cloud connectors plug-in as the host does, and
// lists its actions, runs a graph file over CSV tables, or saves the graph.
#include "action_catalog.h"
#include "action_item.h"
#include "csv_reader.h"
#include "csv_writer.h"
#include "graph_file.h"
#include "graph_runner.h"
#include "log_sink.h"
#include "main_ui.h"
#include "platform.h"
#include "plugin_loader.h"
#include "output_target.h"
#include "run_temp_folder.h"
#include "runner_options.h"
#include "signal_guard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <map>
#include <memory>

namespace {

// kActionFailed is for an action that failed while the graph ran; kBadInput covers the other
// failures, from a wrong option to an output that cannot be written.
enum ExitCode { kOk = 0, kActionFailed = 1, kBadInput = 2 };

int fail(const QString& text) {
    MainUI::addLog(LOG_ERROR, text);
    return kBadInput;
}

// Standard output, checked to the last byte; false once it has said why.
bool writeStdout(const QByteArray& bytes) {
    OutputTarget out;
    out.openStandardOutput();
    QString error;
    if (out.write(bytes, &error) && out.finish(&error)) return true;
    MainUI::addLog(LOG_ERROR, error);
    return false;
}

// An output file is opened before anything runs, so a path that cannot be
// written is found before the actions act.
std::unique_ptr<OutputTarget> openOutput(const QString& path, QString* error) {
    std::unique_ptr<OutputTarget> f(new OutputTarget);
    if (!f->open(path, error)) return nullptr;
    return f;
}

// Until finish succeeds a regular target keeps its old content; dropping f without coming here
// discards the temporary file.
bool finishOutput(OutputTarget* f, const QByteArray& bytes) {
    QString error;
    if (f->write(bytes, &error) && f->finish(&error)) return true;
    MainUI::addLog(LOG_ERROR, error);
    return false;
}

int listActions(QuillanePluginInterface* plugin, const QString& file) {
    ActionCatalog catalog(plugin);
    // Up to 15 significant digits without padding zeros: 2.0 shows as 2 and 1.25 as 1.25.
    QByteArray out = QStringLiteral("%1 version %2\n").arg(QFileInfo(file).fileName(), QString::number(plugin->pluginVersion(), 'g', 15)).toUtf8();
    for (const ActionCatalog::Entry& e : catalog.entries()) {
        QString line = QStringLiteral("%1\t%2").arg(QString::number(e.index), e.name);
        if (!e.alternativeNames.isEmpty()) line += QStringLiteral("\t(also read as %1)").arg(e.alternativeNames.join(QStringLiteral(", ")));
        out += line.toUtf8() + '\n';
    }
    return writeStdout(out) ? kOk : kBadInput;
}

int runGraph(const RunnerOptions& opt, QuillanePluginInterface* plugin) {
    GraphFile graph;
    QString error;
    if (!graph.load(opt.graph, &error)) return fail(error);
    for (const auto& s : opt.sets) graph.setVariable(s.first, s.second);
    GlobalParameters gp;
    // Sealed secrets are opened under the graph's own switch.
    graph.applyTo(&gp);

    ActionCatalog catalog(plugin);
    GraphRunner runner(catalog, &gp);
    if (!runner.build(graph.actions(), &error)) return fail(QStringLiteral("%1: %2").arg(opt.graph, error));

    if (opt.save) {
        // Set only after build, so it has no part in how the secrets were opened.
        if (opt.clearSecrets) gp.clearSecrets = 1;
        QString saved;
        if (!runner.save(graph.variables(), &saved, &error)) return fail(error);
        const QByteArray text = saved.toUtf8();
        if (opt.output.isEmpty()) return writeStdout(text) ? kOk : kBadInput;
        // Opened only once the text is complete, so a save that fails touches no file.
        std::unique_ptr<OutputTarget> f = openOutput(opt.output, &error);
        if (!f) return fail(error);
        return finishOutput(f.get(), text) ? kOk : kBadInput;
    }
    if (opt.clearSecrets) MainUI::addLog(LOG_WARNING, QStringLiteral("--clear-secrets only changes what --save writes; it is ignored here"));

    // Input tables go to the first action and the extra output pins belong to the last; in a graph
    // of one action both pointers are the same.
    ActionItem* first = runner.actions().first();
    ActionItem* last = runner.actions().last();
    // Pins count from 0: with two input pins, 0 and 1 pass and 2 is refused, before a table is
    // read.
    for (auto it = opt.inputPins.begin(); it != opt.inputPins.end(); ++it)
        if (it.key() >= first->inputPinCount)
            return fail(QStringLiteral("%1 has %2 input pin(s): the table for input pin %3 (%4) has nowhere to go")
                            .arg(runner.describe(0), QString::number(first->inputPinCount), QString::number(it.key()), it.value()));
    // Pin 0 is the main output, so a last action with a single output pin refuses the first extra
    // pin, 1.
    for (auto it = opt.outputPins.begin(); it != opt.outputPins.end(); ++it)
        if (it.key() >= last->outputPinCount)
            return fail(QStringLiteral("%1 has %2 output pin(s): there is no output pin %3")
                            .arg(runner.describe(runner.actions().size() - 1), QString::number(last->outputPinCount), QString::number(it.key())));

    if (first->inputPinCount > 0 && !opt.inputPins.contains(0))
        MainUI::addLog(LOG_WARNING, QStringLiteral("%1 reads input rows and no --input was given: its input is empty").arg(runner.describe(0)));

    // The second map only borrows the tables. A std::map never moves its elements, so these
    // addresses hold while later tables are added; a vector that grew would break them.
    std::map<int, CellTable> inputTables;
    std::map<int, const CellTable*> inputs;
    for (auto it = opt.inputPins.begin(); it != opt.inputPins.end(); ++it) {
        if (!CsvReader::readFile(it.value(), &inputTables[it.key()], &error)) return fail(error);
        inputs[it.key()] = &inputTables[it.key()];
    }

    // Keyed by output pin, 0 for --output. A return before finishOutput destroys the targets,
    // which removes their temporary files and leaves older regular files as they were.
    std::map<int, std::unique_ptr<OutputTarget>> files;
    if (!opt.output.isEmpty()) {
        files[0] = openOutput(opt.output, &error);
        if (!files[0]) return fail(error);
    }
    for (auto it = opt.outputPins.begin(); it != opt.outputPins.end(); ++it) {
        files[it.key()] = openOutput(it.value(), &error);
        if (!files[it.key()]) return fail(error);
    }

    std::map<int, CellTable> outputs;
    // The bare index enters an empty table for each extra pin. Pin 0 is not entered here, so the
    // loop after the run meets it only if run adds it.
    for (auto it = opt.outputPins.begin(); it != opt.outputPins.end(); ++it) outputs[it.key()];
    const GraphRunner::Outcome outcome = runner.run(inputs, &outputs);
    // When an action before the last failed, the outputs keep what they held.
    if (outcome == GraphRunner::ChainStopped) return kActionFailed;
    // A table that cannot be written whole is not written at all.
    if (outcome == GraphRunner::TableRefused) return kBadInput;

    bool written = true;
    // LastActionFailed gets here too: the tables are still written, and its exit code then
    // outranks that of a failed write.
    for (auto& o : outputs) {
        const QByteArray csv = CsvWriter::write(o.second);
        auto f = files.find(o.first);
        // The write stands left of &&, so a failure on one pin does not skip the next: with pin 0
        // failed, pin 1 is still written and the result stays false.
        if (f != files.end()) written = finishOutput(f->second.get(), csv) && written;
        else if (o.first == 0) written = writeStdout(csv) && written;
    }
    if (outcome == GraphRunner::LastActionFailed) return kActionFailed;
    return written ? kOk : kBadInput;
}

// Static, so that an exit() called anywhere still removes it.
RunTempFolder runFolder;

// Its return destroys the loader and the application object before main ends the children and
// removes the run folder.
int runMain(int argc, char** argv) {
    SignalGuard::install();
    QCoreApplication app(argc, argv);
    RunnerOptions opt;
    QStringList args = app.arguments();
    args.removeFirst();
    const bool parsed = opt.parse(args);
    // The level comes from the options, so the log starts after parsing, and a usage error is
    // printed directly, whatever the level.
    LogSink::install(opt.logLevel);
    if (!parsed) {
        std::fprintf(stderr, "quillane-run: %s\n(quillane-run --help shows the usage)\n", opt.error().toLocal8Bit().constData());
        return kBadInput;
    }
    if (opt.help) return writeStdout(RunnerOptions::usage().toUtf8()) ? kOk : kBadInput;
    // Before the plug-in loads: every temporary file it makes goes inside.
    QString error;
    if (!runFolder.create(&error))
        MainUI::addLog(LOG_WARNING, QStringLiteral("%1; temporary files of the run go to %2 and a stopped run may leave them there")
                                        .arg(error, QDir::tempPath()));

    // A missing folder only warns and is still set. A relative one is made absolute: from /work,
    // ../app becomes /app.
    if (!opt.appDir.isEmpty()) {
        QFileInfo dir(opt.appDir);
        if (!dir.isDir()) MainUI::addLog(LOG_WARNING, QStringLiteral("the application folder %1 does not exist").arg(opt.appDir));
        MainUI::setApplicationDirPath(QDir::cleanPath(dir.absoluteFilePath()));
    }
    const QString pluginFile =
        opt.plugin.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/libquillane-cloud.so") : opt.plugin;
    PluginLoader loader;
    if (!loader.load(pluginFile)) return fail(loader.errorString());

    // The catalog and the runner are locals of these two functions, so they are destroyed before
    // unload drops the plug-in they use.
    int rc = opt.list ? listActions(loader.plugin(), pluginFile) : runGraph(opt, loader.plugin());
    loader.unload();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    const int rc = runMain(argc, argv);
    // Children that joined the job end with the host, and then its files go.
    platform::endJobProcesses();
    // Clears the stored path as well, so the destructor at exit finds nothing left to do.
    runFolder.remove();
    return rc;
}
