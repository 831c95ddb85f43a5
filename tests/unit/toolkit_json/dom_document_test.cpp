/*
 * Trees are built from JSON text and from scripted tokens, then checked by their structure, error
 * code, lookups and text cells. Most tests parse through JsonTree, which holds the document and
 * the result record; the token tests hand DomDocument a reader of their own. shape() turns a tree
 * into one line that can be compared with a literal. Nodes point into memory that the document
 * uses again at its next parse, so a test reads a tree before it parses another with the same
 * document.
 */
#include "cell_format.h"
#include "json_test_support.h"
#include "tree/node_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string nameOf(const DomNode& n) { return utf8(n.name()); }
// A missing text shows as "<null>", which keeps it apart from an empty one; the backslash cases
// below rely on this.
std::string textOf(const DomNode& n, int i = 0) { return utf8(n.text(i)); }

// A compact picture of a subtree: name{texts children}, texts quoted.
std::string shape(const DomNode& n) {
    if (n.isEmpty()) return "<empty>";
    // Only the top record has a null name. An element named by the empty text adds nothing here,
    // which is why {"a":{}} is pictured as a{}: a holds one child with an empty name.
    std::string s = n.name() ? utf8(n.name()) : "#top";
    DomNodeData* d = n.data();
    int content = d->childCount + d->textCount;
    // An element without content gets no braces, so a{''} (one empty text) differs from a bare a.
    // Attributes are not pictured. The function calls itself per level and is meant for shallow
    // trees.
    if (!content) return s;
    s += "{";
    for (int i = 0; i < content; ++i) {
        // Texts and children lie in two arrays, and order tells how they interleave. The low two
        // bits of an entry give the kind, the rest the index: 2 << 2 | KindChild stands for
        // children[2].
        int entry = d->order[i];
        if (i) s += ",";
        if ((entry & 3) == DomNodeData::KindText)
            s += "'" + utf8(d->texts[entry >> 2]) + "'";
        else
            s += shape(DomNode(d->children[entry >> 2]));
    }
    return s + "}";
}

struct TreeCase {
    const char* json;
    // Set, the parse returns the only element at the top instead of the nameless record above it.
    // With two elements, or an element and a text, the top record is returned all the same.
    bool unwrap;
    int errorCode;
    const char* shape;
};

TEST(DomDocumentJson, TreesOfTypicalAnswers) {
    const TreeCase cases[] = {
        {R"({"error":{"code":"x"}})", true, 0, "error{code{'x'}}"},
        {R"({"error":{"code":"x"}})", false, 0, "#top{error{code{'x'}}}"},
        {R"({"a":1,"b":2})", true, 0, "#top{a{'1'},b{'2'}}"},
        {R"({"value":[{"id":"1"},{"id":"2"}]})", true, 0, "value{a{id{'1'}},a{id{'2'}}}"},
        {R"({"a":[]})", true, 0, "a{a}"},
        {R"({"a":{}})", true, 0, "a{}"},
        {"[1]", true, 0, "a{'1'}"},
        {"[1]", false, 0, "#top{a{'1'}}"},
        {"[1,2]", true, 0, "#top{a{'1'},a{'2'}}"},
        {"{}", true, 0, ""},
        {"[]", true, 0, "a"},
        {"[]", false, 0, "#top{a}"},
        {R"({"a":"  x "})", true, 0, "a{'x'}"},
        {"{\"a\":\" \\t\\r\\n \"}", true, 0, "a{''}"},
        {R"({"a":"in  side"})", true, 0, "a{'in  side'}"},
        {R"({"x":1,"X":2,"x":3})", true, 0, "#top{x{'1'},X{'2'},x{'3'}}"},
        {R"({"a":[[1,2],[]]})", true, 0, "a{a{a{'1'},a{'2'}},a{a}}"},
        // No element at the top.
        {"42", true, 2, "<empty>"},
        {"\"x\"", false, 2, "<empty>"},
        {"   ", true, 2, "<empty>"},
        // Cut off after a complete value: the tree read so far.
        {R"({"a":1,"b":{"c":2)", true, 1, "#top{a{'1'},b{c{'2'}}}"},
        {R"({"value":[{"id":"1"},{"id")", true, 23, "<empty>"},
        // Cut off inside a word: the reader's error and the empty node.
        {R"({"a":tr)", true, 25, "<empty>"},
        {R"({"a":fal)", true, 26, "<empty>"},
        {R"({"a":[nu)", true, 27, "<empty>"},
        {"12abc", true, 24, "<empty>"},
        {"", true, 3, "<empty>"},
        // A closing with nothing open ends the parse with the tree so far.
        {R"({"a":1}} {"b":2})", false, 1, "#top{a{'1'}}"},
        // A top-level scalar beside elements stays in the top record.
        {R"({"a":1} 5)", true, 0, "#top{a{'1'},'5'}"},
    };
    for (const TreeCase& c : cases) {
        JsonTree t;
        // Must be set before the parse, which decides by it which node to return.
        t.doc.singleRootUnwrap = c.unwrap;
        DomNode root = t.parse(c.json);
        std::string got = shape(root);
        if (std::string(c.shape).empty()) {
            // {} alone: one element with the empty name.
            EXPECT_FALSE(root.isEmpty()) << c.json;
            // A null name would mean the top record. It is swapped for a text that fails the
            // comparison, since a std::u16string must not be built from a null pointer.
            EXPECT_EQ(std::u16string(root.name() ? root.name() : u"<null>"), u"") << c.json;
        } else {
            EXPECT_EQ(got, c.shape) << c.json;
        }
        // The code is checked apart from the tree because they vary separately: code 1 still comes
        // with the tree read so far, while the other errors in the table leave the empty node.
        EXPECT_EQ(t.result.errorCode, c.errorCode) << c.json;
    }
}

