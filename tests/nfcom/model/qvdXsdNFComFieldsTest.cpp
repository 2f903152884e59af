// The schema-typed field classes: defaults and switches, the XML face, whole values, allowed values through
// the real utilities object.
#include <gtest/gtest.h>

#include "qvdFiscogovFixture.h"
#include "qvd/nfcom/qvdNFComException.h"
#include "qvd/nfcom/qvdXsdNFComUtils_Fields.h"

namespace qvd::nfcom {
namespace {

using ::qvd::TqvdDataSet;
using ::qvd::TqvdFieldType;

// Builds the field with the dataset as its first constructor argument and gives ownership to that
// dataset, so the returned reference is good only while aDs lives. The cast relies on AttachField
// returning the very object it was handed.
template <class TField, class... TArgs> TField& Attach(TqvdDataSet& aDs, TArgs&&... aArgs) {
  return static_cast<TField&>(aDs.AttachField(std::make_unique<TField>(aDs, std::forward<TArgs>(aArgs)...)));
}

TEST(NFComFields, NewFieldsCarryTheirSwitches) {
  TqvdDataSet ds("T");
  struct TCase {
    const char* Class;
    IqvdXSDNFComField& Field;
    bool Generate;
  };
  // Braced initializers run in order, so the fields join the dataset in the order of the rows. The
  // string field therefore becomes Fields(0), which the code after the loop counts on.
  const TCase cases[] = {
      {"string", Attach<TqvdXSDNFComStringField>(ds, "s", 10), true},
      {"blob", Attach<TqvdXSDNFComBlobField>(ds, "b"), true},
      {"integer", Attach<TQvdXSDNFComIntegerField>(ds, "i"), true},
      {"currency", Attach<TQvdXSDNFComCurrencyField>(ds, "c"), true},
      {"date-time", Attach<TQvdXSDNFComDateTimeField>(ds, "d"), true},
      {"link", Attach<TQvdNFComFieldLink>(ds, "l", 255), false},
      {"handle", Attach<TQvdNFComHandleField>(ds, "h"), false},
      {"virtual", Attach<TqvdXSDNFComVirtualStringField>(ds, "v", 256), false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Field.GetGenerateFieldInXML(), c.Generate) << c.Class;
    EXPECT_FALSE(c.Field.GetGeraTagVazia()) << c.Class;
    EXPECT_EQ(c.Field.GetXsdType(), "") << c.Class;
    EXPECT_TRUE(c.Field.GetXPath().empty()) << c.Class;
    // The switch stays on when the loop ends; the string checks below start from that state.
    c.Field.SetGeraTagVazia(true);
    EXPECT_TRUE(c.Field.GetGeraTagVazia()) << c.Class;
  }

  // The string family keeps one empty-tag switch, the one of its base, also seen through the XML face.
  auto& text = static_cast<TqvdXSDNFComStringField&>(ds.Fields(0));
  // The loop wrote True through the interface and the base class must read it back. The next two
  // lines go the other way, writing through the base and reading through the interface.
  EXPECT_TRUE(text.TRIDudAmlField::GetGeraTagVazia());
  text.TRIDudAmlField::SetGeraTagVazia(false);
  EXPECT_FALSE(XSDNFComFieldOf(text).GetGeraTagVazia());

  // A virtual string field answers False however it is set and asked.
  auto& virt = static_cast<TqvdXSDNFComVirtualStringField&>(*ds.FindField("v"));
  virt.SetGenerateFieldInXML(true);
  EXPECT_FALSE(virt.GetGenerateFieldInXML());
  IqvdXSDNFComField& face = XSDNFComFieldOf(virt);
  face.SetGenerateFieldInXML(true);
  EXPECT_FALSE(face.GetGenerateFieldInXML());

  EXPECT_FALSE(static_cast<TQvdNFComFieldLink&>(*ds.FindField("l")).Bidirecional());
  EXPECT_EQ(static_cast<TQvdNFComHandleField&>(*ds.FindField("h")).DataSetLink(), nullptr);
  TqvdDataSet other("O");
  ::qvd::TqvdField& plain = other.AddField("p");
  // A plain field has no XML face, and asking for one throws instead of giving a null to test.
  EXPECT_THROW(XSDNFComFieldOf(plain), ::qvd::Exception);
}

TEST(NFComFields, XPathListAndItsText) {
  // The items are joined with commas and nothing is quoted, so the text cannot be split back:
  // "/a/b,c" reads like two items. A double quote is dropped, x"y giving xy, and an empty first
  // item still leaves its comma.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"/a/b", "/a/c"}, "/a/b,/a/c"},
      {{"/a/com espaço"}, "/a/com espaço"},
      {{"/a/b,c", "x\"y"}, "/a/b,c,xy"},
      {{}, ""},
      {{"", "/a"}, ",/a"},
  };
  for (const auto& [list, text] : cases)
    EXPECT_EQ(ExtractXpathText(list), text) << text;

