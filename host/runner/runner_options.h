#pragma once
// The command line of quillane-run.
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

class RunnerOptions {
public:
    // False on bad usage, with error() saying what is wrong.
    bool parse(const QStringList& args);
    QString error() const { return why; }
    static QString usage();

    bool help = false;
    bool list = false;
    bool save = false;
    bool clearSecrets = false;
    int logLevel = 3;
    QString graph;
    QString plugin;
    QString appDir;
    QString output;                       // --output, also where --save writes
    QMap<int, QString> inputPins;         // --input is pin 0
    QMap<int, QString> outputPins;        // extra output pins (1 and up)
    QVector<QPair<QString, QString>> sets;

private:
    bool fail(const QString& text) { why = text; return false; }
    QString why;
};
