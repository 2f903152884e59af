/*
 * Plays the tax authority's SOAP services in memory. Respond runs on the HTTPS server's threads,
 * possibly several at once: it takes a snapshot of the test's settings, picks the service by path,
 * and has Recepcao, Consulta, Status, Evento or Cadastro build the answer, which is checked
 * against its schema, forged if asked, and wrapped in an envelope. Recepcao stores accepted
 * documents, Consulta reads them and Evento marks them cancelled, so a test sends a document
 * before it queries or cancels it. That store, the protocol sequence and the settings live in
 * TImpl under one mutex.
 */
#include "qvdLocalAuthority.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <deque>
#include <regex>
#include <sstream>

#include "qvd/foundation/qvdBase64.h"
#include "qvd/foundation/qvdBase64Gz.h"
#include "qvd/transport/qvdOpenSsl.h"
#include "qvdTestPki.h"

namespace qvd::test {

namespace {

constexpr const char* cDsig = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* cSoap12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* cVerAplic = "QVD-LOCAL-1.00";

using TDocPtr = std::unique_ptr<xmlDoc, TqvdFreeWith<xmlFreeDoc>>;
using TX509StorePtr = std::unique_ptr<X509_STORE, TqvdFreeWith<X509_STORE_free>>;
using TX509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, TqvdFreeWith<X509_STORE_CTX_free>>;

// ---- XML helpers (libxml2 directly: the stand-in must not share the code it checks) ----

TDocPtr ParseXml(const std::string& aText) {
  // Gives null for text that is not well-formed, which callers must test. NONET stops libxml2 from
  // fetching anything over the network, and the other two flags keep its messages off stderr.
  return TDocPtr(xmlReadMemory(aText.data(), static_cast<int>(aText.size()), "received.xml", nullptr,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// Compares the namespace by its URI, so the prefix a sender chose doesn't matter; without aNs an
// element of any namespace matches. A null node is simply no match.
bool Is(xmlNodePtr aNode, const char* aLocal, const char* aNs = nullptr) {
  return aNode && aNode->type == XML_ELEMENT_NODE && xmlStrEqual(aNode->name, BAD_CAST aLocal) &&
         (!aNs || (aNode->ns && xmlStrEqual(aNode->ns->href, BAD_CAST aNs)));
}

// Looks at direct children only. A null parent gives null, so calls can be nested along a path and
// tested once at the end.
xmlNodePtr Child(xmlNodePtr aParent, const char* aLocal, const char* aNs = nullptr) {
  for (xmlNodePtr c = aParent ? aParent->children : nullptr; c; c = c->next)
    if (Is(c, aLocal, aNs))
      return c;
  return nullptr;
}

// Skips the white space and comments that may stand before the element.
xmlNodePtr FirstElementChild(xmlNodePtr aParent) {
  for (xmlNodePtr c = aParent ? aParent->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE)
      return c;
  return nullptr;
}

// Depth first, the node itself included.
xmlNodePtr Find(xmlNodePtr aNode, const char* aLocal, const char* aNs = nullptr) {
  // Null when nothing matches; otherwise the first match in document order.
  if (!aNode)
    return nullptr;
  if (Is(aNode, aLocal, aNs))
    return aNode;
  for (xmlNodePtr c = aNode->children; c; c = c->next)
    if (xmlNodePtr hit = Find(c, aLocal, aNs))
      return hit;
  return nullptr;
}

// Joins the text of the whole subtree. libxml2 hands over an allocated copy, so it is freed here.
std::string Content(xmlNodePtr aNode) {
  if (!aNode)
    return {};
  xmlChar* text = xmlNodeGetContent(aNode);
  std::string result = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return result;
}

// A missing element and an empty one both give an empty string; callers that must tell them apart
// use Child.
std::string Text(xmlNodePtr aParent, const char* aLocal) {
  return Content(Child(aParent, aLocal));
}

std::string Attr(xmlNodePtr aNode, const char* aName) {
  xmlChar* value = aNode ? xmlGetProp(aNode, BAD_CAST aName) : nullptr;
  std::string result = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return result;
}

// The zero format flag matters: indentation added here would become text nodes and change the
// digest of a signed element.
std::string Serialize(xmlDocPtr aDoc, xmlNodePtr aNode) {
  using TBufPtr = std::unique_ptr<xmlBuffer, TqvdFreeWith<xmlBufferFree>>;
  TBufPtr buffer(xmlBufferCreate());
  xmlNodeDump(buffer.get(), aDoc, aNode, 0, 0);
  return {reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
          static_cast<size_t>(xmlBufferLength(buffer.get()))};
}

// An element of a message as a document of its own, with the namespaces it uses declared on it: what the
// authority validates and verifies is the element, not the envelope around it.
TDocPtr Detach(xmlNodePtr aNode, std::string* aText = nullptr) {
  // The copy is written out and parsed again, so the tree that gets checked and the text handed
  // back through aText stand for the same bytes. Evento keeps that text in its record.
  TDocPtr copy(xmlNewDoc(BAD_CAST "1.0"));
  xmlNodePtr root = xmlDocCopyNode(aNode, copy.get(), 1);
  xmlDocSetRootElement(copy.get(), root);
  const std::string text = Serialize(copy.get(), root);
  if (aText)
    *aText = text;
  return ParseXml(text);
}

// For element content only, as quotes stay as they are. Line breaks and tabs become spaces, so a
// message of several lines ends up on one.
std::string Escape(const std::string& aText) {
  std::string out;
  for (char c : aText) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '\n' || c == '\r' || c == '\t')
      out += ' ';
    else
      out += c;
  }
  return out;
}

// xMotivo holds at most 255 characters; a schema error line may be longer.
std::string Motivo(const std::string& aText) {
  // The limit counts bytes, and the cut may fall inside a UTF-8 character. For "é", bytes C3 A9, a
  // cut after C3 leaves a lead byte, which is popped; a cut after A9 pops both, losing a whole
  // character but never leaving half of one. Escaping comes last so that the cut can't split an
  // entity such as &amp;.
  std::string text = aText;
  if (text.size() > 250) {
    text.resize(250);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
      text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0)
      text.pop_back();
  }
  return Escape(text);
}

// Returning the full length tells libxml2 that everything was taken.
int CollectWrite(void* aContext, const char* aBuffer, int aLength) {
  static_cast<std::string*>(aContext)->append(aBuffer, static_cast<size_t>(aLength));
  return aLength;
}

// Inclusive C14N 1.0 of aRoot's subtree, without any Signature element below it (the enveloped-signature
// transform).
int Visible(void* aRoot, xmlNodePtr aNode, xmlNodePtr aParent) {
  // A namespace declaration is an xmlNs without a parent link, so the walk starts at the element
  // it belongs to. Going up, whichever comes first decides: aRoot means visible, a Signature means
  // hidden, and the top of the tree means the node lies outside. That is why SignedInfo can be
  // aRoot itself: the walk meets it before the Signature around it.
  xmlNodePtr n = (aNode && aNode->type == XML_NAMESPACE_DECL) ? aParent : aNode;
  for (; n; n = n->parent) {
    if (n == static_cast<xmlNodePtr>(aRoot))
      return 1;
    if (Is(n, "Signature", cDsig))
      return 0;
  }
  return 0;
}

std::string CanonicalOf(xmlDocPtr aDoc, xmlNodePtr aRoot) {
  std::string text;
  xmlOutputBufferPtr out = xmlOutputBufferCreateIO(CollectWrite, nullptr, &text, nullptr);
  const int rc = xmlC14NExecute(aDoc, Visible, aRoot, XML_C14N_1_0, nullptr, 0, out);
  // Closing flushes what is still buffered into text, so text is complete only after it. It also
  // frees the buffer, and so has to run even when the canonicalisation failed.
  if (xmlOutputBufferClose(out) < 0 || rc < 0)
    throw std::runtime_error("C14N failed");
  return text;
}

// ---- schemas ----

class TSchemas {
public:
  explicit TSchemas(std::string aDir) : FDir(std::move(aDir)) {}
  ~TSchemas() {
    for (auto& [name, schema] : FCompiled)
      xmlSchemaFree(schema);
  }
  /// Error lines of aDoc against aXsd (a file of the schema folder); none when valid.
  std::vector<std::string> Validate(xmlDocPtr aDoc, const std::string& aXsd) {
    // The compiled schema is shared, but each call has its own validation context and error list,
    // which keeps the errors of simultaneous requests apart.
    xmlSchemaPtr schema = Compiled(aXsd);
    std::vector<std::string> errors;
    xmlSchemaValidCtxtPtr ctxt = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidStructuredErrors(
        ctxt,
        [](void* aErrors, xmlErrorPtr aError) {
          // libxml2 ends its messages with a line break, which would otherwise get into xMotivo.
          std::string line = aError->message ? aError->message : "schema error";
          while (!line.empty() && line.back() == '\n')
            line.pop_back();
          static_cast<std::vector<std::string>*>(aErrors)->push_back(line);
        },
        &errors);
    const int rc = xmlSchemaValidateDoc(ctxt, aDoc);
    xmlSchemaFreeValidCtxt(ctxt);
    // An internal error of the validator may come without a message; an empty list would then read
    // as valid.
    if (rc != 0 && errors.empty())
      errors.push_back("schema validation failed");
    return errors;
  }

private:
  xmlSchemaPtr Compiled(const std::string& aXsd) {
    // Held while compiling as well, so two requests can't both compile the same schema and lose
    // one of them.
    std::lock_guard lock(FLock);
    auto it = FCompiled.find(aXsd);
    if (it != FCompiled.end())
      return it->second;
    const std::string path = FDir + aXsd;
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(path.c_str());
    xmlSchemaPtr schema = xmlSchemaParse(parser);
    xmlSchemaFreeParserCtxt(parser);
    // A failure is thrown and not remembered, so the next call tries to load the file again.
    if (!schema)
      throw std::runtime_error("local authority: cannot load schema " + path);
    // The map owns the schema from here; the destructor frees it, so callers must not.
    FCompiled.emplace(aXsd, schema);
    return schema;
  }

