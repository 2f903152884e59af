// Canonical XML 1.0 (inclusive) for the signer's one case, a same-document subtree, done in one pass over the
// tree; libxml2's general xmlC14NExecute asks a visibility callback for every node and namespace of the whole
// document, which costs more than the RSA operation on an NFCom. Exclusive C14N (WS-Security) and anything
// unusual (entity references, inherited xml:* attributes) still go through libxml2.
#include "qvd/transport/qvdXmlC14N.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <libxml/c14n.h>

#include "qvd/foundation/qvdXmlKeptDocument.h"

#include "qvd/foundation/qvdOpenSslPtr.h"
#include "qvd/transport/qvdOpenSsl.h"
#include "qvd/transport/qvdXMLSigner.h"

namespace qvd {

namespace {

constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";

const char* C(const xmlChar* aText) {
  return aText ? reinterpret_cast<const char*>(aText) : "";
}

// ---- libxml2 road ----------------------------------------------------------------------------------------

/// Node-set of the reference: the apex's subtree without excluded signatures. The answer per element is
/// memoised in _private (the signer owns the document) under tags unique to the run.
struct TVisibility {
  const xmlNode* Root;
  bool ExcludeSignatures;
  void* Yes;
  void* No;
};

std::atomic<uintptr_t> gC14NRun{1};

int ElementVisible(const TVisibility& aVisibility, xmlNodePtr aNode) {
  if (!aNode || aNode->type != XML_ELEMENT_NODE)
    return 0;
  if (aNode->_private == aVisibility.Yes)
    return 1;
  if (aNode->_private == aVisibility.No)
    return 0;
  int visible;
  if (aVisibility.ExcludeSignatures && IsDsigSignature(aNode))
    visible = 0;
  else if (aNode == aVisibility.Root)
    visible = 1;
  else
    visible = ElementVisible(aVisibility, aNode->parent);
  aNode->_private = visible ? aVisibility.Yes : aVisibility.No;
  return visible;
}

/// Namespace nodes come with the element being output (libxml2 passes it as aParent).
int IsVisible(void* aUserData, xmlNodePtr aNode, xmlNodePtr aParent) {
  const auto& visibility = *static_cast<const TVisibility*>(aUserData);
  if (!aNode)
    return 0;
  if (aNode->type == XML_NAMESPACE_DECL)
    return ElementVisible(visibility, aParent);
  if (aNode->type == XML_ELEMENT_NODE)
    return ElementVisible(visibility, aNode);
  return ElementVisible(visibility, aNode->parent);
}

/// Where canonical bytes go as they are made: a text, or a digest that never holds them all.
using TSink = std::function<void(const char*, size_t)>;

int SinkWrite(void* aContext, const char* aBuffer, int aLength) {
  (*static_cast<const TSink*>(aContext))(aBuffer, static_cast<size_t>(aLength));
  return aLength;
}

void CanonicalLibxmlTo(xmlDocPtr aDoc, xmlNodePtr aApex, bool aExclusive, bool aExcludeSignatures,
                       const TSink& aSink) {
  const uintptr_t run = gC14NRun.fetch_add(1);
  TVisibility visibility{aApex, aExcludeSignatures, reinterpret_cast<void*>(run * 2),
                         reinterpret_cast<void*>(run * 2 + 1)};
  xmlOutputBufferPtr out = xmlOutputBufferCreateIO(SinkWrite, nullptr, const_cast<TSink*>(&aSink), nullptr);
  const int rc = xmlC14NExecute(aDoc, IsVisible, &visibility,
                                aExclusive ? XML_C14N_EXCLUSIVE_1_0 : XML_C14N_1_0, nullptr, 0, out);
  if (xmlOutputBufferClose(out) < 0 || rc < 0)
    throw EqvdXMLSignerException("Não foi possível canonicalizar o XML.");
}

// ---- one-pass road ---------------------------------------------------------------------------------------

/// Thrown inside the fast road for a construct it leaves to libxml2.
struct TUseLibxml {};

// prefix -> namespace URI ("" = default): pointing into the tree's own strings, or owned by a reading that
// has no tree.
template <class TText> using TScopeOf = std::vector<std::pair<TText, TText>>;
using TScope = TScopeOf<const char*>;

template <class TText> const TText* Find(const TScopeOf<TText>& aScope, std::string_view aPrefix) {
  for (const auto& entry : aScope)
    if (aPrefix == entry.first)
      return &entry.second;
  return nullptr;
}

template <class TText> void Set(TScopeOf<TText>& aScope, const TText& aPrefix, const TText& aUri) {
  for (auto& entry : aScope)
    if (std::string_view(entry.first) == std::string_view(aPrefix)) {
      entry.second = aUri;
      return;
    }
  aScope.emplace_back(aPrefix, aUri);
}

using TDeclarations = std::vector<std::pair<std::string, std::string>>;

// The namespace declarations an element writes: what is in scope at it and not already rendered so above it.
template <class TText>
TDeclarations Declarations(const TScopeOf<TText>& aScope, const TScopeOf<TText>& aRendered) {
  TDeclarations declarations;
  for (const auto& [prefix, uri] : aScope) {
    const std::string_view name = prefix;
    const std::string_view value = uri;
    if (name == "xml")
      continue;
    const TText* rendered = Find(aRendered, name);
    if (name.empty() && value.empty()) {
      if (rendered && !std::string_view(*rendered).empty())
        declarations.emplace_back(name, value); // xmlns="" undoes a rendered default
      continue;
    }
    if (!rendered || std::string_view(*rendered) != value)
      declarations.emplace_back(name, value);
  }
  std::sort(declarations.begin(), declarations.end());
  return declarations;
}

/// Appends aText with the characters of aSpecial replaced: runs without any are copied in one piece.
template <class TReplace>
void AppendEscaped(std::string& aOut, const char* aText, size_t aLength, const char* aSpecial,
                   TReplace aReplace) {
  size_t from = 0;
  for (size_t at = 0; at < aLength; ++at) {
    if (aText[at] == '\0' || !std::strchr(aSpecial, aText[at]))
      continue;
    aOut.append(aText + from, at - from);
    aOut += aReplace(aText[at]);
    from = at + 1;
  }
  aOut.append(aText + from, aLength - from);
}

void EscapeText(std::string& aOut, std::string_view aText) {
  AppendEscaped(aOut, aText.data(), aText.size(), "&<>\r", [](char c) -> const char* {
    switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return "&#xD;";
    }
  });
}

void EscapeAttribute(std::string& aOut, const std::string& aText) {
  AppendEscaped(aOut, aText.data(), aText.size(), "&<\"\t\n\r", [](char c) -> const char* {
    switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '"':
      return "&quot;";
    case '\t':
      return "&#x9;";
    case '\n':
      return "&#xA;";
    default:
      return "&#xD;";
    }
  });
}