TEST(DomDocumentJson, UnwrappedRootKeepsTheTopRecordAsParent) {
    JsonTree t;
    DomNode root = t.parse(R"({"error":{"code":"x","message":"m"}})");
    EXPECT_EQ(nameOf(root), "error");
    EXPECT_EQ(textOf(root.childNode(u"code")), "x");
    // Unwrapping changes only which node is returned. The top record stays in the tree as the
    // parent, has no name, and is itself without a parent, so a walk upwards ends there.
    DomNode top = root.parentNode();
    EXPECT_FALSE(top.isEmpty());
    EXPECT_EQ(top.name(), nullptr);
    EXPECT_TRUE(top.parentNode().isEmpty());
    EXPECT_EQ(top.childNode(u"error"), root);
    EXPECT_EQ(root.childNode(u"message").parentNode(), root);
}

TEST(DomNodeLookup, ChildNodeIgnoresCaseAndFollowsTheIterator) {
    JsonTree t;
    DomNode root = t.parse(R"({"a":1,"B":2,"\u00c9t\u00c9":3,"value":[{"id":"1"},{"id":"2"}],"r":4,"R":5,"r":6})");
    EXPECT_EQ(textOf(root.childNode(u"A")), "1");
    EXPECT_EQ(textOf(root.childNode(u"b")), "2");
    EXPECT_EQ(textOf(root.childNode(u"\u00e9T\u00e9")), "3");
    // The whole name must match: "ab" does not find "a", nor does the empty name find anything
    // here.
    EXPECT_TRUE(root.childNode(u"ab").isEmpty());
    EXPECT_TRUE(root.childNode(u"").isEmpty());
    EXPECT_TRUE(root.childNode(u"a\u00ff").isEmpty());

    DomNode value = root.childNode(u"VALUE");
    ASSERT_EQ(value.childCount(), 2);
    int i = 0;
    // The index says where the search starts and, after a match, is left one past it. The first
    // call finds member 0 and sets 1; the second starts at 1, finds nothing and leaves it there.
    DomNode id = value.childNodeAt(0).childNode(u"id", &i);
    EXPECT_EQ(textOf(id), "1");
    EXPECT_EQ(i, 1);
    EXPECT_TRUE(value.childNodeAt(0).childNode(u"id", &i).isEmpty());
    EXPECT_EQ(i, 1);  // unchanged without a match

    std::vector<std::string> repeated;
    int it = 0;
    // The matches stand at 4, 5 and 6 among seven members, so the index goes 5, 6, 7 and ends
    // equal to childCount(). The loop must stop on the empty node, as the index does not move on a
    // miss.
    for (DomNode n = root.childNode(u"r", &it); !n.isEmpty(); n = root.childNode(u"r", &it))
        repeated.push_back(textOf(n));
    EXPECT_EQ(repeated, (std::vector<std::string>{"4", "5", "6"}));
    EXPECT_EQ(it, root.childCount());

    std::vector<std::string> items;
    int k = 0;
    // Array items are children named "a", so a list is walked by that name in either case.
    for (DomNode n = value.childNode(u"A", &k); !n.isEmpty(); n = value.childNode(u"a", &k))
        items.push_back(textOf(n.childNode(u"ID")));
    EXPECT_EQ(items, (std::vector<std::string>{"1", "2"}));
}

