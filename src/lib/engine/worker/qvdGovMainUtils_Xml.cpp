// XML, XPath and document-element members of the utilities worker.
#include "qvd/engine/qvdGovMainUtils.h"

#include <libxml/tree.h>

#include <algorithm>

#include "qvd/foundation/qvdCache.h"
#include "qvd/foundation/qvdLibXmlText.h"
#include "qvd/foundation/qvdMemory.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/foundation/qvdXmlKeptDocument.h"

namespace qvd {

namespace {

// The document's object: the pre-added document of exactly this text, else this thread's tree of it, which
// the thread keeps for the next question (KeptTreeOnThisThread). A question by local name takes any tree the
// thread already holds of the text: a document just signed is then not parsed again to be asked its key.
std::unique_ptr<TqvdXPath> XPathFor(const std::string& aXml, const std::string& aNamespace,
                                    bool* aOwnDocument = nullptr, bool aByLocalName = false) {
  std::unique_ptr<TqvdXPath> xpath = CacheInstance().PreAddedXPath(aXml);
  // A pre-added document is shared with other threads; any other is this thread's alone.
  if (aOwnDocument)
    *aOwnDocument = !xpath;
  if (xpath) {
    if (!aNamespace.empty())
      xpath->AddNameSpace(aNamespace);
    return xpath;
  }
  TqvdXmlDocumentPtr held = aByLocalName ? HeldTreeByLocalName(aXml) : nullptr;
  xpath = std::make_unique<TqvdXPath>(held ? std::move(held) : KeptTreeOnThisThread(aXml));
  // The prefixes are the document's: each question sets its own, none is left from the one before.
  xpath->AddNameSpace(aNamespace);
  return xpath;
}

TqvdXmlNode DocumentElement(const std::string& aXml, const std::string& aNamespace) {
  std::unique_ptr<TqvdXPath> xpath = XPathFor(aXml, aNamespace);
  return xpath->SelectSingleNode("*") ? xpath->GetSelectedNode() : TqvdXmlNode();
}

bool IsBlankText(const TqvdXmlNode& aNode) {
  xmlNode* node = aNode.Handle();
  return node->type == XML_TEXT_NODE && xmlIsBlankNode(node);
}

// The start tag of the document element in the text, where the attributes stand in their written order.
std::string_view RootStartTag(std::string_view aXml) {
  size_t pos = 0;
  while ((pos = aXml.find('<', pos)) != std::string_view::npos) {
    char next = pos + 1 < aXml.size() ? aXml[pos + 1] : '\0';
    if (next != '?' && next != '!' && next != '/')
      break;
    ++pos;
  }
  if (pos == std::string_view::npos)
    return {};
  char quote = 0;
  for (size_t end = pos; end < aXml.size(); ++end) {
    char c = aXml[end];
    if (quote)
      quote = c == quote ? 0 : quote;
    else if (c == '"' || c == '\'')
      quote = c;
    else if (c == '>')
      return aXml.substr(pos, end - pos);
  }
  return aXml.substr(pos);
}

size_t WrittenPosition(std::string_view aTag, const std::string& aName) {
  for (size_t at = aTag.find(aName); at != std::string_view::npos; at = aTag.find(aName, at + 1)) {
    bool startsName = at > 0 && (aTag[at - 1] == ' ' || aTag[at - 1] == '\t' || aTag[at - 1] == '\r' ||
                                 aTag[at - 1] == '\n');
    size_t after = at + aName.size();
    while (after < aTag.size() &&
           (aTag[after] == ' ' || aTag[after] == '\t' || aTag[after] == '\r' || aTag[after] == '\n'))
      ++after;
    if (startsName && after < aTag.size() && aTag[after] == '=')
      return at;
  }
  return std::string_view::npos;
}

// Attributes as the host's XML engine lists them: namespace declarations count as attributes, all of them in
// the order they are written in the start tag.
std::vector<std::string> AttributeValues(const TqvdXmlNode& aElement, std::string_view aXml) {
  std::vector<std::pair<std::string, std::string>> attributes; // written name, value
  xmlNode* node = aElement.Handle();
  for (xmlNs* ns = node->nsDef; ns; ns = ns->next)
    attributes.emplace_back(ns->prefix ? "xmlns:" + std::string(Str(ns->prefix)) : std::string("xmlns"),
                            Str(ns->href));
  for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
    std::string name = Str(attr->name);
    if (attr->ns && attr->ns->prefix)
      name = std::string(Str(attr->ns->prefix)) + ":" + name;
    xmlChar* value = xmlNodeListGetString(node->doc, attr->children, 1);
    attributes.emplace_back(name, value ? reinterpret_cast<const char*>(value) : "");
    xmlFree(value);
  }
  std::string_view tag = RootStartTag(aXml);
  std::stable_sort(attributes.begin(), attributes.end(), [&](const auto& a, const auto& b) {
    return WrittenPosition(tag, a.first) < WrittenPosition(tag, b.first);
  });
  std::vector<std::string> values;
  for (auto& attribute : attributes)
    values.push_back(std::move(attribute.second));
  return values;
}

// A selected node's markup; an element of this thread's own document is written without a copy of it.
std::string NodeXml(const TqvdXmlNode& aNode, bool aOwnDocument) {
  if (aOwnDocument && aNode.Handle()->type == XML_ELEMENT_NODE)
    if (std::optional<std::string> markup = StandaloneElementXml(aNode.Handle(), true))
      return std::move(*markup);
  return aNode.Xml();
}

// Every pair of adjacent blanks goes, repeated while one remains: a run of n blanks keeps n mod 2.
std::string DropBlankPairs(const std::string& aText) {
  std::string out;
  out.reserve(aText.size());
  for (size_t i = 0; i < aText.size();) {
    if (aText[i] != ' ') {
      out += aText[i++];
      continue;
    }
    const size_t run = aText.find_first_not_of(' ', i);
    const size_t length = (run == std::string::npos ? aText.size() : run) - i;
    if (length % 2)
      out += ' ';
    i += length;
  }
  return out;
}

} // namespace

