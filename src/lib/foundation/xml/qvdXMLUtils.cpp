#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/foundation/qvdXmlKeptDocument.h"
#include "qvd/foundation/qvdXmlReadTree.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>
#include <libxml/xmlschemastypes.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "qvd/foundation/qvdLibXmlPtr.h"
#include "qvd/com/qvdComString.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdFileStamp.h"
#include "qvd/foundation/qvdLibXmlText.h"
#include "qvd/foundation/qvdMemory.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace fs = std::filesystem;

namespace qvd {
namespace {

// No DTD loading, no entity substitution, no network: only what the text itself says.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOWARNING;

using TSchemaPtr = std::shared_ptr<xmlSchema>;

// What the file of a schema document was when it was read: device, inode, size and modification time, or
// none of them when it could not be read. Compared on every validation, so kept as the numbers themselves.
struct TFileStamp {
  bool Found = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  timespec Modified{};

  bool operator==(const TFileStamp& aOther) const {
    return Found == aOther.Found && Device == aOther.Device && Inode == aOther.Inode && Size == aOther.Size &&
           Modified.tv_sec == aOther.Modified.tv_sec && Modified.tv_nsec == aOther.Modified.tv_nsec;
  }
};

TFileStamp FileStamp(const char* aFile) {
  struct stat st {};
  if (LookAt(aFile, st) != 0)
    return {};
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

} // namespace

void InitXmlLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    // The built-in schema types are made on the first schema parse, unguarded: two first parses at once
    // each build the table, and one copy leaks.
    xmlSchemaInitTypes();
    // Schema imports and includes with an http or ftp location must never reach the network.
    xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader);
  });
}

namespace {

// Collects the libxml2 errors raised on this thread while it lives, and silences the default printing.
// The handler is per thread, so another thread's parse is never disturbed.
class TErrorCollector {
public:
  TErrorCollector() : FPrevious(xmlStructuredError), FPreviousCtx(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(this, &TErrorCollector::Collect);
  }
  ~TErrorCollector() { xmlSetStructuredErrorFunc(FPreviousCtx, FPrevious); }
  TErrorCollector(const TErrorCollector&) = delete;
  TErrorCollector& operator=(const TErrorCollector&) = delete;

  static void Collect(void* aSelf, xmlErrorPtr aError) {
    if (aError && aError->level >= XML_ERR_ERROR)
      static_cast<TErrorCollector*>(aSelf)->Errors.push_back(
          {std::string(TrimRightChars(aError->message ? aError->message : "", "\n\r ")), aError->line});
  }
  std::string Joined() const {
    std::string out;
    for (const auto& e : Errors)
      out += (out.empty() ? "" : " ") + e.Reason;
    return out;
  }

  std::vector<TqvdXmlError> Errors;

private:
  xmlStructuredErrorFunc FPrevious;
  void* FPreviousCtx;
};

std::string SourceLine(std::string_view aText, int aLine) {
  if (aLine <= 0)
    return {};
  size_t start = 0;
  for (int i = 1; i < aLine; ++i) {
    const size_t nl = aText.find('\n', start);
    if (nl == std::string_view::npos)
      return {};
    start = nl + 1;
  }
  size_t end = aText.find('\n', start);
  if (end == std::string_view::npos)
    end = aText.size();
  std::string line(aText.substr(start, end - start));
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return line;
}

// Names a thread's parser context may keep before it is replaced by a fresh one.
constexpr int cMaxParserNames = 100000;

// This thread's parser context, reused call after call: a context made and freed per call takes libxml2's
// process-wide dictionary lock, and parsing stops scaling with threads. Documents are parsed without the
// context's dictionary (they own their names), so they outlive it and may move to other threads.
xmlParserCtxt* ThreadParser() {
  thread_local TqvdXmlParserCtxtPtr ctxt;
  // The dictionary keeps every name the context has met: a thread fed ever new names starts afresh.
  if (ctxt && xmlDictSize(ctxt->dict) > cMaxParserNames)
    ctxt.reset();
  if (!ctxt)
    ctxt.reset(xmlNewParserCtxt());
  return ctxt.get();
}

// Parses aText into a document, or reports why not (reason, source line).
TqvdXmlDocPtr Parse(std::string_view aText, std::string& aReason, std::string& aSource) {
  InitXmlLibrary();
  TErrorCollector errors;
  xmlParserCtxt* ctxt = ThreadParser();
  if (!ctxt) {
    aReason = "out of memory";
    return nullptr;
  }
  TqvdXmlDocPtr doc(xmlCtxtReadMemory(ctxt, aText.data(), static_cast<int>(aText.size()), nullptr, "UTF-8",
                                      kParseOptions | XML_PARSE_NODICT));
  if (doc && (doc->intSubset || doc->extSubset)) {
    // As the original parser does by default: a DTD could declare entities, so it is not accepted at all.
    aReason = "DTD is prohibited.";
    aSource = SourceLine(aText, 1);
    doc.reset();
  } else if (!doc || !ctxt->wellFormed) {
    const int line = errors.Errors.empty() ? ctxt->input ? ctxt->input->line : 0 : errors.Errors.front().Line;
    aReason = errors.Errors.empty() ? "Document is empty" : errors.Errors.front().Reason;
    aSource = SourceLine(aText, line);
    doc.reset();
  }
  // The context lets go of its copy of the text until the thread's next parse.
  xmlCtxtReset(ctxt);
  return doc;
}

// The document a producer left for the next validation of its text on this thread (KeepForValidation).
struct TKeptDocument {
  std::string Text;
  TqvdXmlDocumentPtr Document;
  // A validation marks the attributes its schema types as IDs: a validated tree answers only questions by
  // local name (HeldTreeByLocalName), which never see that mark, and is not validated again.
  bool Validated = false;
};

TKeptDocument& Kept() {
  thread_local TKeptDocument kept;
  return kept;
}

bool StartsWithDeclaration(std::string_view aXml) {
  if (aXml.starts_with("\xEF\xBB\xBF"))
    aXml.remove_prefix(3);
  while (!aXml.empty() &&
         (aXml.front() == ' ' || aXml.front() == '\t' || aXml.front() == '\r' || aXml.front() == '\n'))
    aXml.remove_prefix(1);
  return aXml.starts_with("<?xml ") || aXml.starts_with("<?xml\t") || aXml.starts_with("<?xml?");
}

} // namespace

namespace {

// libxml2's own writing of a node (the one xmlNodeDump makes), handed to aWrite as it is made, so the markup
// is never held in a buffer and then copied. No exception may cross libxml2's frames: aWrite answers -1.
bool DumpNode(xmlDoc* aDoc, xmlNode* aNode, xmlOutputWriteCallback aWrite, void* aContext) {
  xmlOutputBuffer* buffer = xmlOutputBufferCreateIO(aWrite, nullptr, aContext, nullptr);
  if (!buffer)
    return false;
  xmlNodeDumpOutput(buffer, aDoc, aNode, 0, 0, nullptr);
  return xmlOutputBufferClose(buffer) >= 0;
}

int AppendMarkup(void* aText, const char* aBuffer, int aLength) noexcept {
  try {
    static_cast<std::string*>(aText)->append(aBuffer, static_cast<size_t>(aLength));
    return aLength;
  } catch (...) {
    return -1;
  }
}

// The reference the writer puts for a character of a text node (one of <, >, & and CR), or of an attribute
// value; null where it writes the character itself.
const char* WrittenReference(char aChar, bool aAttribute) {
  switch (aChar) {
  case '<':
    return "&lt;";
  case '>':
    return "&gt;";
  case '&':
    return "&amp;";
  case '\r':
    return "&#13;";
  case '"':
    return aAttribute ? "&quot;" : nullptr;
  case '\n':
    return aAttribute ? "&#10;" : nullptr;
  case '\t':
    return aAttribute ? "&#9;" : nullptr;
  default:
    return nullptr;
  }
}

// libxml2 writes a tree a few bytes at a time through its output buffer: a signed batch written again after
// its signature went in cost a twentieth of the RSA operation beside it. A tree of elements, attributes,
// texts and CDATA sections is written here byte for byte as libxml2 writes it; whatever else a tree holds,
// or a byte libxml2 would write another way, is left to libxml2 (false).
// The bytes that end a run written as it stands: 1 in a text, 2 in an attribute value, 3 in both.
constexpr std::array<uint8_t, 256> kEndsARun = [] {
  std::array<uint8_t, 256> ends{};
  for (const unsigned char c : {'\0', '<', '>', '&', '\r'})
    ends[c] = 3;
  for (const unsigned char c : {'"', '\n', '\t'})
    ends[c] = 2;
  for (size_t c = 0x80; c < 256; ++c)
    ends[c] = 2;
  return ends;
}();

bool AppendEscaped(std::string& aOut, const xmlChar* aText, bool aAttribute) {
  if (!aText)
    return true;
  const uint8_t stop = aAttribute ? 2 : 1;
  for (const xmlChar* run = aText;;) {
    const xmlChar* at = run;
    while (!(kEndsARun[*at] & stop))
      ++at;
    aOut.append(Str(run), static_cast<size_t>(at - run));
    if (!*at)
      return true;
    const char* reference = WrittenReference(static_cast<char>(*at), aAttribute);
    if (!reference)
      return false; // beyond ASCII in an attribute: libxml2 may write a character reference
    aOut += reference;
    run = at + 1;
  }
}

void AppendQName(std::string& aOut, const xmlNs* aNs, const xmlChar* aName) {
  if (aNs && aNs->prefix) {
    aOut += Str(aNs->prefix);
    aOut += ':';
  }
  aOut += Str(aName);
}

bool AppendPlainMarkup(std::string& aOut, const xmlNode* aNode) {
  if (aNode->type == XML_TEXT_NODE) {
    if (aNode->name == xmlStringTextNoenc) {
      aOut += Str(aNode->content);
      return true;
    }
    return AppendEscaped(aOut, aNode->content, false);
  }
  if (aNode->type == XML_CDATA_SECTION_NODE) {
    // A section whose text holds its own end marker is written in pieces.
    if (xmlStrstr(aNode->content, X("]]>")))
      return false;
    aOut += "<![CDATA[";
    aOut += Str(aNode->content);
    aOut += "]]>";
    return true;
  }
  if (aNode->type != XML_ELEMENT_NODE)
    return false;
  aOut += '<';
  AppendQName(aOut, aNode->ns, aNode->name);
  for (const xmlNs* ns = aNode->nsDef; ns; ns = ns->next) {
    if (ns->type != XML_NAMESPACE_DECL || !ns->href || xmlStrEqual(ns->prefix, X("xml")) ||
        xmlStrchr(ns->href, '"'))
      return false;
    aOut += ns->prefix ? " xmlns:" : " xmlns";
    if (ns->prefix)
      aOut += Str(ns->prefix);
    aOut += "=\"";
    aOut += Str(ns->href);
    aOut += '"';
  }
  for (const xmlAttr* attribute = aNode->properties; attribute; attribute = attribute->next) {
    aOut += ' ';
    AppendQName(aOut, attribute->ns, attribute->name);
    aOut += "=\"";
    for (const xmlNode* part = attribute->children; part; part = part->next)
      if (part->type != XML_TEXT_NODE || !part->content || !AppendEscaped(aOut, part->content, true))
        return false;
    aOut += '"';
  }
  if (!aNode->children) {
    aOut += "/>";
    return true;
  }
  aOut += '>';
  for (const xmlNode* child = aNode->children; child; child = child->next)
    if (!AppendPlainMarkup(aOut, child))
      return false;
  aOut += "</";
  AppendQName(aOut, aNode->ns, aNode->name);
  aOut += '>';
  return true;
}

// Whether libxml2 writes aNode's tree its plain way: no XHTML rules, no empty tags written in full.
bool WrittenPlainly(xmlDoc* aDoc, const xmlNode* aNode) {
  return aNode && aNode->type == XML_ELEMENT_NODE && (!aDoc || aDoc->type == XML_DOCUMENT_NODE) &&
         !xmlGetIntSubset(aDoc) && !xmlSaveNoEmptyTags;
}

} // namespace