  std::string FDir;
  std::mutex FLock;
  std::map<std::string, xmlSchemaPtr> FCompiled;
};

// ---- certificates and signatures ----

std::string Sha1Base64(const std::string& aBytes) {
  // A SHA-1 digest has 20 bytes, which makes 28 characters of Base64.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(aBytes.data(), aBytes.size(), digest, &length, EVP_sha1(), nullptr);
  return Base64Encode(std::string(reinterpret_cast<const char*>(digest), length));
}

using TSharedX509 = std::shared_ptr<X509>;

// At most cMax entries by their DER bytes, the oldest dropped first: a sender that signs with a new
// certificate every time makes it cost no more memory than a few signers do. Shared by the serving threads.
template <class TValue> class TByDer {
public:
  static constexpr size_t cMax = 64;

  // Returns a copy of the value, so it stays usable after another thread has dropped the entry.
  std::optional<TValue> Find(const std::string& aDer) const {
    std::lock_guard lock(FLock);
    auto it = FEntries.find(aDer);
    return it == FEntries.end() ? std::nullopt : std::optional<TValue>(it->second);
  }
  void Add(const std::string& aDer, TValue aValue) {
    std::lock_guard lock(FLock);
    // A key already present gets the new value but keeps its place in the order; pushing it again
    // would list it twice.
    if (!FEntries.insert_or_assign(aDer, std::move(aValue)).second)
      return;
    FOrder.push_back(aDer);
    // The 65th certificate pushes out the first one added; being used doesn't renew an entry.
    while (FOrder.size() > cMax) {
      FEntries.erase(FOrder.front());
      FOrder.pop_front();
    }
  }
  void Drop(const std::string& aDer) {
    std::lock_guard lock(FLock);
    // Both containers must hold the same keys: a key left in FOrder would later evict an entry
    // added anew under it. Another thread may have removed it already, and then there is nothing
    // to do.
    if (FEntries.erase(aDer))
      FOrder.erase(std::find(FOrder.begin(), FOrder.end(), aDer));
  }

private:
  mutable std::mutex FLock;
  std::map<std::string, TValue> FEntries;
  std::deque<std::string> FOrder;
};

// Decoding a signer's certificate, its public key above all, costs more than checking the signature, and a
// sender signs every document with the same certificate: each one is decoded once for the process. Decoding
// depends on the bytes alone; what is judged of the certificate is judged at every use.
TSharedX509 CertFromDer(const std::string& aDer) {
  static TByDer<TSharedX509> decoded;
  if (auto known = decoded.Find(aDer))
    return *known;
  const auto* p = reinterpret_cast<const unsigned char*>(aDer.data());
  // Null when the bytes are no certificate; VerifySignature turns that into rejection 290, and
  // nothing is cached.
  TSharedX509 cert(d2i_X509(nullptr, &p, static_cast<long>(aDer.size())), X509_free);
  if (cert)
    decoded.Add(aDer, cert);
  return cert;
}

// The trust this authority judges signers' chains with. Its store never changes once loaded and nothing else
// but the time enters the judgement, so a chain found good is not built again while every certificate of it
// is within its validity, compared at each use as the chain's check compares it. A refused one is judged anew
// every time.
class TChainTrust {
public:
  // Must have run before the first Trusts; TqvdLocalAuthority's constructor does so before it
  // starts the server.
  bool Load(const std::string& aCaFile) {
    return X509_STORE_load_locations(FStore.get(), aCaFile.c_str(), nullptr) == 1;
  }
  bool Trusts(X509* aCert, const std::string& aDer) {
    if (auto chain = FGood.Find(aDer)) {
      // One certificate out of its dates is enough to forget the chain and build it again below,
      // which then decides.
      if (WithinValidity(chain->get()))
        return true;
      FGood.Drop(aDer);
    }
    TX509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), FStore.get(), aCert, nullptr) != 1 ||
        X509_verify_cert(context.get()) != 1)
      return false;
    // The get1 call returns a stack with its own references, so the chain outlives the context;
    // the deleter releases both the certificates and the stack.
    FGood.Add(aDer, TSharedChain(X509_STORE_CTX_get1_chain(context.get()),
                                 [](STACK_OF(X509) * aChain) { sk_X509_pop_free(aChain, X509_free); }));
    return true;
  }

private:
  using TSharedChain = std::shared_ptr<STACK_OF(X509)>;

  static bool WithinValidity(STACK_OF(X509) * aChain) {
    if (!aChain)
      return false;
    for (int i = 0; i < sk_X509_num(aChain); ++i) {
      X509* cert = sk_X509_value(aChain, i);
      // X509_cmp_current_time is negative for a time now past, positive for one to come and 0 for
      // a date it can't read. The bounds are chosen so that 0 counts as outside the validity on
      // either side.
      if (X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0 ||
          X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0)
        return false;
    }
    return true;
  }

  TX509StorePtr FStore{X509_STORE_new()};
  TByDer<TSharedChain> FGood;
};