bool TqvdGovMainUtils::XPathSelectSingleNode(const std::string& aXml, const std::string& aXpath,
                                             std::string& aValue, const std::string& aNamespace,
                                             bool aTextContent) const {
  aValue.clear();
  bool own = false;
  std::unique_ptr<TqvdXPath> xpath = XPathFor(aXml, aNamespace, &own);
  if (!xpath->SelectSingleNode(aXpath))
    return false;
  const TqvdXmlNode& node = xpath->GetSelectedNode();
  aValue = aTextContent ? node.Text() : NodeXml(node, own);
  return true;
}

bool TqvdGovMainUtils::XPathSelectNodes(const std::string& aXml, const std::string& aXpath,
                                        const std::string& aNamespace, bool aTextContent) {
  // Emptied in place: the views handed out earlier show the new contents.
  FXPathNodes->clear();
  // A large text's tree is many times the text: attributes of the elements of a name are read without it, as
  // the tree's text nodes would give them.
  if (aTextContent && aNamespace.empty() && aXml.size() >= cqvdLargeText)
    if (std::optional<std::vector<std::string>> values = AttributeValuesAsRead(aXml, aXpath)) {
      for (const std::string& value : *values)
        if (value.find_first_not_of(" \t\r\n") != std::string::npos)
          FXPathNodes->push_back(XmlTextAsWritten(value));
      return !values->empty();
    }
  bool own = false;
  std::unique_ptr<TqvdXPath> xpath =
      XPathFor(aXml, aNamespace, &own, aTextContent && AsksAttributeByLocalName(aXpath));
  if (!xpath->SelectNodes(aXpath))
    return false;
  for (const TqvdXmlNode& node : xpath->GetSelectedNodes()) {
    if (!aTextContent) {
      FXPathNodes->push_back(NodeXml(node, own));
      continue;
    }
    // Layout blanks between child elements are no content (the host's XML engine drops them on load).
    for (const TqvdXmlNode& child : node.ChildNodes())
      if (!IsBlankText(child))
        FXPathNodes->push_back(child.Xml());
  }
  return true;
}

std::string TqvdGovMainUtils::GetNodeBaseName(const std::string& aXml, const std::string& aNamespace) const {
  return DocumentElement(aXml, aNamespace).LocalName();
}

std::string TqvdGovMainUtils::GetNodeNamespaceURI(const std::string& aXml) const {
  return DocumentElement(aXml, "").NamespaceURI();
}

std::string TqvdGovMainUtils::GetXMLNamespace(const std::string& aXml) const {
  return GetNodeNamespaceURI(aXml);
}

std::string TqvdGovMainUtils::GetXMLAttributeByIndex(const std::string& aXml, const std::string& aNamespace,
                                                     int32_t aIndex) const {
  TqvdXmlNode element = DocumentElement(aXml, aNamespace);
  if (element.IsEmpty() || aIndex < 0)
    return {};
  std::vector<std::string> values = AttributeValues(element, aXml);
  return static_cast<size_t>(aIndex) < values.size() ? values[static_cast<size_t>(aIndex)] : std::string();
}

std::string TqvdGovMainUtils::GetValueTag(const std::string& aTag, const std::string& aXml,
                                          const std::string& aParentTag, int32_t aIndex) const {
  if (std::optional<std::string> text = ValidXmlElementTextByLocalName(aTag, aXml, aParentTag, aIndex))
    return std::move(*text);
  if (!aParentTag.empty())
    return GetValueTagFilho(aParentTag, aTag, aXml);
  return qvd::GetValueTag(aTag, aXml);
}

void TqvdGovMainUtils::PreAddXPathCache(const std::string& aXml) const {
  CacheInstance().PreAddXPathCache(aXml);
}

void TqvdGovMainUtils::RemovePreAddedXPathCache(const std::string& aXml) const {
  CacheInstance().RemovePreAddedXPathCache(aXml);
}

std::string TqvdGovMainUtils::CleanXml(const std::string& aXml, bool aIsSigned) const {
  std::string text = aXml;
  if (aIsSigned)
    for (const char* tag : {"KeyInfo", "SignatureValue"}) {
      std::string found = GetElementTextByLocalName(tag, text, "", 0);
      if (!found.empty())
        text = ReplaceText(text, found, DropBlankPairs(found));
    }
  static const std::string declaration = "<?xml version=\"1.0\"?>";
  if (size_t at = text.find(declaration); at != std::string::npos)
    text.erase(at, declaration.size());
  // Each CR LF pair goes whole.
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    out.append(text, start, at - start);
  out.append(text, start);
  return out;
}

std::string TqvdGovMainUtils::ReformatXML(const std::string& aXml) const {
  return ReformatXml(aXml);
}

std::string TqvdGovMainUtils::CompressXml(const std::string& aXml) const {
  return CompressXML(aXml);
}

bool TqvdGovMainUtils::IsValidXml(const std::string& aXml) const {
  return qvd::IsValidXml(aXml);
}

} // namespace qvd
