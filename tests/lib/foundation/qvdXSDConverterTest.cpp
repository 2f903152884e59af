/*
 * Checks how schema text becomes a tree of typed product elements, how that tree is written to XML
 * and read back, and how a shared cache hands out copies of loaded types. The larger tests load
 * one order schema, fill it with FillPedido and compare the XML of clones and prototypes with the
 * original. The smaller ones pin exact error messages and what state remains after a failure. The
 * cache reached through CacheInstance() outlives a single test, so the prototype tests use type
 * names of their own and clear the creation callback before their captured locals go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "qvd/foundation/qvdBasicTypes.h"
#include "qvd/foundation/qvdCache.h"
#include "qvd/foundation/qvdXMLConverter.h"
#include "qvd/foundation/qvdXSDConverter.h"
#include "qvd/foundation/qvdZeltoFactory.h"

#include "TqvdTempDir.h"
#include "qvdTestHelpers.h"

namespace qvd {
namespace {

// Every value type, an inline simple type, a nested product whose type text mentions its owner's name, an
// anonymous nested type, a type that refers back to its owner, and a product list.
const char* const kPedidoXsd = R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:complexType name="Pedido">
    <xs:sequence>
      <xs:element name="numero" type="xs:int"/>
      <xs:element name="cliente" type="xs:string"/>
      <xs:element name="codigo" type="xs:short"/>
      <xs:element name="emissao" type="xs:dateTime"/>
      <xs:element name="pago" type="xs:boolean"/>
      <xs:element name="total" type="xs:decimal"/>
      <xs:element name="desconto">
        <xs:simpleType>
          <xs:restriction base="xs:decimal"><xs:totalDigits value="15"/></xs:restriction>
        </xs:simpleType>
      </xs:element>
      <xs:element name="endereco" type="endereco"/>
      <xs:element name="entrega">
        <xs:complexType>
          <xs:sequence><xs:element name="prazo" type="xs:date"/></xs:sequence>
        </xs:complexType>
      </xs:element>
      <xs:element name="itensPedido" type="itensPedido"/>
    </xs:sequence>
  </xs:complexType>
  <xs:complexType name="endereco">
    <xs:sequence>
      <xs:element name="rua" type="xs:string"/>
      <xs:element name="PedidoOrigem" type="xs:string"/>
      <xs:element name="cidade" type="cidade"/>
      <xs:element name="Pedido" type="Pedido"/>
    </xs:sequence>
  </xs:complexType>
  <xs:complexType name="cidade">
    <xs:sequence><xs:element name="nomeCidade" type="xs:string"/></xs:sequence>
  </xs:complexType>
  <xs:complexType name="itensPedido">
    <xs:sequence><xs:element name="itemPedido" type="itemPedido" maxOccurs="unbounded"/></xs:sequence>
  </xs:complexType>
  <xs:complexType name="itemPedido">
    <xs:sequence>
      <xs:element name="descricao" type="xs:string"/>
      <xs:element name="quantidade" type="xs:long"/>
    </xs:sequence>
  </xs:complexType>
</xs:schema>
)";

// Ownership passes from the base pointer to the returned one through release(). The static_cast is
// unchecked, so it relies on the factory building a TvrProduct for "PD_Product". The product has a
// name but no schema; elements come from LoadFromXSD or CreateElement.
std::unique_ptr<TvrProduct> NewProduct(const std::string& aName) {
  std::unique_ptr<TvrComponent> component = QuibrelFactory().CreateComponent("PD_Product", aName, "", "");
  return std::unique_ptr<TvrProduct>(static_cast<TvrProduct*>(component.release()));
}

// Walks the elements by index, so the result keeps their stored order. Comparing it with a vector
// therefore checks order as well as presence, and an extra or missing element fails too.
std::vector<std::string> KeysOf(const TvrProduct& aProduct) {
  std::vector<std::string> keys;
  for (int i = 0; i < aProduct.ElementList().Count(); ++i)
    keys.push_back(aProduct.ElementList().GetKeyOfIndex(i));
  return keys;
}

// The element order must follow the schema's sequence, and simple types become parts while complex
// ones become nested products or a list.
TEST(qvdXSDConverter, ComplexTypeGivesTypedPartsNestedProductsAndLists) {
  auto pedido = NewProduct("Pedido");
  pedido->LoadFromXSD(kPedidoXsd, "Pedido");
  EXPECT_EQ(pedido->XSD(), kPedidoXsd);
  EXPECT_EQ(pedido->ComplexTypeName(), "Pedido");
  EXPECT_EQ(KeysOf(*pedido),
            (std::vector<std::string>{"numero", "cliente", "codigo", "emissao", "pago", "total", "desconto",
                                      "endereco", "entrega", "itensPedido"}));
  // The pairs hold type_info by reference because it cannot be copied. Note that xs:short gives a
  // string part, which lets codigo keep the leading zeros of "007", and that desconto has no type
  // attribute, so its float part comes from the base of its inline restriction.
  const std::pair<const char*, const std::type_info&> types[] = {
      {"numero", typeid(TvrIntegerPart)}, {"cliente", typeid(TvrStringPart)},
      {"codigo", typeid(TvrStringPart)},  {"emissao", typeid(TvrDateTimePart)},
      {"pago", typeid(TvrBooleanPart)},   {"total", typeid(TvrFloatPart)},
      {"desconto", typeid(TvrFloatPart)}, {"endereco", typeid(TvrProduct)},
      {"entrega", typeid(TvrProduct)},    {"itensPedido", typeid(TvrProductList)}};
  // Items() returns a base pointer; typeid on the dereferenced object compares the exact class, so
  // a derived class would not pass for its base.
  for (const auto& [name, type] : types)
    EXPECT_EQ(typeid(*pedido->Items(name)), type) << name;

  auto* endereco = static_cast<TvrProduct*>(pedido->Items("endereco"));
  // The type text names "Pedido" (PedidoOrigem): that must not cost it its nested city; only the member
  // that would load Pedido inside itself again is left out.
  EXPECT_EQ(KeysOf(*endereco), (std::vector<std::string>{"rua", "PedidoOrigem", "cidade"}));
  EXPECT_EQ(KeysOf(*static_cast<TvrProduct*>(endereco->Items("cidade"))),
            std::vector<std::string>{"nomeCidade"});

  // The anonymous type has no name of its own, so the nested product takes the name of the member
  // that holds it.
  auto* entrega = static_cast<TvrProduct*>(pedido->Items("entrega"));
  EXPECT_EQ(entrega->Name(), "entrega");
  EXPECT_EQ(KeysOf(*entrega), std::vector<std::string>{"prazo"}) << "an anonymous type gives its elements";

  // Loading the schema creates the list empty: the repeated itemPedido describes future items and
  // does not show up as an element of the list.
  auto* itens = static_cast<TvrProductList*>(pedido->Items("itensPedido"));
  EXPECT_EQ(itens->Count(), 0);
  EXPECT_EQ(itens->ElementList().Count(), 0);
}

// Failures come from different stages. The xs:float type is refused while the type name is mapped,
// whereas xs:xml maps to PT_Xml and fails only when the factory is asked for that part. The prefix
// is matched as text, so xsd:string is refused although xs:string is accepted.
TEST(qvdXSDConverter, SchemaErrors) {
  const std::string head = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">)";
  struct TCase {
    const char* Body;
    const char* Message;
  };
  const TCase cases[] = {
      {R"(<xs:complexType name="Outro"/>)", "ComplexType name ErrA not found"},
      {R"(<xs:complexType name="ErrA"><xs:sequence><xs:element name="x" type="xs:float"/></xs:sequence>
          </xs:complexType>)",
       "Invalid xsd type: xs:float"},
      {R"(<xs:complexType name="ErrA"><xs:sequence><xs:element name="x" type="xsd:string"/></xs:sequence>
          </xs:complexType>)",
       "Invalid xsd type: xsd:string"},
      {R"(<xs:complexType name="ErrA"><xs:sequence><xs:element name="x" type="xs:xml"/></xs:sequence>
          </xs:complexType>)",
       "Componente [PT_Xml] não encontrado na factory [Quibrel]."},
      // A nested type is found by the member's name, so a type named otherwise is not found.
      {R"(<xs:complexType name="ErrA"><xs:sequence><xs:element name="x" type="TipoX"/></xs:sequence>
          </xs:complexType><xs:complexType name="TipoX"><xs:sequence/></xs:complexType>)",
       "ComplexType name TipoX not found"},
      {R"(<xs:complexType name="ErrA"><xs:sequence><xs:element type="xs:string"/></xs:sequence>
          </xs:complexType>)",
       "Elemento sem nome no complexType ErrA"},
  };
  // A new product for each case keeps elements left by one failed load out of the next. The body
  // is wrapped in the common head and the closing schema tag, and is printed on a mismatch to
  // identify the case.
  for (const TCase& c : cases) {
    auto product = NewProduct("ErrA");
    const std::string xsd = head + c.Body + "</xs:schema>";
    EXPECT_EQ(MessageOf<Exception>([&] { product->LoadFromXSD(xsd, "ErrA"); }), c.Message) << c.Body;
  }
  // The mapping is not by numeric meaning alone: xs:short gives a string part while xs:integer
  // gives an integer one. It is also case sensitive, so xs:String throws.
  EXPECT_EQ(XsdTypeToPartType("xs:short"), "PT_String");
  EXPECT_EQ(XsdTypeToPartType("xs:integer"), "PT_Integer");
  EXPECT_THROW(XsdTypeToPartType("xs:String"), EqvdException);
}

// Loading is not rolled back on failure. Elements are created in schema order, so "ok" exists by
// the time "ruim" is refused, and a caller that catches the exception still holds a partly filled
// product.
TEST(qvdXSDConverter, ElementsLoadedBeforeAnErrorStay) {
  auto product = NewProduct("ErrB");
  EXPECT_THROW(product->LoadFromXSD(R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
      <xs:complexType name="ErrB"><xs:sequence><xs:element name="ok" type="xs:string"/>
      <xs:element name="ruim" type="xs:base64Binary"/></xs:sequence></xs:complexType></xs:schema>)",
                                    "ErrB"),
               EqvdException);
  EXPECT_EQ(KeysOf(*product), std::vector<std::string>{"ok"});
}

// Needs a product already loaded from kPedidoXsd, since Items() is used on its members directly.
// PedidoOrigem is left without a value; the round-trip test counts on that to see an empty part
// omitted.
void FillPedido(TvrProduct& aPedido) {
  aPedido.Items("numero")->SetAsInteger(1234);
  // Holds the five characters that XML text escaping replaces, plus an accented letter that must
  // pass through unchanged.
  aPedido.Items("cliente")->SetAsString("Ana & Bia <Ltda> \"aspas\" 'apóstrofo'");
  aPedido.Items("codigo")->SetAsString("007");
  aPedido.Items("emissao")->SetAsString("05/01/2024 13:45:10");
  aPedido.Items("pago")->SetAsBoolean(true);
  aPedido.Items("total")->SetAsFloat(1234.5);
  // The decimal text uses a comma. ReaderEdgeCases shows the other side: reading 1.5 with a dot
  // into total throws a conversion error. SetAsFloat above takes a number and avoids the text
  // format.
  aPedido.Items("desconto")->SetAsString("0,25");
  auto* endereco = static_cast<TvrProduct*>(aPedido.Items("endereco"));
  endereco->Items("rua")->SetAsString("<![CDATA[Rua <1> & 2]]>");
  static_cast<TvrProduct*>(endereco->Items("cidade"))->Items("nomeCidade")->SetAsString("São Paulo");
  static_cast<TvrProduct*>(aPedido.Items("entrega"))->Items("prazo")->SetAsString("10/01/2024");
  auto* itens = static_cast<TvrProductList*>(aPedido.Items("itensPedido"));
  EXPECT_EQ(MessageOf<EqvdCheckParams>([&] { itens->AddProduct(); }), "XSD not found")
      << "a nested list learns its item schema when it is read or loaded";
  // Gives the list its own type and its item type from the order's schema text. AddProduct works
  // only after this, as the check above shows.
  itens->LoadFromXSD(aPedido.XSD(), "itensPedido", "itemPedido");
  for (const char* descricao : {"caneta", "lápis"}) {
    TvrProduct* item = itens->Item(itens->AddProduct());
    item->Items("descricao")->SetAsString(descricao);
    // The new item equals Item(0) only on the first pass, so "caneta" gets 3 and "lápis" gets 12.
    item->Items("quantidade")->SetAsInteger(item == itens->Item(0) ? 3 : 12);
  }
}

// Compares both the XML text and single values, because equal text alone would not show that typed
// getters give the same results on the copy.
TEST(qvdXMLConverter, ProductWrittenToXmlAndReadBackIsEqual) {
  auto pedido = NewProduct("Pedido");
  pedido->LoadFromXSD(kPedidoXsd, "Pedido");
  FillPedido(*pedido);
  const std::string xml = pedido->GetAsXML();
  EXPECT_NE(
      xml.find("<cliente>Ana &amp; Bia &lt;Ltda&gt; &quot;aspas&quot; &apos;apóstrofo&apos;</cliente>\r\n"),
      std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<rua><![CDATA[Rua <1> & 2]]></rua>"), std::string::npos) << "CDATA text unchanged";
  // Containers put their opening and closing tags on lines of their own, ended by CRLF and without
  // indentation; simple parts stay on one line.
  EXPECT_NE(xml.find("<cidade>\r\n<nomeCidade>São Paulo</nomeCidade>\r\n</cidade>"), std::string::npos);
  EXPECT_NE(xml.find("<itensPedido>\r\n<itemPedido>\r\n<descricao>caneta</descricao>"), std::string::npos);
  EXPECT_EQ(xml.find("PedidoOrigem"), std::string::npos) << "empty parts are left out";
  // The output begins with the product's name as root element, with no XML declaration before it.
  EXPECT_TRUE(xml.starts_with("<Pedido>\r\n<numero>1234</numero>\r\n"));

  auto copy = pedido->Clone();
  EXPECT_EQ(copy->GetAsXML(), xml);
  EXPECT_EQ(copy->Items("cliente")->GetAsString(), pedido->Items("cliente")->GetAsString());
  EXPECT_DOUBLE_EQ(copy->Items("emissao")->GetAsDateTime(), pedido->Items("emissao")->GetAsDateTime());
  EXPECT_DOUBLE_EQ(copy->Items("total")->GetAsFloat(), 1234.5);
  EXPECT_TRUE(copy->Items("pago")->GetAsBoolean());
  auto* items = static_cast<TvrProductList*>(copy->Items("itensPedido"));
  ASSERT_EQ(items->Count(), 2);
  EXPECT_EQ(items->Item(1)->Items("descricao")->GetAsString(), "lápis");
  EXPECT_EQ(items->Item(1)->Items("quantidade")->GetAsInteger(), 12);
  EXPECT_EQ(static_cast<TvrProduct*>(copy->Items("endereco"))->Items("rua")->GetAsString(),
            "<![CDATA[Rua <1> & 2]]>");

  // The prototype carries the schema only.
  auto prototype = pedido->PrototypeAs<TvrProduct>();
  // Unset numbers and booleans still have text, so numero, total and desconto appear as 0 and pago
  // as false. Unset strings and dates have none and vanish, as does the list without items. Nested
  // products are written even when nothing is inside, as entrega shows.
  EXPECT_EQ(prototype->GetAsXML(),
            "<Pedido>\r\n<numero>0</numero>\r\n<pago>false</pago>\r\n<total>0</total>\r\n"
            "<desconto>0</desconto>\r\n<endereco>\r\n<cidade>\r\n</cidade>\r\n</endereco>\r\n"
            "<entrega>\r\n</entrega>\r\n</Pedido>\r\n");
  EXPECT_EQ(prototype->Items("numero")->GetAsInteger(), 0);
  EXPECT_EQ(static_cast<TvrProductList*>(prototype->Items("itensPedido"))->Count(), 0);
  // The schema text must survive in the prototype, because the empty list needs it to build items
  // when the XML is read below.
  EXPECT_EQ(prototype->XSD(), pedido->XSD());
  // Read into the prototype: equal again, items grown from the item schema.
  prototype->SetAsXML(xml);
  EXPECT_EQ(prototype->GetAsXML(), xml);
}

TEST(qvdXMLConverter, ListCloneCarriesItsItems) {
  // This list comes with its item schema loaded, so AddProduct works at once, unlike the nested
  // list in FillPedido.
  auto list = CacheInstance().CreateProductListPrototype(kPedidoXsd, "itensPedido", "itemPedido");
  for (const char* descricao : {"um", "dois", "três"})
    list->Item(list->AddProduct())->Items("descricao")->SetAsString(descricao);
  const std::string xml = list->GetAsXML();
  EXPECT_TRUE(xml.starts_with("<itensPedido>\r\n<itemPedido>\r\n<descricao>um</descricao>")) << xml;
  // The clone is returned through the product base type. The dynamic_cast checks that it is still
  // a list; copied only views the object, which copy owns.
  std::unique_ptr<TvrProduct> copy = list->Clone();
  auto* copied = dynamic_cast<TvrProductList*>(copy.get());
  // A fatal assertion, since the lines below dereference the pointer.
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->ItensName(), "itemPedido");
  ASSERT_EQ(copied->Count(), 3);
  EXPECT_EQ(copied->Item(2)->Items("descricao")->GetAsString(), "três");
  EXPECT_EQ(copy->GetAsXML(), xml);
  // Read again into the filled copy: items are reused by position, none added.
  copy->SetAsXML(xml);
  EXPECT_EQ(copied->Count(), 3);
}

// One product is reused for the whole test, so values from earlier reads remain until a later read
// replaces them.
TEST(qvdXMLConverter, ReaderEdgeCases) {
  auto pedido = NewProduct("Pedido");
  pedido->LoadFromXSD(kPedidoXsd, "Pedido");
  // Starts at the document element, blank text and indentation are skipped, entities are decoded once.
  pedido->SetAsXML("\r\n  <?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- antes -->\n<Qualquer>\n"
                   "  <cliente>&amp;lt; &lt;</cliente>\n  <numero> 77 </numero>\n</Qualquer>\n");
  // One decoding pass turns the escaped ampersand followed by "lt;" into the four characters of an
  // entity; a second pass would wrongly give a less-than sign. The root was named Qualquer, so its
  // name need not match the product's.
  EXPECT_EQ(pedido->Items("cliente")->GetAsString(), "&lt; <");
  EXPECT_EQ(pedido->Items("numero")->GetAsInteger(), 77);

  // The two leading spaces matter: the message repeats the input exactly as passed.
  const std::string bad = "  <Pedido><numero>1</Pedido>";
  EXPECT_EQ(MessageOf<EqvdException>([&] { pedido->SetAsXML(bad); }),
            "Xml do produto Inválido:   <Pedido><numero>1</Pedido>.");
  EXPECT_EQ(MessageOf<EvrItemNotFoundException>(
                [&] { pedido->SetAsXML("<Pedido><numero>5</numero><x>1</x></Pedido>"); }),
            "Item [x] não foi encontrado");
  EXPECT_EQ(pedido->Items("numero")->GetAsInteger(), 5) << "values set before the error stay";
  // A comment inside the product is looked up like a member, under the name #comment, and fails.
  // The one before the root element in the first read was skipped.
  EXPECT_EQ(MessageOf<EvrItemNotFoundException>([&] { pedido->SetAsXML("<Pedido><!-- nota --></Pedido>"); }),
            "Item [#comment] não foi encontrado");
  EXPECT_THROW(pedido->SetAsXML("<Pedido><total>1.5</total></Pedido>"), EvrElementConversionException);
  // A document that declares and uses its own entity is rejected with an exception instead of
  // having the entity expanded into cliente.
  EXPECT_THROW(pedido->SetAsXML("<!DOCTYPE P [<!ENTITY e \"x\">]><Pedido><cliente>&e;</cliente></Pedido>"),
               EqvdException);
}

// LoadFromXSD and SetAsXML accept a file path as well as text. After loading from a path,
// XSDFile() gives the path and XSD() the file's contents.
TEST(qvdXMLConverter, SchemaAndValuesFromFiles) {
  TqvdTempDir dir;
  const std::string xsdFile = dir.Path() + "pedido.xsd";
  const std::string xmlFile = dir.Path() + "pedido.xml";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read. Binary mode keeps line endings as they are, so the contents can be
  // compared with kPedidoXsd.
  std::ofstream(xsdFile, std::ios::binary) << kPedidoXsd;
  std::ofstream(xmlFile, std::ios::binary)
      << "<Pedido><cliente>Arquivo</cliente><itensPedido><itemPedido>"
         "<quantidade>2</quantidade></itemPedido></itensPedido></Pedido>";
  auto pedido = NewProduct("Pedido");
  pedido->LoadFromXSD(xsdFile, "Pedido");
  EXPECT_EQ(pedido->XSDFile(), xsdFile);
  EXPECT_EQ(pedido->XSD(), kPedidoXsd);
  pedido->SetAsXML(xmlFile);
  EXPECT_EQ(pedido->Items("cliente")->GetAsString(), "Arquivo");
  auto* itens = static_cast<TvrProductList*>(pedido->Items("itensPedido"));
  ASSERT_EQ(itens->Count(), 1) << "the list took its item schema from the root product's";
  EXPECT_EQ(itens->ItensName(), "itemPedido");
  EXPECT_EQ(itens->Item(0)->Items("quantidade")->GetAsInteger(), 2);

  // Reading XML marks parts as changed. The reset starts at the root and has to reach down through
  // the list to its items.
  EXPECT_TRUE(itens->Item(0)->Items("quantidade")->Changed());
  pedido->ResetChangedFlag();
  EXPECT_FALSE(itens->Item(0)->Items("quantidade")->Changed()) << "a list resets its items";
  EXPECT_FALSE(pedido->Items("cliente")->Changed());
}

// Builds the product by hand with CreateElement, so the writer is tested without a schema.
TEST(qvdXMLConverter, WriterLeavesOutIgnoredEmptyAndItemlessAndRefusesObjects) {
  auto product = NewProduct("Pessoa");
  product->CreateElement("PT_String", "nome")->SetAsString("Ana");
  product->CreateElement("PT_String", "idade")->SetAsString("30");
  product->CreateElement("PT_String", "vazio");
  product->CreateElement("PT_Integer", "oculto")->SetIgnore(true);
  product->CreateElement("PD_ProductList", "lista");
  // Three elements are missing for different reasons: vazio has no text, lista has no items, and
  // oculto is marked ignored, without which an unset integer would be written as 0.
  EXPECT_EQ(ProductToXml(product.get()),
            "<Pessoa>\r\n<nome>Ana</nome>\r\n<idade>30</idade>\r\n</Pessoa>\r\n");
  // An object part has no XML form. The writer throws for the whole product instead of skipping
  // the part.
  product->CreateElement("PT_Object", "obj")->SetAsObject(std::make_shared<int>(1));
  EXPECT_THROW(ProductToXml(product.get()), EvrElementConversionException);
}

// Escaping does not detect text that is already escaped, so it adds a level each time, and
// unescaping removes exactly one level. Text holding a CDATA section passes through both
// unchanged, even with spaces around it.
TEST(qvdXMLConverter, EscapeAndUnescapeRules) {
  EXPECT_EQ(XmlEscapeText(""), "");
  EXPECT_EQ(XmlEscapeText("a & b"), "a &amp; b");
  EXPECT_EQ(XmlEscapeText("&lt;"), "&amp;lt;");
  EXPECT_EQ(XmlEscapeText(" <![CDATA[<x>]]> "), " <![CDATA[<x>]]> ");
  EXPECT_EQ(XmlUnescapeText("&amp;lt;"), "&lt;");
  // The last entity lacks its semicolon, so it stays as it is.
  EXPECT_EQ(XmlUnescapeText("&quot;&apos;&gt;&lt;&amp"), "\"'><&amp");
  // Numeric references and upper-case entity names are not decoded; only the five lower-case names
  // are.
  EXPECT_EQ(XmlUnescapeText("&#65; &AMP;"), "&#65; &AMP;");
  EXPECT_EQ(XmlUnescapeText("<![CDATA[&amp;]]>"), "<![CDATA[&amp;]]>");
}

// Each call returns a new XPath object, but objects made from the same text can share one parsed
// document. Comparing document pointers tells a shared parse from a separate one.
TEST(qvdCache, XPathDocumentsAreParsedOnceAndPreAddedOnRequest) {
  const std::string xml = "<r><a>1</a></r>";
  auto first = CacheInstance().CreateXPathByXml(xml);
  auto second = CacheInstance().CreateXPathByXml(xml);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->XMLDOMDocument(), second->XMLDOMDocument()) << "one parse, shared";
  EXPECT_TRUE(second->SelectSingleNode("/r/a"));

  const std::string pre = "<p><b>2</b></p>";
  // With true as second argument the document is shared only if its text was added beforehand;
  // otherwise each call parses again, as the next check shows.
  auto uncached = CacheInstance().CreateXPathByXml(pre, true);
  EXPECT_NE(uncached->XMLDOMDocument(), CacheInstance().CreateXPathByXml(pre, true)->XMLDOMDocument());
  CacheInstance().PreAddXPathCache(pre);
  // Adding the same text twice is harmless and is not counted: the single removal below is enough
  // to end the sharing.
  CacheInstance().PreAddXPathCache(pre);
  auto shared = CacheInstance().CreateXPathByXml(pre, true);
  EXPECT_EQ(shared->XMLDOMDocument(), CacheInstance().CreateXPathByXml(pre, true)->XMLDOMDocument());
  CacheInstance().RemovePreAddedXPathCache(pre);
  // Removing text that was not added does nothing.
  CacheInstance().RemovePreAddedXPathCache("<nunca/>");
  EXPECT_TRUE(shared->SelectSingleNode("/p/b")) << "handed-out objects keep their document";
  EXPECT_NE(shared->XMLDOMDocument(), CacheInstance().CreateXPathByXml(pre, true)->XMLDOMDocument());

  EXPECT_THROW(CacheInstance().CreateXPathByXml("<r><a></r>"), Exception);
  EXPECT_TRUE(CacheInstance().CreateXPathByXml("<ok/>")->SelectSingleNode("/ok")) << "the lock was released";
}

// The messages reported through the callback show when something was really created, as opposed to
// copied from the cache.
TEST(qvdCache, PrototypeCacheLoadsOnceAndHandsOutCopies) {
  std::vector<std::string> messages;
  CacheInstance().SetOnCreate([&](const std::string& aMessage) { messages.push_back(aMessage); });
  const std::string xsd = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
      <xs:complexType name="CacheUm"><xs:sequence><xs:element name="v" type="xs:int"/></xs:sequence>
      </xs:complexType></xs:schema>)";
  auto first = CacheInstance().CreateProductPrototype(xsd, "CacheUm");
  first->Items("v")->SetAsInteger(4);
  // The cache finds a product by its type name alone. This second text is not even XML, yet the
  // call succeeds because CacheUm is already loaded, so two schemas that use one type name would
  // get the same prototype.
  auto second = CacheInstance().CreateProductPrototype("qualquer outro esquema", "CacheUm");
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(second->Items("v")->GetAsInteger(), 0) << "no values";
  EXPECT_EQ(second->Name(), "CacheUm");
  // The schema is parsed first, which reports the XPath entry, and the product entry follows. The
  // second request adds no message.
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Cache de XPath criado", "Cache de Product(CacheUm) criado"}));

  // The schema text is already parsed and cached, so this failure reports nothing: no XPath entry
  // and no product entry.
  EXPECT_THROW(CacheInstance().CreateProductPrototype(xsd, "CacheNada"), EqvdException);
  EXPECT_EQ(messages.size(), 2u) << "a failed load caches nothing";

  // Lists have their own entry, reported with both type and item name, so the existing product
  // entry for CacheUm does not serve this call.
  auto list = CacheInstance().CreateProductListPrototype(xsd, "CacheUm", "item");
  EXPECT_EQ(list->ItensName(), "item");
  EXPECT_EQ(messages.back(), "Cache de ProductList(CacheUm - item) criado");
  // The callback refers to the local messages vector and must be cleared before that goes out of
  // scope.
  CacheInstance().SetOnCreate({});
}

// Both threads ask for a type not yet cached; one load must serve both, and each must get its own
// copy.
TEST(qvdCache, TwoThreadsAskingForOneTypeGetOnePrototype) {
  std::atomic<int> loads{0};
  // Counts only the exact message for CacheDois, since loading can report other entries too. The
  // counter is atomic because the callback may run on either thread.
  CacheInstance().SetOnCreate([&](const std::string& aMessage) {
    if (aMessage == "Cache de Product(CacheDois) criado")
      ++loads;
  });
  const std::string xsd = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
      <xs:complexType name="CacheDois"><xs:sequence><xs:element name="a" type="xs:string"/>
      <xs:element name="CacheDoisFilho" type="CacheDoisFilho"/></xs:sequence></xs:complexType>
      <xs:complexType name="CacheDoisFilho"><xs:sequence><xs:element name="b" type="xs:int"/></xs:sequence>
      </xs:complexType></xs:schema>)";
  // Sized before the threads start, so each writes its own slot without a lock and the vector does
  // not move.
  std::vector<std::unique_ptr<TvrProduct>> results(2);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // The index is captured by value because the loop variable changes while the threads run; the
  // rest is shared by reference.
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      // Both threads wait here until go is set, so their requests overlap as closely as possible
      // instead of one finishing while the other is still being started.
      while (!go)
        std::this_thread::yield();
      results[i] = CacheInstance().CreateProductPrototype(xsd, "CacheDois");
    });
  go = true;
  // Joining makes the results written by the threads visible here, so they are read only
  // afterwards.
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(loads.load(), 1);
  ASSERT_TRUE(results[0] && results[1]);
  EXPECT_NE(results[0].get(), results[1].get());
  EXPECT_EQ(results[0]->GetAsXML(), results[1]->GetAsXML());
  EXPECT_EQ(KeysOf(*results[1]), (std::vector<std::string>{"a", "CacheDoisFilho"}));
  CacheInstance().SetOnCreate({});
}

} // namespace
} // namespace qvd