std::string XmlNodeMarkup(xmlDoc* aDoc, xmlNode* aNode, size_t aSizeHint) {
  std::string markup;
  markup.reserve(aSizeHint);
  if (WrittenPlainly(aDoc, aNode) && AppendPlainMarkup(markup, aNode))
    return markup;
  markup.clear();
  if (!DumpNode(aDoc, aNode, AppendMarkup, &markup))
    throw Exception("out of memory");
  return markup;
}

namespace {

// "xmlns:a='uri' xmlns:b=\"uri\"" -> pairs; throws on any other form.
std::vector<std::pair<std::string, std::string>> ParseNamespaces(const std::string& aNS) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  auto fail = [&]() { return Exception("SelectionNamespaces inválido: " + aNS); };
  while (true) {
    while (i < aNS.size() && (aNS[i] == ' ' || aNS[i] == '\t' || aNS[i] == '\r' || aNS[i] == '\n'))
      ++i;
    if (i >= aNS.size())
      break;
    if (aNS.compare(i, 5, "xmlns") != 0)
      throw fail();
    i += 5;
    std::string prefix;
    if (i < aNS.size() && aNS[i] == ':') {
      const size_t eq = aNS.find('=', i);
      if (eq == std::string::npos)
        throw fail();
      prefix = aNS.substr(i + 1, eq - i - 1);
      i = eq;
    }
    if (i >= aNS.size() || aNS[i] != '=' || i + 1 >= aNS.size() || (aNS[i + 1] != '\'' && aNS[i + 1] != '"'))
      throw fail();
    const char quote = aNS[i + 1];
    const size_t close = aNS.find(quote, i + 2);
    if (close == std::string::npos)
      throw fail();
    out.emplace_back(prefix, aNS.substr(i + 2, close - i - 2));
    i = close + 1;
  }
  return out;
}

// "//*[local-name()="N"]", optionally "(...)[k]" around it and "/@A" after it: the questions asked most of
// whole documents. libxml2 first gathers every element of the document into a set and then calls
// local-name() on each, which on a large document costs more than parsing it; one walk of the tree in
// document order gives the same nodes.
struct TLocalNameQuery {
  std::string Name;
  std::string Attribute; // empty: the elements themselves
  int Position = 0;      // k of "(...)[k]": only the k-th element in document order; 0 for all
};

bool IsPlainName(std::string_view aName) {
  if (aName.empty() || !(std::isalpha(static_cast<unsigned char>(aName[0])) || aName[0] == '_'))
    return false;
  return std::all_of(aName.begin(), aName.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  });
}

std::optional<TLocalNameQuery> LocalNameQuery(std::string_view aXPath) {
  TLocalNameQuery query;
  const auto take = [&](std::string_view aText) {
    if (!aXPath.starts_with(aText))
      return false;
    aXPath.remove_prefix(aText.size());
    return true;
  };
  const bool positioned = take("(");
  if (!take("//*[local-name()=") || aXPath.empty() || (aXPath[0] != '"' && aXPath[0] != '\''))
    return std::nullopt;
  const char quote = aXPath[0];
  const size_t close = aXPath.find(quote, 1);
  if (close == std::string_view::npos)
    return std::nullopt;
  query.Name = aXPath.substr(1, close - 1);
  aXPath.remove_prefix(close + 1);
  if (!IsPlainName(query.Name) || !take("]"))
    return std::nullopt;
  if (positioned) {
    // A plain positive decimal below a million; any other predicate is libxml2's to evaluate.
    if (!take(")[") || aXPath.empty() || aXPath[0] < '1' || aXPath[0] > '9')
      return std::nullopt;
    size_t digits = 0;
    while (digits < aXPath.size() && digits < 7 && std::isdigit(static_cast<unsigned char>(aXPath[digits])))
      query.Position = query.Position * 10 + (aXPath[digits++] - '0');
    aXPath.remove_prefix(digits);
    if (digits == 7 || !take("]"))
      return std::nullopt;
  }
  if (take("/@")) {
    query.Attribute = aXPath;
    if (!IsPlainName(query.Attribute))
      return std::nullopt;
  } else if (!aXPath.empty()) {
    return std::nullopt;
  }
  return query;
}

TqvdXmlNodeList SelectByLocalName(const TqvdXmlDocumentPtr& aDoc, const TLocalNameQuery& aQuery) {
  TqvdXmlNodeList nodes;
  int seen = 0;
  xmlNode* top = reinterpret_cast<xmlNode*>(aDoc->Handle());
  for (xmlNode* node = top->children; node;) {
    if (node->type == XML_ELEMENT_NODE) {
      if (xmlStrEqual(node->name, X(aQuery.Name)) && ++seen >= aQuery.Position) {
        if (aQuery.Attribute.empty())
          nodes.emplace_back(aDoc, node);
        else
          for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next)
            if (!attribute->ns && xmlStrEqual(attribute->name, X(aQuery.Attribute))) {
              nodes.emplace_back(aDoc, reinterpret_cast<xmlNode*>(attribute));
              break;
            }
        if (aQuery.Position)
          break;
      }
      if (node->children) {
        node = node->children;
        continue;
      }
    }
    while (node != top && !node->next)
      node = node->parent;
    node = node == top ? nullptr : node->next;
  }
  return nodes;
}

TqvdXmlNodeList Evaluate(const TqvdXmlDocumentPtr& aDoc, const std::string& aXPath,
                         const std::string* aVarName, const std::string* aVarValue) {
  InitXmlLibrary();
  if (!aDoc || !aDoc->Handle())
    return {};
  if (!aVarName)
    if (const std::optional<TLocalNameQuery> query = LocalNameQuery(aXPath))
      return SelectByLocalName(aDoc, *query);
  TErrorCollector errors;
  TqvdXPathContextPtr ctxt(xmlXPathNewContext(aDoc->Handle()));
  if (!ctxt)
    throw Exception("out of memory");
  ctxt->node = reinterpret_cast<xmlNode*>(aDoc->Handle());
  for (const auto& [prefix, uri] : aDoc->SelectionNamespaces)
    if (!prefix.empty())
      xmlXPathRegisterNs(ctxt.get(), X(prefix), X(uri));
  if (aVarName)
    xmlXPathRegisterVariable(ctxt.get(), X(*aVarName), xmlXPathNewString(X(*aVarValue)));
  TqvdXPathObjectPtr result(xmlXPathEvalExpression(X(aXPath), ctxt.get()));
  if (!result) {
    const std::string why = errors.Errors.empty() ? "Invalid expression" : errors.Errors.front().Reason;
    throw Exception(why + " - " + aXPath);
  }
  if (result->type != XPATH_NODESET)
    throw Exception("Expression does not return a DOM node. - " + aXPath);
  TqvdXmlNodeList nodes;
  if (result->nodesetval)
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNode* n = result->nodesetval->nodeTab[i];
      if (n && n->type != XML_NAMESPACE_DECL)
        nodes.emplace_back(aDoc, n);
    }
  return nodes;
}

std::string XmlEscapeAttr(const std::string& aText) {
  std::string out;
  for (char c : aText) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

} // namespace

// ---- TqvdXmlDocument ----

TqvdXmlDocument::~TqvdXmlDocument() {
  if (FDoc)
    xmlFreeDoc(FDoc);
}

void TqvdXmlDocument::Load(std::string_view aXml) {
  if (FDoc) {
    xmlFreeDoc(FDoc);
    FDoc = nullptr;
  }
  std::string reason, source;
  TqvdXmlDocPtr doc = Parse(aXml, reason, source);
  if (!doc)
    throw Exception(Format("could not load xml %s [%s]", {reason, source}));
  FHadDeclaration = StartsWithDeclaration(aXml);
  FDoc = doc.release();
}

void TqvdXmlDocument::Adopt(xmlDoc* aDocument, std::string_view aXml) {
  if (FDoc)
    xmlFreeDoc(FDoc);
  FHadDeclaration = StartsWithDeclaration(aXml);
  FDoc = aDocument;
}

