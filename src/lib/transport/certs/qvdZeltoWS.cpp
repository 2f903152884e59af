/*
 * Keeps one X.509 certificate with its private key ready for signing and for TLS client
 * authentication. LoadCertificate is the centre: it turns the configuration into a key with
 * SourceKey, keeps the held certificate when that key is unchanged, and otherwise reads a PFX from
 * a file, a PFX from memory or an entry of a PKCS#11 store, in that order of preference. The
 * result lives in FCertSBB, which the TLS attachment and the validity dates read. Store selection
 * may first log in to the token through ApplySmartCardPin, whose lock and last accepted PIN are
 * shared by the whole process. Listing and removal open the user's store directly and leave
 * FCertSBB alone.
 */
#include "qvd/transport/qvdZeltoWS.h"

#include <filesystem>
#include <mutex>
#include <thread>

#include <openssl/err.h>

#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdIniFile.h"
#include "qvd/foundation/qvdRegional.h"
#include "qvd/foundation/qvdSecret.h"
#include "qvd/transport/qvdCryptography.h"
#include "qvd/transport/qvdPkcs11.h"
#include "qvdCertText.h"

namespace qvd {

using namespace certtext;

namespace {

// A function-local static, so one mutex serves all holders in the process and is constructed on
// first use. ApplySmartCardPin holds it from start to finish, which keeps two threads from
// interleaving their logins.
std::mutex& PinLock() {
  static std::mutex lock;
  return lock;
}

// The PIN last accepted in the PINFALSE form, without its prefix. It is shared by all holders, so
// it may be read or written only while PinLock is held.
std::string& LastPinFalse() {
  static std::string pin;
  return pin;
}

// Must stay in upper case, because it is compared with an upper-cased copy of the PIN.
const std::string kPinFalsePrefix = "PINFALSE|";

// The user's store "MY", whatever the kind: the kind says where a certificate is loaded from (a smart card,
// an Active Directory store), not which store is listed and removed from.
constexpr TCertificadoKind kUserStore = ckFile;

} // namespace

// Opens the token for the given store, checks that it holds the named certificate, and only then
// logs in, so a PIN is not spent on a token without that certificate. Returning normally means
// that the login succeeded or that a PINFALSE PIN equal to the last accepted one was given; the
// other outcomes throw.
void ApplySmartCardPin(const std::string& aCertificateName, const std::string& aPinCode, uint16_t aStore) {
  std::lock_guard guard(PinLock());
  std::string pin = aPinCode;
  bool pinFalseForm = false;
  // Only the test uses the upper-cased copy; the prefix is cut from the original, so the PIN keeps
  // its case. For example, "pinfalse|Ab12" is recognised and leaves "Ab12".
  if (UpperCase(pin).rfind(kPinFalsePrefix, 0) == 0) {
    pin.erase(0, kPinFalsePrefix.size());
    // A repeated PINFALSE PIN ends here, before a token is opened or a login is tried. A PIN
    // without the prefix never takes this exit and logs in on each call.
    if (pin == LastPinFalse())
      return;
    pinFalseForm = true;
  }

  std::shared_ptr<TqvdPkcs11Token> token;
  try {
    const TqvdPkcs11Settings settings = GetPkcs11Settings();
    // The smart card module is opened with an empty token argument, while any other store value
    // goes to the store module with its configured token.
    token = aStore == ckSmartCard ? TqvdPkcs11Token::Open(settings.SmartCardModule, {})
                                  : TqvdPkcs11Token::Open(settings.StoreModule, settings.StoreToken);
  } catch (const Exception&) {
    throw EqvdException::CreateFmt("Erro ao tentar abrir repositório %d", {aStore});
  }
  bool found = false;
  for (const auto& certificate : token->Certificates()) {
    const std::string name = Trim(certificate.CommonName());
    // The search runs from the token towards the caller: the common name on the token must occur
    // inside aCertificateName, so a full subject such as "CN=Loja A, OU=X" matches a certificate
    // named "Loja A". Blank names are skipped, since an empty text would count as contained in any
    // name.
    if (!name.empty() && ContainsText(aCertificateName, name)) {
      found = true;
      break;
    }
  }
  if (!found)
    throw EqvdCertificateException::CreateFmt(
        "Não foi possível encontrar o certificado \"%s\" no repositório do windows", {aCertificateName});

  std::string error;
  unsigned long code = 0;
  switch (token->Login(pin, error, code)) {
  case TqvdPkcs11Token::TLoginResult::Ok:
    // Remembered only once the token took it: a refused PIN must be tried again by the next call.
    if (pinFalseForm)
      LastPinFalse() = pin;
    return;
  case TqvdPkcs11Token::TLoginResult::WrongPin:
    throw EqvdCertificateException("Pin Code informado não confere.");
  case TqvdPkcs11Token::TLoginResult::Failed:
    break;
  }
  throw EqvdCertificateException("CAPICOM Error: " + std::to_string(code));
}

TqvdCertificateHolder::TqvdCertificateHolder() = default;
TqvdCertificateHolder::~TqvdCertificateHolder() = default;

// Sets the kind and its numeric copy together. fCurrentStore is what the PIN login receives, so
// changing FTipoCertificado alone would select the certificate in one store and log in to another.
void TqvdCertificateHolder::SetTipoCertificado(TCertificadoKind aValue) {
  FTipoCertificado = aValue;
  fCurrentStore = static_cast<uint16_t>(aValue);
}

// Ends each line with CRLF, the last one included: the single line "Loja A" gives "Loja A\r\n".
// Callers that compare or parse the name have to trim it first.
std::string TqvdCertificateHolder::NomeCertificadoText() const {
  std::string text;
  for (const auto& line : fNomeCertificado)
    text += line + "\r\n";
  return text;
}

// Not a plain setter: it may load a certificate at once through NomeCertificadoChanged, and so may
// throw the loading errors.
void TqvdCertificateHolder::SetNomeCertificadoText(const std::string& aText) {
  fNomeCertificado = SplitLines(aText);
  NomeCertificadoChanged();
}

// A name selects a certificate only in the store, so a configured file path or a non-empty stream
// holds the load back.
void TqvdCertificateHolder::NomeCertificadoChanged() {
  if (fFilePathCertificate.empty() && (!FStreamCertificate || FStreamCertificate->empty()))
    LoadCertificate();
}

std::string TqvdCertificateHolder::GetConfigFileName() const {
  return fConfigINI ? fConfigINI->FileName() : std::string();
}

// The tests here must stay in step with the branches of LoadConfiguredCertificate: path first,
// then a stream with a password, then the store. If they drifted apart, the key would describe a
// source other than the one loaded, and LoadCertificate would keep or drop the wrong certificate.
std::string TqvdCertificateHolder::SourceKey() const {
  if (!fFilePathCertificate.empty())
    return FileSourceKey(fFilePathCertificate, FPasswordCertificate);
  if (FStreamCertificate && !FStreamCertificate->empty() && !FPasswordCertificate.empty())
    return StreamSourceKey(*FStreamCertificate, FPasswordCertificate);
  return StoreSourceKey(NomeCertificadoText(), static_cast<uint16_t>(FTipoCertificado),
                        FIsUsingHashCertificate, FCertificateHash);
}

void TqvdCertificateHolder::AfterPfxLoad() {
  // The store keeps a copy of every PFX loaded, as the original did; without a usable store (no store PIN
  // configured, no token, not logged in) the PFX is still used from memory.
  try {
    if (GetPkcs11Settings().StorePin.empty())
      throw EqvdCertificateException("O repositório de certificados não está configurado.");
    // The smart card kind is replaced by the local machine store here, so the copy of a PFX is not
    // sent to the store opened for cards.
    auto token =
        TqvdPkcs11Token::OpenStore(FTipoCertificado == ckSmartCard ? ckLocalMachine : FTipoCertificado);
    if (token->IsLoggedIn()) {
      bool present = false;
      for (const auto& certificate : token->Certificates())
        present = present || X509_cmp(certificate.Cert(), FCertSBB.Cert()) == 0;
      if (!present)
        token->Import(FCertSBB, FCertSBB.CommonName());
    }
  } catch (const Exception&) {
  }
  // Reached whether or not the copy into the store worked, because the certificate in memory is
  // already usable.
  FContextoSBB = true;
  fNomeCertificadoOld = FCertSBB.SubjectText();
  // The configured name is overwritten with the subject of the PFX, by direct assignment and not
  // through the setter. The key of a file or stream source does not include the name, so this
  // change does not make the next LoadCertificate read the PFX again.
  fNomeCertificado = SplitLines(fNomeCertificadoOld);
  fFilePathCertificateOld = fFilePathCertificate;
}

// FCertSBB is replaced before the result is checked, so after an exception it no longer holds the
// previous certificate. LoadCertificate relies on its own catch block to empty it.
void TqvdCertificateHolder::LoadPfxBytes(const std::string& aBytes) {
  TqvdCertificate::TPfxResult result;
  std::string error;
  FCertSBB = TqvdCertificate::FromPfx(aBytes, FPasswordCertificate, result, error);
  if (result != TqvdCertificate::TPfxResult::Ok)
    throw EqvdCertificateException(error);
  // A PFX that cannot sign is refused here, not discovered later as a date of 0 or an empty signature.
  if (!FCertSBB.IsKeyValid())
    throw EqvdCertificateException("Chave privada inexistente ou inválida");
}

// Cheap to call before each use: with an unchanged configuration it returns the certificate
// already held. The key is computed before loading, so it describes the configuration that the
// load started from.
void TqvdCertificateHolder::LoadCertificate() {
  FContextoSBB = false;
  // Kept only while the configuration names what was loaded (path, password, the file at the path, stream,
  // store, name, hash): a request must never leave with the certificate of an earlier configuration.
  const std::string source = SourceKey();
  // A certificate held without a private key is not reused; it is loaded again even when the key
  // matches, which gives a token another chance to show its private key.
  if (!FCertSBB.IsEmpty() && FCertSBB.HasPrivateKey() && !FLoadedFrom.empty() && FLoadedFrom == source) {
    FContextoSBB = true;
    return;
  }
  // Cleared before the attempt, so after a failure no key is recorded and the next call tries
  // again in full.
  FLoadedFrom.clear();
  try {
    LoadConfiguredCertificate();
  } catch (...) {
    // A load can fail after FCertSBB was assigned, for instance on an invalid key or a refused
    // PIN. Emptying it keeps the rejected certificate from being used by AttachClientCertificate
    // or the date getters.
    FCertSBB = TqvdCertificate();
    throw;
  }
  FLoadedFrom = source;
}

// Tries the sources by precedence and uses the first one configured. A failure in the file or
// stream branch is thrown, not passed on to the next source.
void TqvdCertificateHolder::LoadConfiguredCertificate() {
  if (!fFilePathCertificate.empty()) {
    // A configured file that is not there is an error with its name, never a search of the store.
    if (!WaitForFile(fFilePathCertificate))
      throw EqvdCertificateException::CreateFmt("Certificado não encontrado no caminho \"%s\"",
                                                {fFilePathCertificate});
    try {
      std::string bytes;
      try {
        bytes = ReadWholeFile(fFilePathCertificate);
        LoadPfxBytes(bytes);
      } catch (const EqvdCertificateException&) {
        throw; // a wrong password stays wrong: no second attempt
      } catch (const std::exception&) {
        // A file still being written by another process reads short: one more try after a pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        LoadPfxBytes(ReadWholeFile(fFilePathCertificate));
      }
      AfterPfxLoad();
    } catch (const std::exception& e) {
      throw EqvdCertificateException::CreateFmt(
          "Não foi possível carregar o certificado \"%s\" devido ao seguinte problema: \"%s\"",
          {fFilePathCertificate, std::string(e.what())});
    }
    return;
  }
  // A stream counts as a source only together with a password; without one, control falls through
  // to the store, just as in SourceKey.
  if (FStreamCertificate && !FStreamCertificate->empty() && !FPasswordCertificate.empty()) {
    try {
      LoadPfxBytes(*FStreamCertificate);
      AfterPfxLoad();
    } catch (const std::exception& e) {
      throw EqvdCertificateException::CreateFmt("Não foi possível carregar o certificado via stream: \"%s\"",
                                                {std::string(e.what())});
    }
    return;
  }
  SelectStoreCertificate();
}

// Splits the configured name into its parts, picks one certificate from the store, logs in if a
// PIN is set, and then judges the key. Errors raised on the way are wrapped at the end in one
// exception that carries the configured name.
void TqvdCertificateHolder::SelectStoreCertificate() {
  const std::string nameText = NomeCertificadoText();
  try {
    std::string text = Trim(nameText);
    // A quoted common name may contain the same ", " that separates the parts, so its commas are
    // masked before the split. CN="Loja A, B", OU=X becomes CN="Loja A&qvdDlmt; B", OU=X, which
    // splits into CN=Loja A&qvdDlmt; B and OU=X once the quotes are dropped; the comma is put back
    // when CN is read. Without the mask, CN would end at "Loja A".
    if (const auto quote = text.find("CN=\""); quote != std::string::npos) {
      // The offset of 4 steps over CN=" so that the search for the closing quote starts inside the
      // value.
      if (const auto close = text.find("\",", quote + 4); close != std::string::npos) {
        const std::string part = text.substr(quote, close + 1 - quote);
        const std::string masked = ReplaceAll(part, ",", "&qvdDlmt;", true);
        text = ReplaceAll(text, part, masked, true);
      }
    }
    text = ReplaceAll(ReplaceAll(text, ", ", "\r\n", false), "\"", "", false);
    const std::vector<std::string> pairs = SplitLines(text);
    bool hasCn = false;
    const std::string cn = ReplaceAll(PairValue(pairs, "CN", &hasCn), "&qvdDlmt;", ",", true);
    bool hasL = false, hasOu = false;
    const std::string locality = PairValue(pairs, "L", &hasL);
    const std::string unit = PairValue(pairs, "OU", &hasOu);

    auto token = TqvdPkcs11Token::OpenStore(FTipoCertificado);
    const std::vector<TqvdCertificate> all = token->Certificates();
    // The common name is passed as a null pointer when the name has no CN part, which keeps "no CN
    // given" apart from an empty CN. The whole trimmed name goes along as well.
    const std::vector<TqvdCertificate> candidates = SelectByHashOrName(
        all, FIsUsingHashCertificate, FCertificateHash, hasCn ? &cn : nullptr, Trim(nameText), true);

    if (candidates.empty()) {
      if (FComponente == "NFSE")
        return;
      throw EqvdCertificateException("Certificado não encontrado.");
    }
    TqvdCertificate chosen;
    if (candidates.size() == 1) {
      chosen = candidates.front();
    } else {
      // With several candidates the search runs from the last to the first and stops at the first
      // one that is not expired and agrees with L and OU, where the name gives them. With A valid,
      // B valid and C expired, B is chosen. If none qualifies, the last candidate, C, is taken
      // even if expired. A single candidate skips these tests.
      for (auto it = candidates.rbegin(); it != candidates.rend() && chosen.IsEmpty(); ++it)
        if (!IsExpired(*it) && (!hasL || it->Locality() == locality) &&
            (!hasOu || it->OrganizationalUnit() == unit))
          chosen = *it;
      if (chosen.IsEmpty())
        chosen = candidates.back();
    }
    FCertSBB = chosen;
    // On a token the key only shows after the login, so the PIN goes in before the key is judged.
    std::string pinError;
    // A PIN failure is kept in pinError, not thrown at once. The key check below is then skipped,
    // so the caller is told about the PIN and not about a key that is missing only because the
    // login failed.
    if (!fPinCode.empty()) {
      try {
        ApplySmartCardPin(nameText, fPinCode, fCurrentStore);
      } catch (const Exception& e) {
        pinError = e.Message();
      }
    }
    if (pinError.empty() && !FCertSBB.IsKeyValid() && FComponente != "NFSE")
      throw EqvdCertificateException("Chave privada inexistente ou inválida");
    FContextoSBB = true;
    fNomeCertificadoOld = nameText;
    fFilePathCertificateOld = fFilePathCertificate;
    if (!pinError.empty())
      throw EqvdCertificateException::CreateFmt("Erro ao atribuir PIN code [%s]", {pinError});
  } catch (const std::exception& e) {
    throw EqvdCertificateException::CreateFmt(
        "Não foi possível carregar o certificado \"%s\" devido ao seguinte problema: \"%s\"",
        {nameText, std::string(e.what())});
  }
}

// Loads the configured certificate if needed and puts it with its key into the TLS context. The
// exemptions below cover only the attachment: an exception from LoadCertificate passes through for
// every component.
void TqvdCertificateHolder::AttachClientCertificate(SSL_CTX* aRequest) {
  LoadCertificate(); // keeps the certificate held while it is still the one configured
  // OpenSSL keeps its error queue per thread. Emptying it first ensures that the code read below
  // comes from this attempt and not from an earlier call.
  ERR_clear_error();
  EVP_PKEY* key = FCertSBB.PrivateKey();
  // The certificate goes in before the key, because OpenSSL then checks the key against it and
  // refuses one that does not belong. A null context, certificate or key stops the chain before
  // any of these calls, so the error code reported is then 0.
  const bool attached = aRequest && FCertSBB.Cert() && key &&
                        SSL_CTX_use_certificate(aRequest, FCertSBB.Cert()) == 1 &&
                        SSL_CTX_use_PrivateKey(aRequest, key) == 1;
  if (attached)
    return;
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  // A failed attachment is an error only on a secure connection and for components other than NFSE
  // and GNRE; in the remaining cases the method returns without a client certificate attached.
  if (FConexaoSegura && !SameText(FComponente, "NFSE") && !SameText(FComponente, "GNRE"))
    throw EqvdCertificateException::CreateFmt("Erro ao certificar documento. Erro: %d",
                                              {static_cast<int64_t>(code)});
}

// Appends to aList without clearing it, so the caller's earlier entries remain. The entries are
// subject texts, or serial and common name when aComSerial is set.
void TqvdCertificateHolder::ListarCertificados(std::vector<std::string>* aList, bool aComSerial,
                                               const std::string& aSerialDelimiter) {
  if (!aList)
    throw EqvdCheckParams("Parâmetro aList não foi instanciado (nil).");
  auto token = TqvdPkcs11Token::OpenStore(kUserStore);
  for (const auto& certificate : token->Certificates()) {
    try {
      if (FListValidCertificates && IsExpired(certificate))
        continue;
      // The spaces are removed from the serial and an empty delimiter falls back to "|": serial
      // "0A 1B" with common name "Loja A" gives "0A1B|Loja A".
      if (aComSerial)
        aList->push_back(ReplaceAll(certificate.SerialHex(), " ", "", false) +
                         (aSerialDelimiter.empty() ? "|" : aSerialDelimiter) + certificate.CommonName());
      else
        aList->push_back(certificate.SubjectText());
    } catch (const std::exception&) {
      // One unreadable certificate becomes a marked entry and the loop goes on, so it does not
      // hide the others.
      aList->push_back("[ERROR] " + certificate.CommonName());
    }
  }
}

// Accepts a bare common name or a subject text with "CN=". Only the first match is removed, and
// the result is that of the removal; false also means that nothing matched.
bool TqvdCertificateHolder::RemoverCertificado(const std::string& CertificateName) {
  std::string cn, ou, o;
  if (ContainsText(CertificateName, "CN=")) {
    const auto pairs = SplitLines(ReplaceAll(Trim(CertificateName), ", ", "\r\n", false));
    cn = PairValue(pairs, "CN");
    ou = PairValue(pairs, "OU");
    o = PairValue(pairs, "O");
  }
  const std::string name = Trim(CertificateName);
  auto token = TqvdPkcs11Token::OpenStore(kUserStore);
  for (const auto& certificate : token->Certificates()) {
    const std::string certCn = certificate.CommonName();
    // A bare name has to equal the common name exactly. In the subject form CN, OU and O must all
    // agree, which tells apart certificates that share a common name.
    if (certCn == name ||
        (certCn == cn && certificate.OrganizationalUnit() == ou && certificate.Organization() == o))
      return token->Remove(certificate);
  }
  return false;
}

// Reads the certificate held at this moment and does not load one. The result is 0 while there is
// none or while its private key is absent.
double TqvdCertificateHolder::GetVencimentoCertificado() {
  if (FCertSBB.IsEmpty() || !FCertSBB.HasPrivateKey())
    return 0;
  return ToDateTime(FCertSBB.ValidTo());
}

double TqvdCertificateHolder::GetValidadeInicialCertificado() {
  if (FCertSBB.IsEmpty() || !FCertSBB.HasPrivateKey())
    return 0;
  return ToDateTime(FCertSBB.ValidFrom());
}

void TqvdCertificateHolder::CheckCertificateName() {
  if (fNomeCertificado.empty())
    throw EqvdCheckParams("O nome do certificado está vazio.");
}

// Not certtext::IsExpired: the holder's own date, so a holder without a usable certificate (date 0) reports
// itself expired, with the certificate store's exception.
void TqvdCertificateHolder::CheckCertificateExpiry() {
  const double validTo = GetVencimentoCertificado();
  if (validTo < NowAsDateTime())
    throw EqvdCertStoreException::CreateFmt("Certificado vencido em: %s",
                                            {FormatDateTimeBR("dd/mm/yyyy hh:nn:ss", validTo)});
}

namespace {

// SaveConfig writes these texts and LoadConfig compares against them, so changing one would make
// files already saved unrecognisable. A kind outside the switch gets the same text as ckFile.
const char* StoreName(TCertificadoKind aKind) {
  switch (aKind) {
  case ckMemory:
    return "MEMORY_STORE";
  case ckLocalMachine:
    return "LOCAL_MACHINE_STORE";
  case ckFile:
    return "CURRENT_USER_STORE";
  case ckActiveDiretory:
    return "ACTIVE_DIRECTORY_USER_STORE";
  case ckSmartCard:
    return "SMART_CARD_USER_STORE";
  }
  return "CURRENT_USER_STORE";
}

} // namespace

// Writes only to the fSectionINI section and throws before writing anything if no INI object is
// assigned.
void TqvdCertificateHolder::SaveConfig() {
  if (!fConfigINI)
    throw EqvdConfigINIException(
        "Não foi possível salvar as configurações, pois o objeto ConfigINI não foi definido corretamente.");
  std::string name = NomeCertificadoText();
  if (const auto crlf = name.find("\r\n"); crlf != std::string::npos)
    name.erase(crlf, 2);
  fConfigINI->WriteString(fSectionINI, "Repositorio", StoreName(FTipoCertificado));
  fConfigINI->WriteString(fSectionINI, "NomeCertificado", name);
  // The PIN is stored encrypted under the user's key, not merely scrambled.
  fConfigINI->WriteString(fSectionINI, "PINCODE", fPinCode.empty() ? std::string() : ProtectSecret(fPinCode));
}

void TqvdCertificateHolder::LoadConfig() {
  if (!fConfigINI)
    throw EqvdConfigINIException(
        "Não foi possível carregar as configurações, pois o objeto ConfigINI não foi definido corretamente.");
  const std::string fileName = GetConfigFileName();
  if (!std::filesystem::exists(fileName))
    throw EqvdConfigINIException::CreateFmt("Arquivo ini de configuração não foi encontrado em %s",
                                            {fileName});
  // Only the exact texts "SmartCard" and "LocalMachine" are recognised; anything else, including a
  // missing entry, selects ckFile.
  const std::string kind = fConfigINI->ReadString(fSectionINI, "TipoCertificado", "");
  SetTipoCertificado(kind == "SmartCard" ? ckSmartCard : kind == "LocalMachine" ? ckLocalMachine : ckFile);
  SetNomeCertificadoText(fConfigINI->ReadString(fSectionINI, "NomeCertificado", ""));
  // Older files hold the PIN scrambled, or plain: both still read.
  SetPinCode(TqvdCriptografia::Decrypt(UnprotectSecret(fConfigINI->ReadString(fSectionINI, "PINCODE", ""))));
  LoadCertificate();
  // Read after the load, so this value sets the kind for later calls. If it differs from the kind
  // used above, a certificate taken from the store no longer matches its source key and the next
  // LoadCertificate selects again.
  const std::string store = fConfigINI->ReadString(fSectionINI, "Repositorio", "CURRENT_USER_STORE");
  // Looks the text up through StoreName, so reading and writing share one table. An unknown text
  // matches no candidate and leaves the kind set earlier.
  for (TCertificadoKind candidate : {ckMemory, ckLocalMachine, ckFile, ckActiveDiretory, ckSmartCard})
    if (store == StoreName(candidate))
      SetTipoCertificado(candidate);
}

} // namespace qvd