// The CNPJ an ICP-Brasil certificate carries: the otherName 2.16.76.1.3.3 of its alternative names, else the
// digits after the last ":" of its common name.
std::string CnpjOf(X509* aCert) {
  // Null when the certificate has no alternative names; the loop is then skipped and the common
  // name decides.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(aCert, NID_subject_alt_name, nullptr, nullptr));
  std::string cnpj;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != GEN_OTHERNAME)
      continue;
    char oid[64];
    // The last argument asks for the OID in digits, whatever names OpenSSL knows for it.
    OBJ_obj2txt(oid, sizeof oid, name->d.otherName->type_id, 1);
    ASN1_TYPE* value = name->d.otherName->value;
    if (std::string(oid) == "2.16.76.1.3.3" && value->type == V_ASN1_OCTET_STRING)
      cnpj.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value->value.octet_string)),
                  static_cast<size_t>(ASN1_STRING_length(value->value.octet_string)));
  }
  GENERAL_NAMES_free(names);
  if (!cnpj.empty())
    return cnpj;
  char cn[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(aCert), NID_commonName, cn, sizeof cn);
  const std::string common = cn;
  // "EMPRESA:12345678000195" gives "12345678000195". Without a colon the result is empty, which
  // the callers' comparison with the sender's number then refuses.
  const size_t colon = common.rfind(':');
  return colon == std::string::npos ? std::string() : common.substr(colon + 1);
}

// A refusal as the answer will carry it: the status code and its message.
struct TRejeicao {
  std::string CStat, XMotivo;
};

// Verifies the enveloped signature of the element whose Id is aId (infNFCom or infEvento) against the
// trusted CA, and hands back the signer's certificate and the DigestValue.
std::optional<TRejeicao> VerifySignature(xmlDocPtr aDoc, xmlNodePtr aSigned, const std::string& aId,
                                         TChainTrust& aTrust, TSharedX509& aSigner,
                                         std::string& aDigestValue) {
  const TRejeicao padrao{"298", "Rejeição: Assinatura difere do padrão do Projeto"};
  // The checks go from form to digest, certificate, chain and at last signature value; the first
  // one that fails chooses the code. The Signature is looked for beside the signed element, not
  // inside it.
  xmlNodePtr signature = Child(aSigned->parent, "Signature", cDsig);
  xmlNodePtr signedInfo = Child(signature, "SignedInfo", cDsig);
  xmlNodePtr reference = Child(signedInfo, "Reference", cDsig);
  if (!signature || !signedInfo || !reference)
    return TRejeicao{"298", "Rejeição: Assinatura difere do padrão do Projeto"};
  // A missing element reads as an empty attribute and so fails here too. The URI has to be "#"
  // plus the Id, which ties the signature to the very element the caller goes on to read.
  if (Attr(Child(signedInfo, "CanonicalizationMethod", cDsig), "Algorithm") !=
          "http://www.w3.org/TR/2001/REC-xml-c14n-20010315" ||
      Attr(Child(signedInfo, "SignatureMethod", cDsig), "Algorithm") !=
          "http://www.w3.org/2000/09/xmldsig#rsa-sha1" ||
      Attr(reference, "URI") != "#" + aId ||
      Attr(Child(reference, "DigestMethod", cDsig), "Algorithm") != "http://www.w3.org/2000/09/xmldsig#sha1")
    return padrao;
  // Exactly these two transforms in this order are accepted, since CanonicalOf applies just them,
  // whatever the message might ask for.
  std::vector<std::string> transforms;
  for (xmlNodePtr t = Child(Child(reference, "Transforms", cDsig), "Transform", cDsig); t; t = t->next)
    if (Is(t, "Transform", cDsig))
      transforms.push_back(Attr(t, "Algorithm"));
  if (transforms != std::vector<std::string>{"http://www.w3.org/2000/09/xmldsig#enveloped-signature",
                                             "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"})
    return padrao;

  // Compared as text with the digest computed here, so line breaks or spaces inside DigestValue
  // count as a difference. The caller gets the value for digVal in the protocol.
  aDigestValue = Content(Child(reference, "DigestValue", cDsig));
  if (Sha1Base64(CanonicalOf(aDoc, aSigned)) != aDigestValue)
    return TRejeicao{"297", "Rejeição: Assinatura difere do calculado"};

  std::string der;
  try {
    // An absent certificate decodes from an empty string; whether the decoding throws or yields
    // unusable bytes, the code is 290.
    der = Base64Decode(Content(Find(signature, "X509Certificate", cDsig)));
  } catch (const std::exception&) {
    return TRejeicao{"290", "Rejeição: Certificado Assinatura inválido"};
  }
  aSigner = CertFromDer(der);
  if (!aSigner)
    return TRejeicao{"290", "Rejeição: Certificado Assinatura inválido"};
  // A correct digest proves nothing about the sender yet; the chain has to lead to the trusted CA
  // before the key in the certificate counts.
  if (!aTrust.Trusts(aSigner.get(), der))
    return TRejeicao{"283", "Rejeição: Certificado Assinatura - erro Cadeia de Certificação"};

  std::string signatureValue;
  try {
    signatureValue = Base64Decode(Content(Child(signature, "SignatureValue", cDsig)));
  } catch (const std::exception&) {
    return TRejeicao{"297", "Rejeição: Assinatura difere do calculado"};
  }
  // The signature value covers the canonical SignedInfo, not the document. The document is bound
  // through the DigestValue inside it, so both this check and the digest comparison above are
  // needed.
  const std::string canonicalInfo = CanonicalOf(aDoc, signedInfo);
  TqvdMdCtxPtr md(EVP_MD_CTX_new());
  // OpenSSL may return a negative value on an error, so anything but 1 counts as failed.
  const bool ok =
      EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha1(), nullptr, X509_get0_pubkey(aSigner.get())) == 1 &&
      EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signatureValue.data()),
                       signatureValue.size(), reinterpret_cast<const unsigned char*>(canonicalInfo.data()),
                       canonicalInfo.size()) == 1;
  if (!ok)
    return TRejeicao{"297", "Rejeição: Assinatura difere do calculado"};
  return std::nullopt;
}

// The authority's time: Brasília, written as the answers' schemas want it.
std::string Agora() {
  // Three hours are taken off and the result is written as if it were UTC, which keeps the host's
  // time zone out of it: 01:30 UTC on the 2nd becomes 22:30 on the 1st with -03:00.
  const std::time_t now = std::time(nullptr) - 3 * 3600;
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S-03:00", &utc);
  return text;
}

// An empty text is not a number here, which lets Recepcao fall back to its own cUF.
bool AllDigits(const std::string& aText) {
  return !aText.empty() && aText.find_first_not_of("0123456789") == std::string::npos;
}

// Pad("7", 3) gives "007"; a text already as wide or wider comes back uncut.
std::string Pad(const std::string& aText, size_t aWidth) {
  return aText.size() >= aWidth ? aText : std::string(aWidth - aText.size(), '0') + aText;
}

// Writes the answers in the authority's namespace, by default or under the prefix ns2 (a switch).
struct TWriter {
  // Every tag goes through Tag, so this one switch changes a whole answer.
  bool Prefixed = false;