namespace {

// Few pieces for a batch, and little spare room in a small document's only piece.
constexpr size_t cMarkupPiece = size_t{1} << 18;

// No exception may cross libxml2's frames: a failed append is a failed write.
int WriteMarkup(void* aPieces, const char* aBuffer, int aLength) noexcept {
  auto& pieces = *static_cast<std::vector<std::string>*>(aPieces);
  try {
    std::string_view rest(aBuffer, static_cast<size_t>(aLength));
    while (!rest.empty()) {
      if (pieces.back().size() >= cMarkupPiece)
        pieces.emplace_back().reserve(cMarkupPiece);
      std::string& piece = pieces.back();
      const size_t taken = std::min(rest.size(), cMarkupPiece - piece.size());
      piece.append(rest.data(), taken);
      rest.remove_prefix(taken);
    }
    return aLength;
  } catch (...) {
    return -1;
  }
}

} // namespace

std::string TqvdXmlDocument::Xml() const {
  return JoinXmlPieces(XmlPieces());
}

std::vector<std::string> TqvdXmlDocument::XmlPieces() const {
  std::vector<std::string> pieces(1);
  if (!FDoc)
    return pieces;
  std::string& out = pieces.front();
  // The encoding pseudo-attribute is left out: this text is no longer in the bytes it named.
  if (FHadDeclaration) {
    out += "<?xml version=\"";
    out += FDoc->version ? Str(FDoc->version) : "1.0";
    out += "\"";
    if (FDoc->standalone == 1)
      out += " standalone=\"yes\"";
    else if (FDoc->standalone == 0)
      out += " standalone=\"no\"";
    out += "?>\r\n";
  }
  for (xmlNode* n = FDoc->children; n; n = n->next) {
    if (!DumpNode(FDoc, n, WriteMarkup, &pieces) || WriteMarkup(&pieces, "\r\n", 2) < 0)
      throw Exception("out of memory");
  }
  return pieces;
}

std::string JoinXmlPieces(std::vector<std::string> aPieces) {
  if (aPieces.empty())
    return {};
  if (aPieces.size() == 1)
    return std::move(aPieces.front());
  size_t total = 0;
  for (const std::string& piece : aPieces)
    total += piece.size();
  std::string text;
  text.reserve(total);
  for (std::string& piece : aPieces) {
    text += piece;
    std::string().swap(piece);
  }
  return text;
}

TqvdXmlDocumentPtr TryLoadXmlDocument(std::string_view aXml) {
  auto document = std::make_shared<TqvdXmlDocument>();
  try {
    document->Load(aXml);
  } catch (const std::exception&) {
    return nullptr;
  }
  return document;
}

namespace {

bool SamePrefix(const xmlNs* aNs, const xmlChar* aPrefix) {
  return aNs->href && (aNs->prefix == nullptr) == (aPrefix == nullptr) &&
         (!aPrefix || xmlStrEqual(aNs->prefix, aPrefix));
}

bool IsXmlPrefix(const xmlChar* aPrefix) {
  return aPrefix && xmlStrEqual(aPrefix, X("xml"));
}

// The namespaces a copy of aElement into a document of its own would declare on its root, in the order the
// copy declares them: each prefix the element or one of its descendants uses where nothing inside the
// element (nor a declaration already added) declares it. False when the subtree holds something whose copy
// would be made another way (a prefixed attribute, an entity reference, a namespace declared nowhere): the
// copy itself then makes the markup.
class TOuterNamespaces {
public:
  explicit TOuterNamespaces(xmlNode* aElement) : FElement(aElement) {}

  bool Collect(xmlNode* aNode) {
    if (aNode->type != XML_ELEMENT_NODE)
      return aNode->type == XML_TEXT_NODE || aNode->type == XML_CDATA_SECTION_NODE ||
             aNode->type == XML_COMMENT_NODE || aNode->type == XML_PI_NODE;
    if (aNode->ns && !IsXmlPrefix(aNode->ns->prefix) && !DeclaredInside(aNode, aNode->ns->prefix)) {
      xmlNs* outer = xmlSearchNs(aNode->doc, aNode, aNode->ns->prefix);
      if (!outer)
        return false;
      FAdded.push_back(outer);
    }
    for (xmlAttr* attr = aNode->properties; attr; attr = attr->next)
      if (attr->ns && !IsXmlPrefix(attr->ns->prefix))
        return false;
    for (xmlNode* child = aNode->children; child; child = child->next)
      if (!Collect(child))
        return false;
    return true;
  }

  const std::vector<xmlNs*>& Added() const { return FAdded; }

private:
  // As the copy searches its own tree: the declarations and the namespaces of aNode and its ancestors up
  // to the element, and what has been added to the element.
  bool DeclaredInside(xmlNode* aNode, const xmlChar* aPrefix) const {
    for (xmlNode* node = aNode;; node = node->parent) {
      for (xmlNs* ns = node->nsDef; ns; ns = ns->next)
        if (SamePrefix(ns, aPrefix))
          return true;
      if (node != aNode && node->ns && SamePrefix(node->ns, aPrefix))
        return true;
      if (node == FElement)
        break;
    }
    for (const xmlNs* ns : FAdded)
      if (SamePrefix(ns, aPrefix))
        return true;
    return false;
  }

  xmlNode* FElement;
  std::vector<xmlNs*> FAdded;
};

} // namespace

std::optional<std::string> StandaloneElementXml(xmlNode* aNode, bool aOwnDocument) {
  // The markup of an element of the caller's own document is written where the element stands, its outer
  // namespaces declared on it for the while: a copy would be a second tree of the element, as large as the
  // first. A document others may read (a cached one) is never touched.
  if (aOwnDocument && aNode && aNode->type == XML_ELEMENT_NODE && aNode->doc) {
    TOuterNamespaces outer(aNode);
    if (outer.Collect(aNode)) {
      xmlNs** tail = &aNode->nsDef;
      while (*tail)
        tail = &(*tail)->next;
      xmlNs** const end = tail;
      for (xmlNs* ns : outer.Added()) {
        // Made outside any element, then linked: xmlNewNs on the element would refuse no prefix it
        // already declares, but must not search anything either.
        xmlNs* copy = xmlNewNs(nullptr, ns->href, ns->prefix);
        if (!copy)
          break;
        *tail = copy;
        tail = &copy->next;
      }
      // A document of its own names no encoding, and its attributes then write characters beyond ASCII
      // as references: the element's own document is made to say the same while it writes.
      xmlDoc* doc = aNode->doc;
      const xmlChar* encoding = doc->encoding;
      doc->encoding = nullptr;
      std::string markup;
      try {
        markup = XmlNodeMarkup(doc, aNode);
      } catch (...) {
        doc->encoding = encoding;
        xmlFreeNsList(*end);
        *end = nullptr;
        throw;
      }
      doc->encoding = encoding;
      xmlFreeNsList(*end);
      *end = nullptr;
      return markup;
    }
  }
  // No reconciliation after the copy: it would give an inner default namespace (a Signature's) an invented
  // prefix, and the copy would no longer canonicalise as the original.
  TqvdXmlDocPtr tmp(xmlNewDoc(X("1.0")));
  xmlNode* copy = xmlDocCopyNode(aNode, tmp.get(), 1);
  if (!copy)
    return std::nullopt;
  xmlDocSetRootElement(tmp.get(), copy);
  return XmlNodeMarkup(tmp.get(), copy);
}

// ---- TqvdXmlNode ----

std::string TqvdXmlNode::Xml() const {
  if (!FNode)
    return {};
  if (FNode->type == XML_ATTRIBUTE_NODE)
    return std::string(Str(FNode->name)) + "=\"" + XmlEscapeAttr(Text()) + "\"";
  if (FNode->type != XML_ELEMENT_NODE)
    return XmlNodeMarkup(FNode->doc, FNode);
  if (std::optional<std::string> markup = StandaloneElementXml(FNode))
    return std::move(*markup);
  return XmlNodeMarkup(FNode->doc, FNode);
}

std::string TqvdXmlNode::Text() const {
  if (!FNode)
    return {};
  xmlChar* content = xmlNodeGetContent(FNode);
  std::string text = Str(content);
  xmlFree(content);
  return text;
}

std::string TqvdXmlNode::LocalName() const {
  if (!FNode || FNode->type == XML_TEXT_NODE || FNode->type == XML_CDATA_SECTION_NODE)
    return {};
  return Str(FNode->name);
}

std::string TqvdXmlNode::NamespaceURI() const {
  if (!FNode || (FNode->type != XML_ELEMENT_NODE && FNode->type != XML_ATTRIBUTE_NODE) || !FNode->ns)
    return {};
  return Str(FNode->ns->href);
}

std::vector<TqvdXmlNode> TqvdXmlNode::ChildNodes() const {
  std::vector<TqvdXmlNode> out;
  // An attribute's children are its text, as in the DOM.
  if (FNode && (FNode->type == XML_ELEMENT_NODE || FNode->type == XML_ATTRIBUTE_NODE))
    for (xmlNode* c = FNode->children; c; c = c->next)
      out.emplace_back(FDocument, c);
  return out;
}

bool TqvdXmlNode::IsElement() const {
  return FNode && FNode->type == XML_ELEMENT_NODE;
}

// ---- TqvdCustomXML ----

TqvdCustomXML::TqvdCustomXML() : fXML(std::make_shared<TqvdXmlDocument>()) {}

TqvdCustomXML::TqvdCustomXML(TqvdXmlDocumentPtr aDocument)
    : fXML(aDocument ? std::move(aDocument) : std::make_shared<TqvdXmlDocument>()) {}

std::string TqvdCustomXML::GetXml() const {
  return fXML->Xml();
}

void TqvdCustomXML::SetXml(const std::string& aValue) {
  fXML->Load(aValue);
}

void TqvdCustomXML::AddNameSpace(const std::string& aNS) {
  fXML->SelectionNamespaces = ParseNamespaces(aNS);
}

// ---- TqvdXPath ----

bool TqvdXPath::SelectSingleNode(const std::string& aXPath) {
  const TqvdXmlNodeList nodes = Evaluate(fXML, aXPath, nullptr, nullptr);
  FSelectedNode = nodes.empty() ? TqvdXmlNode() : nodes.front();
  return !nodes.empty();
}

