/*
 * Builds the elements of a product from an XML schema. The loading functions end in
 * LoadComplexTypeIn, which finds a complexType, walks the elements of its sequence and adds to the
 * product either a simple element, typed through XsdTypeToPartType, or a nested product that it
 * fills by recursion. FindComplexType asks the cache for the schema document by the schema text at
 * each lookup. The chain of names handed down the recursion is what ends it for schemas that refer
 * to themselves.
 */
#include "qvd/foundation/qvdLibXmlText.h"
#include "qvd/foundation/qvdXSDConverter.h"

#include <algorithm>
#include <vector>

#include <libxml/tree.h>

#include "qvd/foundation/qvdBasicTypes.h"
#include "qvd/foundation/qvdCache.h"
#include "qvd/foundation/qvdZeltoFactory.h"

namespace qvd {

namespace {

// The queries below walk the cached document instead of setting selection namespaces on it: those are
// shared by every holder of the document, and the last one set would win across threads.
const char* const kXsdNamespace = "http://www.w3.org/2001/XMLSchema";

// Matches the namespace URI and not the prefix, so a schema that writes "xsd:element" works like
// one with "xs:element". A null node gives false, which IsComplexMember relies on for members
// without children.
bool IsXsElement(const xmlNode* aNode, const char* aLocalName) {
  return aNode && aNode->type == XML_ELEMENT_NODE && aNode->ns && aNode->ns->href &&
         xmlStrEqual(aNode->ns->href, X(kXsdNamespace)) && xmlStrEqual(aNode->name, X(aLocalName));
}

// The node's own attribute; empty when it has none.
std::string Attribute(const xmlNode* aNode, const char* aName) {
  // xmlGetProp returns an allocated copy, so the text is taken over into a string before the copy
  // is freed.
  xmlChar* value = xmlGetProp(aNode, X(aName));
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// Tells a missing attribute from an empty one, which Attribute returns alike as "".
bool HasAttribute(const xmlNode* aNode, const char* aName) {
  return xmlHasProp(aNode, X(aName)) != nullptr;
}

// The first element, in document order, below aNode that satisfies aTest.
template <class TTest> const xmlNode* FindDescendant(const xmlNode* aNode, const TTest& aTest) {
  for (const xmlNode* child = aNode->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE)
      continue;
    // Tested before its children are searched, so an outer match wins over one nested in it. aNode
    // itself is not tested; FindComplexType therefore checks the root separately.
    if (aTest(child))
      return child;
    if (const xmlNode* found = FindDescendant(child, aTest))
      return found;
  }
  return nullptr;
}

const xmlNode* FirstXsChild(const xmlNode* aNode, const char* aLocalName) {
  for (const xmlNode* child = aNode->children; child; child = child->next)
    if (IsXsElement(child, aLocalName))
      return child;
  return nullptr;
}

const xmlNode* FirstElementChild(const xmlNode* aNode) {
  for (const xmlNode* child = aNode->children; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE)
      return child;
  return nullptr;
}

// The members of a complexType: the elements of its own sequence, in document order.
std::vector<const xmlNode*> Members(const xmlNode* aTypeNode) {
  std::vector<const xmlNode*> members;
  // A type without a sequence as a direct child has no members here, and its product stays without
  // elements.
  if (const xmlNode* sequence = FirstXsChild(aTypeNode, "sequence"))
    for (const xmlNode* child = sequence->children; child; child = child->next)
      if (IsXsElement(child, "element"))
        members.push_back(child);
  return members;
}

// A member typed by an inline simpleType: its part type is the base of the restriction inside.
bool IsSimpleTypeMember(const xmlNode* aMember) {
  return FirstXsChild(aMember, "simpleType") != nullptr;
}

// An inline simpleType settles the matter first. Otherwise the member is complex when its type
// attribute names a complexType found in the schema, or when its first child element is a
// complexType or complexContent. With type="xs:string" and no such declaration or child, the
// answer is false.
bool IsComplexMember(const std::string& aXsd, const xmlNode* aMember) {
  if (IsSimpleTypeMember(aMember))
    return false;
  const std::string type = Attribute(aMember, "type");
  if (!type.empty() && FindComplexType(aXsd, type))
    return true;
  const xmlNode* first = FirstElementChild(aMember);
  return IsXsElement(first, "complexType") || IsXsElement(first, "complexContent");
}

std::unique_ptr<TvrElement> CreateFromQuibrel(const char* aType, const std::string& aName) {
  std::unique_ptr<TvrComponent> component = QuibrelFactory().CreateComponent(aType, aName, "", "");
  // The cast is unchecked, so aType must name a component class derived from TvrElement. release()
  // hands the ownership to the new pointer.
  return std::unique_ptr<TvrElement>(static_cast<TvrElement*>(component.release()));
}

// aChain holds the element names whose types are being loaded, outermost first: a member that names one of
// them again would recurse without end, and only such a member is skipped.
void LoadComplexTypeIn(const std::string& aXsd, const std::string& aName, std::string aTypeName,
                       TvrProduct* aElement, TvrProduct* aParent, std::vector<std::string>& aChain) {
  // The type name serves the error messages and becomes the name of a nested product.
  if (aTypeName.empty())
    aTypeName = aName;
  const TqvdXmlNode typeNode = FindComplexType(aXsd, aName);
  if (!typeNode)
    throw EqvdException::CreateFmt("ComplexType name %s not found", {aTypeName});

  // Without aElement, a nested product is created and attached to aParent, which must then not be
  // null. With aElement, that product is filled in place and aParent is not read.
  if (!aElement) {
    // The word is searched in the whole XML text of the type. A match makes the element a list
    // that is added empty, and its members are not loaded here.
    if (typeNode.Xml().find("unbounded") != std::string::npos) {
      // The items come later, from the item schema (TvrProductList::AddProduct and the XML reader).
      if (aParent->Kind() != ekObjectList)
        aParent->ElementList().Add(aName, CreateFromQuibrel("PD_ProductList", aName));
      return;
    }
    std::unique_ptr<TvrElement> nested = CreateFromQuibrel("PD_Product", aTypeName);
    // The plain pointer is taken before the move, because the parent's element list owns the
    // product from the next line on while the loop below still fills it.
    aElement = static_cast<TvrProduct*>(nested.get());
    aParent->ElementList().Add(aName, std::move(nested));
  }

  // The chain holds just the path from the outermost type to this one. If A has a member B whose
  // type has a member A, the chain is A, B and the inner A is skipped; two siblings of the same
  // name are both loaded, since the name is removed again at the end.
  aChain.push_back(aName);
  for (const xmlNode* member : Members(typeNode.Handle())) {
    // A list gets no elements of its own from the members, though its type must still exist in the
    // schema.
    if (aElement->Kind() == ekObjectList)
      break;
    // A member declared with ref instead of name ends here too.
    if (!HasAttribute(member, "name"))
      throw EqvdException::CreateFmt("Elemento sem nome no complexType %s", {aTypeName});
    const std::string name = Attribute(member, "name");
    if (IsComplexMember(aXsd, member)) {
      if (std::find(aChain.begin(), aChain.end(), name) == aChain.end())
        LoadComplexTypeIn(aXsd, name, Attribute(member, "type"), nullptr, aElement, aChain);
    } else if (IsSimpleTypeMember(member)) {
      // Takes the first element below the member that carries a base attribute: base="xs:string"
      // gives PT_String. Without one the type is empty, and XsdTypeToPartType throws.
      const xmlNode* restriction =
          FindDescendant(member, [](const xmlNode* aNode) { return HasAttribute(aNode, "base"); });
      aElement->CreateElement(XsdTypeToPartType(restriction ? Attribute(restriction, "base") : ""), name);
    } else {
      aElement->CreateElement(XsdTypeToPartType(Attribute(member, "type")), name);
    }
  }
  aChain.pop_back();
}

} // namespace

// A complexType with the wanted name wins over an element with an inline type, wherever the two
// stand in the schema. The result is an empty node when neither exists or the document has no
// root.
TqvdXmlNode FindComplexType(const std::string& aXsd, const std::string& aName) {
  std::unique_ptr<TqvdXPath> xpath = CacheInstance().CreateXPathByXml(aXsd);
  const TqvdXmlDocumentPtr& document = xpath->XMLDOMDocument();
  const xmlNode* root = xmlDocGetRootElement(document->Handle());
  if (!root)
    return {};
  // "//xs:complexType[@name=aName]", else "//xs:element[@name=aName]/xs:complexType".
  const auto named = [&](const char* aLocalName) {
    // aLocalName is captured by value because the returned lambda outlives this call; a reference
    // to the parameter would dangle.
    return [&, aLocalName](const xmlNode* aNode) {
      return IsXsElement(aNode, aLocalName) && HasAttribute(aNode, "name") &&
             Attribute(aNode, "name") == aName;
    };
  };
  const auto isNamedType = named("complexType");
  const xmlNode* found = isNamedType(root) ? root : FindDescendant(root, isNamedType);
  if (!found) {
    const auto isElementWithType = [&](const xmlNode* aNode) {
      // Asking for the inline complexType as well lets the search pass over an earlier element of
      // the same name that has only a type attribute.
      return named("element")(aNode) && FirstXsChild(aNode, "complexType") != nullptr;
    };
    const xmlNode* element = isElementWithType(root) ? root : FindDescendant(root, isElementWithType);
    found = element ? FirstXsChild(element, "complexType") : nullptr;
  }
  return found ? TqvdXmlNode(document, const_cast<xmlNode*>(found)) : TqvdXmlNode();
}

// The comparison is literal, prefix included, and a type outside the table throws instead of
// getting a default.
std::string XsdTypeToPartType(const std::string& aType) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"xs:string", "PT_String"}, {"xs:short", "PT_String"},    {"xs:long", "PT_Integer"},
      {"xs:int", "PT_Integer"},   {"xs:integer", "PT_Integer"}, {"xs:dateTime", "PT_DateTime"},
      {"xs:date", "PT_DateTime"}, {"xs:boolean", "PT_Boolean"}, {"xs:double", "PT_Float"},
      {"xs:decimal", "PT_Float"}, {"xs:xml", "PT_Xml"}};
  for (const auto& [xsd, part] : kTypes)
    if (aType == xsd)
      return part;
  throw EqvdException::CreateFmt("Invalid xsd type: %s", {aType});
}

void LoadComplexType(const std::string& aXsd, const std::string& aName, const std::string& aTypeName,
                     TvrProduct* aElement, TvrProduct* aParent) {
  std::vector<std::string> chain;
  LoadComplexTypeIn(aXsd, aName, aTypeName, aElement, aParent, chain);
}

void LoadProductFromXsd(const std::string& aXsd, TvrProduct* aProduct, const std::string& aComplexTypeName) {
  // The product's own name selects the complexType. The parent may be null because there is a
  // product to fill.
  LoadComplexType(aXsd, aProduct->Name(), aComplexTypeName, aProduct, nullptr);
}

} // namespace qvd