  std::string Tag(const std::string& aName) const { return (Prefixed ? "ns2:" : "") + aName; }
  // Content goes in as it is, because it may be markup itself; free text has to be escaped first,
  // as Motivo does.
  std::string El(const std::string& aName, const std::string& aContent) const {
    return "<" + Tag(aName) + ">" + aContent + "</" + Tag(aName) + ">";
  }
  std::string Root(const std::string& aName, const std::string& aVersao, const std::string& aContent) const {
    const std::string ns = Prefixed ? " xmlns:ns2=\"" : " xmlns=\"";
    return "<" + Tag(aName) + ns + TqvdLocalAuthority::cNamespace + "\" versao=\"" + aVersao + "\">" +
           aContent + "</" + Tag(aName) + ">";
  }
  // Writes the protocol of an acceptance or a refusal. An empty aNProt marks the refusal and
  // leaves out both nProt and the Id; an empty aDigVal leaves out digVal.
  std::string ProtNFCom(const std::string& aTpAmb, const std::string& aKey, const std::string& aDhRecbto,
                        const std::string& aNProt, const std::string& aDigVal, const std::string& aCStat,
                        const std::string& aXMotivo) const {
    std::string inf =
        El("tpAmb", aTpAmb) + El("verAplic", cVerAplic) + El("chNFCom", aKey) + El("dhRecbto", aDhRecbto);
    if (!aNProt.empty())
      inf += El("nProt", aNProt);
    if (!aDigVal.empty())
      inf += El("digVal", aDigVal);
    inf += El("cStat", aCStat) + El("xMotivo", Motivo(aXMotivo));
    // The letters come first because an XML ID may not begin with a digit.
    const std::string id = aNProt.empty() ? "" : " Id=\"ID" + aNProt + "\"";
    return "<" + Tag("protNFCom") + " versao=\"1.00\"><" + Tag("infProt") + id + ">" + inf + "</" +
           Tag("infProt") + "></" + Tag("protNFCom") + ">";
  }
};

// Another key of the same issuer: the document number changed.
std::string OtraChave(const std::string& aKey) {
  std::string other = aKey;
  // Index 33 is the last digit of nNF: 2 of cUF, 4 of year and month, 14 of CNPJ, 2 of mod, 3 of
  // serie and 9 of nNF make 34. The check digit stays as it was. Needs the 44 digits that Forge's
  // pattern ensures.
  other[33] = other[33] == '9' ? '8' : '9';
  return other;
}

std::string ReplaceAll(std::string aText, const std::string& aFrom, const std::string& aTo) {
  // The search goes on behind the inserted text, so an aTo containing aFrom causes no endless
  // loop. aFrom must not be empty.
  for (size_t at = aText.find(aFrom); at != std::string::npos; at = aText.find(aFrom, at + aTo.size()))
    aText.replace(at, aFrom.size(), aTo);
  return aText;
}

// The answer aResult forged as a hostile stand-in would: the decision stays, its proof is falsified.
std::string Forge(const std::string& aResult, TqvdForgedAnswer aForged) {
  static const std::regex chave("chNFCom>([0-9]{44})<");
  std::smatch match;
  // An answer without a 44-digit key, such as the service status, has nothing to forge and goes
  // out unchanged.
  if (aForged == TqvdForgedAnswer::None || !std::regex_search(aResult, match, chave))
    return aResult;
  // Copied out because match is used again for the protocol below.
  const std::string key = match[1];
  switch (aForged) {
  case TqvdForgedAnswer::OtherKey:
    return ReplaceAll(aResult, key, OtraChave(key));
  case TqvdForgedAnswer::NoNProt:
    // The Id attribute, which also contains the number, stays.
    return std::regex_replace(aResult, std::regex("<(ns2:)?nProt>[^<]*</(ns2:)?nProt>"), "");
  case TqvdForgedAnswer::Rejected: {
    static const std::regex protocol("<(ns2:)?protNFCom[ >].*?</(ns2:)?protNFCom>");
    // An answer without a protocol is an event's, and there the status code itself is changed.
    if (!std::regex_search(aResult, match, protocol))
      return ReplaceAll(aResult, "cStat>135<", "cStat>302<");
    const std::string ours = match[0];
    // Two protocols result: first the authorisation, now for another key, then a refusal for the
    // requested key. The outer cStat remains 100, so a client is misled if it trusts the outer
    // code or takes the first protocol without comparing keys.
    const std::string refused =
        ReplaceAll(ReplaceAll(ours, "cStat>100<", "cStat>302<"), "Autorizado o uso da NFCom",
                   "Rejeição: Irregularidade fiscal do destinatário");
    return match.prefix().str() + ReplaceAll(ours, key, OtraChave(key)) + refused + match.suffix().str();
  }
  case TqvdForgedAnswer::ForeignNamespace: {
    std::string forged = aResult;
    const std::string ns = std::string("\"") + TqvdLocalAuthority::cNamespace + "\"";
    // Changes the first occurrence alone, which is the declaration on the root element.
    if (const size_t at = forged.find(ns); at != std::string::npos)
      forged.replace(at, ns.size(), std::string("\"") + TqvdLocalAuthority::cNamespaceNFe + "\"");
    return forged;
  }
  case TqvdForgedAnswer::OtherEvent:
    return ReplaceAll(aResult, "tpEvento>110111<", "tpEvento>110112<");
  default:
    return aResult;
  }
}

} // namespace

// ---- the authority ----

struct TqvdLocalAuthority::TImpl {
  // The schemas below are built from the folders in Options, so it has to stay declared before
  // them. CancellationDeadline changes at run time under Lock; the services read the other options
  // without it.
  TqvdLocalAuthorityOptions Options;
  TSchemas Schemas;
  TSchemas RegisterSchemas;
  TChainTrust Trust;
  // Guards the members below it, and the cancellation deadline in Options.
  mutable std::mutex Lock;
  // By access key. Entries are added and changed, never removed.
  std::map<std::string, TqvdAuthorisedDocument> Store;
  std::vector<std::string> Received;
  std::vector<std::string> SchemaFailures;
  TqvdAuthorityFailure Failure = TqvdAuthorityFailure::None;
  // Requests still to fail: 0 means none, a negative number means no limit.
  int FailureCount = 0;
  std::chrono::milliseconds Delay{3000};
  bool Prefixed = false;
  TqvdForgedAnswer Forged = TqvdForgedAnswer::None;
  // Shared by documents and events, so no two protocols of one run end in the same eleven digits.
  uint64_t Sequence = 0;

  explicit TImpl(TqvdLocalAuthorityOptions aOptions)
      : Options(std::move(aOptions)), Schemas(Options.SchemaDir), RegisterSchemas(Options.RegisterSchemaDir) {
  }

  // Under Lock.
  std::string NextProt(const std::string& aCUF) {
    // For cUF 41 in 2025 the first number is 3, 41, 25 and 00000000001, sixteen digits together.
    const std::string year = Agora().substr(2, 2);
    return "3" + Pad(aCUF, 2).substr(0, 2) + year + Pad(std::to_string(++Sequence), 11);
  }