TEST(DomNodeLookup, BackslashInTheWantedNameEscapesSlashAndBackslash) {
    JsonTree t;
    DomNode root = t.parse(R"({"odata/type":1,"a\\b":2,"c\\/d":3,"x":4})");
    struct {
        const char16_t* wanted;
        const char* text;
    } cases[] = {
        {u"odata\\/type", "1"}, {u"odata/type", "1"},  {u"a\\\\b", "2"}, {u"A\\B", "2"},
        {u"c\\\\\\/d", "3"},    {u"c\\\\/d", "3"},      {u"x\\", "<null>"}, {u"\\x", "<null>"},
    };
    // In the wanted name a backslash is dropped before a slash or another backslash and stands for
    // itself elsewhere. So a\\b and A\B both find the member a\b, while \x does not find x. A
    // backslash at the end also counts as itself.
    for (const auto& c : cases) EXPECT_EQ(textOf(root.childNode(c.wanted)), c.text) << utf8(c.wanted);
}

TEST(DomNodeLookup, EmptyNodeAnswersHarmlessly) {
    DomNode e = DomNode::emptyNode();
    EXPECT_TRUE(e.isEmpty());
    EXPECT_EQ(e.childCount(), 0);
    EXPECT_EQ(e.text(0), nullptr);
    EXPECT_EQ(e.name(), nullptr);
    EXPECT_TRUE(e.parentNode().isEmpty());
    EXPECT_TRUE(e.childNode(u"a").isEmpty());
    EXPECT_TRUE(e.childNodeAt(0).isEmpty());
    // The length is -1 where there is no text, since 0 is the length of an empty one.
    EXPECT_EQ(e.textLength(0), -1);
    EXPECT_TRUE(cell::isMissingText(e.textCell(0)));

    JsonTree t;
    DomNode root = t.parse(R"({"a":[1,2],"b":"x"})");
    DomNode a = root.childNode(u"a");
    EXPECT_TRUE(a.childNodeAt(-1).isEmpty());
    EXPECT_TRUE(a.childNodeAt(2).isEmpty());
    EXPECT_EQ(a.childNodeAt(1).text(-1), nullptr);
    EXPECT_EQ(a.childNodeAt(1).text(1), nullptr);
    // A negative start counts as 0, so the first item is found.
    int negative = -5;
    EXPECT_EQ(textOf(a.childNode(u"a", &negative)), "1");
    // Chained lookups through a missing member stay empty.
    EXPECT_EQ(root.childNode(u"missing").childNode(u"deeper").childNodeAt(3).text(0), nullptr);
}

// Clients tell "no such member" from an empty value by the null text.
TEST(DomNodeLookup, NodeTextIsNullOnlyWhereThereIsNoText) {
    JsonTree t;
    DomNode root = t.parse(R"({"id":"7","empty":"","list":["a","b"]})");
    EXPECT_EQ(nodeText(root.childNode(u"id")), QStringLiteral("7"));
    const QString empty = nodeText(root.childNode(u"empty"));
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isNull());
    EXPECT_TRUE(nodeText(root.childNode(u"missing")).isNull());
    // The member has one text, at index 0; asking for index 1 gives null just as a missing member
    // does.
    EXPECT_TRUE(nodeText(root.childNode(u"id"), 1).isNull());
    EXPECT_TRUE(nodeText(DomNode::emptyNode()).isNull());
}

