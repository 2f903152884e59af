// qvd transport: enveloped XML-DSig and WS-Security signatures, and detached message signatures.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdType.h"
#include "qvd/transport/qvdCertificate.h"
#include "qvd/transport/qvdTransportExceptions.h"
#include "qvd/transport/qvdZeltoWS.h"

namespace qvd {

enum TqvdCertificateLoadingMethod : int32_t { clmStorage = 0, clmFile = 1, clmStream = 2 };
enum TqvdSecurityType : int32_t { stXMLSecurity = 0, stWSSecurity = 1 };
enum TqvdXMLDsigTransformations : int32_t { xtEnvelopedSignature = 0, xtC14N = 1 };
using TqvdAllowedTransformationsSet = std::set<TqvdXMLDsigTransformations>;
enum TqvdKeyInfoOptions : int32_t { kioKeyValue = 0, kioKeyDataSubjectName = 1 };
using TqvdKeyInfoOptionsSet = std::set<TqvdKeyInfoOptions>;
enum TqvdXMLSignatureMethod : int32_t { xsmRSA_SHA1 = 0, xsmRSA_SHA256 = 1 };
enum TqvdXMLDigestMethod : int32_t { xdmSHA1 = 0, xdmSHA256 = 1 };

/// Which element to sign, found by walking the document (first match in document order): local name, and
/// when aIdAttribute is not empty, the attribute of that name (no namespace) whose value equals aIdValue.
/// No caller text is ever pasted into an XPath expression.
struct TqvdElementSelector {
  std::string LocalName;
  std::string IdAttribute;
  std::string IdValue;
};

/// Makes every signature of the engine with one certificate, loaded from a PFX file, a PFX stream or the
/// PKCS#11 store. Log lines begin with "Vorelin 2 "; every EqvdXMLSignerException is logged once when built.
/// Not thread-safe (one caller at a time); ApplySmartCardPin serialises PIN logins across the process.
class TqvdXMLSigner {
public:
  TqvdXMLSigner();
  TqvdXMLSigner(TqvdSignatureMethod aSignatureMethod, TqvdDigestMethod aDigestMethod);
  virtual ~TqvdXMLSigner();
  TqvdXMLSigner(const TqvdXMLSigner&) = delete;
  TqvdXMLSigner& operator=(const TqvdXMLSigner&) = delete;

  /// smRSA_SHA256 -> xsmRSA_SHA256 else xsmRSA_SHA1; dmSHA256 -> xdmSHA256 else xdmSHA1.
  void ChangeSignatureAlgorithm(TqvdSignatureMethod aSignatureMethod, TqvdDigestMethod aDigestMethod);

  /// Enveloped XML-DSig (stXMLSecurity) of the first element aUriXPath selects, or a WS-Security envelope
  /// around aXMLString (stWSSecurity). The Signature becomes the last child of the first node of
  /// aSignatureParentXPath, or of the signed element's parent; a Signature already there is replaced.
  /// Returns the document element's text (no XML declaration). Throws EqvdXMLSignerException
  /// "Falha durante o processo de assinatura. (%s: %s)"; the cause is "DTD is prohibited." for a document
  /// with a DTD.
  std::string SignXML(const std::string& aXMLString, const std::string& aUriXPath,
                      const std::string& aUriReference, const std::string& aSignatureParentXPath);
  /// As SignXML, the element chosen by aElement instead of an XPath. When it names an identifier, a document
  /// in which more than one element carries that attribute with that value is refused (the cause "Mais de
  /// um elemento tem o atributo %s com o valor %s."): a verifier could resolve the reference elsewhere.
  std::string SignXML(const std::string& aXMLString, const TqvdElementSelector& aElement,
                      const std::string& aUriReference, const std::string& aSignatureParentXPath);

  /// RSA PKCS#1 v1.5 over the Windows-1252 bytes of aMessage, Base64 without line breaks: SHA-1, SHA-256, and
  /// SHA-1 with a separately loaded certificate. A text Windows-1252 cannot hold, or a certificate without
  /// key, raises EqvdXMLSignerException "Erro ao assinar mensagem: \"%s\"".
  std::string SignMessage(const std::string& aMessage);
  std::string SignMessageSAT(const std::string& aMessage);
  std::string SignMessageRsaSha1Base64(const std::string& aMessage);

  /// Loads the certificate, then its DER as Base64 without line breaks.
  std::string CertificateBase64();
  /// Valid-to / valid-from as local TDateTime (plain UTC-to-local); loads first when the date is 0 or the
  /// configuration changed.
  double GetCertificateExpiration();
  double GetCertificateValidFrom();
  /// Loads the PFX (the arguments, or the configured path and password when either is empty) and returns
  /// its subject text.
  std::string GetCertificateNameByPath(const std::string& aPath, const std::string& aPassword);
  /// Loads the certificate and returns its issuer's common name.
  std::string LoadCertificadora();