bool TqvdXPath::SelectNodes(const std::string& aXPath) {
  FSelectedNodes = Evaluate(fXML, aXPath, nullptr, nullptr);
  return !FSelectedNodes.empty();
}

TqvdXmlNodeList TqvdXPath::SelectWithValue(const std::string& aXPath, const std::string& aName,
                                           const std::string& aValue) const {
  return Evaluate(fXML, aXPath, &aName, &aValue);
}

TqvdXmlNode TqvdXPath::GetNode() const {
  if (!fXML->Handle() || !fXML->Handle()->last)
    return {};
  return TqvdXmlNode(fXML, fXML->Handle()->last);
}

std::unique_ptr<TqvdXPath> TqvdXPath::Prototype() const {
  return std::make_unique<TqvdXPath>(fXML);
}

// ---- TqvdSchemaValidator ----

struct TqvdSchemaValidator::TSchemaSet {
  TSchemaPtr Schema;
};

TqvdSchemaValidator::TqvdSchemaValidator() = default;
TqvdSchemaValidator::TqvdSchemaValidator(TqvdXmlDocumentPtr aDocument)
    : TqvdCustomXML(std::move(aDocument)) {}
TqvdSchemaValidator::~TqvdSchemaValidator() = default;

void TqvdSchemaValidator::SetSchemaFolder(const std::string& aValue) {
  std::string folder = NormalizeSeparators(aValue);
  if (!HasDrivePart(folder))
    folder = AppDir() + folder;
  if (aValue.empty() || !qvdDirectoryExists(folder))
    throw EqvdException::CreateFmt("Invalid Schema Folder %s. Directory doesn´t exist.", {aValue});
  FSchemaFolder = ExcludeTrailingPathDelimiter(fs::path(folder).lexically_normal().string());
}

std::string TqvdSchemaValidator::ResolveSchemaFile(const std::string& aFileName) const {
  const std::string name = NormalizeSeparators(aFileName);
  if (HasDrivePart(name))
    return name;
  return (FSchemaFolder.empty() ? AppDir() : IncludeTrailingPathDelimiter(FSchemaFolder)) + name;
}

namespace {

using TSchemaList = std::vector<std::pair<std::string, std::string>>; // namespace, absolute file

// The locations a schema document's include, import, redefine and override elements name, resolved as
// libxml2 resolves them. The schema grammar puts them before the first declaration (libxml2 refuses a set
// that has one further down), so the file is read only that far: the NFCom set's type files are long, and
// reading them whole here cost a fresh process as much as compiling the set.
std::vector<std::string> SchemaReferences(const std::string& aFile) {
  static const xmlChar* kXsd = X("http://www.w3.org/2001/XMLSchema");
  std::vector<std::string> references;
  TqvdXmlTextReaderPtr reader(xmlReaderForFile(aFile.c_str(), nullptr, kParseOptions | XML_PARSE_NOERROR));
  while (reader && xmlTextReaderRead(reader.get()) == 1) {
    if (xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT ||
        xmlTextReaderDepth(reader.get()) != 1)
      continue;
    const xmlChar* ns = xmlTextReaderConstNamespaceUri(reader.get());
    const std::string kind = Str(xmlTextReaderConstLocalName(reader.get()));
    if (!ns || !xmlStrEqual(ns, kXsd))
      break;
    if (kind == "annotation")
      continue;
    if (kind != "include" && kind != "import" && kind != "redefine" && kind != "override")
      break;
    xmlChar* location = xmlTextReaderGetAttribute(reader.get(), X("schemaLocation"));
    xmlChar* uri = location ? xmlBuildURI(location, X(aFile)) : nullptr;
    std::string path = Str(uri);
    xmlFree(uri);
    xmlFree(location);
    if (path.starts_with("file://"))
      path.erase(0, 7);
    if (path.empty() || path.find("://") != std::string::npos)
      continue;
    if (!fs::exists(path))
      if (char* unescaped = xmlURIUnescapeString(path.c_str(), 0, nullptr)) {
        path = unescaped;
        xmlFree(unescaped);
      }
    references.push_back(fs::path(path).lexically_normal().string());
  }
  return references;
}

// The schema files a set is made of: the named ones and, file by file, those they refer to. Each with its
// FileStamp, taken before libxml2 reads it: a file changed afterwards shows another stamp. A file that cannot
// be read is kept too, so that its appearance is seen.
std::vector<std::pair<std::string, TFileStamp>> SchemaFiles(const TSchemaList& aSchemas) {
  std::vector<std::pair<std::string, TFileStamp>> files;
  std::vector<std::string> pending;
  for (const auto& [ns, file] : aSchemas)
    pending.push_back(fs::path(file).lexically_normal().string());
  TErrorCollector quiet; // a file that does not parse is libxml2's to report, when it compiles the set
  while (!pending.empty()) {
    const std::string file = std::move(pending.back());
    pending.pop_back();
    if (std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.first == file; }))
      continue;
    files.emplace_back(file, FileStamp(file.c_str()));
    for (std::string& reference : SchemaReferences(file))
      pending.push_back(std::move(reference));
  }
  return files;
}

// One schema from a file, or several joined by a small in-memory schema that imports each: includes and
// imports inside them resolve from each file's own folder, never from the current folder.
TSchemaPtr ParseSchemas(const TSchemaList& aSchemas) {
  InitXmlLibrary();
  TErrorCollector errors;
  TqvdXmlSchemaParserCtxtPtr parser;
  std::string wrapper;
  if (aSchemas.size() == 1) {
    parser.reset(xmlSchemaNewParserCtxt(aSchemas.front().second.c_str()));
  } else {
    wrapper = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
    for (const auto& [ns, file] : aSchemas) {
      if (ns.empty())
        wrapper += "<xs:include schemaLocation=\"" + XmlEscapeAttr(file) + "\"/>";
      else
        wrapper += "<xs:import namespace=\"" + XmlEscapeAttr(ns) + "\" schemaLocation=\"" +
                   XmlEscapeAttr(file) + "\"/>";
    }
    wrapper += "</xs:schema>";
    parser.reset(xmlSchemaNewMemParserCtxt(wrapper.data(), static_cast<int>(wrapper.size())));
  }
  if (!parser)
    throw Exception("out of memory");
  xmlSchemaSetParserStructuredErrors(parser.get(), &TErrorCollector::Collect, &errors);
  TSchemaPtr schema(xmlSchemaParse(parser.get()), xmlSchemaFree);
  if (!schema)
    throw Exception(errors.Errors.empty() ? "O esquema não pôde ser carregado." : errors.Joined());
  return schema;
}

// Compiled schema sets of the process, shared read-only by every thread and reused while their files are
// unchanged on disk: compiling the NFCom set costs far more than validating a document against it.
//
// A set remembers the files it is made of (the named files and everything they include or import, wherever
// it lies) with each file's device, inode, size and modification time taken before libxml2 read it, and is
// current while every file still shows the same: a file changed before a call starts is always seen, through
// symbolic links too. Change notification would spare these few stat calls, but a process that ever
// watched a folder waits for the kernel when it exits (about 15 ms), which costs a short-lived host more than
// a lifetime of stats.
class TSchemaCache {
public:
  static TSchemaCache& Instance() {
    // Never destroyed: freeing every compiled set at exit cost a short-lived host about a millisecond, and
    // threads still validating while the process ends keep using it safely.
    static TSchemaCache& cache = *new TSchemaCache;
    return cache;
  }

  TSchemaPtr Compile(const TSchemaList& aSchemas) {
    InitXmlLibrary();
    std::string key;
    for (const auto& [ns, file] : aSchemas)
      key += ns + '\n' + file + '\n';
    if (std::shared_ptr<const TEntry> found = Find(key); found && Current(*found))
      return found->Schema;
    auto entry = std::make_shared<TEntry>();
    entry->Files = SchemaFiles(aSchemas);
    entry->Schema = ParseSchemas(aSchemas);
    std::lock_guard guard(FLock);
    std::shared_ptr<const TEntry>& stored = FEntries[key];
    // Another thread may have compiled the same set meanwhile: the copy stored first is the one kept and
    // shared, and this one is freed as soon as this call lets go of it.
    if (stored && Current(*stored))
      return stored->Schema;
    stored = std::move(entry);
    return stored->Schema;
  }

  /// Whether aSchema is the compiled copy of a set the cache holds now.
  bool Holds(const TSchemaPtr& aSchema) {
    std::lock_guard guard(FLock);
    return std::any_of(FEntries.begin(), FEntries.end(),
                       [&](const auto& aEntry) { return aEntry.second->Schema == aSchema; });
  }

private:
  struct TEntry {
    TSchemaPtr Schema;
    std::vector<std::pair<std::string, TFileStamp>> Files; // file read, its FileStamp then
  };

  std::shared_ptr<const TEntry> Find(const std::string& aKey) {
    std::lock_guard guard(FLock);
    auto found = FEntries.find(aKey);
    return found == FEntries.end() ? nullptr : found->second;
  }

  static bool Current(const TEntry& aEntry) {
    return std::all_of(aEntry.Files.begin(), aEntry.Files.end(),
                       [](const auto& aFile) { return FileStamp(aFile.first.c_str()) == aFile.second; });
  }

  std::mutex FLock;
  std::map<std::string, std::shared_ptr<const TEntry>> FEntries; // by namespaces and files
};

TSchemaPtr CompileSchemas(const TSchemaList& aSchemas) {
  return TSchemaCache::Instance().Compile(aSchemas);
}

// This thread's validation context for a compiled set, reused call after call for the same reason as the
// parser context. Each keeps its set alive; the contexts of sets the cache no longer holds are dropped when
// the thread next meets a set it has no context for.
xmlSchemaValidCtxt* ThreadValidator(const TSchemaPtr& aSchema) {
  thread_local std::vector<std::pair<TSchemaPtr, TqvdXmlSchemaValidCtxtPtr>> contexts;
  for (const auto& [schema, valid] : contexts)
    if (schema == aSchema)
      return valid.get();
  std::erase_if(contexts, [](const auto& c) { return !TSchemaCache::Instance().Holds(c.first); });
  TqvdXmlSchemaValidCtxtPtr valid(xmlSchemaNewValidCtxt(aSchema.get()));
  if (!valid)
    throw Exception("out of memory");
  contexts.emplace_back(aSchema, std::move(valid));
  return contexts.back().second.get();
}

} // namespace

