#pragma once
// A column's type. Kind 75 is a 32-bit integer column, 70 a double column;
// every other kind holds text cells.
enum MetaTypeColumn : int {
    MetaText = 83,
    MetaDouble = 70,
    MetaInteger = 75,
};

struct MetaInfo {
    MetaTypeColumn kind = MetaText;
    int width = -1;
    MetaInfo() = default;
    MetaInfo(MetaTypeColumn k, int w) : kind(k), width(w) {}
    MetaInfo(int k, int w) : kind(static_cast<MetaTypeColumn>(k)), width(w) {}
    bool isInteger() const { return kind == MetaInteger; }
    bool isDouble() const { return kind == MetaDouble; }
    bool isText() const { return kind != MetaInteger && kind != MetaDouble; }
    bool operator==(const MetaInfo& o) const { return kind == o.kind && width == o.width; }
};
