// qvd transport: the engine's signing component, a certificate holder that owns one XML signer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvd/transport/qvdXMLSigner.h"
#include "qvd/transport/qvdZeltoWS.h"

namespace qvd {

enum TqvdTransformacoesPermitidas : int32_t {
  tpNenhuma = 0,
  tpEnvelopedSignature = 1,
  tpC14N = 2,
  tpAmbas = 3
};
enum TqvdDadosAdicionais : int32_t { daNenhum = 0, daKeyValue = 1, daKeyDataSubjectName = 2, daAmbos = 3 };
enum TqvdMetodoCarregamentoCertificado : int32_t { mcRepositorio = 0, mcArquivo = 1, mcStream = 2 };

/// Hands its settings to the XML signer before every operation and takes back the subject text of the
/// certificate used after it (NomeCertificado). Not thread-safe: one caller at a time.
class TqvdSigner : public TqvdCertificateHolder {
public:
  TqvdSigner();
  ~TqvdSigner() override;

  TqvdDadosAdicionais DadosAdicionais() const { return FDadosAdicionais; }
  void SetDadosAdicionais(TqvdDadosAdicionais aValue) { FDadosAdicionais = aValue; }
  /// The certificate's subject text (a plain text in place of the holder's name list).
  const std::string& NomeCertificado() const { return FNomeCertificado; }
  using TqvdCertificateHolder::SetNomeCertificado;
  void SetNomeCertificado(const std::string& aValue) { FNomeCertificado = aValue; }
  TqvdTransformacoesPermitidas TransformacoesPermitidas() const { return FTransformacoesPermitidas; }
  void SetTransformacoesPermitidas(TqvdTransformacoesPermitidas aValue) {
    FTransformacoesPermitidas = aValue;
  }
  const std::string& IdTag() const { return FIdTag; }
  void SetIdTag(const std::string& aValue) { FIdTag = aValue; }
  const std::string& ElementoXml() const { return FElementoXml; }
  void SetElementoXml(const std::string& aValue) { FElementoXml = aValue; }
  const std::string& XPathNodePaiAssinatura() const { return FXPathNodePaiAssinatura; }
  void SetXPathNodePaiAssinatura(const std::string& aValue) { FXPathNodePaiAssinatura = aValue; }
  const TqvdLogFunction& LogFunction() const { return FLogFunction; }
  /// Also the XML signer's log function.
  void SetLogFunction(TqvdLogFunction aValue);
  TqvdMetodoCarregamentoCertificado MetodoCarregamento() const { return FMetodoCarregamento; }
  /// Stores the method, then derives and applies the loading method at once (ApplyLoadingMethod).
  void SetMetodoCarregamento(TqvdMetodoCarregamentoCertificado aValue);
  const std::string& CaminhoCertificado() const { return FCaminhoCertificado; }
  /// Refuses an empty path with EqvdSignerCaminhoCertificado "Caminho do certificado não pode ser vazio.".
  void SetCaminhoCertificado(const std::string& aValue);
  const std::string& SenhaCertificado() const { return FSenhaCertificado; }
  void SetSenhaCertificado(const std::string& aValue) { FSenhaCertificado = aValue; }
  /// Read from the XML signer; a write switches the hash lookup on in the holder and in the XML signer.
  TqvdCertificateHash HashCertificado() const { return FSigner->CertificateHash(); }
  void SetHashCertificado(const TqvdCertificateHash& aValue);
  const TqvdMemoryStream& StreamCertificado() const { return FStreamCertificado; }
  void SetStreamCertificado(TqvdMemoryStream aValue) { FStreamCertificado = std::move(aValue); }

  /// The holder stores the PIN and the XML signer receives it too.
  void SetPinCode(const std::string& aValue) override;
  /// The XML signer's dates of the certificate of the current settings (loading method as set last).
  double GetVencimentoCertificado() override;
  double GetValidadeInicialCertificado() override;

  std::string GetNomeCertificadoViaCaminho(const std::string& aCaminho, const std::string& aSenha);
  /// The issuer's common name of the certificate named aNomeCertificado (NomeCertificado when empty).
  std::string GetNomeCertificadora(const std::string& aNomeCertificado);

  /// Enveloped XML-DSig (RSA-SHA1) of the first element named ElementoXml; reference "#" + ElementoXml.
  std::string AssinarXml(const std::string& aXml);
  /// Enveloped XML-DSig of the element named ElementoXml whose IdTag attribute equals the trimmed aId
  /// (any element of that name when IdTag is empty): RSA-SHA1, resp. RSA-SHA256.
  std::string AssinarXml(const std::string& aXml, const std::string& aId);
  std::string AssinarXmlSHA256(const std::string& aXml, const std::string& aId);
  /// As AssinarXml(aXml, aId) with the signature under XPathNodePaiAssinatura; ElementoXml "WsSecurity"
  /// (any case) makes a WS-Security SOAP envelope around aXml instead.
  std::string AssinarXmlNfse(const std::string& aXml, const std::string& aId);
  std::string AssinarMensagemNfse(const std::string& aMensagem);
  std::string AssinarMensagemSAT(const std::string& aMensagem);
  std::string AssinarMensagemRsaSha1Base64(const std::string& aMensagem);

  void ApplyLoadingMethod();
  /// The XML signer (owned).
  TqvdXMLSigner& XMLSigner() { return *FSigner; }

private:
  // The enveloped signature of the element carrying aId, with RSA-SHA1 or RSA-SHA256.
  std::string SignById(const std::string& aXml, const std::string& aId, bool aSha256);
  void Prepare(bool aXmlSignature, bool aSha256);
  void TakeName() { FNomeCertificado = FSigner->CertificateSubjectName(); }
  void Log(const std::string& aLine) const;
  std::string Labels() const;

  std::unique_ptr<TqvdXMLSigner> FSigner;
  TqvdDadosAdicionais FDadosAdicionais = daNenhum;
  std::string FNomeCertificado;
  TqvdTransformacoesPermitidas FTransformacoesPermitidas = tpNenhuma;
  std::string FIdTag;
  std::string FElementoXml;
  std::string FXPathNodePaiAssinatura;
  TqvdLogFunction FLogFunction;
  TqvdMetodoCarregamentoCertificado FMetodoCarregamento = mcRepositorio;
  std::string FCaminhoCertificado;
  std::string FSenhaCertificado;
  TqvdMemoryStream FStreamCertificado = std::make_shared<std::string>();
};

} // namespace qvd