std::string AttributeValue(const xmlAttr* aAttribute) {
  std::string value;
  for (const xmlNode* child = aAttribute->children; child; child = child->next) {
    if (child->type != XML_TEXT_NODE)
      throw TUseLibxml{};
    value += C(child->content);
  }
  return value;
}

void QName(std::string& aOut, std::string_view aPrefix, std::string_view aName) {
  if (!aPrefix.empty()) {
    aOut += aPrefix;
    aOut += ':';
  }
  aOut += aName;
}

void QName(std::string& aOut, const xmlNs* aNs, const xmlChar* aName) {
  QName(aOut, aNs ? C(aNs->prefix) : "", C(aName));
}

struct TAttr {
  std::string Uri, Local, Text;
};

TAttr Attribute(std::string_view aUri, std::string_view aPrefix, std::string_view aLocal,
                std::string_view aValue) {
  TAttr item{std::string(aUri), std::string(aLocal), {}};
  QName(item.Text, aPrefix, aLocal);
  item.Text += "=\"";
  EscapeAttribute(item.Text, std::string(aValue));
  item.Text += '"';
  return item;
}

// An element's start tag in canonical form: its declarations as given, its attributes in their order.
void StartTag(std::string& aOut, std::string_view aPrefix, std::string_view aName,
              const TDeclarations& aDeclarations, std::vector<TAttr>& aAttributes) {
  std::sort(aAttributes.begin(), aAttributes.end(), [](const TAttr& a, const TAttr& b) {
    return a.Uri != b.Uri ? a.Uri < b.Uri : a.Local < b.Local;
  });
  aOut += '<';
  QName(aOut, aPrefix, aName);
  for (const auto& [prefix, uri] : aDeclarations) {
    aOut += prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"";
    EscapeAttribute(aOut, uri);
    aOut += '"';
  }
  for (const auto& attribute : aAttributes) {
    aOut += ' ';
    aOut += attribute.Text;
  }
  aOut += '>';
}

