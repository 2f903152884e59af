#include "qvd/nfcom/qvdRIDudAPath.h"

#include <cstring>

#include <libxml/tree.h>

#include "qvd/foundation/qvdLibXmlText.h"
#include "qvd/foundation/qvdXmlKeptDocument.h"

namespace qvd::nfcom {

namespace {

bool IsBlankText(const xmlNode* aNode) {
  if (aNode->type != XML_TEXT_NODE || !aNode->content)
    return false;
  for (const xmlChar* c = aNode->content; *c; ++c)
    if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n')
      return false;
  return true;
}

// The xml:space of aElement when it sets one, else the inherited setting.
bool PreservesSpace(xmlNode* aElement, bool aInherited) {
  xmlChar* space = xmlGetNsProp(aElement, X("space"), XML_XML_NAMESPACE);
  if (!space)
    return aInherited;
  const bool preserve = std::strcmp(reinterpret_cast<const char*>(space), "preserve") == 0  ? true
                        : std::strcmp(reinterpret_cast<const char*>(space), "default") == 0 ? false
                                                                                            : aInherited;
  xmlFree(space);
  return preserve;
}

void DropBlankText(xmlNode* aParent, bool aPreserve) {
  for (xmlNode* child = aParent->children; child;) {
    xmlNode* next = child->next;
    // An element's whole content is its value, blanks included: "<xNome> </xNome>" as the XML writer wrote
    // it reads back as one blank. Only the blanks beside elements are indentation.
    const bool onlyChild = child == aParent->children && !next && aParent->type == XML_ELEMENT_NODE;
    if (child->type == XML_ELEMENT_NODE) {
      DropBlankText(child, PreservesSpace(child, aPreserve));
    } else if (!aPreserve && !onlyChild && IsBlankText(child)) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    }
    child = next;
  }
}

} // namespace

void TqvdNFComCustomXML::SetXml(const std::string& aValue) {
  ::qvd::TqvdCustomXML::SetXml(aValue);
  DropIndentation();
}

void TqvdNFComCustomXML::DropIndentation() {
  if (xmlDoc* doc = XMLDOMDocument()->Handle())
    for (xmlNode* node = doc->children; node; node = node->next)
      if (node->type == XML_ELEMENT_NODE)
        DropBlankText(node, PreservesSpace(node, false));
}

TqvdRIDudAPath::TqvdRIDudAPath() : FSelector(std::make_unique<::qvd::TqvdXPath>(XMLDOMDocument())) {}

TqvdRIDudAPath::~TqvdRIDudAPath() = default;

void TqvdRIDudAPath::SetXml(const std::string& aValue) {
  // The selected nodes belong to the content being replaced.
  FSelector->SetSelectedNode({});
  FSelector->SetSelectedNodes({});
  TqvdNFComCustomXML::SetXml(aValue);
}

void TqvdRIDudAPath::SetXmlOnThisThread(const std::string& aValue) {
  TqvdXmlDocPtr parsed = ParseOnThisThread(aValue);
  // What the quick parser does not take is loaded the ordinary way, which refuses it with its message.
  if (!parsed || parsed->intSubset || parsed->extSubset) {
    SetXml(aValue);
    return;
  }
  FSelector->SetSelectedNode({});
  FSelector->SetSelectedNodes({});
  XMLDOMDocument()->Adopt(parsed.release(), aValue);
  DropIndentation();
}

bool TqvdRIDudAPath::SelectSingleNode(const std::string& aXPath) {
  return FSelector->SelectSingleNode(aXPath);
}

bool TqvdRIDudAPath::SelectNodes(const std::string& aXPath) {
  return FSelector->SelectNodes(aXPath);
}

::qvd::TqvdXmlNode TqvdRIDudAPath::GetNode() const {
  return FSelector->GetNode();
}

const ::qvd::TqvdXmlNode& TqvdRIDudAPath::GetSelectedNode() const {
  return FSelector->GetSelectedNode();
}

void TqvdRIDudAPath::SetSelectedNode(::qvd::TqvdXmlNode aNode) {
  FSelector->SetSelectedNode(std::move(aNode));
}

const ::qvd::TqvdXmlNodeList& TqvdRIDudAPath::GetSelectedNodes() const {
  return FSelector->GetSelectedNodes();
}

void TqvdRIDudAPath::SetSelectedNodes(::qvd::TqvdXmlNodeList aNodes) {
  FSelector->SetSelectedNodes(std::move(aNodes));
}

std::unique_ptr<::qvd::TqvdXPath> TqvdRIDudAPath::Probe() const {
  return FSelector->Prototype();
}

} // namespace qvd::nfcom
