// Input cells read as text whatever their column type, and JSON values
// turned into output cells.
#include "contract/cell_text.h"

#include "cell_format.h"
#include "tree/dom_document.h"
#include "readers/json_reader.h"
#include "readers/memory_byte_source.h"
#include "row_buffer.h"
#include "contract/row_helpers.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Puts one cell of a kind in each of seven columns: a value and a missing value for integers and
// for doubles, then a filled, a missing and an empty text.
TEST(CellText, EveryColumnType) {
    RowBuffer buf;
    uint32_t intValue = 42, intMissing = cell::kMissingInt;
    double dbl = 2.5;
    // The missing double is a bit pattern, here 64 one bits. It is built as an integer and copied
    // as bytes so that no floating-point step can alter it.
    uint64_t dblMissingBits = ~uint64_t(0);
    char intCell[4], intMissingCell[4], dblCell[8], dblMissingCell[8];
    std::memcpy(intCell, &intValue, 4);
    std::memcpy(intMissingCell, &intMissing, 4);
    std::memcpy(dblCell, &dbl, 8);
    std::memcpy(dblMissingCell, &dblMissingBits, 8);
    OneRow row;
    // Columns 4 to 6 get no type below, so they are read with the type a new column has.
    row.setNumberOfColumns(7);
    row.setMetaType(0, MetaInfo(MetaInteger, -1));
    row.setMetaType(1, MetaInfo(MetaInteger, -1));
    row.setMetaType(2, MetaInfo(MetaDouble, -1));
    row.setMetaType(3, MetaInfo(MetaDouble, -1));
    char** cells = row.getAllColForWrite();
    cells[0] = intCell;
    cells[1] = intMissingCell;
    cells[2] = dblCell;
    cells[3] = dblMissingCell;
    cells[4] = textCell(buf, u"a\"b\nc");
    cells[5] = missingCell();
    cells[6] = emptyCell();
    EXPECT_EQ(cellText(&row, 0), QStringLiteral("42"));
    EXPECT_TRUE(cellText(&row, 1).isNull());
    EXPECT_EQ(cellText(&row, 2), QStringLiteral("2.5"));
    EXPECT_TRUE(cellText(&row, 3).isNull());
    EXPECT_EQ(cellText(&row, 4), QStringLiteral("a\"b\nc"));
    EXPECT_TRUE(cellText(&row, 5).isNull());
    // Both halves are needed: a null QString is empty too, and it would stand for a missing cell.
    EXPECT_TRUE(cellText(&row, 6).isEmpty() && !cellText(&row, 6).isNull());
}

TEST(CellText, JsonValuesAsCells) {
    const QByteArray json = R"({"a":"text","b":null,"c":"","d":{"e":1}})";
    // The source is given raw pointers into json, so json must outlive the parse.
    MemoryByteSource src(json.constData(), json.constData() + json.size());
    JsonReader reader(&src, 0x10000);
    reader.setAutoDetectEncoding(false);
    reader.setEncoding(3);
    DomDocument doc;
    doc.singleRootUnwrap = false;
    DomNode root;
    DomParseResult result;
    doc.parse(&root, &reader, &result);
    ASSERT_EQ(result.errorCode, 0);
    EXPECT_EQ(cell::readText(jsonTextCell(root.childNode(u"a"))), QStringLiteral("text"));
    // The same cell again: made once, then reused.
    EXPECT_EQ(jsonTextCell(root.childNode(u"a")), jsonTextCell(root.childNode(u"a")));
    EXPECT_TRUE(cell::isMissingText(jsonTextCell(root.childNode(u"b"))));
    // An object has no text of its own, so it counts as missing, like JSON null and like the
    // unknown member zz below.
    EXPECT_TRUE(cell::isMissingText(jsonTextCell(root.childNode(u"d"))));
    EXPECT_TRUE(cell::isMissingText(jsonTextCell(root.childNode(u"zz"))));
    // An empty JSON string is a value: its cell must be empty but not missing.
    const char* empty = jsonTextCell(root.childNode(u"c"));
    EXPECT_FALSE(cell::isMissingText(empty));
    EXPECT_TRUE(cell::readText(empty).isEmpty());
}

}  // namespace