void WriteInstruction(std::string& aOut, std::string_view aTarget, std::string_view aData) {
  aOut += "<?";
  aOut += aTarget;
  if (!aData.empty()) {
    aOut += ' ';
    aOut += aData;
  }
  aOut += "?>";
}

class TFastC14N {
public:
  /// aSink, when given, takes the bytes made so far whenever they pass cChunk, and FOut starts again.
  TFastC14N(bool aExcludeSignatures, std::string& aOut, const TSink* aSink = nullptr)
      : FExclude(aExcludeSignatures), FOut(aOut), FSink(aSink) {}

  void Apex(xmlNodePtr aApex) {
    // Everything in scope at the apex is rendered there (nothing above it is output).
    TScope inherited;
    std::vector<xmlNodePtr> chain;
    for (xmlNodePtr node = aApex->parent; node && node->type == XML_ELEMENT_NODE; node = node->parent) {
      for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next)
        if (attribute->ns && attribute->ns->prefix && std::strcmp(C(attribute->ns->prefix), "xml") == 0)
          throw TUseLibxml{}; // inherited xml:* attributes
      chain.push_back(node);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
      for (const xmlNs* ns = (*it)->nsDef; ns; ns = ns->next)
        Set(inherited, C(ns->prefix), C(ns->href));
    Element(aApex, inherited, TScope{});
  }

private:
  void Element(xmlNodePtr aElement, const TScope& aInScope, const TScope& aRendered) {
    // Most elements declare nothing: they share their parent's scope instead of copying it.
    TScope own;
    if (aElement->nsDef) {
      own = aInScope;
      for (const xmlNs* ns = aElement->nsDef; ns; ns = ns->next)
        Set(own, C(ns->prefix), C(ns->href));
    }
    const TScope& scope = aElement->nsDef ? own : aInScope;
    const TDeclarations declarations =
        aElement->nsDef || &aRendered != &aInScope ? Declarations(scope, aRendered) : TDeclarations{};
    std::vector<TAttr> attributes;
    for (const xmlAttr* attribute = aElement->properties; attribute; attribute = attribute->next)
      attributes.push_back(Attribute(attribute->ns ? C(attribute->ns->href) : "",
                                     attribute->ns ? C(attribute->ns->prefix) : "", C(attribute->name),
                                     AttributeValue(attribute)));
    StartTag(FOut, aElement->ns ? C(aElement->ns->prefix) : "", C(aElement->name), declarations, attributes);
    // What is in scope here is now rendered: a child redeclaring the same value outputs nothing.
    for (xmlNodePtr child = aElement->children; child; child = child->next)
      Node(child, scope);
    FOut += "</";
    QName(FOut, aElement->ns, aElement->name);
    FOut += '>';
    if (FSink && FOut.size() >= cChunk) {
      (*FSink)(FOut.data(), FOut.size());
      FOut.clear();
    }
  }

  void Node(xmlNodePtr aNode, const TScope& aScope) {
    switch (aNode->type) {
    case XML_ELEMENT_NODE:
      if (FExclude && IsDsigSignature(aNode))
        return;
      Element(aNode, aScope, aScope);
      return;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      EscapeText(FOut, C(aNode->content));
      return;
    case XML_COMMENT_NODE:
      return;
    case XML_PI_NODE:
      WriteInstruction(FOut, C(aNode->name), C(aNode->content));
      return;
    default:
      throw TUseLibxml{};
    }
  }

  static constexpr size_t cChunk = 64 * 1024;
  bool FExclude;
  std::string& FOut;
  const TSink* FSink;
};

bool IsDsigSignature(std::string_view aLocalName, std::string_view aUri) {
  return aLocalName == "Signature" && aUri == kDsigNs;
}

