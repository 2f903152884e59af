// Enveloped XML-DSig and WS-Security assembly on libxml2 canonicalisation and OpenSSL signing.
#include "qvd/transport/qvdXMLSigner.h"

#include <atomic>
#include <memory>
#include <optional>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <openssl/core_names.h>
#include <openssl/err.h>

#include "qvd/foundation/qvdBase64.h"
#include "qvd/foundation/qvdLibXmlPtr.h"
#include "qvd/foundation/qvdLibXmlText.h"
#include "qvd/foundation/qvdMemory.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/foundation/qvdXmlKeptDocument.h"
#include "qvd/transport/qvdXmlC14N.h"
#include "qvdCertText.h"

namespace qvd {

struct TqvdXMLSigner::TTarget {
  bool UseXPath = true;
  std::string XPath;
  TqvdElementSelector Selector;
};

namespace {

constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr const char* kExcC14N = "http://www.w3.org/2001/10/xml-exc-c14n#";
constexpr const char* kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr const char* kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
constexpr const char* kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr const char* kSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";
constexpr const char* kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
constexpr const char* kSoapEnv = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kWsse =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* kWsu =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* kBase64Binary =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";
constexpr const char* kX509v3 =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3";

/// The class library's root exception: "Falha ao assinar" and "Falha ao salvar" travel in it.
[[noreturn]] void RaiseRoot(const char* aWhat, const std::exception& aCause) {
  const Exception* ours = dynamic_cast<const Exception*>(&aCause);
  throw Exception(Format("%s (%s: %s)", {aWhat, ours ? ours->ClassName() : "Exception", aCause.what()}));
}

xmlNodePtr FirstNode(xmlDocPtr aDoc, const std::string& aXPath) {
  TqvdXPathContextPtr ctx(xmlXPathNewContext(aDoc));
  ctx->node = xmlDocGetRootElement(aDoc);
  TqvdXPathObjectPtr result(xmlXPathEvalExpression(X(aXPath.c_str()), ctx.get()));
  if (!result)
    throw EqvdXMLSignerException::CreateFmt("Expressão XPath inválida: %s", {aXPath});
  if (result->type != XPATH_NODESET || !result->nodesetval || result->nodesetval->nodeNr == 0)
    return nullptr;
  return result->nodesetval->nodeTab[0];
}

xmlNodePtr FindElement(xmlNodePtr aNode, const TqvdElementSelector& aSelector) {
  for (xmlNodePtr node = aNode; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE)
      continue;
    if (xmlStrEqual(node->name, X(aSelector.LocalName.c_str()))) {
      if (aSelector.IdAttribute.empty())
        return node;
      xmlAttrPtr attribute = xmlHasNsProp(node, X(aSelector.IdAttribute.c_str()), nullptr);
      std::string value;
      if (attribute) {
        xmlChar* text = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute));
        value = text ? reinterpret_cast<const char*>(text) : "";
        xmlFree(text);
      }
      if (attribute && value == aSelector.IdValue)
        return node;
    }
    if (xmlNodePtr found = FindElement(node->children, aSelector))
      return found;
  }
  return nullptr;
}

// How many elements below aNode carry aAttribute (no namespace) with the value aValue, counting no further
// than two: a reference that more than one element answers to could be moved onto another element unnoticed.
int CountCarriers(xmlNodePtr aNode, const std::string& aAttribute, const std::string& aValue) {
  int count = 0;
  for (xmlNodePtr node = aNode; node && count < 2; node = node->next) {
    if (node->type != XML_ELEMENT_NODE)
      continue;
    if (xmlChar* text = xmlGetNoNsProp(node, X(aAttribute.c_str()))) {
      count += aValue == reinterpret_cast<const char*>(text);
      xmlFree(text);
    }
    count += CountCarriers(node->children, aAttribute, aValue);
  }
  return count;
}