TEST(DomNodeCells, TextBecomesACellInPlaceOnceAndStaysTheSame) {
    // Lengths around every prefix size of the cell format.
    const int lengths[] = {0, 1, 125, 126, 127, 128, 16253, 16254, 16255, 16256, 40000};
    std::string json = "[";
    for (size_t i = 0; i < sizeof lengths / sizeof *lengths; ++i) {
        std::string s;
        // Steps of 7 through 26 letters visit all of them before repeating, and i shifts the
        // start, so a text moved by a unit or swapped with its neighbour would read differently.
        for (int k = 0; k < lengths[i]; ++k) s += char('a' + (k * 7 + int(i)) % 26);
        json += (i ? ",\"" : "\"") + s + "\"";
    }
    json += "]";
    JsonTree t;
    DomNode root = t.parse(QByteArray::fromStdString(json));
    ASSERT_EQ(root.childCount(), int(sizeof lengths / sizeof *lengths));
    for (int i = 0; i < root.childCount(); ++i) {
        DomNode item = root.childNodeAt(i);
        // A copy, taken before textCell() writes its prefix beside the units, to compare with
        // afterwards.
        QString before = QString::fromUtf16(item.text(0));
        ASSERT_EQ(item.textLength(0), lengths[i]);
        char* c1 = item.textCell(0);
        // The cell ends right where the text starts: the prefix stands in
        // front of the units, the text's own zero finishes it.
        int used = 0;
        uint32_t L = cell::readPrefix(reinterpret_cast<const unsigned char*>(c1), &used);
        // The cell's length counts the closing zero, so an empty text has length 1.
        EXPECT_EQ(L, uint32_t(lengths[i] + 1)) << lengths[i];
        EXPECT_EQ(c1 + used, reinterpret_cast<const char*>(item.text(0))) << lengths[i];
        EXPECT_EQ(cell::readText(c1), before) << lengths[i];
        // Later calls find the same cell; the text and its length still read.
        EXPECT_EQ(item.textCell(0), c1) << lengths[i];
        EXPECT_EQ(item.textLength(0), lengths[i]) << lengths[i];
        EXPECT_EQ(QString::fromUtf16(item.text(0)), before) << lengths[i];
    }
    // The first item has a single text, the empty one. Index 1 does not exist and gives the
    // missing cell, not an empty cell.
    EXPECT_TRUE(cell::isMissingText(root.childNodeAt(0).textCell(1)));
}

TEST(DomNodeCells, CutCellKeepsTheFirstUnitsAndEndsThere) {
    struct Case { const char* text; int units; const char* cell; };
    const Case cases[] = {
        {"2024-05-30T16:02:11Z", 19, "2024-05-30T16:02:11"},
        {"abc", 0, ""},
        {"abc", 3, "abc"},    // the whole text: nothing to cut
        {"abc", 7, "abc"},    // more units than the text has
        {"abc", -1, "abc"},
    };
    for (const Case& c : cases) {
        // Each case parses afresh because making a cell changes the text in place and cannot be
        // repeated with another length.
        JsonTree t;
        DomNode root = t.parse(QByteArray("{\"a\":\"") + c.text + "\",\"b\":\"next\"}");
        DomNode a = root.childNode(u"a");
        char* cut = a.textCellCut(0, c.units);
        int used = 0;
        const uint32_t L = cell::readPrefix(reinterpret_cast<const unsigned char*>(cut), &used);
        EXPECT_EQ(cell::readText(cut), QString(c.cell)) << c.text << " " << c.units;
        // The cell's last unit is a zero, right after the units kept.
        const char16_t* units = reinterpret_cast<const char16_t*>(cut + used);
        // L counts the kept units and the zero: cutting the 20 units of the time stamp to 19 gives
        // L = 20 and a zero at index 19, where the Z was.
        EXPECT_EQ(units[L - 1], 0) << c.text;
        // A text that is a cell already is not cut again.
        EXPECT_EQ(a.textCellCut(0, 1), cut);
        EXPECT_EQ(a.textCell(0), cut);
        // The neighbouring text is untouched.
        EXPECT_EQ(cell::readText(root.childNode(u"b").textCell(0)), QString("next"));
    }
    JsonTree t;
    // Here a holds a child but no text of its own, so there is nothing to cut.
    EXPECT_TRUE(cell::isMissingText(t.parse(R"({"a":{"b":1}})").childNode(u"a").textCellCut(0, 2)));
}