void TqvdSchemaValidator::AddSchema(const std::string& aURI, const std::string& aFileName) {
  const std::string file = ResolveSchemaFile(aFileName);
  auto schemas = FSchemas;
  schemas.erase(
      std::remove_if(schemas.begin(), schemas.end(), [&](const auto& s) { return s.first == aURI; }),
      schemas.end());
  schemas.emplace_back(aURI, file);
  auto compiled = std::make_unique<TSchemaSet>();
  compiled->Schema = CompileSchemas(schemas);
  FSchemas = std::move(schemas);
  FCompiled = std::move(compiled);
}

void TqvdSchemaValidator::CheckSchema() {
  if (FSchemas.empty())
    FCompiled.reset();
}

std::vector<TqvdXmlError> TqvdSchemaValidator::GetAllErrors() {
  CheckSchema();
  xmlDoc* doc = fXML->Handle();
  if (!doc || !xmlDocGetRootElement(doc))
    return {{"O documento não possui elemento raiz.", 0}};
  TSchemaPtr schema = FCompiled ? FCompiled->Schema : nullptr;
  if (!schema) {
    // No schema given: the ones the document names, looked for in the schema folder.
    std::vector<std::pair<std::string, std::string>> named;
    xmlNode* root = xmlDocGetRootElement(doc);
    static const xmlChar* kXsi = X("http://www.w3.org/2001/XMLSchema-instance");
    if (xmlChar* hint = xmlGetNsProp(root, X("schemaLocation"), kXsi)) {
      std::vector<std::string> words;
      std::string text = Str(hint), word;
      xmlFree(hint);
      for (char c : text + " ") {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
          if (!word.empty())
            words.push_back(word);
          word.clear();
        } else {
          word += c;
        }
      }
      for (size_t i = 0; i + 1 < words.size(); i += 2)
        named.emplace_back(words[i], ResolveSchemaFile(words[i + 1]));
    }
    if (xmlChar* hint = xmlGetNsProp(root, X("noNamespaceSchemaLocation"), kXsi)) {
      named.emplace_back("", ResolveSchemaFile(Str(hint)));
      xmlFree(hint);
    }
    if (named.empty())
      return {{"Validate failed because the root element had no associated DTD/schema.", 0}};
    try {
      schema = CompileSchemas(named);
    } catch (const Exception& e) {
      return {{e.Message(), 0}};
    }
  }
  TErrorCollector errors;
  xmlSchemaValidCtxt* valid = ThreadValidator(schema);
  xmlSchemaSetValidStructuredErrors(valid, &TErrorCollector::Collect, &errors);
  const int rc = xmlSchemaValidateDoc(valid, doc);
  xmlSchemaSetValidStructuredErrors(valid, nullptr, nullptr);
  if (rc != 0 && errors.Errors.empty())
    errors.Errors.push_back({"A validação do esquema falhou.", 0});
  return errors.Errors;
}

std::string TqvdSchemaValidator::Validate() {
  std::string out;
  for (const auto& e : GetAllErrors())
    out += e.Reason;
  return out;
}

void TqvdSchemaValidator::BuildErrorList(std::vector<std::string>* aSList) {
  const auto errors = GetAllErrors();
  if (aSList)
    for (const auto& e : errors)
      aSList->push_back(e.Reason);
}

// ---- free routines ----

namespace {

// Parses aText with this thread's parser, its content handed to aSetUp's handlers instead of a tree (aDone
// runs right after the parse; aOptions are the parse's): whether it is one well-formed document without a
// DTD, and whether its prefixes are all declared.
template <class TSetUp, class TDone = void (*)()>
std::pair<bool, bool> ReadWithoutTree(
    std::string_view aText, TSetUp aSetUp, TDone aDone = [] {},
    int aOptions = kParseOptions | XML_PARSE_NODICT) {
  InitXmlLibrary();
  TErrorCollector errors;
  xmlParserCtxt* ctxt = ThreadParser();
  if (!ctxt)
    return {false, false};
  const xmlSAXHandler saved = *ctxt->sax;
  xmlSAXHandler& sax = *ctxt->sax;
  sax.startElement = nullptr;
  sax.endElement = nullptr;
  sax.reference = nullptr;
  aSetUp(*ctxt, sax);
  TqvdXmlDocPtr doc(
      xmlCtxtReadMemory(ctxt, aText.data(), static_cast<int>(aText.size()), nullptr, "UTF-8", aOptions));
  aDone();
  *ctxt->sax = saved;
  ctxt->_private = nullptr;
  // As Parse: a DTD is not accepted at all.
  const bool valid = doc && ctxt->wellFormed && !doc->intSubset && !doc->extSubset;
  const bool namespaced = ctxt->nsWellFormed;
  xmlCtxtReset(ctxt);
  return {valid, namespaced};
}

} // namespace

TqvdXmlDocPtr ParseOnThisThread(std::string_view aText) {
  InitXmlLibrary();
  xmlParserCtxt* ctxt = ThreadParser();
  if (!ctxt)
    return nullptr;
  TqvdXmlDocPtr doc(xmlCtxtReadMemory(ctxt, aText.data(), static_cast<int>(aText.size()), nullptr, "UTF-8",
                                      kParseOptions | XML_PARSE_NOERROR | XML_PARSE_COMPACT));
  xmlCtxtReset(ctxt);
  return doc;
}

TqvdXmlDocumentPtr LoadOnThisThread(std::string_view aText) {
  auto document = std::make_shared<TqvdXmlDocument>();
  TqvdXmlDocPtr parsed = ParseOnThisThread(aText);
  if (parsed && !parsed->intSubset && !parsed->extSubset)
    document->Adopt(parsed.release(), aText);
  else
    document->Load(aText);
  return document;
}

namespace {

// Callers ask several questions of one text in a row (its key, its signature, its digest), and of two texts
// by turns (a document sent and the authority's answer to it): parsing a whole document again costs more than
// any of the questions. The two texts last asked about, per thread, so no lock and no other thread ever sees
// a document.
struct TKeptTree {
  std::string Text;
  TqvdXmlDocumentPtr Document;
  bool Plain = false;
};
using TKeptTrees = std::array<TKeptTree, 2>; // the latest asked about first

TKeptTrees& KeptTrees() {
  thread_local TKeptTrees kept;
  return kept;
}

// The tree the thread keeps of exactly aText when it was built without a DTD, else null; nothing is parsed.
TqvdXmlDocumentPtr HeldPlainTree(const std::string& aText) {
  for (const TKeptTree& kept : KeptTrees())
    if (kept.Document && kept.Plain && kept.Text == aText)
      return kept.Document;
  return nullptr;
}

// The tree HeldPlainTree gives, taken out of the trees kept for questions; the one left keeps its place.
TqvdXmlDocumentPtr TakeHeldPlainTree(std::string_view aText) {
  TKeptTrees& kept = KeptTrees();
  for (auto at = kept.begin(); at != kept.end(); ++at)
    if (at->Document && at->Plain && at->Text == aText) {
      TqvdXmlDocumentPtr document = std::move(at->Document);
      std::rotate(at, at + 1, kept.end());
      kept.back() = {};
      return document;
    }
  return nullptr;
}

} // namespace

TqvdXmlDocumentPtr KeptTreeOnThisThread(const std::string& aText, bool aPlainOnly) {
  TKeptTrees& kept = KeptTrees();
  for (auto at = kept.begin(); at != kept.end(); ++at)
    if (at->Document && at->Text == aText) {
      std::rotate(kept.begin(), at, at + 1);
      return aPlainOnly && !kept.front().Plain ? nullptr : kept.front().Document;
    }
  // The older tree goes before the new one is built; a large text's question lets both go.
  kept.back() = {};
  if (aText.size() >= cqvdLargeText)
    kept.front() = {};
  TqvdXmlDocPtr parsed = ParseOnThisThread(aText);
  const bool plain = parsed && !parsed->intSubset && !parsed->extSubset;
  if (aPlainOnly && !plain)
    return nullptr;
  auto document = std::make_shared<TqvdXmlDocument>();
  if (plain)
    document->Adopt(parsed.release(), aText);
  else
    document->Load(aText);
  // A large document's tree is many times its text, and the thread would carry it from one call of the host
  // to the next: it lives only as long as the question.
  if (aText.size() < cqvdLargeText) {
    kept.back() = std::move(kept.front());
    kept.front() = {aText, document, plain};
  }
  return document;
}

// ---- TqvdXmlReadTree ----

struct TqvdXmlReadTree::TBuilder {
  TqvdXmlReadTree& Tree;
  std::vector<uint32_t> Open; // the elements being read, innermost last
  // Names come from the parser's dictionary, one pointer per name: each is kept once.
  std::unordered_map<const xmlChar*, std::pair<uint32_t, uint32_t>> Names;
  bool Refused = false;

  static TBuilder& Of(void* aContext) {
    return *static_cast<TBuilder*>(static_cast<xmlParserCtxt*>(aContext)->_private);
  }
  // What the callbacks cannot take (no memory, a form the tree does not keep) ends the parse refused.
  template <class F> static void Guarded(void* aContext, F&& aStep) {
    TBuilder& builder = Of(aContext);
    if (builder.Refused)
      return;
    try {
      if (aStep(builder))
        return;
    } catch (const std::exception&) {
    }
    builder.Refused = true;
    xmlStopParser(static_cast<xmlParserCtxt*>(aContext));
  }

