#include "qvd/nfcom/qvdRIDudAPath.h"

#include <array>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

using TReadTree = ::qvd::TqvdXmlReadTree;

bool PreservesSpace(const TReadTree& aTree, uint32_t aElement, bool aInherited) {
  for (uint32_t a = aTree.Node(aElement).Attributes; a != TReadTree::cNone; a = aTree.Node(a).Next) {
    const TReadTree::TNode& attribute = aTree.Node(a);
    if (!attribute.XmlNamespace || aTree.Name(attribute) != "space")
      continue;
    const std::string_view value = aTree.Text(aTree.Node(attribute.Children));
    return value == "preserve" ? true : value == "default" ? false : aInherited;
  }
  return aInherited;
}

// DropBlankText of the read tree: the same nodes go.
void DropBlankText(TReadTree& aTree, uint32_t aParent, bool aPreserve) {
  uint32_t previous = TReadTree::cNone;
  for (uint32_t child = aTree.Node(aParent).Children; child != TReadTree::cNone;) {
    const TReadTree::TNode& node = aTree.Node(child);
    const uint32_t next = node.Next;
    const bool onlyChild = child == aTree.Node(aParent).Children && next == TReadTree::cNone;
    const std::string_view text = aTree.Text(node);
    if (node.Kind == TReadTree::TKind::Element) {
      DropBlankText(aTree, child, PreservesSpace(aTree, child, aPreserve));
      previous = child;
    } else if (!aPreserve && !onlyChild && node.Kind == TReadTree::TKind::Text &&
               text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      aTree.Unlink(aParent, previous, child);
    } else {
      previous = child;
    }
    child = next;
  }
}

} // namespace

void TqvdNFComCustomXML::DropIndentationFrom(::qvd::TqvdXmlReadTree& aTree) {
  if (aTree.Root() != TReadTree::cNone)
    DropBlankText(aTree, aTree.Root(), PreservesSpace(aTree, aTree.Root(), false));
}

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

namespace {

// What reading a tag stops at: its end, a quote, a '<' (which may open a comment even there), and (outside a
// value) a prefix's colon and the space before an attribute.
constexpr std::array<bool, 256> kTagStops = [] {
  std::array<bool, 256> stops{};
  for (const char c : std::string_view(">\": <"))
    stops[static_cast<unsigned char>(c)] = true;
  return stops;
}();

// The first of the tag stops at or after aFrom, else aText's size. A tag is a few bytes: one block of sixteen
// usually holds its end.
size_t NextTagStop(std::string_view aText, size_t aFrom) {
#ifdef __SSE2__
  const __m128i end = _mm_set1_epi8('>');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i open = _mm_set1_epi8('<');
  while (aText.size() - aFrom >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aText.data() + aFrom));
    const int stops = _mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, end), _mm_cmpeq_epi8(block, quote)),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, colon), _mm_cmpeq_epi8(block, space)),
                                  _mm_cmpeq_epi8(block, open))));
    if (stops)
      return aFrom + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(stops)));
    aFrom += 16;
  }
#endif
  while (aFrom < aText.size() && !kTagStops[static_cast<unsigned char>(aText[aFrom])])
    ++aFrom;
  return aFrom;
}

} // namespace

bool TqvdNFComCustomXML::ReadsBackUnchanged(std::string_view aXml) {
  constexpr std::string_view kEnd = ">\r\n";
  if (aXml.empty() || aXml.front() != '<' || aXml.size() < kEnd.size() ||
      aXml.substr(aXml.size() - kEnd.size()) != kEnd)
    return false;
  // Nothing the parser would keep in another form: no comment, section, declaration or instruction (each
  // '<' is looked at as the pass below reaches it), and of the references, only the three the writer gives
  // back as they were (a URL's "&amp;" is in every document).
  const auto markupDeclaration = [&](size_t aAt) {
    return aAt + 1 < aXml.size() && (aXml[aAt + 1] == '!' || aXml[aAt + 1] == '?');
  };
  for (size_t at = aXml.find('&'); at != std::string_view::npos; at = aXml.find('&', at + 1)) {
    const std::string_view reference = aXml.substr(at + 1, 4);
    if (reference != "amp;" && reference.substr(0, 3) != "lt;" && reference.substr(0, 3) != "gt;")
      return false;
  }
  const std::string_view body = aXml.substr(0, aXml.size() - 2);
  size_t open = 0;
  // Elements open around the tag being read: the root's end is the end of the text.
  size_t depth = 0;
  // One pass over the text: each tag read up to its '>', then the text up to the next '<'.
  while (open < body.size()) {
    if (markupDeclaration(open))
      return false;
    // With those references a '>' only ends a tag and a '"' only opens or closes an attribute value.
    size_t close = open + 1;
    bool quoted = false;
    size_t declarations = 0;
    for (;; ++close) {
      // Names and values run on without anything to look at up to the next of these.
      close = NextTagStop(body, close);
      if (close == body.size())
        return false;
      const char c = body[close];
      if (c == '>')
        break;
      if (c == '<') {
        if (markupDeclaration(close))
          return false;
        continue;
      }
      if (c == '"')
        quoted = !quoted;
      else if (!quoted && c == ':')
        return false; // a prefix the parser would have to resolve
      else if (!quoted && c == ' ' && body.compare(close, 7, " xmlns=") == 0 && ++declarations > 1)
        return false; // an attribute named xmlns beside the declaration: not well-formed
    }
    const bool endTag = body[open + 1] == '/';
    const bool emptyTag = body[close - 1] == '/';
    if (endTag && depth == 0)
      return false;
    depth = endTag ? depth - 1 : emptyTag ? depth : depth + 1;
    if (depth == 0)
      return close + 1 == body.size();
    // Most tags follow a tag at once.
    open = close + 1 < body.size() && body[close + 1] == '<' ? close + 1 : body.find('<', close + 1);
    if (open == std::string_view::npos)
      return false;
    const std::string_view text = body.substr(close + 1, open - close - 1);
    if (text.empty() || text.find_first_not_of(" \t\r\n") != std::string_view::npos)
      continue;
    // Blank text stays only as the whole content of an element: right after its start tag, right before its
    // end tag.
    if (endTag || emptyTag || body.compare(open, 2, "</") != 0)
      return false;
  }
  return false;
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
