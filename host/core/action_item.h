#pragma once
// The host's base class of every action.
#include "global_parameters.h"
#include "one_row.h"
#include "wide_stream.h"
#include "xml_node.h"
#include <QString>
#include <QStringList>
#include <deque>
#include <vector>

class ActionItem;
typedef bool (*RunFunction)(ActionItem*);

// Where an input pin's rows come from; the host (the runner) provides it.
class RowSource {
public:
    virtual ~RowSource() = default;
    // Next row, or null when exhausted; valid until the next call.
    virtual const OneRow* nextRow() = 0;
};

class ActionItem {
public:
    ActionItem(XMLNode node, GlobalParameters* gp);

    // The virtual slots, in the host's order.
    virtual const char* getName() = 0;
    virtual QStringList getAlternativeNames();
    virtual ActionItem* clone(GlobalParameters* gp);
    virtual void saveParameters(WideStream& out, QString s) = 0;
    virtual bool releaseBuffers();
    virtual bool reset();
    virtual void selectRunFunction() = 0;
    virtual void wakeAll();
    virtual float computeCompletion() const;
    virtual bool completionIn2Pass() const;
    virtual char canRunInParallel(QString s, bool* b);
    virtual char fullTableRequiredToComputeMetas(int i, bool* b);
    virtual QString getHDFile(int i, bool b);
    virtual unsigned long long getHDTime() const;
    virtual void clearHDFile();
    virtual ~ActionItem();
    virtual ActionItem* create(XMLNode node, GlobalParameters* gp) = 0;

    // Writes the start of the element and the host's common attributes.
    void saveAI(WideStream& out, QString s, double version);
    QString expandString(const QString& s) const;
    QString expandFile(const QString& s) const;

    const OneRow* getNextRowFromInPin(int pin);
    OneRow* getOutputRowForOutputPin(int pin);
    void setRowReadyForOutput(int pin);
    bool mustComputeFull() const { return computeFull; }

    int category = 0;
    int inputPinCount = 1;
    int outputPinCount = 1;
    unsigned char warningFlag = 0;
    unsigned char errorFlag = 0;
    GlobalParameters* globalParameters = nullptr;
    RunFunction runFunction = nullptr;

    // Host side: wiring of pins, used by the runner.
    void setInputSource(int pin, RowSource* src);
    bool isRowReady(int pin) const;
    void clearRowsReady();
    void setComputeFull(bool b) { computeFull = b; }
    // Common attributes read from the element (written back by saveAI).
    QString actionId() const { return id; }

private:
    std::vector<RowSource*> inputs;
    std::deque<OneRow> outputs;
    std::vector<char> ready;
    bool computeFull = true;
    QString id;
};