  void SetName(TNode& aNode, const xmlChar* aName) {
    auto [at, made] = Names.try_emplace(aName);
    if (made) {
      const std::string_view name = Str(aName);
      at->second = {static_cast<uint32_t>(Tree.FNames.size()), static_cast<uint32_t>(name.size())};
      Tree.FNames.append(name);
    }
    aNode.NameAt = at->second.first;
    aNode.NameSize = at->second.second;
  }
  uint32_t Add(TKind aKind) {
    if (Tree.FNodes.size() >= cNone)
      throw std::length_error("xml read tree");
    Tree.FNodes.emplace_back().Kind = aKind;
    return static_cast<uint32_t>(Tree.FNodes.size() - 1);
  }
  void AppendChild(uint32_t aNode) {
    TNode& parent = Tree.FNodes[Open.back()];
    if (parent.Last == cNone)
      parent.Children = aNode;
    else
      Tree.FNodes[parent.Last].Next = aNode;
    parent.Last = aNode;
  }
  void AppendText(TNode& aNode, std::string_view aText) {
    if (aNode.TextSize == 0)
      aNode.TextAt = static_cast<uint32_t>(Tree.FText.size());
    // Pieces of one node arrive one after the other: its text is the tail of the store.
    Tree.FText.append(aText);
    aNode.TextSize += static_cast<uint32_t>(aText.size());
  }
  // An attribute value as the parser hands it, with '&' still as "&#38;" (the tree's own reading of it
  // replaces that); false for a reference the tree would keep as a node.
  bool AppendValue(TNode& aNode, std::string_view aValue) {
    aNode.TextAt = static_cast<uint32_t>(Tree.FText.size());
    std::string& out = Tree.FText;
    for (size_t at = 0; at < aValue.size();) {
      const size_t amp = aValue.find('&', at);
      out.append(aValue.substr(at, amp - at));
      if (amp == std::string_view::npos)
        break;
      const size_t end = aValue.find(';', amp);
      if (end == std::string_view::npos)
        return false;
      const std::string_view ref = aValue.substr(amp + 1, end - amp - 1);
      if (ref.size() > 1 && ref[0] == '#') {
        const bool hex = ref[1] == 'x';
        const std::string digits(ref.substr(hex ? 2 : 1));
        char* stop = nullptr;
        const unsigned long code = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
        if (digits.empty() || *stop || code == 0 || code > 0x10FFFF)
          return false;
        AppendUtf8(out, static_cast<char32_t>(code));
      } else if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos") {
        out += ref == "amp" ? '&' : ref == "lt" ? '<' : ref == "gt" ? '>' : ref == "quot" ? '"' : '\'';
      } else {
        return false;
      }
      at = end + 1;
    }
    aNode.TextSize = static_cast<uint32_t>(out.size() - aNode.TextAt);
    return true;
  }
  void Piece(TKind aKind, const xmlChar* aText, int aSize) {
    if (Open.empty())
      return; // outside the root the tree keeps no text
    const uint32_t last = Tree.FNodes[Open.back()].Last;
    uint32_t node = last;
    if (last == cNone || Tree.FNodes[last].Kind != aKind) {
      node = Add(aKind);
      AppendChild(node);
    }
    AppendText(Tree.FNodes[node], {Str(aText), static_cast<size_t>(aSize)});
  }

  static void StartElement(void* aContext, const xmlChar* aName, const xmlChar*, const xmlChar*, int,
                           const xmlChar**, int aAttributes, int, const xmlChar** aValues) {
    Guarded(aContext, [&](TBuilder& b) {
      const uint32_t element = b.Add(TKind::Element);
      b.SetName(b.Tree.FNodes[element], aName);
      if (b.Open.empty())
        b.Tree.FRoot = element;
      else
        b.AppendChild(element);
      uint32_t previous = cNone;
      for (int i = 0; i < aAttributes; ++i) {
        const xmlChar** a = aValues + 5 * i; // local name, prefix, URI, value, value end
        const uint32_t attribute = b.Add(TKind::Attribute);
        b.SetName(b.Tree.FNodes[attribute], a[0]);
        b.Tree.FNodes[attribute].XmlNamespace = a[2] && xmlStrEqual(a[2], XML_XML_NAMESPACE);
        const uint32_t value = b.Add(TKind::Text);
        b.Tree.FNodes[attribute].Children = value;
        if (!b.AppendValue(b.Tree.FNodes[value], {Str(a[3]), static_cast<size_t>(a[4] - a[3])}))
          return false;
        if (previous == cNone)
          b.Tree.FNodes[element].Attributes = attribute;
        else
          b.Tree.FNodes[previous].Next = attribute;
        previous = attribute;
      }
      b.Open.push_back(element);
      return true;
    });
  }
  static void EndElement(void* aContext, const xmlChar*, const xmlChar*, const xmlChar*) {
    Guarded(aContext, [](TBuilder& b) {
      b.Tree.FNodes[b.Open.back()].Last = cNone;
      b.Open.pop_back();
      return true;
    });
  }
  static void Characters(void* aContext, const xmlChar* aText, int aSize) {
    Guarded(aContext, [&](TBuilder& b) {
      b.Piece(TKind::Text, aText, aSize);
      return true;
    });
  }
  static void CData(void* aContext, const xmlChar* aText, int aSize) {
    Guarded(aContext, [&](TBuilder& b) {
      b.Piece(TKind::CData, aText, aSize);
      return true;
    });
  }
  static void AddOther(void* aContext) {
    Guarded(aContext, [](TBuilder& b) {
      if (!b.Open.empty())
        b.AppendChild(b.Add(TKind::Other));
      return true;
    });
  }
  static void Comment(void* aContext, const xmlChar*) { AddOther(aContext); }
  static void Instruction(void* aContext, const xmlChar*, const xmlChar*) { AddOther(aContext); }
  static void Reference(void* aContext, const xmlChar*) {
    Guarded(aContext, [](TBuilder&) { return false; });
  }
};

std::unique_ptr<TqvdXmlReadTree> TqvdXmlReadTree::ReadOnThisThread(std::string_view aText) {
  auto tree = std::make_unique<TqvdXmlReadTree>();
  TBuilder builder{*tree, {}, {}, false};
  // Nodes run to about one for every 12 bytes of a document's text, its names and text to less than it. A
  // print's document is megabytes read once in a fresh process: its pools go in large pages, and are not
  // outgrown and copied halfway.
  tree->FNodes.reserve(aText.size() / 11 + 16);
  tree->FText.reserve(aText.size() / 2);
  const com::TqvdLargePages pages(tree->FNodes.data(), tree->FNodes.capacity() * sizeof(TNode));
  // The options of ParseOnThisThread: what it refuses, this refuses.
  const bool valid = ReadWithoutTree(
                         aText,
                         [&](xmlParserCtxt& aParser, xmlSAXHandler& aSax) {
                           aSax.startElementNs = TBuilder::StartElement;
                           aSax.endElementNs = TBuilder::EndElement;
                           aSax.characters = TBuilder::Characters;
                           aSax.ignorableWhitespace = TBuilder::Characters;
                           aSax.cdataBlock = TBuilder::CData;
                           aSax.comment = TBuilder::Comment;
                           aSax.processingInstruction = TBuilder::Instruction;
                           aSax.reference = TBuilder::Reference;
                           aParser._private = &builder;
                         },
                         [] {}, kParseOptions | XML_PARSE_NOERROR | XML_PARSE_COMPACT)
                         .first;
  const bool taken = valid && !builder.Refused && tree->FRoot != cNone && builder.Open.empty();
  return taken ? std::move(tree) : nullptr;
}

void TqvdXmlReadTree::Unlink(uint32_t aParent, uint32_t aPrevious, uint32_t aChild) {
  const uint32_t next = FNodes[aChild].Next;
  if (aPrevious == cNone)
    FNodes[aParent].Children = next;
  else
    FNodes[aPrevious].Next = next;
  FNodes[aChild].Next = cNone;
}

void KeepForValidation(std::string aText, TqvdXmlDocPtr aDocument) {
  TKeptDocument& kept = Kept();
  // A large document's tree is many times its text, and the thread would carry it from one call of the
  // host to the next: it goes now, and its validation parses the text again.
  if (!aDocument || aText.size() >= cqvdLargeText) {
    kept = {};
    return;
  }
  // The tree kept before goes first: two trees are never held at once.
  kept = {};
  auto document = std::make_shared<TqvdXmlDocument>();
  document->Adopt(aDocument.release(), aText);
  kept = {std::move(aText), std::move(document), false};
}

TqvdXmlDocumentPtr TakeKeptForValidation(std::string_view aText) {
  TKeptDocument& kept = Kept();
  if (kept.Document && !kept.Validated && kept.Text == aText) {
    kept.Validated = true;
    return kept.Document;
  }
  kept = {};
  // A tree kept for questions about the text serves as well: it is what parsing the text gives, and no
  // question changes a tree. It leaves them for this slot, as the validation marks its IDs.
  TqvdXmlDocumentPtr held = TakeHeldPlainTree(aText);
  if (held)
    kept = {std::string(aText), held, true};
  return held;
}

TqvdXmlDocumentPtr HeldTreeByLocalName(const std::string& aText) {
  if (TqvdXmlDocumentPtr held = HeldPlainTree(aText))
    return held;
  const TKeptDocument& kept = Kept();
  return kept.Document && kept.Text == aText ? kept.Document : nullptr;
}

bool AsksAttributeByLocalName(std::string_view aXPath) {
  const std::optional<TLocalNameQuery> query = LocalNameQuery(aXPath);
  return query && !query->Attribute.empty();
}

void TqvdXmlEvents::Stop() {
  FStopped = true;
  if (FParser)
    xmlStopParser(static_cast<xmlParserCtxt*>(FParser));
}

