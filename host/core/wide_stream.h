/*
 * Gathers everything written with << into one string that str() returns. Text goes in as it is, so
 * markup characters must be escaped beforehand, and a null character pointer adds nothing.
 */
#pragma once
// The host's wide output string stream that saves write into.
#include <QString>

class WideStream {
public:
    WideStream& operator<<(const char16_t* s) { if (s) text.append(QString::fromUtf16(s)); return *this; }
    WideStream& operator<<(const QString& s) { text.append(s); return *this; }
    WideStream& operator<<(const char* s) { if (s) text.append(QString::fromUtf8(s)); return *this; }
    WideStream& operator<<(char16_t c) { text.append(QChar(c)); return *this; }
    WideStream& operator<<(int v) { text.append(QString::number(v)); return *this; }
    WideStream& operator<<(unsigned v) { text.append(QString::number(v)); return *this; }
    WideStream& operator<<(long long v) { text.append(QString::number(v)); return *this; }
    // 15 digits keep decimals short, 0.1 as "0.1", but do not restore every double exactly.
    WideStream& operator<<(double v) { text.append(QString::number(v, 'g', 15)); return *this; }
    const QString& str() const { return text; }
    void clear() { text.clear(); }
private:
    QString text;
};
