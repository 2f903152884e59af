// The document model's XML wrappers: blank text dropped at load, selections, and the namespace table of the
// authority's schemas.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "qvd/nfcom/qvdXsdNFComUtils_Schema.h"
#include "qvdTestHelpers.h"

namespace qvd::nfcom {
namespace {

const std::string kXs = "http://www.w3.org/2001/XMLSchema";
const std::string kNFCom = "http://www.portalfiscal.inf.br/nfcom";
const std::string kDsig = "http://www.w3.org/2000/09/xmldsig#";

std::string SchemaText(const std::string& aFile) {
  const std::string text = ReadTestFile(std::string(QVD_SHARED_DIR) + "/schemas/nfcom/" + aFile);
  EXPECT_FALSE(text.empty()) << aFile;
  return text;
}

// Both loaders: the ordinary one and the thread's quicker one must give the same content.
std::string Compact(const std::string& aXml, bool aOnThisThread = false) {
  TqvdRIDudAPath doc;
  if (aOnThisThread)
    doc.SetXmlOnThisThread(aXml);
  else
    doc.SetXml(aXml);
  std::string xml = doc.GetXml();
  while (!xml.empty() && (xml.back() == '\n' || xml.back() == '\r'))
    xml.pop_back();
  return xml;
}

TEST(TqvdRIDudAPath, BlankTextIsDroppedAtLoadUnlessPreservedOrTheWholeValue) {
  const std::pair<const char*, const char*> cases[] = {
      {"<a>\n\t<b>1</b>\r\n  <c> x </c>\n</a>", "<a><b>1</b><c> x </c></a>"},
      {"<a><b>   </b></a>", "<a><b>   </b></a>"}, // an element's whole content is its value
      {"<a><b>\n  <c/>\n</b>\n</a>", "<a><b><c/></b></a>"},
      {"<a xml:space=\"preserve\"> <b> </b></a>", "<a xml:space=\"preserve\"> <b> </b></a>"},
      {"<a xml:space=\"preserve\"> <b xml:space=\"default\"> <c/> </b> </a>",
       "<a xml:space=\"preserve\"> <b xml:space=\"default\"><c/></b> </a>"},
      {"<a><![CDATA[ ]]></a>", "<a><![CDATA[ ]]></a>"},
      {"<a>text <b/> more</a>", "<a>text <b/> more</a>"},
      {"<a>\xC2\xA0</a>", "<a>\xC2\xA0</a>"}, // a no-break space is no blank
  };
  for (const auto& [input, expected] : cases)
    for (bool onThisThread : {false, true})
      EXPECT_EQ(Compact(input, onThisThread), expected) << input << (onThisThread ? " (this thread)" : "");
  const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n <b>x</b>\n</a>";
  EXPECT_EQ(Compact(declared, true), Compact(declared));

  // An indented document selects like a compact one.
  TqvdRIDudAPath doc;
  doc.SetXml("<r>\n  <i>1</i>\n  <i>2</i>\n</r>");
  ASSERT_TRUE(doc.SelectNodes("/r/node()"));
  EXPECT_EQ(doc.GetSelectedNodes().size(), 2u);
}

// A text is let through unparsed only when loading and writing it would give the same bytes: every row the
// check accepts reads back unchanged, and every row that a load would change, or refuse, is not accepted.
TEST(TqvdNFComCustomXML, TextThatReadsBackUnchangedIsToldApart) {
  auto readBack = [](const std::string& aXml) {
    TqvdNFComCustomXML doc;
    doc.SetXml(aXml);
    return doc.GetXml();
  };
  const char* unchanged[] = {
      "<a><b>1</b><c> x </c></a>\r\n",
      "<a><b>   </b><c>\n</c></a>\r\n", // an element's whole content, blanks included
      "<a xmlns=\"urn:x\"><b xmlns=\"\"/><c>v\tw\nz</c></a>\r\n",
      "<a>\xC3\xA9 \xC2\xA0</a>\r\n",
      "<a x=\"1\" y=\"http://h/p\"><b z=\"\"/></a>\r\n",
      "<a x=\"&lt;&amp;&gt;\">h?c=1&amp;t=2 &lt;b&gt;</a>\r\n",
      "<a x=\"p:q\" y=\" xmlns=\"><b/></a>\r\n", // a colon and a declaration's text inside a value
  };
  for (const std::string xml : unchanged) {
    EXPECT_TRUE(TqvdNFComCustomXML::ReadsBackUnchanged(xml)) << xml;
    EXPECT_EQ(readBack(xml), xml);
  }
  const char* changed[] = {
      "<a> <b/></a>\r\n",          "<a><b/> </a>\r\n",
      "<a><b>1</b>\n<c/></a>\r\n", "<a><b>1</b></a>",
      "<a><b>1</b></a>\n",         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>\r\n",
      "<a>&#233;&#x41;</a>\r\n",   "<a>&quot;&apos;</a>\r\n",
  };
  for (const std::string xml : changed) {
    EXPECT_FALSE(TqvdNFComCustomXML::ReadsBackUnchanged(xml)) << xml;
    EXPECT_NE(readBack(xml), xml);
  }
  // Forms the parser keeps in a text of its own: a prefix, a comment, a section, an instruction after the
  // root.
  for (const std::string xml : {"<p:a xmlns:p=\"urn:x\"/>\r\n", "<a><!--c--></a>\r\n",
                                "<a><![CDATA[x]]></a>\r\n", "<a/><?pi?>\r\n", "<a><b p:x=\"1\"/></a>\r\n"})
    EXPECT_FALSE(TqvdNFComCustomXML::ReadsBackUnchanged(xml)) << xml;
  for (const std::string xml : {"<a xmlns=\"urn:x\" xmlns=\"urn:y\"/>\r\n", "<a/><b/>\r\n", "<a/>x\r\n",
                                "<a></a></b>\r\n", "<a x=\"<!--\"/>\r\n", "<a><b y=\"<?p?>\"/></a>\r\n"}) {
    EXPECT_FALSE(TqvdNFComCustomXML::ReadsBackUnchanged(xml)) << xml;
    EXPECT_ANY_THROW(readBack(xml)) << xml;
  }
}

// Tags of every length up to a few blocks of sixteen bytes, with what the check stops at (a prefix's colon,
// a value's quotes and blanks, a comment, a second declaration) at every place in them.
TEST(TqvdNFComCustomXML, WhatTheCheckStopsAtIsSeenWhereverItFallsInALongTag) {
  auto readBack = [](const std::string& aXml) {
    TqvdNFComCustomXML doc;
    doc.SetXml(aXml);
    return doc.GetXml();
  };
  for (size_t length = 1; length <= 40; ++length) {
    const std::string name = "e" + std::string(length - 1, 'x');
    const std::string value(length, 'v');
    for (const std::string xml :
         {"<a><" + name + ">v w</" + name + "></a>\r\n", "<a><" + name + " y=\"" + value + ":w\"/></a>\r\n",
          "<a><" + name + " y=\"" + value + " &lt;\" z=\"\"/></a>\r\n",
          "<" + name + " xmlns=\"urn:x\"><b>" + value + "</b></" + name + ">\r\n"}) {
      EXPECT_TRUE(TqvdNFComCustomXML::ReadsBackUnchanged(xml)) << xml;
      EXPECT_EQ(readBack(xml), xml);
    }
    for (const std::string xml :
         {"<a><p:" + name + " xmlns:p=\"urn:x\"/></a>\r\n",
          "<a><" + name + " p:y=\"" + value + "\"/></a>\r\n",
          "<a><" + name + " y=\"" + value + "\" p:z=\"1\"/></a>\r\n", "<a><" + name + "/><!--c--></a>\r\n",
          "<a><" + name + " y=\"" + value + "\"/><?p?></a>\r\n",
          "<a><" + name + " xmlns=\"u\" y=\"" + value + "\" xmlns=\"v\"/></a>\r\n"})
      EXPECT_FALSE(TqvdNFComCustomXML::ReadsBackUnchanged(xml)) << xml;
  }
}

TEST(TqvdRIDudAPath, RefusesDoctypeAndMalformedText) {
  TqvdRIDudAPath doc;
  for (const char* bad : {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "<a><b></a>", ""}) {
    std::string messages[2];
    for (bool onThisThread : {false, true}) {
      try {
        onThisThread ? doc.SetXmlOnThisThread(bad) : doc.SetXml(bad);
        ADD_FAILURE() << bad;
      } catch (const ::qvd::Exception& e) {
        messages[onThisThread] = e.what();
      }
    }
    EXPECT_EQ(messages[0].rfind("could not load xml ", 0), 0u) << messages[0];
    EXPECT_EQ(messages[1], messages[0]);
  }
}

TEST(TqvdRIDudAPath, SelectionsReplaceTheLastOne) {
  TqvdRIDudAPath doc;
  EXPECT_TRUE(doc.GetNode().IsEmpty()) << "a new document is empty";
  doc.SetXml("<?xml version=\"1.0\"?><p:r xmlns:p=\"urn:p\"><p:i>1</p:i><p:i>2</p:i></p:r>");
  EXPECT_EQ(doc.GetNode().LocalName(), "r");
  doc.AddNameSpace("xmlns:q=\"urn:p\"");
  ASSERT_TRUE(doc.SelectSingleNode("/q:r/q:i[2]"));
  EXPECT_EQ(doc.GetSelectedNode().Text(), "2");
  EXPECT_FALSE(doc.SelectSingleNode("/q:r/q:none"));
  EXPECT_TRUE(doc.GetSelectedNode().IsEmpty()) << "a miss empties the selection";

  ASSERT_TRUE(doc.SelectNodes("//q:i"));
  EXPECT_EQ(doc.GetSelectedNodes().size(), 2u);
  EXPECT_FALSE(doc.SelectNodes("//q:none"));
  EXPECT_TRUE(doc.GetSelectedNodes().empty());

  EXPECT_THROW(doc.SelectNodes("//p:i"), ::qvd::Exception) << "p is no selection prefix";
  EXPECT_THROW(doc.SelectSingleNode("/q:r["), ::qvd::Exception);

  // Replacing the content empties the selections: their nodes went with the old content.
  ASSERT_TRUE(doc.SelectSingleNode("/q:r"));
  doc.SetXml("<other/>");
  EXPECT_TRUE(doc.GetSelectedNode().IsEmpty());
}

struct TNamespaceRow {
  std::string NsPrefix;
  std::string Namespace;
  bool operator==(const TNamespaceRow&) const = default;
};

std::ostream& operator<<(std::ostream& aOut, const TNamespaceRow& aRow) {
  return aOut << aRow.NsPrefix << "=" << aRow.Namespace;
}

std::vector<TNamespaceRow> Rows(TqvdRIDudAmlSchema& aSchema) {
  std::vector<TNamespaceRow> rows;
  ::qvd::TqvdDataSet& table = aSchema.SchemaNamespaces();
  for (table.First(); !table.Eof(); table.Next())
    rows.push_back({table.FieldByName("NsPrefix").AsString(), table.FieldByName("Namespace").AsString()});
  return rows;
}

TEST(TqvdRIDudAmlSchema, NamespaceTableOfTheAuthoritySchemas) {
  // nfcom_v1.00.xsd and what it includes and imports: the rows follow each root's own declarations.
  const std::pair<const char*, std::vector<TNamespaceRow>> cases[] = {
      {"nfcom_v1.00.xsd", {{"xmlns:ds", kDsig}, {"xmlns:xs", kXs}, {"xmlns", kNFCom}}},
      {"nfcomTiposBasico_v1.00.xsd", {{"xmlns:ds", kDsig}, {"xmlns:xs", kXs}, {"xmlns", kNFCom}}},
      {"tiposGeralNFCom_v1.00.xsd", {{"xmlns:xs", kXs}, {"xmlns", kNFCom}}},
      {"xmldsig-core-schema_v1.01.xsd", {{"xmlns", kXs}, {"xmlns:ds", kDsig}}},
  };
  for (const auto& [file, rows] : cases) {
    TqvdRIDudAmlSchema schema;
    schema.SetXml(SchemaText(file));
    EXPECT_EQ(Rows(schema), rows) << file;
  }

  TqvdRIDudAmlSchema schema;
  schema.SetXml(SchemaText("nfcom_v1.00.xsd"));
  EXPECT_EQ(schema.NamespaceByPrefix(""), kNFCom);
  EXPECT_EQ(schema.NamespaceByPrefix("ds"), kDsig);
  EXPECT_EQ(schema.PrefixOfNamespace(kDsig), "xmlns:ds");
  EXPECT_EQ(schema.PrefixOfNamespace(kNFCom), "xmlns");
  EXPECT_EQ(schema.ElementFormDefault(), fdtQualified);
  EXPECT_EQ(schema.TargetNamespace(), kNFCom);
  // The query prefix xsd is bound whatever prefix the schema itself writes.
  EXPECT_TRUE(schema.SelectSingleNode("xsd:schema/xsd:element[@name='NFCom']"));
  EXPECT_EQ(schema.GetSelectedNode().LocalName(), "element") << "the probes leave the selection alone";
}

TEST(TqvdRIDudAmlSchema, RootWithoutDefaultNamespaceAndFailedLookups) {
  TqvdRIDudAmlSchema schema;
  schema.SetXml("<xs:schema xmlns:xs=\"" + kXs + "\" xmlns:p=\"urn:p\" targetNamespace=\"urn:t\"/>");
  EXPECT_EQ(Rows(schema),
            (std::vector<TNamespaceRow>{{"xmlns", "urn:t"}, {"xmlns:xs", kXs}, {"xmlns:p", "urn:p"}}));
  EXPECT_EQ(schema.NamespaceByPrefix(""), "urn:t");
  EXPECT_EQ(schema.ElementFormDefault(), fdtUnqualified);
  try {
    schema.NamespaceByPrefix("q");
    ADD_FAILURE();
  } catch (const EqvdXSDNFComException& e) {
    EXPECT_STREQ(e.what(), "Não foi encontrado namespace com o prefixo \"q\"");
  }
  try {
    schema.PrefixOfNamespace("urn:P");
    ADD_FAILURE();
  } catch (const EqvdXSDNFComException& e) {
    EXPECT_STREQ(e.what(), "Não foi encontrado prefixo para o namespace \"urn:P\"");
  }
  EXPECT_THROW(schema.NamespaceByPrefix("XS"), EqvdXSDNFComException) << "prefixes compare exactly";

  // Neither a target nor a default namespace: the first row holds no namespace; a second load replaces
  // the rows.
  schema.SetXml("<xs:schema xmlns:xs=\"" + kXs + "\" elementFormDefault=\"Qualified\"/>");
  EXPECT_EQ(Rows(schema), (std::vector<TNamespaceRow>{{"xmlns", ""}, {"xmlns:xs", kXs}}));
  schema.SchemaNamespaces().First();
  EXPECT_TRUE(schema.SchemaNamespaces().FieldByName("Namespace").IsNull());
  EXPECT_EQ(schema.ElementFormDefault(), fdtUnqualified) << "only exactly \"qualified\" counts";
  EXPECT_EQ(schema.TargetNamespace(), "");
}

TEST(TqvdRIDudAmlSchemaList, OwnsAndReplacesItsSchemas) {
  TqvdRIDudAmlSchemaList list;
  auto first = std::make_unique<TqvdRIDudAmlSchema>();
  first->XmlSchemaName = "a.xsd";
  EXPECT_EQ(list.Add(std::move(first)), 0u);
  EXPECT_EQ(list.Add(std::make_unique<TqvdRIDudAmlSchema>()), 1u);
  auto other = std::make_unique<TqvdRIDudAmlSchema>();
  other->XmlSchemaName = "b.xsd";
  list.SetItems(0, std::move(other));
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.GetItems(0).XmlSchemaName, "b.xsd");
  EXPECT_THROW(list.GetItems(2), std::out_of_range);
}

} // namespace
} // namespace qvd::nfcom
