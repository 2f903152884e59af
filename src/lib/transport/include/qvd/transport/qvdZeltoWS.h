// qvd transport: the certificate holder and the smart-card PIN routine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <openssl/ssl.h>

#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdType.h"
#include "qvd/transport/qvdCertificate.h"
#include "qvd/transport/qvdTransportExceptions.h"

namespace qvd {

class TqvdIniFile;

/// PFX bytes handed over as a stream; shared, since the holder stores the caller's reference.
using TqvdMemoryStream = std::shared_ptr<std::string>;

/// Logs the token that holds the certificate named by aCertificateName in with aPinCode, under the
/// process-wide PIN lock. The token is the smart-card module's for aStore == ckSmartCard, else the store's.
/// aCertificateName: a subject text, or any text containing the certificate's common name (ignoring case).
/// aPinCode: the PIN, or "PINFALSE|" + PIN (prefix in any case): then nothing is done when that PIN was the
/// last one applied successfully in this form. Throws EqvdException ("Erro ao tentar abrir repositório %d")
/// or EqvdCertificateException ("Pin Code informado não confere.", "CAPICOM Error: <code>", certificate not
/// found). Neither messages nor logs carry the PIN.
void ApplySmartCardPin(const std::string& aCertificateName, const std::string& aPinCode, uint16_t aStore);

/// Called with the configured certificate name; stored and handed back only.
using TOnCheckCertificateEvent = std::function<void(std::string& CertificateName)>;

/// Holds the one certificate with private key that signs and authenticates HTTPS requests: found in the
/// PKCS#11 store by subject text or MD5 hash, or loaded from a PFX file or stream. Not thread-safe: its
/// owner calls it from one thread at a time.
class TqvdCertificateHolder {
public:
  TqvdCertificateHolder();
  virtual ~TqvdCertificateHolder();
  TqvdCertificateHolder(const TqvdCertificateHolder&) = delete;
  TqvdCertificateHolder& operator=(const TqvdCertificateHolder&) = delete;

  virtual TCertificadoKind GetTipoCertificado() const { return FTipoCertificado; }
  /// Stores the kind; the store number follows its ordinal.
  virtual void SetTipoCertificado(TCertificadoKind aValue);
  uint16_t CurrentStore() const { return fCurrentStore; }
  virtual std::string GetProxy() const { return FProxy; }
  virtual void SetProxy(const std::string& aValue) { FProxy = aValue; }
  virtual std::string GetUsuario() const { return FUsuario; }
  virtual void SetUsuario(const std::string& aValue) { FUsuario = aValue; }
  virtual std::string GetSenha() const { return FSenha; }
  virtual void SetSenha(const std::string& aValue) { FSenha = aValue; }
  virtual bool GetConexaoSegura() const { return FConexaoSegura; }
  virtual void SetConexaoSegura(bool aValue) { FConexaoSegura = aValue; }
  const std::string& PinCode() const { return fPinCode; }
  /// Stores the PIN; it is applied when a certificate is next selected from the store.
  virtual void SetPinCode(const std::string& aValue) { fPinCode = aValue; }
  const std::string& FilePathCertificate() const { return fFilePathCertificate; }
  void SetFilePathCertificate(const std::string& aValue) { fFilePathCertificate = aValue; }
  const std::string& PasswordCertificate() const { return FPasswordCertificate; }
  void SetPasswordCertificate(const std::string& aValue) { FPasswordCertificate = aValue; }
  const TqvdMemoryStream& StreamCertificate() const { return FStreamCertificate; }
  void SetStreamCertificate(TqvdMemoryStream aValue) { FStreamCertificate = std::move(aValue); }
  const TqvdCertificateHash& CertificateHash() const { return FCertificateHash; }
  void SetCertificateHash(const TqvdCertificateHash& aValue) { FCertificateHash = aValue; }
  bool IsUsingHashCertificate() const { return FIsUsingHashCertificate; }
  void SetIsUsingHashCertificate(bool aValue) { FIsUsingHashCertificate = aValue; }
  bool ListValidCertificates() const { return FListValidCertificates; }
  void SetListValidCertificates(bool aValue) { FListValidCertificates = aValue; }
  virtual TOnCheckCertificateEvent GetOnCheckCertificate() const { return fOnCheckCertificate; }
  virtual void SetOnCheckCertificate(TOnCheckCertificateEvent aValue) {
    fOnCheckCertificate = std::move(aValue);
  }
  /// The name list: the configured subject text, one line per entry.
  virtual std::vector<std::string> GetNomeCertificado() const { return fNomeCertificado; }
  /// Copies the lines; does not fire NomeCertificadoChanged.
  virtual void SetNomeCertificado(const std::vector<std::string>& aLines) { fNomeCertificado = aLines; }
  /// The list's text: every line followed by CR LF.
  std::string NomeCertificadoText() const;
  /// Assigns the list's text (split at line breaks) and fires NomeCertificadoChanged.
  void SetNomeCertificadoText(const std::string& aText);
  virtual TqvdIniFile* GetConfigINI() const { return fConfigINI; }
  /// The INI file is not owned.
  virtual void SetConfigINI(TqvdIniFile* aValue) { fConfigINI = aValue; }
  virtual std::string GetSectionINI() const { return fSectionINI; }
  virtual void SetSectionINI(const std::string& aValue) { fSectionINI = aValue; }
  const std::string& Componente() const { return FComponente; }
  void SetComponente(const std::string& aValue) { FComponente = aValue; }

