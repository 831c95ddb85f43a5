// What the MongoDB actions save, and what they read back from a saved element.
#include "mongo_db_read.h"
#include "mongo_db_write.h"

#include <gtest/gtest.h>

namespace {

// Saves MongoDB actions to text, compares the text with the expected markup and reads it back. One
// helper turns an action into its saved text, the other turns text into the element an action is
// built from, so a round trip runs from element to action to text and back again. The actions are
// built without global parameters.
template <class T>
QString saved(T& action) {
    WideStream out;
    action.saveParameters(out, QString());
    return out.str();
}

// Text that does not parse fails the test, but the node is still returned and the caller goes on
// with it.
XMLNode parse(const char* text) {
    QString error;
    XMLNode n = XMLNode::parseString(QString::fromUtf8(text), &error);
    EXPECT_FALSE(n.isEmpty()) << error.toStdString();
    return n;
}

TEST(MongoSave, DefaultsWriteNoParameter) {
    MongoDBRead read(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(saved(read), QString("<MongoDBRead version='2.42'/>\n"));
    MongoDBWrite write(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(saved(write), QString("<MongoDBWrite version='2.42'>\n</MongoDBWrite>\n"));
}

TEST(MongoSave, ReadKeepsItsFilterFromAnyFirstChild) {
    // The filter sits in a child called pipeline, yet it is read, and the save below writes it as
    // filter. The entity &lt; becomes a plain '<' in memory.
    MongoDBRead read(parse("<MongoDBRead URI='mongodb://h' dbSelected='d' collSelected='c' getOID='0' "
                           "isAggregate='1'><pipeline>[{\"$match\": {\"a\": \"&lt;\"}}]</pipeline></MongoDBRead>"),
                     nullptr);
    EXPECT_EQ(read.filter, QString("[{\"$match\": {\"a\": \"<\"}}]"));
    EXPECT_FALSE(read.getOID);
    EXPECT_TRUE(read.isAggregate);
    const QString text = saved(read);
    // Without global parameters the URI is written in clear, marked so.
    EXPECT_TRUE(text.startsWith("<MongoDBRead version='2.42' ep='0' URI='mongodb://h'")) << text.toStdString();
    EXPECT_TRUE(text.contains(" dbSelected='d' collSelected='c' getOID='0' isAggregate='1'><filter>")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("</filter></MongoDBRead>"));
    // The save reads back to the same parameters.
    MongoDBRead again(parse(text.toUtf8().constData()), nullptr);
    EXPECT_EQ(again.filter, read.filter);
    EXPECT_EQ(again.connection.URI, QString("mongodb://h"));
}

TEST(MongoSave, WriteRoundTripsEveryParameter) {
    // Each attribute here differs from its default, since a default would be left out of the save.
    MongoDBWrite write(parse("<MongoDBWrite operation='2' colOID='oid' colSelectionType='1' colJSON='j' "
                             "colFreeForm='f' maxCnt='50' writeAllRows='0' testCol='t' testValue='v &amp; w'>"
                             "<someCols><s v='a'/><s v='b'/></someCols></MongoDBWrite>"),
                       nullptr);
    EXPECT_EQ(write.someCols, QStringList({"a", "b"}));
    const QString text = saved(write);
    EXPECT_EQ(text, QString("<MongoDBWrite version='2.42' operation='2' colOID='oid' colSelectionType='1' "
                            "colJSON='j' colFreeForm='f' maxCnt='50' writeAllRows='0' testCol='t' "
                            "testValue='v &amp; w'>\n <someCols>\n  <s v='a'/><s v='b'/>\n </someCols>\n"
                            "</MongoDBWrite>\n"));
    MongoDBWrite again(parse(text.toUtf8().constData()), nullptr);
    // Comparing the two saves covers the fields that are not checked one by one. An ampersand
    // escaped twice would also show up here, as &amp;amp;.
    EXPECT_EQ(saved(again), text);
}

}  // namespace