  // Checked against its own schema before it leaves: a failure is a fault of this stand-in.
  void SelfCheck(const std::string& aAnswer, const std::string& aXsd, TSchemas& aSchemas) {
    // Takes Lock itself, so it must not be called with Lock held. A failure is recorded for
    // AnswerSchemaFailures and not thrown: the client still gets its answer.
    TDocPtr doc = ParseXml(aAnswer);
    std::vector<std::string> errors =
        doc ? aSchemas.Validate(doc.get(), aXsd) : std::vector<std::string>{"not well-formed"};
    if (!errors.empty()) {
      std::lock_guard lock(Lock);
      SchemaFailures.push_back(aXsd + ": " + errors.front() + " in " + aAnswer);
    }
  }

  std::string Recepcao(const TWriter& w, xmlNodePtr aDados);
  std::string Consulta(const TWriter& w, xmlNodePtr aDados);
  std::string Status(const TWriter& w, xmlNodePtr aDados);
  std::string Evento(const TWriter& w, xmlNodePtr aDados);
  /// The register's answer to a ConsCad; empty for a request that is not one.
  std::string Cadastro(xmlNodePtr aConsCad);
};

std::string TqvdLocalAuthority::Canonical(const std::string& aXml, const std::string& aLocalName) {
  // Empty when the text is not well-formed or has no such element in the NFCom namespace.
  // Signature elements below it are left out, as for the digest.
  TDocPtr doc = ParseXml(aXml);
  xmlNodePtr element = doc ? Find(xmlDocGetRootElement(doc.get()), aLocalName.c_str(), cNamespace) : nullptr;
  return element ? CanonicalOf(doc.get(), element) : std::string();
}