TEST(DomNodeCells, CellsOfNeighbouringTextsDoNotOverlap) {
    JsonTree t;
    DomNode root = t.parse(R"({"a":["x","","yz"],"b":"w"})");
    DomNode a = root.childNode(u"a");
    std::vector<char*> cells;
    // All cells are made before the first is read. A prefix written over the end of the text
    // before it would then show up as a changed value.
    for (int i = 0; i < a.childCount(); ++i) cells.push_back(a.childNodeAt(i).textCell(0));
    cells.push_back(root.childNode(u"b").textCell(0));
    const char* want[] = {"x", "", "yz", "w"};
    for (size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(cell::readText(cells[i]), QString(want[i]));
    // QString compares a null text equal to an empty one, so the loop above could not tell them
    // apart. The prefix byte shows that the empty text is a real cell of one unit, its zero.
    EXPECT_EQ(static_cast<unsigned char>(cells[1][0]), 0x81);
}

TEST(DomDocumentPool, ParseReplacesTheTreeAndReusesTheBlocks) {
    JsonTree t;
    std::string big = "[";
    for (int i = 0; i < 20000; ++i) big += (i ? ",{\"id\":\"" : "{\"id\":\"") + std::to_string(i) + "\"}";
    big += "]";
    DomNode first = t.parse(QByteArray::fromStdString(big));
    ASSERT_EQ(first.childCount(), 20000);
    // Kept only as an address for the comparison below; after the next parse it no longer belongs
    // to this tree.
    DomNodeData* firstItem = first.childNodeAt(0).data();
    EXPECT_EQ(textOf(first.childNodeAt(19999).childNode(u"id")), "19999");

    // Content order holds for long lists too, child after child.
    DomNodeData* list = first.data();
    bool inOrder = true;
    // Gathered into one flag, so a broken order is reported once and not for up to 20000 entries.
    for (int i = 0; i < list->childCount; ++i)
        inOrder = inOrder && list->order[i] == (i << 2 | DomNodeData::KindChild);
    EXPECT_TRUE(inOrder);

    DomNode second = t.parse(QByteArray::fromStdString(big));
    // The same blocks serve the same answer again.
    EXPECT_EQ(second.childNodeAt(0).data(), firstItem);
    EXPECT_EQ(textOf(second.childNodeAt(12345).childNode(u"id")), "12345");

    DomNode small = t.parse(R"({"k":"v"})");
    EXPECT_EQ(textOf(small), "v");
    t.doc.clear();
    DomNode again = t.parse(R"({"k":"w"})");
    EXPECT_EQ(textOf(again), "w");
}

TEST(DomDocumentPool, OversizedTextsAndSmallBlocks) {
    JsonTree t;
    // Set before the first parse. The long text takes 200000 bytes as UTF-16, far more than one
    // block, and must still be stored in one piece with small nodes after it.
    t.doc.poolBlockBytes = 4096;
    std::string longText(100000, 'q');
    DomNode root = t.parse(QByteArray::fromStdString("{\"a\":\"" + longText + "\",\"b\":[1,2,3]}"));
    EXPECT_EQ(root.childNode(u"a").textLength(0), 100000);
    EXPECT_EQ(textOf(root.childNode(u"b").childNodeAt(2)), "3");
    DomNode second = t.parse(QByteArray::fromStdString("{\"c\":\"" + longText + "\"}"));
    EXPECT_EQ(textOf(second), longText);
}

TEST(DomDocumentJson, DeepNestingNeedsNoDeepStack) {
    const int depth = 200000;
    std::string json(size_t(depth), '[');
    json += "7";
    json += std::string(size_t(depth), ']');
    JsonTree t;
    DomNode n = t.parse(QByteArray::fromStdString(json));
    EXPECT_EQ(t.result.errorCode, 0);
    // [7] alone is one element holding the text, so the count starts at 1 for the root and ends at
    // the number of brackets. The walk is a loop, as a call per level could use up the stack.
    int levels = 1;
    while (n.childCount() == 1) {
        n = n.childNodeAt(0);
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(textOf(n), "7");
}

TEST(DomDocumentJson, OwnResultRecordWhenNoneIsGiven) {
    // Only the reader side is set up, so that the document's own record is used, both for an
    // explicit null and for the argument left out.
    JsonSetup js;
    DomDocument doc;
    DomNode root;
    js.point("tru");
    EXPECT_EQ(doc.parse(&root, &js.reader, nullptr), &root);
    EXPECT_TRUE(root.isEmpty());
    EXPECT_EQ(doc.ownResult.errorCode, 25);
    EXPECT_EQ(doc.ownResult.line, 1);
    js.point("{\n\"a\":\n1");
    doc.parse(&root, &js.reader);
    EXPECT_EQ(doc.ownResult.errorCode, 1);
    EXPECT_EQ(doc.ownResult.line, 3);
    EXPECT_EQ(textOf(root), "1");
}

// Tokens handed out as an XML reader would, for the builder rules that JSON
// never exercises.
class ScriptedReader : public StreamingReader {
public:
    // One token of the script. As used below, 1 opens an element, 2 closes it, 3 is text, 4 and 5
    // are dropped by the builder, 6 is the end and 8 an error. The blank flag is given by hand,
    // not worked out from the text.
    struct Step {
        int token;
        std::u16string text;
        std::vector<std::pair<std::u16string, std::u16string>> attributes;
        bool blank = false;
    };
    explicit ScriptedReader(std::vector<Step> s) : StreamingReader(nullptr, 1024), steps(std::move(s)) {}
    // The base part is destroyed after attrs, so the pointer into attrs is cleared while it is
    // still good.
    ~ScriptedReader() override { attributes = nullptr; }
    int next() override {
        // End and error are final: further calls repeat them without using up a step, which keeps
        // consumed() exact.
        if (token == 6 || token == 8) return token;
        if (at >= steps.size()) return token = 6;
        Step& s = steps[at++];
        // An error step carries its code as the length of its text: "nine12345" has 9 units and
        // fails with 9.
        if (s.token == 8) return fail(int(s.text.size()));
        text = s.text;
        tokenText = &text[0];
        tokenLength = int(text.size());
        textIsBlank = s.blank;
        attrs.clear();
        held.clear();
        held.reserve(s.attributes.size() * 2);
        for (auto& a : s.attributes) {
            held.push_back(a.first);
            held.push_back(a.second);
        }
        // Pointers are taken only once held is full, since a growing vector moves its strings.
        // Attribute i has its name at 2i and its value at 2i + 1; the lengths follow in the other
        // order, value first.
        for (size_t i = 0; i < s.attributes.size(); ++i)
            attrs.push_back(Attribute{&held[i * 2][0], &held[i * 2 + 1][0], int(held[i * 2 + 1].size()),
                                      int(held[i * 2].size())});
        attributes = attrs.empty() ? nullptr : attrs.data();
        attributeCount = int(attrs.size());
        return token = s.token;
    }
    size_t consumed() const { return at; }

private:
    std::vector<Step> steps;
    size_t at = 0;
    std::u16string text;
    std::vector<std::u16string> held;
    std::vector<Attribute> attrs;
};

using Step = ScriptedReader::Step;

TEST(DomDocumentTokens, EndTagsCloseOpenAncestors) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int errorCode;
        const char* shape;
        // Steps handed out until the parse stopped. It shows that an unmatched end tag stops the
        // builder at once: 3 of 5 steps, with d never read.
        size_t consumed;
    } cases[] = {
        {"blank texts dropped",
         {{1, u"a"}, {3, u" \n", {}, true}, {1, u"b"}, {3, u"1"}, {2, u"b"}, {3, u"  ", {}, true}, {2, u"a"}},
         0, "a{b{'1'}}", 7},
        {"end of an ancestor closes the elements in between",
         {{1, u"a"}, {1, u"b"}, {1, u"c"}, {2, u"A"}, {1, u"d"}, {2, u"d"}},
         1, "#top{a{b{c}},d}", 6},
        {"an end matching nothing ends the parse",
         {{1, u"a"}, {1, u"b"}, {2, u"z"}, {1, u"d"}, {2, u"d"}},
         1, "a{b}", 3},
        {"end tags compare without regard to case", {{1, u"Item"}, {2, u"ITEM"}}, 0, "Item", 2},
        {"element left open at the end", {{1, u"a"}, {1, u"b"}, {3, u"x"}}, 1, "a{b{'x'}}", 3},
        {"raw sections and declarations are dropped",
         {{5, u"xml"}, {1, u"a"}, {4, u"comment"}, {3, u"t"}, {2, u"a"}},
         0, "a{'t'}", 5},
        {"a reader error leaves the empty node", {{1, u"a"}, {1, u"b"}, {8, u"nine12345"}}, 9, "<empty>", 3},
        {"texts keep their place among the children",
         {{1, u"p"}, {3, u" one "}, {1, u"b"}, {2, u"b"}, {3, u"two"}, {2, u"p"}},
         0, "p{'one',b,'two'}", 6},
    };
    for (auto& c : cases) {
        ScriptedReader r(c.steps);
        DomDocument doc;
        DomParseResult res;
        DomNode root;
        doc.parse(&root, &r, &res);
        EXPECT_EQ(shape(root), c.shape) << c.what;
        EXPECT_EQ(res.errorCode, c.errorCode) << c.what;
        EXPECT_EQ(r.consumed(), c.consumed) << c.what;
    }
}