  // Properties: setters only store, except SetCertificateHash, which also switches the hash lookup on.
  const std::string& CertificateFilePath() const { return FCertificateFilePath; }
  void SetCertificateFilePath(const std::string& aValue) { FCertificateFilePath = aValue; }
  const std::string& CertificateFilePassword() const { return FCertificateFilePassword; }
  void SetCertificateFilePassword(const std::string& aValue) { FCertificateFilePassword = aValue; }
  const std::string& CertificateSubjectName() const { return FCertificateSubjectName; }
  void SetCertificateSubjectName(const std::string& aValue) { FCertificateSubjectName = aValue; }
  const TqvdMemoryStream& CertificateStream() const { return FCertificateStream; }
  void SetCertificateStream(TqvdMemoryStream aValue) { FCertificateStream = std::move(aValue); }
  TqvdCertificateLoadingMethod CertificateLoadingMethod() const { return FCertificateLoadingMethod; }
  void SetCertificateLoadingMethod(TqvdCertificateLoadingMethod aValue) {
    FCertificateLoadingMethod = aValue;
  }
  TqvdSecurityType SecurityType() const { return FSecurityType; }
  void SetSecurityType(TqvdSecurityType aValue) { FSecurityType = aValue; }
  const TqvdAllowedTransformationsSet& AllowedTransformations() const { return FAllowedTransformations; }
  void SetAllowedTransformations(const TqvdAllowedTransformationsSet& aValue) {
    FAllowedTransformations = aValue;
  }
  const TqvdKeyInfoOptionsSet& KeyInfoOptions() const { return FKeyInfoOptions; }
  void SetKeyInfoOptions(const TqvdKeyInfoOptionsSet& aValue) { FKeyInfoOptions = aValue; }
  const TqvdLogFunction& LogFunction() const { return FLogFunction; }
  void SetLogFunction(TqvdLogFunction aValue) { FLogFunction = std::move(aValue); }
  const std::string& PinCode() const { return FPinCode; }
  void SetPinCode(const std::string& aValue) { FPinCode = aValue; }
  uint16_t Store() const { return FStore; }
  void SetStore(uint16_t aValue) { FStore = aValue; }
  const TqvdCertificateHash& CertificateHash() const { return FCertificateHash; }
  void SetCertificateHash(const TqvdCertificateHash& aValue);
  bool UsingCertificateHash() const { return FUsingCertificateHash; }
  TqvdXMLSignatureMethod SignatureMethod() const { return FSignatureMethod; }
  void SetSignatureMethod(TqvdXMLSignatureMethod aValue) { FSignatureMethod = aValue; }
  TqvdXMLDigestMethod DigestMethod() const { return FDigestMethod; }
  void SetDigestMethod(TqvdXMLDigestMethod aValue) { FDigestMethod = aValue; }
  /// The certificate loaded last (empty before the first load).
  const TqvdCertificate& Certificate() const { return FCertificate; }

protected:
  virtual TqvdCertificate LoadPfxIntoNewCertificate(const std::string& aPath, const std::string& aPassword);
  virtual void FindCertificateInStore(const std::string& aSubjectName, TqvdCertificate& aCertificate,
                                      const std::string& aStoreName);

private:
  struct TTarget;
  std::string DoSignXML(const std::string& aXMLString, const TTarget& aTarget,
                        const std::string& aUriReference, const std::string& aSignatureParentXPath);
  void Log(const std::string& aLine) const;
  [[noreturn]] void Raise(const std::string& aMessage) const;
  void LoadSignerCertificate();
  bool WaitForPfxFile(const std::string& aPath);
  void LoadPfxCertificate(const std::string& aPath, const std::string& aPassword);
  void LoadStreamCertificate(const TqvdMemoryStream& aStream, const std::string& aPassword);
  void FindStoreCertificate(const std::string& aSubjectName, const std::string& aStoreName);
  std::string SourceKey() const;
  bool HoldsConfiguredCertificate() const;
  void AfterLoad(std::string aSourceKey);
  std::string SignBytes(const TqvdCertificate& aCertificate, const std::string& aMessage,
                        const EVP_MD* aDigest);
  EVP_PKEY_CTX* SigningContext(EVP_PKEY* aKey, const EVP_MD* aDigest);
  double ToLocal(std::chrono::system_clock::time_point aDate) const;

  std::string FPinCode;
  TqvdCertificate FCertificate;
  std::string FCertificateSubjectName;
  std::string FCertificateSubjectNameOld;
  std::string FCertificateFilePassword;
  std::string FCertificateFilePath;
  std::string FCertificateFilePathOld;
  std::string FLoadedFrom; // the source key of FCertificate; empty when it holds nothing usable
  TqvdCertificateLoadingMethod FCertificateLoadingMethod = clmStorage;
  TqvdAllowedTransformationsSet FAllowedTransformations;
  TqvdKeyInfoOptionsSet FKeyInfoOptions;
  TqvdSecurityType FSecurityType = stXMLSecurity;
  TqvdLogFunction FLogFunction;
  uint16_t FStore = 0;
  TqvdCertificateHash FCertificateHash{};
  bool FUsingCertificateHash = false;
  TqvdMemoryStream FCertificateStream;
  TqvdXMLSignatureMethod FSignatureMethod = xsmRSA_SHA1;
  TqvdXMLDigestMethod FDigestMethod = xdmSHA1;
  // Ready to sign a digest of FSigningDigest with the key it holds (a reference of its own, so a key freed
  // since cannot come back at the same address and pass for it).
  TqvdPKeyCtxPtr FSigning;
  const EVP_MD* FSigningDigest = nullptr;
};

} // namespace qvd