char TqvdLocalAuthority::CheckDigit(const std::string& aFirst43) {
  // Modulus 11 with weights 2 to 9 from the right, starting over at 2. If the last two digits are
  // 1 and 2 and the rest are zeros, the sum is 2*2 + 1*3 = 7 and the digit is 11 - 7 = 4. A
  // remainder of 0 or 1 gives 0. Expects digits only.
  int sum = 0, weight = 2;
  for (auto it = aFirst43.rbegin(); it != aFirst43.rend(); ++it) {
    sum += (*it - '0') * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  const int rest = sum % 11;
  return static_cast<char>('0' + (rest < 2 ? 0 : 11 - rest));
}

std::string TqvdLocalAuthority::TImpl::Recepcao(const TWriter& w, xmlNodePtr aDados) {
  const std::string tpAmb = Options.TpAmb;
  // The outer answer. aProt is finished markup, empty for refusals made before the document's key
  // is known.
  const auto ret = [&](const std::string& aCUF, const std::string& aCStat, const std::string& aXMotivo,
                       const std::string& aProt) {
    return w.Root("retNFCom", "1.00",
                  w.El("tpAmb", tpAmb) + w.El("cUF", aCUF) + w.El("verAplic", cVerAplic) +
                      w.El("cStat", aCStat) + w.El("xMotivo", Motivo(aXMotivo)) + aProt);
  };
  std::string nfcom;
  try {
    // A failed decompression and an empty result both leave nfcom empty and end in 244.
    nfcom = TqvdBase64Gz().Decompress(Content(aDados));
  } catch (const std::exception&) {
  }
  if (nfcom.empty())
    return ret(Options.CUF, "244", "Rejeição: Falha na descompactação da área de dados", "");
  {
    std::lock_guard lock(Lock);
    // Kept before any check, so ReceivedDocuments also shows the documents that are refused later.
    Received.push_back(nfcom);
  }
  TDocPtr doc = ParseXml(nfcom);
  if (!doc)
    return ret(Options.CUF, "243", "Rejeição: XML Mal Formado", "");
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  xmlNodePtr inf = Child(root, "infNFCom", cNamespace);
  xmlNodePtr ide = Child(inf, "ide", cNamespace);
  // Read before the schema check so that a schema refusal can name the document's own cUF; as the
  // text may still be anything here, only digits are taken over.
  const std::string cUF = AllDigits(Text(ide, "cUF")) ? Text(ide, "cUF") : Options.CUF;
  if (const auto errors = Schemas.Validate(doc.get(), "nfcom_v1.00.xsd"); !errors.empty())
    return ret(cUF, "225", "Rejeição: Falha no Schema XML do NFCom: " + errors.front(), "");

  const std::string id = Attr(inf, "Id");
  // Relies on the schema check above: substr throws for an Id shorter than the five characters
  // before the key, and key[43] below needs all 44 digits.
  const std::string key = id.substr(5);
  const std::string dhRecbto = Agora();
  // From here on the key is known, so a refusal carries a protocol repeating its code and message.
  const auto rejeita = [&](const std::string& aCStat, const std::string& aXMotivo, const std::string& aDig) {
    return ret(cUF, aCStat, aXMotivo, w.ProtNFCom(tpAmb, key, dhRecbto, "", aDig, aCStat, aXMotivo));
  };

  TSharedX509 signer;
  std::string digVal;
  if (auto failure = VerifySignature(doc.get(), inf, id, Trust, signer, digVal))
    return rejeita(failure->CStat, failure->XMotivo, "");
  xmlNodePtr emit = Child(inf, "emit", cNamespace);
  // A CPF has 11 digits; the zeros bring it to the 14 of a CNPJ, the width the key reserves for
  // the issuer.
  const std::string cnpj = Child(emit, "CNPJ") ? Text(emit, "CNPJ") : "000" + Text(emit, "CPF");
  if (CnpjOf(signer.get()) != cnpj)
    return rejeita("213", "Rejeição: CNPJ do Emitente difere do CNPJ do Certificado Digital", digVal);
  if (Text(ide, "tpAmb") != tpAmb)
    return rejeita("252", "Rejeição: Ambiente informado diverge do Ambiente de recebimento", digVal);
  if (CheckDigit(key.substr(0, 43)) != key[43])
    return rejeita("236", "Rejeição: Chave de Acesso com dígito verificador inválido", digVal);
  const std::string dhEmi = Text(ide, "dhEmi");
  // Rebuilds the key from the document's fields. From a dhEmi beginning 2025-07 the two cuts give
  // 25 and 07. The widths are 2+2+2+14+2+3+9+1+1+7+1 = 44, so a field that differs from the key is
  // found even when the check digit fits.
  const std::string fields = Text(ide, "cUF") + dhEmi.substr(2, 2) + dhEmi.substr(5, 2) + cnpj +
                             Text(ide, "mod") + Pad(Text(ide, "serie"), 3) + Pad(Text(ide, "nNF"), 9) +
                             Text(ide, "tpEmis") + Text(ide, "nSiteAutoriz") + Pad(Text(ide, "cNF"), 7) +
                             Text(ide, "cDV");
  if (fields != key)
    return rejeita("502",
                   "Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos campos "
                   "correspondentes",
                   digVal);

  // Held from the lookup to the stored entry: of two simultaneous sends of one document, one gets
  // 100 and the other 539.
  std::lock_guard lock(Lock);
  // The message names the protocol already given, so a sender that lost the first answer can learn
  // that the document was authorised.
  if (auto it = Store.find(key); it != Store.end())
    return ret(
        cUF, "539", "Rejeição: Duplicidade de NFCom [chNFCom:" + key + "][nProt:" + it->second.NProt + "]",
        w.ProtNFCom(tpAmb, key, dhRecbto, "", digVal, "539",
                    "Rejeição: Duplicidade de NFCom [chNFCom:" + key + "][nProt:" + it->second.NProt + "]"));
  const std::string nProt = NextProt(cUF);
  TqvdAuthorisedDocument& kept = Store[key];
  kept.Key = key;
  kept.NFCom = nfcom;
  kept.NProt = nProt;
  kept.DhRecbto = dhRecbto;
  kept.DigVal = digVal;
  // The cancellation deadline runs from this moment; DhRecbto is the text form for the answers.
  kept.Authorised = std::chrono::system_clock::now();
  return ret(cUF, "100", "Autorizado o uso da NFCom",
             w.ProtNFCom(tpAmb, key, dhRecbto, nProt, digVal, "100", "Autorizado o uso da NFCom"));
}

std::string TqvdLocalAuthority::TImpl::Consulta(const TWriter& w, xmlNodePtr aDados) {
  const auto ret = [&](const std::string& aCStat, const std::string& aXMotivo, const std::string& aMore) {
    return w.Root("retConsSitNFCom", "1.00",
                  w.El("tpAmb", Options.TpAmb) + w.El("verAplic", cVerAplic) + w.El("cStat", aCStat) +
                      w.El("xMotivo", Motivo(aXMotivo)) + w.El("cUF", Options.CUF) + aMore);
  };
  // Unlike Recepcao, the request is plain XML inside the message element, neither compressed nor
  // encoded.
  xmlNodePtr request = FirstElementChild(aDados);
  TDocPtr doc = request ? Detach(request) : nullptr;
  if (!doc)
    return ret("215", "Rejeição: Falha no schema XML", "");
  if (const auto errors = Schemas.Validate(doc.get(), "consSitNFCom_v1.00.xsd"); !errors.empty())
    return ret("215", "Rejeição: Falha no schema XML: " + errors.front(), "");
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  if (Text(root, "tpAmb") != Options.TpAmb)
    return ret("252", "Rejeição: Ambiente informado diverge do Ambiente de recebimento", "");
  const std::string key = Text(root, "chNFCom");
  if (CheckDigit(key.substr(0, 43)) != key[43])
    return ret("236", "Rejeição: Chave de Acesso com dígito verificador inválido", "");
  // Stays locked until the answer is built, because doc2 refers to the entry in the map.
  std::lock_guard lock(Lock);
  auto it = Store.find(key);
  if (it == Store.end())
    return ret("217", "Rejeição: NFCom não consta na base de dados da SEFAZ", "");
  const TqvdAuthorisedDocument& doc2 = it->second;
  // Repeats the time, number and digest kept at authorisation, so a query proves the same protocol
  // the sender was given or missed.
  const std::string prot = w.ProtNFCom(Options.TpAmb, key, doc2.DhRecbto, doc2.NProt, doc2.DigVal, "100",
                                       "Autorizado o uso da NFCom");
  if (!doc2.Cancelled)
    return ret("100", "Autorizado o uso da NFCom", prot);
  // The answer's schema takes one element inside procEventoNFCom: the event's whole procEventoNFCom.
  return ret("101", "Cancelamento de NFCom homologado",
             prot + "<" + w.Tag("procEventoNFCom") + " versao=\"1.00\">" + doc2.ProcEvento + "</" +
                 w.Tag("procEventoNFCom") + ">");
}

std::string TqvdLocalAuthority::TImpl::Status(const TWriter& w, xmlNodePtr aDados) {
  const auto ret = [&](const std::string& aCStat, const std::string& aXMotivo) {
    return w.Root("retConsStatServNFCom", "1.00",
                  w.El("tpAmb", Options.TpAmb) + w.El("verAplic", cVerAplic) + w.El("cStat", aCStat) +
                      w.El("xMotivo", Motivo(aXMotivo)) + w.El("cUF", Options.CUF) +
                      w.El("dhRecbto", Agora()) + w.El("tMed", "1"));
  };
  // Touches no stored state, so it works without Lock.
  xmlNodePtr request = FirstElementChild(aDados);
  TDocPtr doc = request ? Detach(request) : nullptr;
  if (!doc)
    return ret("215", "Rejeição: Falha no schema XML");
  if (const auto errors = Schemas.Validate(doc.get(), "consStatServNFCom_v1.00.xsd"); !errors.empty())
    return ret("215", "Rejeição: Falha no schema XML: " + errors.front());
  if (Text(xmlDocGetRootElement(doc.get()), "tpAmb") != Options.TpAmb)
    return ret("252", "Rejeição: Ambiente informado diverge do Ambiente de recebimento");
  return ret("107", "Serviço em Operação");
}

std::string TqvdLocalAuthority::TImpl::Evento(const TWriter& w, xmlNodePtr aDados) {
  // The lambda below captures these by reference: a refusal before the request is read names the
  // authority's own cUF and no key, and later ones echo the request.
  std::string cOrgao = Options.CUF, key, tpEvento, nSeqEvento;
  const auto ret = [&](const TWriter& aW, const std::string& aCStat, const std::string& aXMotivo,
                       const std::string& aNProt) {
    std::string inf = aW.El("tpAmb", Options.TpAmb) + aW.El("verAplic", cVerAplic) + aW.El("cOrgao", cOrgao) +
                      aW.El("cStat", aCStat) + aW.El("xMotivo", Motivo(aXMotivo));
    // The key is repeated only when it has its proper form, which keeps a refusal valid against
    // the answer's schema.
    if (key.size() == 44 && AllDigits(key))
      inf += aW.El("chNFCom", key);
    // A protocol number is passed for a registered event alone, so these fields are absent from
    // refusals.
    if (!aNProt.empty())
      inf += aW.El("tpEvento", tpEvento) + aW.El("xEvento", "Cancelamento") +
             aW.El("nSeqEvento", nSeqEvento) + aW.El("dhRegEvento", Agora()) + aW.El("nProt", aNProt);
    const std::string id = aNProt.empty() ? "" : " Id=\"ID" + aNProt + "\"";
    return aW.Root("retEventoNFCom", "1.00",
                   "<" + aW.Tag("infEvento") + id + ">" + inf + "</" + aW.Tag("infEvento") + ">");
  };
  xmlNodePtr request = FirstElementChild(aDados);
  std::string received;
  // The text in received goes into the record later, so a query gives back the event exactly as it
  // was detached here.
  TDocPtr doc = request ? Detach(request, &received) : nullptr;
  if (!doc)
    return ret(w, "215", "Rejeição: Falha no schema XML", "");
  if (const auto errors = Schemas.Validate(doc.get(), "eventoNFCom_v1.00.xsd"); !errors.empty())
    return ret(w, "215", "Rejeição: Falha no schema XML: " + errors.front(), "");
  xmlNodePtr inf = Child(xmlDocGetRootElement(doc.get()), "infEvento", cNamespace);
  cOrgao = Text(inf, "cOrgao");
  key = Text(inf, "chNFCom");
  tpEvento = Text(inf, "tpEvento");
  nSeqEvento = Text(inf, "nSeqEvento");
  // 110111 is the cancellation, the one event type handled here.
  if (tpEvento != "110111")
    return ret(w, "491", "Rejeição: O tpEvento informado inválido", "");
  // The cancellation's own details are validated as a document of their own, against their own
  // schema.
  xmlNodePtr detalhe = FirstElementChild(Child(inf, "detEvento", cNamespace));
  TDocPtr cancel = detalhe ? Detach(detalhe) : nullptr;
  if (!cancel)
    return ret(w, "215", "Rejeição: Falha no schema XML do evento", "");
  if (const auto errors = Schemas.Validate(cancel.get(), "evCancNFCom_v1.00.xsd"); !errors.empty())
    return ret(w, "215", "Rejeição: Falha no schema XML do evento: " + errors.front(), "");
  TSharedX509 signer;
  std::string digest;
  // The event's signature covers infEvento, under the same rules as a document's.
  if (auto failure = VerifySignature(doc.get(), inf, Attr(inf, "Id"), Trust, signer, digest))
    return ret(w, failure->CStat, failure->XMotivo, "");
  if (CnpjOf(signer.get()) != Text(inf, "CNPJ"))
    return ret(w, "213", "Rejeição: CNPJ do autor difere do CNPJ do Certificado Digital", "");
  if (Text(inf, "tpAmb") != Options.TpAmb)
    return ret(w, "252", "Rejeição: Ambiente informado diverge do Ambiente de recebimento", "");
  if (CheckDigit(key.substr(0, 43)) != key[43])
    return ret(w, "236", "Rejeição: Chave de Acesso com dígito verificador inválido", "");
  {
    std::lock_guard lock(Lock);
    auto it = Store.find(key);
    if (it == Store.end())
      return ret(w, "494", "Rejeição: Chave de Acesso inexistente", "");
    if (it->second.Cancelled)
      return ret(w, "573", "Rejeição: Duplicidade de evento", "");
    // The event has to quote the protocol number given at authorisation; knowing the key is not
    // enough.
    if (Text(xmlDocGetRootElement(cancel.get()), "nProt") != it->second.NProt)
      return ret(w, "222", "Rejeição: Protocolo de Autorização de Uso difere do cadastrado", "");
    // Measured on this process's clock, so a test can shorten the deadline instead of waiting.
    if (std::chrono::system_clock::now() - it->second.Authorised > Options.CancellationDeadline)
      return ret(w, "220", "Rejeição: Prazo de Cancelamento superior ao previsto na Legislação", "");
  }
  // NextProt and the change to the store below need Lock; ret doesn't take it.
  std::lock_guard lock(Lock);
  const std::string nProt = NextProt(cOrgao);
  const std::string answer = ret(w, "135", "Evento registrado e vinculado a NFCom", nProt);
  // Finds the existing entry: the lookup above succeeded and nothing removes entries.
  TqvdAuthorisedDocument& kept = Store[key];
  kept.Cancelled = true;
  // The kept record is written without the prefix, whatever this answer looked like.
  kept.ProcEvento = "<procEventoNFCom xmlns=\"" + std::string(cNamespace) + "\" versao=\"1.00\">" + received +
                    ret(TWriter{}, "135", "Evento registrado e vinculado a NFCom", nProt) +
                    "</procEventoNFCom>";
  return answer;
}

std::string TqvdLocalAuthority::TImpl::Cadastro(xmlNodePtr aConsCad) {
  std::string text;
  TDocPtr doc = aConsCad ? Detach(aConsCad, &text) : nullptr;
  // An empty result is the sign for Respond to send a SOAP fault instead of a register answer.
  if (!doc || !RegisterSchemas.Validate(doc.get(), "consCad_v2.00.xsd").empty())
    return {};
  xmlNodePtr inf = Child(xmlDocGetRootElement(doc.get()), "infCons", cNamespaceNFe);
  const std::string uf = Text(inf, "UF");
  std::string type, value;
  // Remembers which identifier was asked for, because the search and the echo in the answer both
  // depend on it.
  for (const char* candidate : {"CNPJ", "CPF", "IE"})
    if (xmlNodePtr node = Child(inf, candidate, cNamespaceNFe)) {
      type = candidate;
      value = Content(node);
    }
  // Escapes its content, as names in the register are free text. The finished infCad is therefore
  // appended outside it.
  const auto el = [](const std::string& aName, const std::string& aContent) {
    return "<" + aName + ">" + Escape(aContent) + "</" + aName + ">";
  };
  const TqvdTaxpayer* found = nullptr;
  // The UF has to match as well: a taxpayer registered in another state is not found.
  for (const TqvdTaxpayer& t : Options.Register)
    if (t.UF == uf && ((type == "CNPJ" && t.CNPJ == value) || (type == "CPF" && t.CPF == value) ||
                       (type == "IE" && t.IE == value)))
      found = &t;
  std::string cStat = "111", xMotivo = "Consulta cadastro com uma ocorrência", cad;
  if (found)
    cad = "<infCad>" + el("IE", found->IE) +
          (found->CNPJ.empty() ? el("CPF", found->CPF) : el("CNPJ", found->CNPJ)) + el("UF", found->UF) +
          el("cSit", "1") + el("indCredNFe", "1") + el("indCredCTe", "4") + el("xNome", found->XNome) +
          "</infCad>";
  else {
    cStat = "259";
    xMotivo = "Rejeição: " + type + " da consulta não cadastrado como contribuinte na UF";
  }
  return "<retConsCad xmlns=\"" + std::string(cNamespaceNFe) + "\" versao=\"2.00\"><infCons>" +
         el("verAplic", cVerAplic) + el("cStat", cStat) + el("xMotivo", xMotivo) + el("UF", uf) +
         el(type, value) + el("dhCons", Agora()) + el("cUF", Options.CUF) + cad + "</infCons></retConsCad>";
}

TqvdLocalAuthority::TqvdLocalAuthority(TqvdLocalAuthorityOptions aOptions) {
  // Defaults are filled in before TImpl is made, since its schemas copy the folder names then. The
  // schema files are read at first use, so a wrong folder shows up with the first request, not
  // here.
  if (aOptions.SchemaDir.empty())
    aOptions.SchemaDir = std::string(QVD_SHARED_DIR) + "/schemas/nfcom/";
  if (aOptions.RegisterSchemaDir.empty())
    aOptions.RegisterSchemaDir = std::string(QVD_SHARED_DIR) + "/schemas/nfe-conscad/";
  if (aOptions.TrustedCaFile.empty())
    aOptions.TrustedCaFile = TqvdTestPki::Shared().Ca().CertFile;
  FImpl = std::make_unique<TImpl>(std::move(aOptions));
  if (!FImpl->Trust.Load(FImpl->Options.TrustedCaFile))
    throw std::runtime_error("local authority: cannot load " + FImpl->Options.TrustedCaFile);
  // Comes after the trust is loaded because it starts the threads that will use FImpl. It demands
  // client certificates of the test CA.
  FServer = std::make_unique<TqvdHttpsTestServer>(FImpl->Options.Identity, true);
  FServer->SetResponder([this](const TqvdRecordedRequest& aRequest) { return Respond(aRequest); });
}

TqvdLocalAuthority::~TqvdLocalAuthority() {
  FServer.reset(); // no request may still run against the state below
}

std::string TqvdLocalAuthority::Url(const std::string& aService) const {
  // Respond compares request paths with this same pattern, so the two must change together.
  return FServer->Url("/WS/" + aService + "/" + aService + ".asmx");
}

std::string TqvdLocalAuthority::ServersFile(const std::string& aUF) const {
  // The addresses carry the port this server was given, so the text holds for this run alone.
  std::string text = "[" + aUF + "]\n";
  for (const char* service : cServices)
    text += std::string(service) + "=" + Url(service) + "\n";
  text += std::string("CadConsulta4=") + Url(cRegisterService) + "\nCadConsulta4Soap=2\n";
  text += "NFComConsultaQrCode=https://dfe-portal.svrs.rs.gov.br/NFCom/qrcode\n";
  return text;
}

void TqvdLocalAuthority::SetFailure(TqvdAuthorityFailure aFailure, int aCount,
                                    std::chrono::milliseconds aDelay) {
  // Replaces an earlier failure together with what was left of its count; a count of 0 switches
  // failures off.
  std::lock_guard lock(FImpl->Lock);
  FImpl->Failure = aFailure;
  FImpl->FailureCount = aCount;
  FImpl->Delay = aDelay;
}

void TqvdLocalAuthority::SetPrefixedAnswers(bool aPrefixed) {
  std::lock_guard lock(FImpl->Lock);
  FImpl->Prefixed = aPrefixed;
}

void TqvdLocalAuthority::SetForgedAnswers(TqvdForgedAnswer aForged) {
  std::lock_guard lock(FImpl->Lock);
  FImpl->Forged = aForged;
}

void TqvdLocalAuthority::SetCancellationDeadline(std::chrono::seconds aDeadline) {
  std::lock_guard lock(FImpl->Lock);
  // Also applies to documents already authorised, as the deadline is compared when the event
  // arrives.
  FImpl->Options.CancellationDeadline = aDeadline;
}

std::optional<TqvdAuthorisedDocument> TqvdLocalAuthority::Document(const std::string& aKey) const {
  std::lock_guard lock(FImpl->Lock);
  auto it = FImpl->Store.find(aKey);
  if (it == FImpl->Store.end())
    return std::nullopt;
  // A copy, so a later cancellation doesn't show in it.
  return it->second;
}

std::vector<std::string> TqvdLocalAuthority::ReceivedDocuments() const {
  std::lock_guard lock(FImpl->Lock);
  return FImpl->Received;
}

std::vector<std::string> TqvdLocalAuthority::AnswerSchemaFailures() const {
  // Empty as long as the answers so far fitted their schemas. Forged answers don't show here,
  // since the check comes before the forging.
  std::lock_guard lock(FImpl->Lock);
  return FImpl->SchemaFailures;
}

TqvdScriptedAnswer TqvdLocalAuthority::Respond(const TqvdRecordedRequest& aRequest) {
  TqvdAuthorityFailure failure = TqvdAuthorityFailure::None;
  std::chrono::milliseconds delay{0};
  TWriter writer;
  TqvdForgedAnswer forged = TqvdForgedAnswer::None;
  {
    // The settings are read once, so a setter called meanwhile affects the next request and not
    // half of this one.
    std::lock_guard lock(FImpl->Lock);
    writer.Prefixed = FImpl->Prefixed;
    forged = FImpl->Forged;
    // With a count of 2 this request and the next one fail and the third is normal. The count goes
    // down before the request is looked at, so an invalid one uses it up too.
    if (FImpl->FailureCount != 0) {
      failure = FImpl->Failure;
      delay = FImpl->Delay;
      if (FImpl->FailureCount > 0)
        --FImpl->FailureCount;
    }
  }
  TqvdScriptedAnswer answer;
  // These three return before the request is processed, so nothing is stored and a resend starts
  // afresh. The remaining kinds go through the services first and spoil the answer afterwards.
  switch (failure) {
  case TqvdAuthorityFailure::Status503:
    answer.Status = 503;
    answer.ContentType = "text/html";
    answer.Body = "<html><body>Service Unavailable</body></html>";
    return answer;
  case TqvdAuthorityFailure::Drop:
    answer.CloseConnection = true;
    return answer;
  case TqvdAuthorityFailure::SoapFault:
    answer.Status = 500;
    answer.Body = TqvdHttpsTestServer::Soap12Fault("Servidor indisponível no momento");
    return answer;
  default:
    break;
  }

  // Stays empty for an unknown path, which leads to the SOAP fault below.
  std::string service;
  for (const char* name : cServices)
    if (aRequest.Path == "/WS/" + std::string(name) + "/" + name + ".asmx")
      service = name;
  const bool registerQuery =
      aRequest.Path == "/WS/" + std::string(cRegisterService) + "/" + cRegisterService + ".asmx";
  TDocPtr envelope = ParseXml(aRequest.Body);
  xmlNodePtr root = envelope ? xmlDocGetRootElement(envelope.get()) : nullptr;
  // Only SOAP 1.2 is accepted. Unreadable XML or another envelope gives a null body, and the null
  // passes through the Child calls to an empty result.
  xmlNodePtr body = Is(root, "Envelope", cSoap12) ? Child(root, "Body", cSoap12) : nullptr;
  // The message element must be in the namespace of the very service the path names; a request
  // sent to the wrong address is refused.
  const std::string serviceNs = std::string(registerQuery ? cNamespaceNFe : cNamespace) + "/wsdl/" +
                                (registerQuery ? cRegisterService : service);
  std::string result, xsd;
  if (registerQuery) {
    // Both envelope forms of the version-4 service: the message directly in the body, or inside the
    // operation's element.
    xmlNodePtr dados = Child(body, "nfeDadosMsg", serviceNs.c_str());
    if (!dados)
      dados = Child(Child(body, "consultaCadastro", serviceNs.c_str()), "nfeDadosMsg", serviceNs.c_str());
    result = FImpl->Cadastro(FirstElementChild(dados));
    xsd = "retConsCad_v2.00.xsd";
  } else if (xmlNodePtr dados = Child(body, "nfcomDadosMsg", serviceNs.c_str()); dados && !service.empty()) {
    if (service == "NFComRecepcao") {
      result = FImpl->Recepcao(writer, dados);
      xsd = "retNFCom_v1.00.xsd";
    } else if (service == "NFComConsulta") {
      result = FImpl->Consulta(writer, dados);
      xsd = "retConsSitNFCom_v1.00.xsd";
    } else if (service == "NFComStatusServico") {
      result = FImpl->Status(writer, dados);
      xsd = "retConsStatServNFCom_v1.00.xsd";
    } else {
      // Any other name in cServices is treated as the event service.
      result = FImpl->Evento(writer, dados);
      xsd = "retEventoNFCom_v1.00.xsd";
    }
  }
  if (result.empty()) {
    answer.Status = 500;
    answer.Body =
        TqvdHttpsTestServer::Soap12Fault("Requisição SOAP inválida para o serviço " + aRequest.Path);
    return answer;
  }
  // Has to run before the forging, which breaks answers on purpose.
  FImpl->SelfCheck(result, xsd, registerQuery ? FImpl->RegisterSchemas : FImpl->Schemas);
  // Register answers are never forged.
  if (!registerQuery)
    result = Forge(result, forged);
  const std::string resultElement = registerQuery ? "nfeResultMsg" : "nfcomResultMsg";
  answer.Body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" +
                std::string(cSoap12) +
                "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body><" +
                resultElement + " xmlns=\"" + serviceNs + "\">" + result + "</" + resultElement +
                "></soap:Body></soap:Envelope>";
  if (failure == TqvdAuthorityFailure::Slow)
    answer.Delay = delay;
  if (failure == TqvdAuthorityFailure::Drip)
    answer.DripInterval = delay;
  // The document is already stored at this point, though the client sees a 503: sending it again
  // gives 539, and a query finds it authorised.
  if (failure == TqvdAuthorityFailure::LostAnswer503) {
    answer.Status = 503;
    answer.ContentType = "text/html";
    answer.Body = "<html><body>Service Unavailable</body></html>";
  }
  // Same state as above, but the connection ends without any answer.
  if (failure == TqvdAuthorityFailure::LostAnswerDrop)
    answer.CloseConnection = true;
  return answer;
}

} // namespace qvd::test