namespace {

const char* Name(const xmlChar* aText) {
  return aText ? reinterpret_cast<const char*>(aText) : "";
}

TqvdXmlEvents& EventsOf(void* aParser) {
  return *static_cast<TqvdXmlEvents*>(static_cast<xmlParserCtxt*>(aParser)->_private);
}

void StartEvent(void* aParser, const xmlChar* aLocalName, const xmlChar* aPrefix, const xmlChar* aUri,
                int aNamespaces, const xmlChar** aNamespacePairs, int aAttributes, int,
                const xmlChar** aAttributeFields) {
  // Kept per thread: a document's elements would otherwise make and free these lists once each.
  thread_local std::vector<TqvdXmlEvents::TNamespace> namespaces;
  thread_local std::vector<TqvdXmlEvents::TAttribute> attributes;
  namespaces.clear();
  for (int i = 0; i < aNamespaces; ++i)
    namespaces.push_back({Name(aNamespacePairs[2 * i]), Name(aNamespacePairs[2 * i + 1])});
  attributes.resize(static_cast<size_t>(aAttributes));
  for (int i = 0; i < aAttributes; ++i) {
    const xmlChar* const* field = aAttributeFields + 5 * i;
    TqvdXmlEvents::TAttribute& attribute = attributes[static_cast<size_t>(i)];
    attribute.LocalName = Name(field[0]);
    attribute.Prefix = Name(field[1]);
    attribute.Uri = Name(field[2]);
    attribute.Value.assign(Name(field[3]), static_cast<size_t>(field[4] - field[3]));
    // Without entity substitution the parser hands an ampersand of a value on as its reference, the only
    // one it leaves; the tree's attribute holds the character.
    for (size_t at = 0; (at = attribute.Value.find("&#38;", at)) != std::string::npos; ++at)
      attribute.Value.replace(at, 5, "&");
  }
  EventsOf(aParser).StartElement(Name(aLocalName), Name(aPrefix), Name(aUri), namespaces, attributes);
}

void EndEvent(void* aParser, const xmlChar*, const xmlChar*, const xmlChar*) {
  EventsOf(aParser).EndElement();
}

void TextEvent(void* aParser, const xmlChar* aText, int aLength) {
  EventsOf(aParser).Characters({Name(aText), static_cast<size_t>(aLength)}, false);
}

void CDataEvent(void* aParser, const xmlChar* aText, int aLength) {
  EventsOf(aParser).Characters({Name(aText), static_cast<size_t>(aLength)}, true);
}

void CommentEvent(void* aParser, const xmlChar* aText) {
  EventsOf(aParser).Comment(Name(aText));
}

void InstructionEvent(void* aParser, const xmlChar* aTarget, const xmlChar* aData) {
  EventsOf(aParser).ProcessingInstruction(Name(aTarget), Name(aData));
}

} // namespace

bool ReadOnThisThread(std::string_view aText, TqvdXmlEvents& aEvents) {
  aEvents.FStopped = false;
  const auto [valid, namespaced] = ReadWithoutTree(aText, [&](xmlParserCtxt& aParser, xmlSAXHandler& aSax) {
    aParser._private = &aEvents;
    aEvents.FParser = &aParser;
    aSax.startElementNs = StartEvent;
    aSax.endElementNs = EndEvent;
    aSax.characters = TextEvent;
    aSax.ignorableWhitespace = TextEvent;
    aSax.cdataBlock = CDataEvent;
    aSax.comment = CommentEvent;
    aSax.processingInstruction = InstructionEvent;
  });
  aEvents.FParser = nullptr;
  return valid && namespaced && !aEvents.FStopped;
}

std::string XmlTextAsWritten(std::string_view aText) {
  std::string text;
  text.reserve(aText.size());
  for (const char c : aText)
    if (const char* reference = WrittenReference(c, false))
      text += reference;
    else
      text += c;
  return text;
}

std::optional<std::vector<std::string>> AttributeValuesAsRead(std::string_view aXml,
                                                              std::string_view aXPath) {
  const std::optional<TLocalNameQuery> query = LocalNameQuery(aXPath);
  if (!query || query->Attribute.empty() || query->Position != 0)
    return std::nullopt;
  struct TValues : TqvdXmlEvents {
    explicit TValues(const TLocalNameQuery& aQuery) : Query(aQuery) {}
    void StartElement(const char* aLocalName, const char*, const char*, const std::vector<TNamespace>&,
                      const std::vector<TAttribute>& aAttributes) override {
      if (Query.Name != aLocalName)
        return;
      for (const TAttribute& attribute : aAttributes)
        if (!*attribute.Uri && Query.Attribute == attribute.LocalName) {
          Values.push_back(attribute.Value);
          break;
        }
    }
    const TLocalNameQuery& Query;
    std::vector<std::string> Values;
  } values(*query);
  if (!ReadOnThisThread(aXml, values))
    return std::nullopt;
  return std::move(values.Values);
}

size_t DocumentElementStart(std::string_view aText) {
  const auto blank = [](char aChar) {
    return aChar == ' ' || aChar == '\t' || aChar == '\r' || aChar == '\n';
  };
  size_t start = 0;
  while (true) {
    while (start < aText.size() && blank(aText[start]))
      ++start;
    if (aText.compare(start, 2, "<?") == 0) {
      const auto end = aText.find("?>", start);
      if (end == std::string_view::npos)
        return std::string_view::npos;
      start = end + 2;
    } else if (aText.compare(start, 4, "<!--") == 0) {
      const auto end = aText.find("-->", start);
      if (end == std::string_view::npos)
        return std::string_view::npos;
      start = end + 3;
    } else {
      return start;
    }
  }
}

bool TqvdXmlNamespacesWithin::Enter(const char* aPrefix, const char* aUri,
                                    const std::vector<TqvdXmlEvents::TNamespace>& aNamespaces,
                                    const std::vector<TqvdXmlEvents::TAttribute>& aAttributes) {
  FDeclaredAt.push_back(FDeclared.size());
  for (const TqvdXmlEvents::TNamespace& ns : aNamespaces)
    FDeclared.emplace_back(ns.Prefix);
  const std::string_view prefix = aPrefix;
  bool within =
      !*aUri || prefix == "xml" || std::find(FDeclared.begin(), FDeclared.end(), prefix) != FDeclared.end();
  for (const TqvdXmlEvents::TAttribute& attribute : aAttributes)
    within = within && (!*attribute.Uri || std::string_view(attribute.Prefix) == "xml");
  return within;
}

void TqvdXmlNamespacesWithin::Leave() {
  FDeclared.resize(FDeclaredAt.back());
  FDeclaredAt.pop_back();
}

namespace {

constexpr char kEscapedInText[] = {'<', '>', '&', '\r'};

} // namespace

void TqvdXmlAsWritten::StartElement(const char* aLocalName, const char* aPrefix,
                                    const std::vector<TqvdXmlEvents::TNamespace>& aNamespaces,
                                    const std::vector<TqvdXmlEvents::TAttribute>& aAttributes) {
  if (FOpen.empty())
    FAt = FStart = DocumentElementStart(FText);
  EndStartTag();
  FLastStart = FAt;
  TOpen& open = FOpen.emplace_back();
  if (*aPrefix)
    open.Name.append(aPrefix).append(":");
  open.Name += aLocalName;
  // Namespaces as declared, then the attributes as given, escaped as the writer escapes them.
  CompareWhole([&] {
    Compare("<");
    Compare(open.Name);
    for (const TqvdXmlEvents::TNamespace& ns : aNamespaces) {
      FSame = FSame && !std::strchr(ns.Uri, '"');
      Compare(" xmlns");
      if (*ns.Prefix) {
        Compare(":");
        Compare(ns.Prefix);
      }
      Compare("=\"");
      Compare(ns.Uri);
      Compare("\"");
    }
    for (const TqvdXmlEvents::TAttribute& attribute : aAttributes) {
      Compare(" ");
      if (*attribute.Prefix) {
        Compare(attribute.Prefix);
        Compare(":");
      }
      Compare(attribute.LocalName);
      Compare("=\"");
      CompareEscaped(attribute.Value, true);
      Compare("\"");
    }
  });
}

void TqvdXmlAsWritten::EndElement() {
  FLastCData = false;
  if (FOpen.empty())
    return;
  if (FOpen.back().StartOpen)
    Compare("/>");
  else
    CompareWhole([&] {
      Compare("</");
      Compare(FOpen.back().Name);
      Compare(">");
    });
  FOpen.pop_back();
}

void TqvdXmlAsWritten::Characters(std::string_view aText, bool aCData) {
  if (FOpen.empty())
    return;
  // The tree joins CDATA sections that follow each other, and writes one.
  const bool joined = FLastCData && aCData;
  EndStartTag();
  if (aCData) {
    FLastCData = true;
    FSame = FSame && !joined && !aText.empty();
    CompareWhole([&] {
      Compare("<![CDATA[");
      Compare(aText);
      Compare("]]>");
    });
    return;
  }
  CompareWhole([&] { CompareEscaped(aText, false); });
}

void TqvdXmlAsWritten::Comment(std::string_view aText) {
  // Around the document element it is no part of the element's writing.
  if (FOpen.empty())
    return;
  EndStartTag();
  CompareWhole([&] {
    Compare("<!--");
    Compare(aText);
    Compare("-->");
  });
}

void TqvdXmlAsWritten::ProcessingInstruction() {
  // Whether it was written with data or none is not told.
  EndStartTag();
  FSame = FSame && FOpen.empty();
}

// Something comes inside the last open element: its start tag ends with ">".
void TqvdXmlAsWritten::EndStartTag() {
  FLastCData = false;
  if (!FOpen.empty() && FOpen.back().StartOpen) {
    FOpen.back().StartOpen = false;
    Compare(">");
  }
}

void TqvdXmlAsWritten::Compare(std::string_view aPiece) {
  if (FSame && FAt != std::string_view::npos && FText.compare(FAt, aPiece.size(), aPiece) == 0)
    FAt += aPiece.size();
  else
    FSame = false;
}

// Each run between two characters the writer escapes is compared where it lies, then the reference: the
// escaped copy of a document's every text is never made.
void TqvdXmlAsWritten::CompareEscaped(std::string_view aText, bool aAttribute) {
  // Most texts hold none of the characters escaped in a text node: a byte search for each finds that
  // sooner than a look at every character (a certificate's text is kilobytes).
  if (!aAttribute && !aText.empty() &&
      std::all_of(std::begin(kEscapedInText), std::end(kEscapedInText),
                  [&](char aChar) { return !std::memchr(aText.data(), aChar, aText.size()); })) {
    Compare(aText);
    return;
  }
  size_t run = 0;
  for (size_t at = 0; FSame && at < aText.size(); ++at) {
    const char c = aText[at];
    // An attribute's character beyond ASCII is written as the document's encoding asks.
    if (aAttribute && static_cast<unsigned char>(c) >= 0x80)
      FSame = false;
    else if (const char* reference = WrittenReference(c, aAttribute)) {
      Compare(aText.substr(run, at - run));
      Compare(reference);
      run = at + 1;
    }
  }
  Compare(aText.substr(run));
}