TEST(DomDocumentTokens, UntrimmedTextsKeepTheirBlanksButNotTheLayout) {
    // Blanks between elements are layout and go, even where the script does not flag them, as with
    // the first break in v. Blanks that are the whole value of an element without children stay.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* shape;
        std::u16string firstText;  // of the root's first child
    } cases[] = {
        {"blanks at both ends stay",
         {{1, u"v"}, {3, u"\n"}, {1, u"s"}, {3, u"  two words \t"}, {2, u"s"}, {3, u"\n", {}, true}, {2, u"v"}},
         "v{s{'  two words \t'}}", u"  two words \t"},
        {"a value of blanks alone stays",
         {{1, u"v"}, {3, u" \n ", {}, true}, {1, u"s"}, {3, u"   ", {}, true}, {2, u"s"}, {2, u"v"}},
         "v{s{'   '}}", u"   "},
        {"text beside children keeps its place, layout goes",
         {{1, u"p"}, {3, u" one "}, {3, u"\n", {}, true}, {1, u"b"}, {2, u"b"}, {3, u"  ", {}, true}, {3, u"two"},
          {2, u"p"}},
         "p{' one ',b,'two'}", u""},
    };
    for (auto& c : cases) {
        ScriptedReader r(c.steps);
        DomDocument doc;
        // Trimming is on unless switched off, and must be off before the parse, where texts are
        // stored.
        doc.trimTexts = false;
        DomParseResult res;
        DomNode root;
        doc.parse(&root, &r, &res);
        EXPECT_EQ(shape(root), c.shape) << c.what;
        EXPECT_EQ(res.errorCode, 0) << c.what;
        // In the last case the first child is b, which has no text: the texts of p are not counted
        // as children. The null is turned into the empty text the table expects.
        const char16_t* t = root.childNodeAt(0).text(0);
        EXPECT_EQ(std::u16string(t ? t : u""), c.firstText) << c.what;
    }
}