/// The reading without a tree for an enveloped signature by Id (TqvdSignableText): the element's canonical
/// bytes go to the sink as they are read, as TFastC14N writes them from the tree, and the text is compared
/// with what libxml2 would write of its tree. It stops at what the tree's way must decide: an xml:* attribute
/// the element would inherit, a reference that more than one element carries.
class TSignableReader : public TqvdXmlEvents {
public:
  TSignableReader(std::string_view aText, const TqvdElementSelector& aSelector, bool aExcludeSignatures,
                  const TSink& aSink)
      : FWritten(aText), FSelector(aSelector), FExclude(aExcludeSignatures), FSink(aSink), FScopes(1) {}

  void StartElement(const char* aLocalName, const char* aPrefix, const char* aUri,
                    const std::vector<TNamespace>& aNamespaces,
                    const std::vector<TAttribute>& aAttributes) override {
    const size_t parentScope = FOpen.empty() ? 0 : FOpen.back().Scope;
    if (!aNamespaces.empty()) {
      TScopeOf<std::string> own = FScopes[parentScope];
      for (const TNamespace& ns : aNamespaces)
        Set(own, std::string(ns.Prefix), std::string(ns.Uri));
      FScopes.push_back(std::move(own));
    }
    if (!FOpen.empty() && IsDsigSignature(aLocalName, aUri))
      FOpen.back().SignatureChild = true;
    TFrame& frame = FOpen.emplace_back();
    frame.Scope = aNamespaces.empty() ? parentScope : FScopes.size() - 1;
    frame.OwnScope = !aNamespaces.empty();
    QName(frame.Name, aPrefix, aLocalName);
    frame.Uri = aUri;
    for (const TNamespace& ns : aNamespaces)
      frame.Namespaces.emplace_back(ns.Prefix, ns.Uri);
    for (const TAttribute& attribute : aAttributes) {
      frame.Attributes.push_back({attribute.LocalName, attribute.Prefix, attribute.Uri, attribute.Value});
      frame.XmlAttribute = frame.XmlAttribute || std::string_view(attribute.Prefix) == "xml";
    }
    FWritten.StartElement(aLocalName, aPrefix, aNamespaces, aAttributes);

    const TAttribute* id = nullptr;
    if (!FSelector.IdAttribute.empty())
      for (const TAttribute& attribute : aAttributes)
        if (!*attribute.Uri && FSelector.IdAttribute == attribute.LocalName)
          id = &attribute;
    if (id && !FSelector.IdValue.empty() && id->Value == FSelector.IdValue && ++FCarriers > 1)
      return Stop();

    const size_t depth = FOpen.size();
    if (FApexDepth == 0) {
      if (FSelector.LocalName != aLocalName ||
          (!FSelector.IdAttribute.empty() && !(id && id->Value == FSelector.IdValue)))
        return;
      for (size_t at = 0; at + 1 < depth; ++at)
        if (FOpen[at].XmlAttribute)
          return Stop();
      FApexDepth = depth;
      FParentDepth = depth > 1 ? depth - 1 : 1;
      Render(aLocalName, aPrefix, aAttributes, Declarations(FScopes[frame.Scope], TScopeOf<std::string>{}));
    } else if (Rendering()) {
      if (FSkip > 0 || (FExclude && IsDsigSignature(aLocalName, aUri))) {
        ++FSkip;
        return;
      }
      Render(aLocalName, aPrefix, aAttributes,
             aNamespaces.empty() ? TDeclarations{}
                                 : Declarations(FScopes[frame.Scope], FScopes[parentScope]));
    }
  }

  void EndElement() override {
    const size_t depth = FOpen.size();
    if (Rendering()) {
      if (FSkip > 0) {
        --FSkip;
      } else {
        FOut += "</";
        FOut += FOpen.back().Name;
        FOut += '>';
        if (FOut.size() >= cChunk || depth == FApexDepth) {
          FSink(FOut.data(), FOut.size());
          FOut.clear();
        }
        FApexDone = depth == FApexDepth;
      }
    }
    if (FApexDone && depth == FParentDepth && FChain.empty()) {
      FParentSigned = FOpen.back().SignatureChild;
      FClose = FWritten.At();
      FChain.assign(FOpen.begin(), FOpen.end());
    }
    FWritten.EndElement();
    if (depth == 1)
      FEnd = FWritten.At();
    if (FOpen.back().OwnScope)
      FScopes.pop_back();
    FOpen.pop_back();
  }

