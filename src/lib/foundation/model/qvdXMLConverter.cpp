/*
 * Turns a product tree into XML text and fills an existing product tree from XML text. Writing
 * recurses through AppendProduct and AppendElements, which grow one shared string. Reading parses
 * the text with libxml2 and recurses through FillProduct, which finds elements by node name and
 * adds list items as they are needed. The root product travels down that recursion unchanged,
 * because its XSD supplies the schema of list items met at any depth.
 */
#include "qvd/foundation/qvdLibXmlText.h"
#include "qvd/foundation/qvdXMLConverter.h"

#include <memory>

#include <libxml/tree.h>

#include "qvd/foundation/qvdBasicTypes.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace qvd {

namespace {

const char* const kCRLF = "\r\n";

// The shortest match is "<![CDATA[]]>", 9 + 3 = 12 characters. Blanks around the section are
// ignored for the test only; callers return the text untrimmed.
bool IsCDataText(std::string_view aText) {
  const std::string_view text = TrimView(aText);
  return text.size() >= 12 && text.starts_with("<![CDATA[") && text.ends_with("]]>");
}

// A true result is what permits the casts to TvrProduct in the callers.
bool IsNested(const TvrElement* aElement) {
  return aElement->Kind() == ekObject || aElement->Kind() == ekObjectList;
}

// Declared ahead because it and AppendProduct call each other.
void AppendElements(const TvrProduct& aProduct, std::string& aText);

void AppendProduct(const TvrProduct& aProduct, std::string& aText) {
  aText += "<" + aProduct.Name() + ">" + kCRLF;
  AppendElements(aProduct, aText);
  if (aProduct.Kind() == ekObjectList) {
    const auto& list = static_cast<const TvrProductList&>(aProduct);
    for (int i = 0; i < list.Count(); ++i)
      AppendProduct(*list.Item(i), aText);
  }
  aText += "</" + aProduct.Name() + ">" + kCRLF;
}

void AppendElements(const TvrProduct& aProduct, std::string& aText) {
  const TvrElementList& elements = aProduct.ElementList();
  for (int i = 0; i < elements.Count(); ++i) {
    const TvrElement* element = elements.ElementOfIndex(i);
    if (IsNested(element)) {
      const auto* nested = static_cast<const TvrProduct*>(element);
      // An empty nested list leaves no tag at all, while an empty nested object still gives an
      // opening and a closing tag.
      if (nested->Kind() == ekObjectList && static_cast<const TvrProductList*>(nested)->Count() == 0)
        continue;
      AppendProduct(*nested, aText);
    } else if (!element->Ignore() && !element->IsEmpty()) {
      aText += "<" + element->Name() + ">" + XmlEscapeText(element->GetAsString()) + "</" + element->Name() +
               ">" + kCRLF;
    }
  }
}

// The node name as a DOM gives it: qualified for elements, "#text" and the like for the others.
std::string NodeName(const xmlNode* aNode) {
  switch (aNode->type) {
  case XML_TEXT_NODE:
    return "#text";
  case XML_CDATA_SECTION_NODE:
    return "#cdata-section";
  case XML_COMMENT_NODE:
    return "#comment";
  default:
    break;
  }
  std::string name = Str(aNode->name);
  // libxml2 keeps prefix and local name apart, so they are joined again here: "a" and "item" give
  // "a:item".
  if (aNode->type == XML_ELEMENT_NODE && aNode->ns && aNode->ns->prefix)
    name = Str(aNode->ns->prefix) + (":" + name);
  return name;
}

std::string TextContent(const xmlNode* aNode) {
  return TqvdXmlNode(nullptr, const_cast<xmlNode*>(aNode)).Text();
}

// Only blank text between tags has no XML text of its own once trimmed.
bool IsBlankNode(const xmlNode* aNode) {
  return aNode->type == XML_TEXT_NODE && TrimView(TextContent(aNode)).empty();
}

void FillProduct(TvrProduct& aProduct, const xmlNode* aNode, const TvrProduct& aRoot) {
  // Positions count the nodes that take part, so blank text between items never shifts them.
  int position = 0;
  for (const xmlNode* child = aNode->children; child; child = child->next) {
    if (IsBlankNode(child))
      continue;
    if (aProduct.Kind() == ekObjectList) {
      auto& list = static_cast<TvrProductList&>(aProduct);
      // A list without a schema gets one at its first item, whose node name is handed over with
      // the root's XSD.
      if (list.XSD().empty())
        list.LoadFromXSD(aRoot.XSD(), list.Name(), NodeName(child));
      // Items already present are refilled by position: with 2 items and 3 nodes, positions 0 and
      // 1 are reused and position 2 adds a product.
      const int index = position >= list.Count() ? list.AddProduct() : position;
      FillProduct(*list.Item(index), child, aRoot);
    } else {
      TvrElement* element = aProduct.Items(NodeName(child));
      if (IsNested(element)) {
        FillProduct(static_cast<TvrProduct&>(*element), child, aRoot);
      } else if (child->children && child->children->type == XML_CDATA_SECTION_NODE) {
        // The parser strips the CDATA markers; putting them back lets XmlEscapeText recognise the
        // value and write it unescaped again.
        element->SetAsString("<![CDATA[" + TextContent(child) + "]]>");
      } else {
        // The parser has already decoded the entities; decoding again would turn "&amp;lt;" into "<".
        element->SetAsString(TextContent(child));
      }
    }
    ++position;
  }
}

} // namespace