xmlNodePtr AddChild(xmlNodePtr aParent, const char* aName, const char* aText = nullptr) {
  xmlNodePtr child = xmlNewChild(aParent, nullptr, X(aName), nullptr);
  if (aText)
    xmlNodeAddContent(child, X(aText));
  return child;
}

void AddAlgorithm(xmlNodePtr aParent, const char* aName, const char* aAlgorithm) {
  xmlSetProp(AddChild(aParent, aName), X("Algorithm"), X(aAlgorithm));
}

std::string BigNumBase64(const EVP_PKEY* aKey, const char* aParam) {
  BIGNUM* number = nullptr;
  if (!EVP_PKEY_get_bn_param(aKey, aParam, &number))
    return {};
  std::string bytes(static_cast<size_t>(BN_num_bytes(number)), '\0');
  BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(number);
  return Base64Encode(bytes);
}

std::string SubjectNameText(X509* aCert) {
  TqvdBioPtr bio(BIO_new(BIO_s_mem()));
  X509_NAME_print_ex(bio.get(), X509_get_subject_name(aCert), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

bool IsBlank(char aChar) {
  return aChar == ' ' || aChar == '\t' || aChar == '\r' || aChar == '\n';
}

/// Where the document element of aText starts, where its end tag starts and where that ends, when the text
/// is that element after a plain prolog, with an explicit end tag and only blanks after it: the signature
/// then goes in before the end tag, cut from the text as given, since it only adds a last child to the root
/// and re-serialising the whole tree costs as much as the RSA operation. Nothing otherwise: the caller then
/// serialises the tree.
struct TSplice {
  size_t Start, Close, End;
};

std::optional<TSplice> SplicePoints(const std::string& aText, xmlNodePtr aRoot) {
  std::string qname = aRoot->ns && aRoot->ns->prefix ? std::string(Str(aRoot->ns->prefix)) + ":" : "";
  qname += Str(aRoot->name);
  const size_t start = DocumentElementStart(aText);
  if (start == std::string::npos)
    return std::nullopt;
  if (aText.compare(start, qname.size() + 1, "<" + qname) != 0)
    return std::nullopt;
  const auto close = aText.rfind("</" + qname);
  if (close == std::string::npos || close < start)
    return std::nullopt;
  size_t at = close + 2 + qname.size();
  while (at < aText.size() && IsBlank(aText[at]))
    ++at;
  if (at >= aText.size() || aText[at] != '>')
    return std::nullopt;
  const size_t end = at + 1;
  for (size_t rest = end; rest < aText.size(); ++rest)
    if (!IsBlank(aText[rest]))
      return std::nullopt;
  return TSplice{start, close, end};
}

std::string Spliced(const std::string& aText, const TSplice& aAt, const std::string& aSignature) {
  std::string result;
  result.reserve(aAt.End - aAt.Start + aSignature.size());
  result.assign(aText, aAt.Start, aAt.Close - aAt.Start);
  result += aSignature;
  result.append(aText, aAt.Close, aAt.End - aAt.Close);
  return result;
}

// Whether the tree of aText with the signature added is exactly what parsing the signed text aResult gives,
// so that the validation that usually follows may use it: no prolog (the result starts at the document
// element, the tree would keep the declaration and comments before it) and no line break, so every node
// stands on line 1 in both.
bool KeepsItsTree(const std::string& aText, const std::string& aResult) {
  // One character at a time: find_first_of would search the pair of them once for every character.
  const auto oneLine = [](const std::string& aPart) {
    return aPart.find('\n') == std::string::npos && aPart.find('\r') == std::string::npos;
  };
  return aText.size() > 1 && aText[0] == '<' && aText[1] != '?' && aText[1] != '!' && oneLine(aText) &&
         oneLine(aResult);
}

// Nodes made here carry no line; parsed from a one-line text they would stand on line 1.
void MarkFirstLine(xmlNodePtr aNode) {
  aNode->line = 1;
  if (aNode->type == XML_ELEMENT_NODE)
    for (xmlNodePtr child = aNode->children; child; child = child->next)
      MarkFirstLine(child);
}

} // namespace

std::string TqvdXMLSigner::SignXML(const std::string& aXMLString, const std::string& aUriXPath,
                                   const std::string& aUriReference,
                                   const std::string& aSignatureParentXPath) {
  TTarget target;
  target.XPath = aUriXPath;
  return DoSignXML(aXMLString, target, aUriReference, aSignatureParentXPath);
}

std::string TqvdXMLSigner::SignXML(const std::string& aXMLString, const TqvdElementSelector& aElement,
                                   const std::string& aUriReference,
                                   const std::string& aSignatureParentXPath) {
  TTarget target;
  target.UseXPath = false;
  target.Selector = aElement;
  return DoSignXML(aXMLString, target, aUriReference, aSignatureParentXPath);
}

std::string TqvdXMLSigner::DoSignXML(const std::string& aXMLString, const TTarget& aTarget,
                                     const std::string& aUriReference,
                                     const std::string& aSignatureParentXPath) {
  try {
    const std::string ref = Trim(aUriReference);
    const bool ws = FSecurityType == stWSSecurity;
    std::string envelope;
    TTarget target = aTarget;
    std::string parentXPath;
    if (ws) {
      target.UseXPath = true;
      target.XPath = "//*[local-name()=\"Body\"]";
      parentXPath = "/*[local-name()=\"Envelope\"]/*[local-name()=\"Header\"]/*[local-name()=\"Security\"]";
      envelope = std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + kSoapEnv +
                 "\"><SOAP-ENV:Header><wsse:Security xmlns:wsse=\"" + kWsse +
                 "\" SOAP-ENV:mustUnderstand=\"1\"><wsse:BinarySecurityToken xmlns:wsu=\"" + kWsu +
                 "\" EncodingType=\"" + kBase64Binary + "\" ValueType=\"" + kX509v3 + "\" wsu:Id=\"WSSEC_" +
                 ref + "\" xmlns:wsse=\"" + kWsse + "\">" + CertificateBase64() +
                 "</wsse:BinarySecurityToken></wsse:Security></SOAP-ENV:Header><SOAP-ENV:Body xmlns:wsu=\"" +
                 kWsu + "\" wsu:Id=\"" + ref + "\">" + aXMLString + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    } else {
      parentXPath = Trim(aSignatureParentXPath);
    }
    // The host's own text is signed as it stands, not from a copy.
    const std::string& documentText = ws ? envelope : aXMLString;

    const bool enveloped = ws ? false : FAllowedTransformations.count(xtEnvelopedSignature) > 0;
    const bool c14nTransform = ws ? true : FAllowedTransformations.count(xtC14N) > 0;
    const bool sha256 = FSignatureMethod == xsmRSA_SHA256;
    const bool digest256 = FDigestMethod == xdmSHA256;

    // The Signature of aDigestValue, signed and added as aParent's last child.
    const auto appendSignature = [&](xmlDocPtr aDoc, xmlNodePtr aParent, const std::string& aDigestValue) {
      xmlNodePtr signature = xmlNewDocNode(aDoc, nullptr, X("Signature"), nullptr);
      xmlNsPtr ns = xmlNewNs(signature, X(kDsigNs), nullptr);
      xmlSetNs(signature, ns);
      xmlNodePtr signedInfo = AddChild(signature, "SignedInfo");
      AddAlgorithm(signedInfo, "CanonicalizationMethod", ws ? kExcC14N : kC14N);
      AddAlgorithm(signedInfo, "SignatureMethod", sha256 ? kRsaSha256 : kRsaSha1);
      xmlNodePtr reference = AddChild(signedInfo, "Reference");
      xmlSetProp(reference, X("URI"), X(ref.empty() ? "" : ("#" + ref).c_str()));
      if (enveloped || c14nTransform) {
        xmlNodePtr transforms = AddChild(reference, "Transforms");
        if (enveloped)
          AddAlgorithm(transforms, "Transform", kEnveloped);
        if (c14nTransform)
          AddAlgorithm(transforms, "Transform", ws ? kExcC14N : kC14N);
      }
      AddAlgorithm(reference, "DigestMethod", digest256 ? kSha256 : kSha1);
      AddChild(reference, "DigestValue", aDigestValue.c_str());
      xmlNodePtr signatureValue = AddChild(signature, "SignatureValue");

      EVP_PKEY* key = FCertificate.PrivateKey();
      if (!key)
        throw EqvdXMLSignerException("Chave privada inexistente ou inválida");
      xmlNodePtr keyInfo = AddChild(signature, "KeyInfo");
      // X509Data first, KeyValue after it, as the authorities' schemas expect.
      xmlNodePtr x509Data = AddChild(keyInfo, "X509Data");
      if (!ws) {
        if (FKeyInfoOptions.count(kioKeyDataSubjectName))
          AddChild(x509Data, "X509SubjectName", SubjectNameText(FCertificate.Cert()).c_str());
        AddChild(x509Data, "X509Certificate", Base64Encode(FCertificate.Der()).c_str());
        if (FKeyInfoOptions.count(kioKeyValue)) {
          xmlNodePtr rsa = AddChild(AddChild(keyInfo, "KeyValue"), "RSAKeyValue");
          AddChild(rsa, "Modulus", BigNumBase64(key, OSSL_PKEY_PARAM_RSA_N).c_str());
          AddChild(rsa, "Exponent", BigNumBase64(key, OSSL_PKEY_PARAM_RSA_E).c_str());
        }
      }

      // SignedInfo is canonicalised where it stands, so inherited namespaces count as a verifier sees them.
      xmlAddChild(aParent, signature);
      const std::string signedBytes = CanonicalXml(aDoc, signedInfo, ws, false);
      const std::string value = SignBytes(FCertificate, signedBytes, sha256 ? EVP_sha256() : EVP_sha1());
      xmlNodeAddContent(signatureValue, X(value.c_str()));
      return signature;
    };

    // The certificate configured now signs: a path, password, store or name changed since the last load, or
    // another file at the same path, loads again; a load that fails leaves nothing to sign with.
    const auto useConfiguredCertificate = [&] {
      if (!HoldsConfiguredCertificate())
        LoadSignerCertificate();
      if (!FPinCode.empty())
        ApplySmartCardPin(FCertificateSubjectName, FPinCode, FStore);
    };

    // A large document's tree is many times its text: the element's canonical form is read from the text,
    // and the signature is made beside the line of elements it goes into, and put into the text where the
    // tree's way would write it. Anything else, a failure included, goes the tree's way, which says what is
    // wrong.
    if (!ws && !target.UseXPath && parentXPath.empty() && documentText.size() >= cqvdLargeText)
      if (std::optional<TqvdSignableText> signable = ReadSignableText(
              documentText, target.Selector, enveloped, digest256 ? EVP_sha256() : EVP_sha1())) {
        xmlDocPtr chain = signable->Chain.get();
        xmlNodePtr parent = xmlDocGetRootElement(chain);
        while (xmlNodePtr child = xmlGetLastChild(parent))
          parent = child;
        const std::optional<TSplice> splice =
            signable->Close != std::string::npos
                ? std::optional<TSplice>(TSplice{signable->Start, signable->Close, signable->End})
                : SplicePoints(documentText, parent);
        if (splice) {
          useConfiguredCertificate();
          xmlNodePtr signature = nullptr;
          try {
            signature = appendSignature(chain, parent, Base64Encode(signable->Digest));
          } catch (const std::exception& e) {
            RaiseRoot("Falha ao assinar.", e);
          }
          try {
            return Spliced(documentText, *splice, XmlNodeMarkup(chain, signature, 4096));
          } catch (const std::exception& e) {
            RaiseRoot("Falha ao salvar os dados da assinatura.", e);
          }
        }
      }

    // The text is UTF-8 whatever its declaration says; no network, no DTD, no entity expansion.
    TqvdXmlDocPtr doc = ParseOnThisThread(documentText);
    if (!doc || !xmlDocGetRootElement(doc.get()))
      throw EqvdXMLSignerException("O XML informado não é um documento válido.");
    // As every other XML member: a DTD could declare entities and ID attributes, so it is not accepted at
    // all.
    if (doc->intSubset || doc->extSubset)
      throw EqvdXMLSignerException("DTD is prohibited.");
    if (!target.UseXPath && !target.Selector.IdAttribute.empty() && !target.Selector.IdValue.empty() &&
        CountCarriers(xmlDocGetRootElement(doc.get()), target.Selector.IdAttribute, target.Selector.IdValue) >
            1)
      throw EqvdXMLSignerException::CreateFmt("Mais de um elemento tem o atributo %s com o valor %s.",
                                              {target.Selector.IdAttribute, target.Selector.IdValue});

    xmlNodePtr element = target.UseXPath ? FirstNode(doc.get(), target.XPath)
                                         : FindElement(xmlDocGetRootElement(doc.get()), target.Selector);
    if (!element || element->type != XML_ELEMENT_NODE)
      throw EqvdXMLSignerException("Nenhum nó XML foi encontrado", FLogFunction);

    useConfiguredCertificate();

    xmlNodePtr parent = nullptr;
    if (!parentXPath.empty()) {
      parent = FirstNode(doc.get(), parentXPath);
      if (!parent)
        throw EqvdXMLSignerException("Nenhum nó XML foi encontrado", FLogFunction);
    } else {
      parent = element->parent;
      if (!parent || parent->type == XML_DOCUMENT_NODE)
        parent = xmlDocGetRootElement(doc.get());
    }
    // Signing again replaces the signature: one document, one Signature in its place.
    bool replaced = false;
    for (xmlNodePtr child = parent->children; child;) {
      xmlNodePtr next = child->next;
      if (IsDsigSignature(child)) {
        replaced = true;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
      }
      child = next;
    }

    xmlNodePtr signature = nullptr;
    try {
      signature = appendSignature(doc.get(), parent,
                                  Base64Encode(CanonicalDigest(doc.get(), element, ws, enveloped,
                                                               digest256 ? EVP_sha256() : EVP_sha1())));
    } catch (const std::exception& e) {
      RaiseRoot("Falha ao assinar.", e);
    }

    std::string result;
    try {
      std::optional<TSplice> splice;
      if (!ws && !replaced && parent == xmlDocGetRootElement(doc.get()))
        splice = SplicePoints(documentText, parent);
      result = splice ? Spliced(documentText, *splice, XmlNodeMarkup(doc.get(), signature, 4096))
                      : XmlNodeMarkup(doc.get(), xmlDocGetRootElement(doc.get()), documentText.size() + 4096);
      if (ws) {
        const std::string reference = std::string("<wsse:SecurityTokenReference xmlns:wsu=\"") + kWsu +
                                      "\" xmlns:wsse=\"" + kWsse + "\"><wsse:Reference URI=\"#WSSEC_" + ref +
                                      "\" ValueType=\"" + kX509v3 + "\" xmlns:wsse=\"" + kWsse +
                                      "\"/></wsse:SecurityTokenReference>";
        if (const auto at = result.find("<X509Data/>"); at != std::string::npos)
          result.replace(at, std::string("<X509Data/>").size(), reference);
      }
    } catch (const std::exception& e) {
      RaiseRoot("Falha ao salvar os dados da assinatura.", e);
    }
    if (!ws && KeepsItsTree(documentText, result)) {
      MarkFirstLine(signature);
      KeepForValidation(result, std::move(doc));
    }
    return result;
  } catch (const std::exception& e) {
    const Exception* ours = dynamic_cast<const Exception*>(&e);
    throw EqvdXMLSignerException::CreateFmt("Falha durante o processo de assinatura. (%s: %s)",
                                            {ours ? ours->ClassName() : "Exception", std::string(e.what())},
                                            FLogFunction);
  }
}

} // namespace qvd