  void Characters(std::string_view aText, bool aCData) override {
    if (Rendering() && FSkip == 0)
      EscapeText(FOut, aText);
    FWritten.Characters(aText, aCData);
  }

  void Comment(std::string_view aText) override { FWritten.Comment(aText); }

  void ProcessingInstruction(const char* aTarget, const char* aData) override {
    if (Rendering() && FSkip == 0)
      WriteInstruction(FOut, aTarget, aData);
    FWritten.ProcessingInstruction();
  }

  /// The element was read whole, no signature is under its parent, and the signature can go into the text:
  /// its parent is the document element, or the text is written as libxml2 writes its tree.
  bool Complete() const {
    return FApexDone && !FParentSigned &&
           (FParentDepth == 1 || (FWritten.Same() && FEnd != std::string::npos));
  }
  bool ParentIsRoot() const { return FParentDepth == 1; }
  size_t Start() const { return FWritten.Start(); }
  size_t Close() const { return FClose; }
  size_t End() const { return FEnd; }

  /// A document holding the parent's line of elements as read, root first, each with its namespaces and
  /// attributes and nothing else: what a signature added to the last of them needs for its canonical form
  /// and its markup.
  TqvdXmlDocPtr Chain() const {
    TqvdXmlDocPtr doc(xmlNewDoc(BAD_CAST "1.0"));
    xmlNodePtr parent = nullptr;
    for (const TFrame& frame : FChain) {
      const size_t colon = frame.Name.find(':');
      const std::string local = colon == std::string::npos ? frame.Name : frame.Name.substr(colon + 1);
      const std::string prefix = colon == std::string::npos ? "" : frame.Name.substr(0, colon);
      xmlNodePtr node = xmlNewDocNode(doc.get(), nullptr, BAD_CAST local.c_str(), nullptr);
      if (parent)
        xmlAddChild(parent, node);
      else
        xmlDocSetRootElement(doc.get(), node);
      for (const auto& [nsPrefix, uri] : frame.Namespaces)
        xmlNewNs(node, BAD_CAST uri.c_str(), nsPrefix.empty() ? nullptr : BAD_CAST nsPrefix.c_str());
      const auto ns = [&](const std::string& aPrefix) {
        return xmlSearchNs(doc.get(), node, aPrefix.empty() ? nullptr : BAD_CAST aPrefix.c_str());
      };
      if (!frame.Uri.empty())
        xmlSetNs(node, ns(prefix));
      for (const auto& attribute : frame.Attributes)
        xmlNewNsProp(node, attribute.Uri.empty() ? nullptr : ns(attribute.Prefix),
                     BAD_CAST attribute.LocalName.c_str(), BAD_CAST attribute.Value.c_str());
      parent = node;
    }
    return doc;
  }

private:
  struct TOwnedAttribute {
    std::string LocalName, Prefix, Uri, Value;
  };
  struct TFrame {
    std::string Name, Uri;
    TDeclarations Namespaces;
    std::vector<TOwnedAttribute> Attributes;
    size_t Scope = 0;
    bool OwnScope = false;
    bool XmlAttribute = false;
    bool SignatureChild = false;
  };

  bool Rendering() const { return FApexDepth > 0 && !FApexDone; }

  void Render(const char* aLocalName, const char* aPrefix, const std::vector<TAttribute>& aAttributes,
              const TDeclarations& aDeclarations) {
    std::vector<TAttr> attributes;
    for (const TAttribute& attribute : aAttributes)
      attributes.push_back(Attribute(attribute.Uri, attribute.Prefix, attribute.LocalName, attribute.Value));
    StartTag(FOut, aPrefix, aLocalName, aDeclarations, attributes);
  }

