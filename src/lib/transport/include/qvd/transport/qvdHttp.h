// qvd transport: the engine's HTTP layer — a certificate holder that posts SOAP envelopes through the back
// ends listed in HttpLibs, moving to the next one only after a secure-channel failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvd/foundation/qvdType.h"
#include "qvd/transport/qvdSOAPInvokeOptions.h"
#include "qvd/transport/qvdZeltoWS.h"

namespace qvd {

class TqvdSOAPClient;
class TqvdSbbHttp;
struct TqvdHttpBackendEntry;
struct TqvdHttpPost;

/// The back ends by index, the positions of the back-end table. The order is stored: only append.
enum TqvdHttpLib : int32_t { hlWinInet = 0, hlSbb = 1, hlWinHttp = 2 };

/// Not thread-safe: one call at a time. Owns the wininet and sbb clients; a winhttp client lives for one
/// post.
class TqvdHttp : public TqvdCertificateHolder {
public:
  TqvdHttp();
  ~TqvdHttp() override;

  /// "wininet", "sbb", "winhttp" separated by commas, case and surrounding blanks ignored, repeats allowed;
  /// empty or blank = "wininet". Throws Exception "Erro ao setar propriedade \"Bibliotecas HTTP\": valor
  /// inválido: <value>" for an unknown or empty piece, keeping the previous list.
  void SetHttpLibs(const std::string& aValue);
  const std::string& HttpLibs() const { return FHttpLibs; }
  const std::vector<int32_t>& HttpLibsIndexes() const { return FHttpLibsIndexes; }

  /// Posts through the listed back ends in order; the reply, reduced to the result element when ResultTag is
  /// set. A back end's failure reaches the caller unchanged, except that a secure-channel failure of a back
  /// end that is not the last one is followed by an attempt with the next.
  std::string Post(const std::string& aContent);
  /// Posts through the wininet client alone, repeated once when aRetry is set.
  std::string PostRetry(const std::string& aContent, bool aRetry);
  /// Sends aContent with aMethod through the sbb client with content type "application/xml"; the raw reply.
  std::string ResquestAPI(const std::string& aContent, const std::string& aMethod);
  std::string ExtractSoapResult(const std::string& aReply) const;
  /// The wininet request hook: time-outs, client certificate, certificate policy.
  void PrepareWinInetRequest(void* aRequestObject, void* aRequest);
  void DoLog(const std::string& aText) const;

  // Plain settings of the layer.
  int64_t TimeOut() const { return FTimeout; }
  void SetTimeOut(int64_t aValue) { FTimeout = aValue; }
  bool IgnoreInvalidCertificates() const { return FIgnoreInvalidCertificates; }
  void SetIgnoreInvalidCertificates(bool aValue) { FIgnoreInvalidCertificates = aValue; }
  /// PEM file with the authority's chain, trusted beside the system bundle by every back end.
  const std::string& CaFile() const { return FCaFile; }
  void SetCaFile(std::string aValue) { FCaFile = std::move(aValue); }
  const TqvdLogFunction& LogFunction() const { return FLogFunction; }
  void SetLogFunction(TqvdLogFunction aValue) { FLogFunction = std::move(aValue); }
  /// The layer's own certificate subject text (it hides the holder's list of the same name).
  const std::string& NomeCertificado() const { return FNomeCertificado; }
  void SetNomeCertificado(std::string aValue) { FNomeCertificado = std::move(aValue); }
  const std::string& Encoding() const { return FEncoding; }
  void SetEncoding(std::string aValue) { FEncoding = std::move(aValue); }

  // Settings that live in the wininet client.
  const std::string& URL() const;
  void SetURL(const std::string& aValue);
  const std::string& ResultTag() const;
  void SetResultTag(std::string aValue);
  const std::string& TargetNamespace() const;
  void SetTargetNamespace(std::string aValue);
  const std::string& ContentTypeUTF8() const;
  void SetContentTypeUTF8(std::string aValue);
  bool RemoveBOM() const;
  void SetRemoveBOM(bool aValue);
  TSOAPInvokeOptions InvokeOptions() const;
  void SetInvokeOptions(TSOAPInvokeOptions aValue);
  /// The raw reply of the last wininet post (the other back ends leave it alone).
  const std::string& LastResponse() const;
  std::string SoapAction() const;
  /// Goes to the wininet and the sbb client.
  void SetSoapAction(const std::string& aValue);

private:
  /// The back-end table: name and back end of each TqvdHttpLib, in that order.
  static const std::vector<TqvdHttpBackendEntry>& Backends();
  std::string PostWith(int32_t aIndex, const std::string& aContent);
  /// aContent with the layer's settings, as the back ends take it.
  TqvdHttpPost NewPost(const std::string& aContent);

  std::string FNomeCertificado;
  int64_t FTimeout = 0;
  bool FIgnoreInvalidCertificates = false;
  // Owned for the layer's whole life; a post through them shares them for its length.
  std::shared_ptr<TqvdSOAPClient> FSoapClient;
  TqvdLogFunction FLogFunction;
  std::shared_ptr<TqvdSbbHttp> FSbbHttp;
  std::string FHttpLibs;
  std::vector<int32_t> FHttpLibsIndexes;
  std::string FEncoding;
  std::string FCaFile;
};

} // namespace qvd
