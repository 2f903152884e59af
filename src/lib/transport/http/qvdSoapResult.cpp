#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdLibXmlPtr.h"
#include "qvd/foundation/qvdLibXmlText.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdTextUtils.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/foundation/qvdXmlKeptDocument.h"
#include "qvdSOAPClient.h"

namespace qvd {

namespace {

constexpr const char* cSoap11Ns = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* cSoap12Ns = "http://www.w3.org/2003/05/soap-envelope";

// Raised inside the selection for any reason the reply cannot be read; turned into the system's message.
struct TSelectFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A lone ampersand (blanks around it, or at an end next to a blank) cannot start an entity reference.
std::string EscapeLoneAmpersands(const std::string& aText) {
  std::string out;
  const size_t n = aText.size();
  for (size_t i = 0; i < n; ++i) {
    if (aText[i] != '&') {
      out += aText[i];
      continue;
    }
    bool prevWs = i > 0 && IsSpace(aText[i - 1]);
    bool nextWs = i + 1 < n && IsSpace(aText[i + 1]);
    bool atEnd = i + 1 == n;
    bool lone = (prevWs && nextWs) || (i == 0 && (nextWs || atEnd)) || (prevWs && atEnd);
    out += lone ? "&amp;" : "&";
  }
  out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
  return out;
}

// The result tag becomes a step of a path expression in the original; a text that cannot be a name there
// makes the expression invalid, and so the selection fails.
bool IsNcName(std::string_view aName) {
  if (aName.empty())
    return false;
  auto startOk = [](unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; };
  if (!startOk(static_cast<unsigned char>(aName[0])))
    return false;
  return std::all_of(aName.begin() + 1, aName.end(), [&](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return startOk(c) || std::isdigit(c) || c == '-' || c == '.';
  });
}

bool HasName(xmlNode* aNode, const char* aLocal, const char* aNs) {
  if (aNode->type != XML_ELEMENT_NODE || std::strcmp(Str(aNode->name), aLocal) != 0)
    return false;
  const char* href = aNode->ns ? Str(aNode->ns->href) : "";
  return std::strcmp(href, aNs ? aNs : "") == 0;
}

xmlNode* FirstChildElement(xmlNode* aNode, const char* aLocal = nullptr, const char* aNs = nullptr) {
  for (xmlNode* c = aNode->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && (!aLocal || HasName(c, aLocal, aNs)))
      return c;
  return nullptr;
}

// Document order, as ".//x" finds its first match.
xmlNode* FindFirst(xmlNode* aNode, const std::function<bool(xmlNode*)>& aMatch) {
  for (xmlNode* c = aNode; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE)
      continue;
    if (aMatch(c))
      return c;
    if (xmlNode* found = FindFirst(c->children, aMatch))
      return found;
  }
  return nullptr;
}

// Self-contained, so the Signature of an event inside an answer still verifies once cut out.
std::string Markup(xmlNode* aNode) {
  std::optional<std::string> markup = StandaloneElementXml(aNode);
  if (!markup)
    throw TSelectFailure("copy failed");
  return std::move(*markup);
}

// The result read without a tree: the first element child of the first result element that has one (in
// document order, as the tree is searched), kept only when its markup is its very text — written as libxml2
// writes it and taking no namespace from outside, so that the tree would write exactly that. A reply is
// parsed, searched, copied and written again on every post; its result is most often cut out as it is.
class TResultAsRead : public TqvdXmlEvents {
public:
  TResultAsRead(std::string_view aText, const std::string& aTag, const std::string& aNamespace)
      : FWritten(aText), FTag(aTag), FNamespace(aNamespace) {}

  void StartElement(const char* aLocalName, const char* aPrefix, const char* aUri,
                    const std::vector<TNamespace>& aNamespaces,
                    const std::vector<TAttribute>& aAttributes) override {
    FWritten.StartElement(aLocalName, aPrefix, aNamespaces, aAttributes);
    const size_t depth = FWritten.Depth();
    if (FStage == stSearching && aLocalName == FTag && aUri == FNamespace) {
      FStage = stInResult;
      FResultDepth = depth;
      return;
    }
    if (FStage == stInResult) {
      FStage = stInChild;
      FChildDepth = depth;
      FStart = FWritten.LastStart();
    }
    if (FStage == stInChild)
      FOwnNamespaces = FWithin.Enter(aPrefix, aUri, aNamespaces, aAttributes) && FOwnNamespaces;
  }
  void EndElement() override {
    const size_t depth = FWritten.Depth();
    FWritten.EndElement();
    if (FStage == stInResult && depth == FResultDepth)
      FStage = stSearching; // no element inside: the search goes on
    if (FStage != stInChild)
      return;
    FWithin.Leave();
    if (depth == FChildDepth) {
      FStage = stFound;
      FEnd = FWritten.At();
      FAsWritten = FWritten.Same();
    }
  }
  void Characters(std::string_view aText, bool aCData) override { FWritten.Characters(aText, aCData); }
  void Comment(std::string_view aText) override { FWritten.Comment(aText); }
  void ProcessingInstruction(const char*, const char*) override { FWritten.ProcessingInstruction(); }