  TqvdDataSet ds("T");
  auto& field = Attach<TqvdXSDNFComStringField>(ds, "cUF", 2);
  std::vector<std::string> given = {"NFCom/infNFCom/ide/cUF"};
  field.SetXPath(given);
  given.push_back("changed later");
  EXPECT_EQ(field.XPathText(), "NFCom/infNFCom/ide/cUF") << "the items are copied";
  // XPath() hands out the list itself, so an item pushed here shows up in the text read through
  // the interface.
  field.XPath().push_back("NFCom/x y");
  EXPECT_EQ(XSDNFComFieldOf(field).GetXPathText(), "NFCom/infNFCom/ide/cUF,NFCom/x y")
      << "the field's own list";
}

TEST(NFComFields, SchemaTypedFieldsKeepWholeValues) {
  TqvdDataSet ds("T");
  auto& text = Attach<TqvdXSDNFComStringField>(ds, "xNome", 5);
  auto& link = Attach<TQvdNFComFieldLink>(ds, "det", 3);
  ds.CreateDataSet();
  ds.Append();
  // The text has 18 characters against a declared size of 5 and must come back uncut. The link
  // field does the same with 6 against 3.
  text.SetAsString("Empresa Teste Ltda");
  link.SetAsString("abcdef");
  ds.Post();
  EXPECT_EQ(text.AsString(), "Empresa Teste Ltda");
  EXPECT_EQ(link.AsString(), "abcdef");
  EXPECT_EQ(text.Size(), 5) << "the declared length stays for the readers of sizes";
  // Post ended the insert, so a write needs a new Append or an edit first.
  EXPECT_THROW(text.SetAsString("outside insert and edit"), ::qvd::EqvdDataSetException);
}

class NFComEngineFields : public test::TqvdFiscogovFixture {};

TEST_F(NFComEngineFields, AllowedValuesComeFromTheEngineAndValidateTheText) {
  TqvdDataSet ds("T");
  auto& field = Attach<TqvdXSDNFComStringField>(ds, "tpAmb", 1);
  field.SetDisplayLabel("Ambiente");
  field.SetDica("1 produção, 2 homologação");
  ds.CreateDataSet();
  ds.Append();
  field.SetAsString("3");
  EXPECT_NO_THROW(field.ValidarConteudo()) << "no allowed values: anything passes";

  // SetEnum adds to the list instead of replacing it: "1,2,3" and then "4" leave four values. The
  // text form ends every value with CRLF, the last one too.
  field.SetEnum("1,2,3");
  field.SetEnum("4");
  EXPECT_EQ(field.AllowedValues(), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(field.GetEnumText(), "1\r\n2\r\n3\r\n4\r\n");

  TqvdDataSet other("O");
  auto& quoted = Attach<TqvdXSDNFComStringField>(other, "x", 10);
  // Quotes keep a comma inside one value, while a space needs none: this gives three values, not
  // four.
  quoted.SetEnum("\"a,b\",c d,Ação");
  EXPECT_EQ(quoted.AllowedValues(), (std::vector<std::string>{"a,b", "c d", "Ação"}));
  other.CreateDataSet();
  other.Append();
  struct TCase {
    const char* Value;
    bool Valid;
  };
  // Letter case is ignored, accented letters included, so AÇÃO matches Ação. Inner spaces count, a
  // part of a value such as "a" does not match "a,b", and an empty text passes although it is not
  // listed.
  const TCase cases[] = {{"a,b", true}, {"C D", true}, {"AÇÃO", true},
                         {"", true},    {"a", false},  {"c  d", false}};
  for (const TCase& c : cases) {
    quoted.SetAsString(c.Value);
    if (c.Valid)
      EXPECT_NO_THROW(quoted.ValidarConteudo()) << c.Value;
    else
      EXPECT_THROW(quoted.ValidarConteudo(), EqvdNFComDataSetException) << c.Value;
  }

  ds.Cancel();
  ds.Append();
  field.SetAsString("5");
  try {
    field.ValidarConteudo();
    ADD_FAILURE();
  } catch (const EqvdNFComDataSetException& e) {
    // The message carries the value, the field name, the display label in brackets and, after
    // CRLF, the hint set with SetDica.
    EXPECT_STREQ(e.what(),
                 "Conteúdo 5 é inválido para o campo tpAmb [Ambiente].\r\nDica: 1 produção, 2 homologação");
  }
}

} // namespace
} // namespace qvd::nfcom
