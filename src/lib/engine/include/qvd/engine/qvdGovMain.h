// qvd engine: TqvdGovMain, the engine object's stateless worker. Each operation takes the components it works
// on as arguments; the members of the engine object only convert their COM values and call it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvd {

class TqvdEmail;
class TqvdCustomGovPrint;
class TqvdHttp;
class TqvdSigner;

class TqvdGovMain {
public:
  TqvdGovMain() = default;

  // Telemetry: nothing is sent anywhere and nothing is kept; the members exist for the type library's sake.
  void TelemetryOperation(const char* /*aName*/) const {}

  // ---- mail ---------------------------------------------------------------------------------------------

  /// Sends one mail with aEmail's settings; both texts are handed to TqvdEmail::Enviar unchanged, and so are
  /// its failures.
  void SendEmail(TqvdEmail& aEmail, const std::string& aEmailAddress, const std::string& aAttachments) const;

  // ---- reports: each hands one call to the report printer, whose failures pass through ----------------

  void PrintReport(TqvdCustomGovPrint& aPrint) const;
  void PreviewReport(TqvdCustomGovPrint& aPrint) const;
  void EditReport(TqvdCustomGovPrint& aPrint) const;
  void ExportReport(TqvdCustomGovPrint& aPrint) const;

  // ---- resources, updater and converters ----------------------------------------------------------------

  /// The flat TX2 text of a JSON document (qvdJsonToTx2); throws qvd::Exception "Json inválido".
  std::string JsonToTx2Linear(const std::string& aJSONContent) const;
  /// The nested TX2 form; no member reaches it.
  std::string JsonToTx2(const std::string& aJSONContent) const;
  /// TX2 text read back into JSON; no member reaches it.
  std::string Tx2ToJson(const std::string& aTx2Content) const;

  /// Downloads aUrlResource into a private temporary folder and installs it at aResourceFilename. An address
  /// holding ".zip" (any case) is an archive: it is extracted there (entries outside the folder refuse the
  /// whole archive) and only its file named like the target is installed. The target is replaced atomically
  /// and only by a complete file; the private folder goes with everything in it. Throws EqvdException
  /// "Erro ao realizar download do arquivo: <address>" (download failed, archive or not), "Erro ao
  /// descompactar arquivo: <folder>" or "Erro ao gravar o arquivo no diretório: <target>" (no such file in
  /// the archive, or the target could not be written).
  void UpdateResource(const std::string& aUrlResource, const std::string& aResourceFilename) const;

  /// Sends one GET to the local updater service at aURL (http or https on a loopback address only; empty: the
  /// default address below) with the query "versao=..&produto=..&pid=..&" + the lines of aContent joined by
  /// "&", double quotes removed, URL-encoded. aTimeout > 0 bounds the request in milliseconds; otherwise the
  /// platform's defaults apply (connect 60 s, 30 s without data). Redirects are followed only to loopback
  /// addresses. Returns the body of a 200 answer. Throws EqvdException: "Método %s não implementado, métodos
  /// aceitos [GET]" for any method but "GET"; the body of any other answer (for an empty body: nothing when
  /// the status is below 400, else the status line); the transfer's error text; a refused address.
  std::string RequestAutoUpdaterLocal(const std::string& aVersao, const std::string& aDocumento,
                                      const std::string& aContent, const std::string& aMethod,
                                      const std::string& aURL, int32_t aTimeout, int32_t aPid) const;

  /// Where the local updater service listens when the caller names no address.
  static constexpr const char* kAutoUpdaterDefaultUrl = "http://127.0.0.1:3210/";

  /// The engine object's signer and HTTP layer, shared with its settings objects. Made here, inside the
  /// engine library, whose symbols stay hidden in the COM server.
  static std::shared_ptr<TqvdSigner> NewSigner();
  static std::shared_ptr<TqvdHttp> NewHttp();

  // SOAP posting and configuration.
  /// Sets URL, SoapAction, ResultTag, TargetNamespace and Componente on aHttp, hands it the signer's hash
  /// selection when the signer uses one, and posts (through PostRetry when aRetry). Failures pass unchanged.
  std::string PostSOAP(TqvdHttp& aHttp, const TqvdSigner& aSigner, const std::string& aComponente,
                       const std::string& aURL, const std::string& aContent, const std::string& aSoapAction,
                       const std::string& aResultTag, const std::string& aTargetNamespace, bool aRetry) const;
  /// The same through the layer's ResquestAPI with aMethod; no SoapAction; aRetry plays no part.
  std::string RestAPI(TqvdHttp& aHttp, const TqvdSigner& aSigner, const std::string& aComponente,
                      const std::string& aMethod, const std::string& aURL, const std::string& aContent,
                      const std::string& aResultTag, const std::string& aTargetNamespace, bool aRetry) const;
  /// "HttpLibs" (blanks around it and case ignored) sets aHttp's back-end list; other names do nothing.
  void Configure(TqvdHttp& aHttp, const std::string& aPropertyName, const std::string& aValue) const;

  // Certificates and signing.
  /// A PFX path set on the signer makes it load from the file.
  void ApplyLoadingMethod(TqvdSigner& aSigner) const;
  /// Valid-to (aValidTo) or valid-from of the certificate configured on the signer, else on the HTTP layer;
  /// EqvdException "Certificado não configurado!" when neither names one.
  double CertificateDate(TqvdSigner& aSigner, TqvdHttp& aHttp, bool aValidTo) const;
  /// Throws EqvdInvalidCertificate when the valid-to date cannot be read, EqvdException when it has passed.
  void CheckCertificate(TqvdSigner& aSigner) const;
  /// Clears aList and fills it with the store's certificates.
  void ListCertificates(TqvdSigner& aSigner, std::vector<std::string>& aList, bool aComSerial,
                        const std::string& aDelimiter) const;
  /// The loading-method step, then aOperation on the signer.
  std::string Sign(TqvdSigner& aSigner, const std::function<std::string(TqvdSigner&)>& aOperation) const;
};

} // namespace qvd