// CDATA passes through as it is, since escaping would destroy its markers. Each input character is
// looked at once, so the "&" of an inserted entity is not escaped again: "a<b" gives "a&lt;b".
std::string XmlEscapeText(std::string_view aText) {
  if (aText.empty() || IsCDataText(aText))
    return std::string(aText);
  std::string text;
  text.reserve(aText.size());
  for (const char c : aText) {
    switch (c) {
    case '"':
      text += "&quot;";
      break;
    case '&':
      text += "&amp;";
      break;
    case '\'':
      text += "&apos;";
      break;
    case '<':
      text += "&lt;";
      break;
    case '>':
      text += "&gt;";
      break;
    default:
      text += c;
    }
  }
  return text;
}

// The output is not scanned again, so "&amp;lt;" gives "&lt;" and not "<". An "&" that starts none
// of the listed entities is copied unchanged.
std::string XmlUnescapeText(std::string_view aText) {
  if (aText.empty() || IsCDataText(aText))
    return std::string(aText);
  // Tried in this order at each "&".
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}};
  std::string text;
  text.reserve(aText.size());
  size_t i = 0;
  while (i < aText.size()) {
    bool replaced = false;
    if (aText[i] == '&') {
      for (const auto& [entity, character] : kEntities) {
        // substr shortens itself at the end of the text, so a trailing "&am" compares unequal
        // instead of reading past the end.
        if (aText.substr(i, entity.size()) == entity) {
          text += character;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced)
      text += aText[i++];
  }
  return text;
}

std::string ProductToXml(const TvrProduct* aProduct) {
  if (!aProduct || (aProduct->Kind() != ekObject && aProduct->Kind() != ekObjectList))
    return std::string();
  std::string text;
  AppendProduct(*aProduct, text);
  return text;
}

void XmlToProduct(const std::string& aXml, TvrProduct* aProduct) {
  // The document is private to this read.
  TqvdXmlDocument document;
  try {
    // Trimmed because an XML declaration is accepted only at the very start of the text.
    document.Load(TrimView(aXml));
  } catch (const Exception&) {
    throw EqvdException::CreateFmt("Xml do produto Inválido: %s.", {aXml});
  }
  // The document element, not the declaration or a comment before it.
  const xmlNode* root = xmlDocGetRootElement(document.Handle());
  if (!root)
    throw EqvdException::CreateFmt("Xml do produto Inválido: %s.", {aXml});
  // The product must not be null. The name of the document element is not compared with the
  // product's name.
  FillProduct(*aProduct, root, *aProduct);
}

} // namespace qvd