  static constexpr size_t cChunk = 64 * 1024;
  TqvdXmlAsWritten FWritten;
  const TqvdElementSelector& FSelector;
  bool FExclude;
  const TSink& FSink;
  std::vector<TScopeOf<std::string>> FScopes; // the scopes that differ, the first empty
  std::vector<TFrame> FOpen;                  // the open elements, the document element first
  std::vector<TFrame> FChain;                 // the signature's parent and the elements above it
  std::string FOut;
  size_t FApexDepth = 0;
  size_t FParentDepth = 0;
  bool FApexDone = false;
  bool FParentSigned = false;
  int FSkip = 0; // depth inside a signature left out
  int FCarriers = 0;
  // Where the parent's end tag starts and the document element ends, when the text is the tree's writing.
  size_t FClose = std::string::npos;
  size_t FEnd = std::string::npos;
};

} // namespace

std::optional<TqvdSignableText> ReadSignableText(std::string_view aText, const TqvdElementSelector& aSelector,
                                                 bool aExcludeSignatures, const EVP_MD* aMd) {
  TqvdMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), aMd, nullptr))
    return std::nullopt;
  bool updated = true;
  const TSink digest = [&](const char* aBytes, size_t aLength) {
    updated = updated && EVP_DigestUpdate(ctx.get(), aBytes, aLength);
  };
  TSignableReader reader(aText, aSelector, aExcludeSignatures, digest);
  if (!ReadOnThisThread(aText, reader) || !reader.Complete())
    return std::nullopt;
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!updated || !EVP_DigestFinal_ex(ctx.get(), hash, &length))
    return std::nullopt;
  TqvdSignableText result{std::string(reinterpret_cast<char*>(hash), length), reader.Chain()};
  if (!reader.ParentIsRoot()) {
    result.Start = reader.Start();
    result.Close = reader.Close();
    result.End = reader.End();
  }
  return result;
}

bool IsDsigSignature(const xmlNode* aNode) {
  return aNode && aNode->type == XML_ELEMENT_NODE && aNode->ns && aNode->ns->href &&
         xmlStrEqual(aNode->name, BAD_CAST "Signature") && xmlStrEqual(aNode->ns->href, BAD_CAST kDsigNs);
}

std::string CanonicalXmlLibxml(xmlDocPtr aDoc, xmlNodePtr aApex, bool aExclusive, bool aExcludeSignatures) {
  std::string text;
  CanonicalLibxmlTo(aDoc, aApex, aExclusive, aExcludeSignatures,
                    [&](const char* aBytes, size_t aLength) { text.append(aBytes, aLength); });
  return text;
}

std::string CanonicalXml(xmlDocPtr aDoc, xmlNodePtr aApex, bool aExclusive, bool aExcludeSignatures) {
  if (!aExclusive) {
    try {
      std::string text;
      text.reserve(16 * 1024);
      TFastC14N(aExcludeSignatures, text).Apex(aApex);
      return text;
    } catch (const TUseLibxml&) {
    }
  }
  return CanonicalXmlLibxml(aDoc, aApex, aExclusive, aExcludeSignatures);
}

// The canonical bytes go into the digest in pieces as they are made: a whole copy of a large document would
// stand beside its tree.
std::string CanonicalDigest(xmlDocPtr aDoc, xmlNodePtr aApex, bool aExclusive, bool aExcludeSignatures,
                            const EVP_MD* aMd) {
  const auto fail = [] { throw EqvdXMLSignerException("Falha ao calcular o resumo: " + OpenSslErrorText()); };
  TqvdMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), aMd, nullptr))
    fail();
  // A failure is noted, not thrown: libxml2's writer calls this from C.
  bool updated = true;
  const TSink digest = [&](const char* aBytes, size_t aLength) {
    updated = updated && EVP_DigestUpdate(ctx.get(), aBytes, aLength);
  };
  bool done = false;
  if (!aExclusive) {
    try {
      std::string text;
      TFastC14N(aExcludeSignatures, text, &digest).Apex(aApex);
      digest(text.data(), text.size());
      done = true;
    } catch (const TUseLibxml&) {
      // What went into the digest so far is dropped: libxml2 makes the bytes again from the start.
      updated = EVP_DigestInit_ex(ctx.get(), aMd, nullptr);
    }
  }
  if (!done)
    CanonicalLibxmlTo(aDoc, aApex, aExclusive, aExcludeSignatures, digest);
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!updated || !EVP_DigestFinal_ex(ctx.get(), hash, &length))
    fail();
  return std::string(reinterpret_cast<char*>(hash), length);
}

} // namespace qvd