TEST(DomDocumentTokens, AttributesAreCopiedWithTrimmedValues) {
    ScriptedReader r({{1, u"a", {{u"id", u"  7 "}, {u"empty", u""}}}, {2, u"a"}});
    DomDocument doc;
    DomNode root;
    doc.parse(&root, &r);
    DomNodeData* d = root.data();
    ASSERT_EQ(d->attributeCount, 2);
    EXPECT_EQ(std::u16string(d->attributes[0].name), u"id");
    EXPECT_EQ(std::u16string(d->attributes[0].value), u"7");
    EXPECT_EQ(std::u16string(d->attributes[1].name), u"empty");
    // An empty attribute value is stored as an empty text, not as null, so it can be read like any
    // other.
    EXPECT_EQ(std::u16string(d->attributes[1].value), u"");
}

}  // namespace

TEST(DomDocumentJson, AParseAfterACutAnswerReadsTheNextWhole) {
    // A client parses a cut answer, then the same request's answer again.
    const QByteArray whole(R"({"n": 2, "value": [{"id": "x", "name": "Other"}, {"id": "y", "name": "Sales"}]})");
    // Ends just after the first item's brace and the comma behind it, so the list and the outer
    // object are both still open.
    const QByteArray cut = whole.left(whole.indexOf('}') + 2);
    JsonTree t;
    t.parse(cut);
    EXPECT_NE(t.result.errorCode, 0);
    // The same reader and document are used again. Elements left open by the cut answer must not
    // take in the new ones, or the count of two items below would not hold.
    const DomNode root = t.parse(whole);
    EXPECT_EQ(t.result.errorCode, 0);
    const DomNode value = root.childNode(u"value");
    ASSERT_EQ(value.childCount(), 2);
    EXPECT_EQ(textOf(value.childNodeAt(1).childNode(u"name")), "Sales");
}