bool TqvdSchemaValidator::ValidAsRead(std::string_view aXml) {
  CheckSchema();
  const TSchemaPtr schema = FCompiled ? FCompiled->Schema : nullptr;
  if (!schema)
    return false;
  TErrorCollector errors;
  xmlSchemaValidCtxt* valid = ThreadValidator(schema);
  xmlSchemaSetValidStructuredErrors(valid, &TErrorCollector::Collect, &errors);
  xmlSchemaSAXPlugPtr plug = nullptr;
  // The validator sees every piece of content before handing it on to these, which keep nothing.
  const auto [read, namespaced] = ReadWithoutTree(
      aXml,
      [&](xmlParserCtxt& aParser, xmlSAXHandler& aSax) {
        aSax.startElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**,
                                 int, int, const xmlChar**) {};
        aSax.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
        aSax.characters = [](void*, const xmlChar*, int) {};
        aSax.ignorableWhitespace = aSax.characters;
        aSax.cdataBlock = aSax.characters;
        aSax.comment = nullptr;
        aSax.processingInstruction = nullptr;
        plug = xmlSchemaSAXPlug(valid, &aParser.sax, &aParser.userData);
      },
      [&] {
        if (plug)
          xmlSchemaSAXUnplug(plug);
      });
  const bool passed = plug && read && namespaced && xmlSchemaIsValid(valid) == 1 && errors.Errors.empty();
  xmlSchemaSetValidStructuredErrors(valid, nullptr, nullptr);
  return passed;
}

bool IsValidXml(std::string_view aText) {
  // Whether the text loads is all that is asked: the parser checks it as for a tree but hands its elements
  // and text to nobody, so no tree is built (a large document's tree is many times its text).
  return ReadWithoutTree(aText,
                         [](xmlParserCtxt&, xmlSAXHandler& aSax) {
                           aSax.startElementNs = nullptr;
                           aSax.endElementNs = nullptr;
                           aSax.characters = nullptr;
                           aSax.ignorableWhitespace = nullptr;
                           aSax.cdataBlock = nullptr;
                           aSax.comment = nullptr;
                           aSax.processingInstruction = nullptr;
                         })
      .first;
}

void XmlFixBrTag(std::string& aText) {
  if (aText.find("<br>") == std::string::npos)
    return;
  std::string out;
  out.reserve(aText.size());
  size_t start = 0;
  for (size_t pos; (pos = aText.find("<br>", start)) != std::string::npos; start = pos + 4) {
    out.append(aText, start, pos - start);
    out += '\n';
  }
  out.append(aText, start);
  aText = std::move(out);
}

namespace {

// Calls aLine with each line of aText (CR, LF or CR LF) trimmed of blanks and control characters, and whether
// it takes a leading blank (a non-empty line that does not start with "<").
template <class F> void ForEachUnindentedLine(std::string_view aText, F&& aLine) {
  ForEachLine(aText, TqvdFinalBreak::fbClosesLine, [&](std::string_view aRaw) {
    const std::string_view line = TrimView(aRaw);
    aLine(line, !line.empty() && line.front() != '<');
    return true;
  });
}

} // namespace

std::string UnindentXml(std::string_view aText) {
  std::string out;
  out.reserve(aText.size() + 2);
  ForEachUnindentedLine(aText, [&](std::string_view aLine, bool aBlank) {
    if (aBlank)
      out += ' ';
    out += aLine;
    out += "\r\n";
  });
  return out;
}

std::string CompressXML(std::string_view aText) {
  // The unindented lines without their breaks and tabs, in one pass: a batch of megabytes is one long line,
  // copied in runs between tabs rather than tested character by character. No line grows but by its blank,
  // which only the first can take without a break before it to pay for it.
  std::string out;
  out.reserve(aText.size() + 1);
  ForEachUnindentedLine(aText, [&](std::string_view aLine, bool aBlank) {
    if (aBlank)
      out += ' ';
    for (size_t tab = aLine.find('\t'); tab != std::string_view::npos; tab = aLine.find('\t')) {
      out.append(aLine.substr(0, tab));
      aLine.remove_prefix(tab + 1);
    }
    out.append(aLine);
  });
  return out;
}

std::string ReformatXml(std::string_view aText) {
  const std::string compressed = CompressXML(aText);
  // Built in one pass: a replace per tag inside the text made large documents quadratic.
  std::string text;
  text.reserve(compressed.size() + compressed.size() / 8);
  for (size_t i = 0; i < compressed.size(); ++i) {
    text += compressed[i];
    if (compressed[i] == '>' && i + 1 < compressed.size() && compressed[i + 1] == '<')
      text += '\n';
  }
  XmlFixBrTag(text);
  if (!IsValidXml(text))
    return text;
  TqvdXPath xpath;
  xpath.SetXml(text);
  return xpath.GetXml();
}

std::string GetValueTag(std::string_view aTag, std::string_view aXml) {
  const std::string open = "<" + std::string(aTag) + ">";
  const std::string close = "</" + std::string(aTag) + ">";
  const size_t p1 = aXml.find(open);
  const size_t p2 = aXml.find(close);
  if (p1 == std::string_view::npos || p2 == std::string_view::npos || p2 < p1 + open.size())
    return {};
  return std::string(aXml.substr(p1 + open.size(), p2 - p1 - open.size()));
}

std::string GetValueTagFilho(std::string_view aParentTag, std::string_view aTag, std::string_view aXml) {
  return GetValueTag(aTag, GetValueTag(aParentTag, aXml));
}

namespace {

// GetElementTextByLocalName of a document already loaded from its text.
std::string ElementTextByLocalName(const std::string& aTag, TqvdXmlDocumentPtr aDocument,
                                   const std::string& aParentTag, int aIndex) {
  // The elements named so, in document order, as ".//*[local-name()=$name]" from the document gives them,
  // found by a walk of the tree: libxml2's node sets of every node would weigh as much as the tree. The
  // tree lives only for this question, on this thread: the smaller one.
  TqvdXmlDocumentPtr document = std::move(aDocument);
  const auto byName = [](const TqvdXmlDocumentPtr& aDoc, const std::string& aName) {
    TLocalNameQuery query;
    query.Name = aName;
    return SelectByLocalName(aDoc, query);
  };
  if (!aParentTag.empty()) {
    const TqvdXmlNodeList parents = byName(document, aParentTag);
    if (!parents.empty()) {
      const std::string parent = parents.front().Xml();
      document = LoadOnThisThread(parent);
    }
  }
  if (aIndex < 0)
    return {};
  const TqvdXmlNodeList nodes = byName(document, aTag);
  if (static_cast<size_t>(aIndex) >= nodes.size())
    return {};
  return nodes[static_cast<size_t>(aIndex)].Text();
}

// The text of the aIndex-th element named aTag (local name) in document order, as the tree's node gives it:
// its text and CDATA content below it, read without the tree.
class TElementText : public TqvdXmlEvents {
public:
  TElementText(const std::string& aTag, int aIndex) : FTag(aTag), FIndex(aIndex) {}

  void StartElement(const char* aLocalName, const char*, const char*, const std::vector<TNamespace>&,
                    const std::vector<TAttribute>&) override {
    if (FDepth > 0)
      ++FDepth;
    else if (FTag == aLocalName && FSeen++ == FIndex)
      FDepth = 1;
  }
  void EndElement() override {
    if (FDepth > 0)
      --FDepth;
  }
  void Characters(std::string_view aText, bool) override {
    if (FDepth > 0)
      FText += aText;
  }

  std::string Text() { return FIndex < 0 ? std::string() : std::move(FText); }

private:
  const std::string& FTag;
  int FIndex;
  int FSeen = 0;
  int FDepth = 0;
  std::string FText;
};

// The text of the aIndex-th element named aTag, when the text is one the thread's reading accepts: from the
// tree the thread keeps of it, else read without a tree. The last answer read is kept: a sent document's
// digest is asked twice in a row, whether the authority granted that very document and again when its
// recipient XML is built.
std::optional<std::string> ElementTextWithoutParent(const std::string& aTag, const std::string& aXml,
                                                    int aIndex) {
  struct TLastAnswer {
    std::string Text, Tag, Answer;
    int Index = 0;
  };
  thread_local TLastAnswer last;
  if (!last.Text.empty() && last.Index == aIndex && last.Tag == aTag && last.Text == aXml)
    return last.Answer;
  if (TqvdXmlDocumentPtr held = HeldTreeByLocalName(aXml))
    return ElementTextByLocalName(aTag, std::move(held), "", aIndex);
  TElementText reader(aTag, aIndex);
  if (!ReadOnThisThread(aXml, reader))
    return std::nullopt;
  std::string answer = reader.Text();
  if (aXml.size() < cqvdLargeText)
    last = {aXml, aTag, answer, aIndex};
  return answer;
}

} // namespace

std::string GetElementTextByLocalName(const std::string& aTag, const std::string& aXml,
                                      const std::string& aParentTag, int aIndex) {
  // Without a parent the question needs no tree; any text the reading refuses gets the tree's answer or
  // refusal.
  if (aParentTag.empty())
    if (std::optional<std::string> text = ElementTextWithoutParent(aTag, aXml, aIndex))
      return std::move(*text);
  return ElementTextByLocalName(aTag, KeptTreeOnThisThread(aXml), aParentTag, aIndex);
}

std::optional<std::string> ValidXmlElementTextByLocalName(const std::string& aTag, const std::string& aXml,
                                                          const std::string& aParentTag, int aIndex) {
  if (aParentTag.empty())
    if (std::optional<std::string> text = ElementTextWithoutParent(aTag, aXml, aIndex))
      return text;
  // What IsValidXml accepts is exactly what this thread's parser returns a document for without a DTD.
  TqvdXmlDocumentPtr document = KeptTreeOnThisThread(aXml, true);
  if (!document)
    return std::nullopt;
  return ElementTextByLocalName(aTag, std::move(document), aParentTag, aIndex);
}

} // namespace qvd