  /// Loads when neither a PFX path nor stream bytes are given.
  virtual void NomeCertificadoChanged();
  virtual std::string GetConfigFileName() const;
  /// Keeps the certificate held while the configuration still names it (path, password and the file at the
  /// path; stream; store, name and hash), else loads from the PFX file, the PFX stream, or the store (in that
  /// order of preference). Throws EqvdCertificateException, and then holds nothing: a missing PFX file
  /// ("Certificado não encontrado no caminho"), a wrong PFX password and a PFX without key are errors too.
  virtual void LoadCertificate();
  /// Hands the certificate and its key (a token key included) to an OpenSSL context: the client certificate
  /// of an HTTPS request. Runs LoadCertificate first. A refusal raises "Erro ao certificar documento.
  /// Erro: %d" when ConexaoSegura is set and Componente is neither NFSE nor GNRE (any case).
  virtual void AttachClientCertificate(SSL_CTX* aRequest);
  /// Appends one line per store certificate: its subject text, or serial + delimiter ("|" when empty) +
  /// common name. Skips expired ones when ListValidCertificates. Throws EqvdCheckParams when aList is null.
  void ListarCertificados(std::vector<std::string>* aList, bool aComSerial,
                          const std::string& aSerialDelimiter);
  /// Deletes the first store certificate named by its common name, or by "CN=.., OU=.., O=..".
  virtual bool RemoverCertificado(const std::string& CertificateName);
  /// Valid-to / valid-from of the held certificate as local TDateTime; 0 without certificate or key.
  virtual double GetVencimentoCertificado();
  virtual double GetValidadeInicialCertificado();
  virtual void CheckCertificateName();
  virtual void CheckCertificateExpiry();
  virtual void SaveConfig();
  virtual void LoadConfig();

  /// The certificate loaded last (empty before the first load).
  const TqvdCertificate& Certificate() const { return FCertSBB; }
  /// Whether a load completed (the context of the original).
  bool HasContext() const { return FContextoSBB; }

protected:
  void SelectStoreCertificate();

  TqvdCertificate FCertSBB;
  bool FContextoSBB = false;

private:
  void LoadPfxBytes(const std::string& aBytes);
  void AfterPfxLoad();
  std::string SourceKey() const;
  void LoadConfiguredCertificate();

  std::string FProxy, FUsuario, FSenha;
  bool FConexaoSegura = true;
  TCertificadoKind FTipoCertificado = ckMemory;
  std::vector<std::string> fNomeCertificado;
  std::string fNomeCertificadoOld;
  TOnCheckCertificateEvent fOnCheckCertificate;
  std::string fSectionINI;
  TqvdIniFile* fConfigINI = nullptr;
  std::string fPinCode;
  TqvdCertificateHash FCertificateHash{};
  std::string FPasswordCertificate;
  std::string fFilePathCertificate;
  std::string fFilePathCertificateOld;
  bool FIsUsingHashCertificate = false;
  bool FListValidCertificates = false;
  TqvdMemoryStream FStreamCertificate = std::make_shared<std::string>();
  uint16_t fCurrentStore = 0;
  std::string FComponente;
  std::string FLoadedFrom; // the source key of FCertSBB; empty when nothing usable is held
};

} // namespace qvd
