// Canonical XML 1.0 (inclusive) for the signer's one case, a same-document subtree, done in one pass over the
// tree; libxml2's general xmlC14NExecute asks a visibility callback for every node and namespace of the whole
// document, which costs more than the RSA operation on an NFCom. Exclusive C14N (WS-Security) and anything
// unusual (entity references, inherited xml:* attributes) still go through libxml2.
#include "qvd/transport/qvdXmlC14N.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <libxml/c14n.h>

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

// prefix -> namespace URI ("" = default), pointing into the document's own strings.
using TScope = std::vector<std::pair<const char*, const char*>>;

const char* Find(const TScope& aScope, const char* aPrefix) {
  for (const auto& [prefix, uri] : aScope)
    if (std::strcmp(prefix, aPrefix) == 0)
      return uri;
  return nullptr;
}

void Set(TScope& aScope, const char* aPrefix, const char* aUri) {
  for (auto& entry : aScope)
    if (std::strcmp(entry.first, aPrefix) == 0) {
      entry.second = aUri;
      return;
    }
  aScope.emplace_back(aPrefix, aUri);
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

void EscapeText(std::string& aOut, const char* aText) {
  AppendEscaped(aOut, aText, std::strlen(aText), "&<>\r", [](char c) -> const char* {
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

void QName(std::string& aOut, const xmlNs* aNs, const xmlChar* aName) {
  if (aNs && aNs->prefix) {
    aOut += C(aNs->prefix);
    aOut += ':';
  }
  aOut += C(aName);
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
    std::vector<std::pair<std::string, std::string>> declarations;
    if (aElement->nsDef || &aRendered != &aInScope) {
      for (const auto& [prefix, uri] : scope) {
        if (std::strcmp(prefix, "xml") == 0)
          continue;
        const char* rendered = Find(aRendered, prefix);
        if (!*prefix && !*uri) {
          if (rendered && *rendered)
            declarations.emplace_back(prefix, uri); // xmlns="" undoes a rendered default
          continue;
        }
        if (!rendered || std::strcmp(rendered, uri) != 0)
          declarations.emplace_back(prefix, uri);
      }
      std::sort(declarations.begin(), declarations.end());
    }

    struct TAttr {
      std::string Uri, Local, Text;
    };
    std::vector<TAttr> attributes;
    for (const xmlAttr* attribute = aElement->properties; attribute; attribute = attribute->next) {
      TAttr item{attribute->ns ? C(attribute->ns->href) : "", C(attribute->name), {}};
      QName(item.Text, attribute->ns, attribute->name);
      item.Text += "=\"";
      EscapeAttribute(item.Text, AttributeValue(attribute));
      item.Text += '"';
      attributes.push_back(std::move(item));
    }
    std::sort(attributes.begin(), attributes.end(), [](const TAttr& a, const TAttr& b) {
      return a.Uri != b.Uri ? a.Uri < b.Uri : a.Local < b.Local;
    });

    FOut += '<';
    QName(FOut, aElement->ns, aElement->name);
    for (const auto& [prefix, uri] : declarations) {
      FOut += prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"";
      EscapeAttribute(FOut, uri);
      FOut += '"';
    }
    for (const auto& attribute : attributes) {
      FOut += ' ';
      FOut += attribute.Text;
    }
    FOut += '>';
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
      FOut += "<?";
      FOut += C(aNode->name);
      if (aNode->content && *aNode->content) {
        FOut += ' ';
        FOut += C(aNode->content);
      }
      FOut += "?>";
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

} // namespace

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