  /// Where the result's markup lies in the text, when it was found and is exactly its text.
  std::optional<std::pair<size_t, size_t>> Markup() const {
    if (FStage != stFound || !FAsWritten || !FOwnNamespaces)
      return std::nullopt;
    return std::make_pair(FStart, FEnd);
  }

private:
  enum TStage { stSearching, stInResult, stInChild, stFound };
  TqvdXmlAsWritten FWritten;
  const std::string& FTag;
  const std::string& FNamespace;
  TStage FStage = stSearching;
  size_t FResultDepth = 0, FChildDepth = 0, FStart = 0, FEnd = 0;
  TqvdXmlNamespacesWithin FWithin; // the namespaces of the result's markup
  bool FOwnNamespaces = true;
  bool FAsWritten = false;
};

std::string SelectSoapResult(const std::string& aText, const std::string& aResultTag,
                             const std::string& aTargetNamespace) {
  if (IsNcName(aResultTag)) {
    TResultAsRead result(aText, aResultTag, aTargetNamespace);
    if (ReadOnThisThread(aText, result))
      if (const auto markup = result.Markup())
        return aText.substr(markup->first, markup->second - markup->first);
  }
  // The reply is already text: its own encoding declaration no longer describes these bytes.
  TqvdXmlDocPtr doc(xmlReadMemory(aText.data(), static_cast<int>(aText.size()), nullptr, "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc)
    throw TSelectFailure("not well-formed");
  if (!IsNcName(aResultTag))
    throw TSelectFailure("invalid result tag");
  xmlNode* root = xmlDocGetRootElement(doc.get());
  const std::string tag = aResultTag;
  auto isResult = [&](xmlNode* n) {
    return HasName(n, tag.c_str(), aTargetNamespace.c_str()) && FirstChildElement(n) != nullptr;
  };
  if (xmlNode* found = FindFirst(root, isResult))
    return Markup(FirstChildElement(found));
  if (xmlNode* fault = FindFirst(root, [](xmlNode* n) { return HasName(n, "Fault", cSoap11Ns); }))
    if (xmlNode* text = FirstChildElement(fault, "faultstring", ""))
      return Markup(text);
  if (xmlNode* fault = FindFirst(root, [](xmlNode* n) { return HasName(n, "Fault", cSoap12Ns); }))
    if (xmlNode* reason = FirstChildElement(fault, "Reason", cSoap12Ns))
      if (xmlNode* text = FirstChildElement(reason, "Text", cSoap12Ns))
        return Markup(text);
  return aText;
}

} // namespace

std::string ExtractSoapResult(const std::string& aReply, const std::string& aComponente, bool aRemoveBOM,
                              const std::string& aResultTag, const std::string& aTargetNamespace) {
  std::string r = Trim(aReply);
  const bool nfse = ContainsText(aComponente, "NFSE");
  if (nfse && r.empty())
    throw EqvdException("Não foi possível carregar o XML: O XML está vazio.");
  // U+00EF U+00BB U+00BF: a UTF-8 byte-order mark that was read as ANSI text.
  static constexpr std::string_view cAnsiBom = "\xC3\xAF\xC2\xBB\xC2\xBF";
  if (aRemoveBOM && r.starts_with(cAnsiBom))
    r.erase(0, cAnsiBom.size());
  try {
    if (nfse)
      r = EscapeLoneAmpersands(r);
    return SelectSoapResult(r, aResultTag, aTargetNamespace);
  } catch (const TSelectFailure&) {
  }
  if (nfse) {
    // One repair attempt for NFSE services: clean the answer, and undo a double UTF-8 encoding (text whose
    // ANSI bytes are themselves UTF-8 with characters beyond ASCII).
    r = CleanResponseXml(r);
    try {
      std::string bytes = Utf8ToAnsi(r, false);
      if (IsValidUtf8(bytes) && std::any_of(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; }))
        r = bytes;
    } catch (const Exception&) {
      // Characters the ANSI code page cannot hold: not a double encoding.
    }
    try {
      return SelectSoapResult(r, aResultTag, aTargetNamespace);
    } catch (const TSelectFailure&) {
    }
  }
  throw EqvdException("Não foi possível carregar o XML: " + r);
}

std::string TqvdSOAPClient::ExtractSoapResult(const std::string& aReply,
                                              const std::string& aComponente) const {
  return qvd::ExtractSoapResult(aReply, aComponente, FRemoveBOM, FResultTag, FTargetNamespace);
}

} // namespace qvd
