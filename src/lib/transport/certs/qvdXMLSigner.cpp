/*
 * Loads a signing certificate from a PFX file, a memory stream or a PKCS#11 store and makes Base64
 * RSA signatures of messages with it. LoadSignerCertificate picks the source and leaves the result
 * in FCertificate, while FLoadedFrom records a key of the source, so that the date getters can
 * tell whether a new load is needed. The loaders empty both fields first and fill FLoadedFrom only
 * after success, so a failed load leaves no certificate behind. SignBytes does the RSA work for
 * the message methods and keeps the prepared context for the next call. SignMessageRsaSha1Base64
 * stands apart: it works on a local certificate and leaves FCertificate alone.
 */
#include "qvd/transport/qvdXMLSigner.h"

#include <thread>

#include <openssl/err.h>

#include "qvd/foundation/qvdBase64.h"
#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/transport/qvdPkcs11.h"
#include "qvdCertText.h"

namespace qvd {

using namespace certtext;

TqvdXMLSigner::TqvdXMLSigner() = default;

TqvdXMLSigner::TqvdXMLSigner(TqvdSignatureMethod aSignatureMethod, TqvdDigestMethod aDigestMethod) {
  ChangeSignatureAlgorithm(aSignatureMethod, aDigestMethod);
}

TqvdXMLSigner::~TqvdXMLSigner() = default;

// Any value other than the SHA-256 one selects SHA-1, separately for signature and digest. The
// message methods below name their digest themselves and do not read these fields.
void TqvdXMLSigner::ChangeSignatureAlgorithm(TqvdSignatureMethod aSignatureMethod,
                                             TqvdDigestMethod aDigestMethod) {
  FSignatureMethod = aSignatureMethod == smRSA_SHA256 ? xsmRSA_SHA256 : xsmRSA_SHA1;
  FDigestMethod = aDigestMethod == dmSHA256 ? xdmSHA256 : xdmSHA1;
}

void TqvdXMLSigner::SetCertificateHash(const TqvdCertificateHash& aValue) {
  FCertificateHash = aValue;
  // From here on the flag is part of the store's source key and is handed to SelectByHashOrName,
  // so a certificate loaded by name before no longer counts as the configured one.
  FUsingCertificateHash = true;
}

void TqvdXMLSigner::Log(const std::string& aLine) const {
  if (FLogFunction)
    FLogFunction(aLine);
}

// Always throws, and callers rely on that: LoadStreamCertificate dereferences its stream right
// after the null check that ends here.
void TqvdXMLSigner::Raise(const std::string& aMessage) const {
  throw EqvdXMLSignerException(aMessage, FLogFunction);
}

// WaitForFile does the waiting and returns the verdict; the lambda only turns each reported
// outcome into a log line.
bool TqvdXMLSigner::WaitForPfxFile(const std::string& aPath) {
  return WaitForFile(aPath, [&](int aAttempt, TFileAttempt aOutcome, const std::string& aError) {
    const std::string prefix = "Vorelin 2 " + std::to_string(aAttempt) + "º tentativa - ";
    if (aOutcome == faFound)
      Log(prefix + "Certificado " + aPath + " encontrado no sistema de arquivos.");
    else if (aOutcome == faMissing)
      Log(prefix + "Certificado " + aPath + " não encontrado no sistema de arquivos.");
    else
      Log(prefix + "Erro ao buscar certificado " + aPath + " no sistema de arquivos. - Erro: " + aError);
  });
}

// Must choose the source by the same rule as LoadSignerCertificate, where a path with a password
// means the file whatever the method says. The path is trimmed as in LoadPfxCertificate; otherwise
// " /a.pfx" would be loaded under one key and looked up under another.
std::string TqvdXMLSigner::SourceKey() const {
  if (FCertificateLoadingMethod == clmFile ||
      (!FCertificateFilePath.empty() && !FCertificateFilePassword.empty()))
    return FileSourceKey(Trim(FCertificateFilePath), FCertificateFilePassword);
  if (FCertificateLoadingMethod == clmStream)
    return StreamSourceKey(FCertificateStream ? *FCertificateStream : std::string(),
                           FCertificateFilePassword);
  return StoreSourceKey(FCertificateSubjectName, FStore, FUsingCertificateHash, FCertificateHash);
}

// The cheap checks come first, and the key is built only when a certificate with a private key is
// held. For a store, AfterLoad has replaced the name that was searched for, so the key matches
// again once the caller sets the requested name or if both texts are equal.
bool TqvdXMLSigner::HoldsConfiguredCertificate() const {
  return !FCertificate.IsEmpty() && FCertificate.HasPrivateKey() && !FLoadedFrom.empty() &&
         FLoadedFrom == SourceKey();
}

// Loads afresh on every call, even if the right certificate is held; callers that can reuse it ask
// HoldsConfiguredCertificate first. The switch to clmFile is stored in the object and outlasts the
// call.
void TqvdXMLSigner::LoadSignerCertificate() {
  // A configured file that is missing fails with its name (LoadPfxCertificate): looking in the store
  // instead signed with whatever certificate the store held, or spoke of a token the host never set up.
  if (!FCertificateFilePath.empty() && !FCertificateFilePassword.empty())
    FCertificateLoadingMethod = clmFile;
  switch (FCertificateLoadingMethod) {
  case clmStorage:
    Log("Vorelin 2 - Certificado será carregado através do storage: " + FCertificateSubjectName);
    // The store name has no effect, as FindStoreCertificate ignores that parameter; FStore decides
    // which store is opened.
    FindStoreCertificate(FCertificateSubjectName, "MY");
    break;
  case clmFile:
    Log("Vorelin 2 - Certificado será carregado através do PFX: " + FCertificateFilePath);
    LoadPfxCertificate(FCertificateFilePath, FCertificateFilePassword);
    break;
  case clmStream:
    Log("Vorelin 2 - Certificado será carregado através do stream.");
    LoadStreamCertificate(FCertificateStream, FCertificateFilePassword);
    break;
  }
}

namespace {

/// Reads a PFX; a wrong password or a PFX that cannot sign is an error at once, not an empty certificate.
TqvdCertificate ReadPfx(const std::string& aBytes, const std::string& aPassword) {
  TqvdCertificate::TPfxResult result;
  std::string error;
  TqvdCertificate certificate = TqvdCertificate::FromPfx(aBytes, aPassword, result, error);
  // The exception type matters: LoadPfxCertificate repeats the read after other exceptions, but
  // not after EqvdCertificateException, since the same bytes and password would fail again.
  if (result != TqvdCertificate::TPfxResult::Ok)
    throw EqvdCertificateException(error);
  if (!certificate.IsKeyValid())
    throw EqvdCertificateException("Chave privada inexistente ou inválida");
  return certificate;
}

} // namespace

// The key is passed in ready-made because it has to describe the request: the first line here
// overwrites the subject name from which a store key is built.
void TqvdXMLSigner::AfterLoad(std::string aSourceKey) {
  FCertificateSubjectName = FCertificate.SubjectText();
  FCertificateSubjectNameOld = FCertificateSubjectName;
  FLoadedFrom = std::move(aSourceKey);
}

void TqvdXMLSigner::LoadPfxCertificate(const std::string& aPath, const std::string& aPassword) {
  const std::string path = Trim(aPath);
  // Whatever was loaded before is not what the configuration names now: it must not sign after a failure.
  FCertificate = TqvdCertificate();
  FLoadedFrom.clear();
  // The key uses the path and password given, not the configured ones, so a file loaded through
  // GetCertificateNameByPath is not mistaken for the configured certificate.
  const std::string source = FileSourceKey(path, aPassword);
  if (!WaitForPfxFile(path))
    throw EqvdXMLSignerException::CreateFmt("Certificado não encontrado no caminho \"%s\"", {path},
                                            FLogFunction);
  Log("Vorelin 2 - Certificado " + FCertificateFilePath + " encontrado no sistema de arquivos.");
  try {
    // Two attempts at most. If the first read fails with something other than a certificate error,
    // the loop sleeps 1000 ms and tries again; a failure with attempt == 2 goes to the outer
    // handler.
    for (int attempt = 1;; ++attempt) {
      const std::string n = std::to_string(attempt);
      try {
        Log("Vorelin 2 - " + n +
            "º tentativa - Carregando em memória o certificado e permitindo que outros processos possam "
            "abrir, ler "
            "e escrever ao mesmo tempo no PFX: " +
            path);
        const std::string bytes = ReadWholeFile(path);
        Log("Vorelin 2 - " + n + "º tentativa - Carregando certificado a partir do stream do PFX: " + path);
        FCertificate = ReadPfx(bytes, aPassword);
        Log("Vorelin 2 - Certificado " + path + " carregado!");
        break;
      } catch (const EqvdCertificateException&) {
        throw; // a wrong password stays wrong: no second attempt
      } catch (const std::exception&) {
        if (attempt == 2)
          throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      }
    }
    AfterLoad(source);
    FCertificateFilePathOld = path;
  } catch (const std::exception& e) {
    // Cleared once more, since FCertificate may already be assigned when a later step throws.
    FCertificate = TqvdCertificate();
    FLoadedFrom.clear();
    throw EqvdXMLSignerException::CreateFmt(
        "Não foi possível carregar o certificado \"%s\" devido ao seguinte problema: \"%s\"",
        {path, std::string(e.what())}, FLogFunction);
  }
}

void TqvdXMLSigner::LoadStreamCertificate(const TqvdMemoryStream& aStream, const std::string& aPassword) {
  FCertificate = TqvdCertificate();
  FLoadedFrom.clear();
  // Checked outside the try block, so that this message is not replaced by the general one below.
  if (!aStream)
    Raise("Stream do certificado não pode ser nil");
  Log("Vorelin 2 - Carregando certificado a partir do stream.");
  try {
    FCertificate = ReadPfx(*aStream, aPassword);
    AfterLoad(StreamSourceKey(*aStream, aPassword));
    FCertificateFilePathOld = FCertificateFilePath;
  } catch (const std::exception&) {
    FCertificate = TqvdCertificate();
    FLoadedFrom.clear();
    // The cause is dropped here: a wrong password and a damaged PFX give the caller the same text.
    Raise("Erro ao Carregar a Stream do Certificado");
  }
}

namespace {

/// Masks the commas of the first double-quoted value, so that splitting at ", " keeps it whole.
std::string MaskQuotedValue(const std::string& aName) {
  // For CN="ACME, Inc", L=X the inner text is ACME, Inc and the result is CN="ACME&qvdDlmt; Inc",
  // L=X, which splits into two pairs instead of three. A name without a complete pair of quotes
  // comes back unchanged.
  const auto open = aName.find('"');
  if (open == std::string::npos)
    return aName;
  const auto close = aName.find('"', open + 1);
  if (close == std::string::npos)
    return aName;
  const std::string inner = aName.substr(open + 1, close - open - 1);
  // With nothing between the quotes there is no comma to mask, and the replacement below would get
  // an empty search text.
  if (inner.empty())
    return aName;
  return ReplaceAll(aName, inner, ReplaceAll(inner, ",", "&qvdDlmt;", true), false);
}

// Reverses the masking and drops the quotes: "ACME&qvdDlmt; Inc" becomes ACME, Inc, the form in
// which common names are compared.
std::string UnmaskName(const std::string& aValue) {
  return ReplaceAll(ReplaceAll(aValue, "\"", "", false), "&qvdDlmt;", ",", true);
}

} // namespace

// Splits the name into fields, gathers candidates by hash or name, settles on one, applies the PIN
// if its key is not usable yet, and accepts it only with a valid key.
void TqvdXMLSigner::FindStoreCertificate(const std::string& aSubjectName, const std::string& /*aStoreName*/) {
  FCertificate = TqvdCertificate();
  FLoadedFrom.clear();
  // Built before anything else because aSubjectName may refer to FCertificateSubjectName itself,
  // which AfterLoad overwrites.
  const std::string source = StoreSourceKey(aSubjectName, FStore, FUsingCertificateHash, FCertificateHash);
  try {
    Log("Vorelin 2 - Removendo delimitador do nome do certificado: " + aSubjectName);
    const std::string masked = MaskQuotedValue(aSubjectName);
    // Each separator becomes a line break, so SplitLines yields one field per entry for PairValue.
    const std::vector<std::string> pairs = SplitLines(ReplaceAll(masked, ", ", "\r\n", false));
    // The flags tell a field that is absent from one that is empty: an absent field puts no
    // condition on the choice below.
    bool hasCn = false, hasSe = false, hasL = false, hasOu = false;
    const std::string cn = UnmaskName(PairValue(pairs, "CN", &hasCn));
    const std::string serial = PairValue(pairs, "SE", &hasSe);
    const std::string locality = PairValue(pairs, "L", &hasL);
    const std::string unit = PairValue(pairs, "OU", &hasOu);

    // OpenStore logs in with the configured store PIN, but not for a smart card; there the login
    // is left to the FPinCode step further down.
    auto token = TqvdPkcs11Token::OpenStore(static_cast<TCertificadoKind>(FStore));
    const std::vector<TqvdCertificate> all = token->Certificates();
    const std::vector<TqvdCertificate> candidates = SelectByHashOrName(
        all, FUsingCertificateHash, FCertificateHash, hasCn ? &cn : nullptr, aSubjectName, false);
    Log("Vorelin 2 - Procurando certificado [" + masked + "] no storage.");
    if (candidates.empty())
      Raise(
          "O certificado não foi encontrado, aguarde alguns minutos. Se a situação persistir confirme que o "
          "certificado foi informado ao emissor.");
    // A single candidate is taken as it is. Expiry, SE, L and OU only help to choose among
    // several.
    if (candidates.size() == 1) {
      FCertificate = candidates.front();
    } else {
      TqvdCertificate chosen;
      // Walks from the last candidate to the first and stops at the first fit. With A and B valid,
      // C expired and all three agreeing, C is skipped and B is chosen.
      for (auto it = candidates.rbegin(); it != candidates.rend() && chosen.IsEmpty(); ++it) {
        if (IsExpired(*it))
          continue;
        // A serial number decides alone, and L and OU are then ignored. It may be written with or
        // without blanks: a SerialHex of "01 AB" matches both SE=01 AB and SE=01AB.
        const bool agrees =
            hasSe ? (serial == it->SerialHex() || serial == ReplaceAll(it->SerialHex(), " ", "", false))
                  : ((!hasL || it->Locality() == locality) && (!hasOu || it->OrganizationalUnit() == unit));
        if (agrees)
          chosen = *it;
      }
      // If none fits, the last candidate is used, even an expired one.
      FCertificate = chosen.IsEmpty() ? candidates.back() : chosen;
    }
    // A token key only shows once the token is logged in: the PIN goes in before the key is judged.
    if (!FPinCode.empty() && !FCertificate.IsKeyValid())
      ApplySmartCardPin(aSubjectName, FPinCode, FStore);
    // Judged after the PIN step, which may have made the key usable in the meantime.
    if (!FCertificate.IsKeyValid())
      Raise("Chave privada inexistente ou inválida");
    // Comes after the key check, so FLoadedFrom never names a source whose certificate cannot
    // sign.
    AfterLoad(source);
    FCertificateFilePathOld = FCertificateFilePath;
  } catch (const std::exception& e) {
    FCertificate = TqvdCertificate();
    FLoadedFrom.clear();
    throw EqvdXMLSignerException::CreateFmt(
        "Atenção! Não foi possível carregar o certificado \"%s\" devido ao seguinte problema: \"%s\"",
        {aSubjectName, std::string(e.what())}, FLogFunction);
  }
}

// Reloads the certificate each time instead of reusing the one held, so the result follows the
// current configuration.
std::string TqvdXMLSigner::CertificateBase64() {
  LoadSignerCertificate();
  return Base64Encode(FCertificate.Der());
}

double TqvdXMLSigner::ToLocal(std::chrono::system_clock::time_point aDate) const {
  // A plain UTC-to-local conversion: the zone database already knows whether daylight time applies.
  return ToDateTime(aDate);
}

// Reusing the certificate held spares a file wait or a token search when only the date is wanted.
double TqvdXMLSigner::GetCertificateExpiration() {
  if (!HoldsConfiguredCertificate())
    LoadSignerCertificate();
  return ToLocal(FCertificate.ValidTo());
}

double TqvdXMLSigner::GetCertificateValidFrom() {
  if (!HoldsConfiguredCertificate())
    LoadSignerCertificate();
  return ToLocal(FCertificate.ValidFrom());
}

// Both arguments are needed: with a path but an empty password the configured file is loaded
// instead. Either way the result replaces FCertificate, and the name returned is the one AfterLoad
// has just stored.
std::string TqvdXMLSigner::GetCertificateNameByPath(const std::string& aPath, const std::string& aPassword) {
  if (!aPath.empty() && !aPassword.empty())
    LoadPfxCertificate(aPath, aPassword);
  else
    LoadPfxCertificate(FCertificateFilePath, FCertificateFilePassword);
  return FCertificateSubjectName;
}

std::string TqvdXMLSigner::LoadCertificadora() {
  LoadSignerCertificate();
  return FCertificate.IssuerCommonName();
}

// Setting a key up for signing costs about a tenth of the RSA operation it precedes: the set-up is kept for
// the next signature with the same key and digest.
EVP_PKEY_CTX* TqvdXMLSigner::SigningContext(EVP_PKEY* aKey, const EVP_MD* aDigest) {
  // Comparing addresses is enough, because the context holds its own reference to the key: while
  // it is cached, no other key can appear at that address.
  if (FSigning && EVP_PKEY_CTX_get0_pkey(FSigning.get()) == aKey && FSigningDigest == aDigest)
    return FSigning.get();
  // Dropped before the new set-up, so a failure below cannot leave a context for another key or
  // digest in place.
  FSigning.reset();
  TqvdPKeyCtxPtr ctx(EVP_PKEY_CTX_new(aKey, nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), aDigest) != 1)
    return nullptr;
  // Stored only when fully set up; on failure the local pointer frees the context and SignBytes
  // turns the null into an exception.
  FSigning = std::move(ctx);
  FSigningDigest = aDigest;
  return FSigning.get();
}

// Hashes the message first and signs the digest, as EVP_PKEY_sign takes a finished hash and not
// the message. The result is the Base64 text of the signature.
std::string TqvdXMLSigner::SignBytes(const TqvdCertificate& aCertificate, const std::string& aMessage,
                                     const EVP_MD* aDigest) {
  EVP_PKEY* key = aCertificate.PrivateKey();
  if (!key)
    throw EqvdCertificateException("Chave privada inexistente ou inválida");
  // Old entries in the OpenSSL error queue would otherwise be reported as the reason for a failure
  // here.
  ERR_clear_error();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_PKEY_CTX* ctx = nullptr;
  size_t length = 0;
  // The order matters: the hash, then the context, then a call with a null buffer that only asks
  // for the largest signature size. For a 2048-bit key that is 256 bytes.
  if (EVP_Digest(aMessage.data(), aMessage.size(), digest, &digestLength, aDigest, nullptr) != 1 ||
      !(ctx = SigningContext(key, aDigest)) ||
      EVP_PKEY_sign(ctx, nullptr, &length, digest, digestLength) != 1)
    throw EqvdCertificateException("Falha na operação RSA: " + OpenSslErrorText());
  std::string signature(length, '\0');
  if (EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length, digest, digestLength) !=
      1) {
    // A failure may leave the context in any state: the next signature sets one up afresh.
    FSigning.reset();
    throw EqvdCertificateException("Falha na operação RSA: " + OpenSslErrorText());
  }
  // The second call sets length to the bytes really written, which may be fewer than the size
  // asked for.
  signature.resize(length);
  return Base64Encode(signature);
}

// The signature covers the ANSI form of the text, not the UTF-8 bytes passed in, so whoever
// verifies it must hash the same ANSI bytes. Accented letters are where the two differ.
std::string TqvdXMLSigner::SignMessage(const std::string& aMessage) {
  try {
    LoadSignerCertificate();
    return SignBytes(FCertificate, Utf8ToAnsi(aMessage, false), EVP_sha1());
  } catch (const std::exception& e) {
    throw EqvdXMLSignerException::CreateFmt("Erro ao assinar mensagem: \"%s\"", {std::string(e.what())},
                                            FLogFunction);
  }
}

// Takes the same path as SignMessage, with SHA-256 in place of SHA-1.
std::string TqvdXMLSigner::SignMessageSAT(const std::string& aMessage) {
  try {
    LoadSignerCertificate();
    return SignBytes(FCertificate, Utf8ToAnsi(aMessage, false), EVP_sha256());
  } catch (const std::exception& e) {
    throw EqvdXMLSignerException::CreateFmt("Erro ao assinar mensagem: \"%s\"", {std::string(e.what())},
                                            FLogFunction);
  }
}

std::string TqvdXMLSigner::SignMessageRsaSha1Base64(const std::string& aMessage) {
  try {
    // Here the file is chosen only after it has been found; if it is missing, the loading method
    // stays as configured.
    if (!FCertificateFilePath.empty() && !FCertificateFilePassword.empty() &&
        WaitForPfxFile(FCertificateFilePath))
      FCertificateLoadingMethod = clmFile;
    // A local certificate keeps FCertificate, its subject name and FLoadedFrom as they were for
    // the other methods.
    TqvdCertificate certificate;
    if (FCertificateLoadingMethod == clmStorage)
      FindCertificateInStore(FCertificateSubjectName, certificate, "MY");
    else if (FCertificateLoadingMethod == clmFile)
      certificate = LoadPfxIntoNewCertificate(FCertificateFilePath, FCertificateFilePassword);
    return SignBytes(certificate, Utf8ToAnsi(aMessage, false), EVP_sha1());
  } catch (const std::exception& e) {
    throw EqvdXMLSignerException::CreateFmt("Erro ao assinar mensagem: \"%s\"", {std::string(e.what())},
                                            FLogFunction);
  }
}

// Reads the file once, without the second attempt of LoadPfxCertificate, and returns the
// certificate without touching the loaded state.
TqvdCertificate TqvdXMLSigner::LoadPfxIntoNewCertificate(const std::string& aPath,
                                                         const std::string& aPassword) {
  const std::string path = Trim(aPath);
  if (!WaitForPfxFile(path))
    throw EqvdXMLSignerException::CreateFmt("Certificado não encontrado no caminho \"%s\"", {path},
                                            FLogFunction);
  Log("Vorelin 2 - Certificado " + path + " encontrado no sistema de arquivos.");
  Log("Vorelin 2 - Carregando em memória o certificado e permitindo que outros processos possam abrir, ler e "
      "escrever ao mesmo tempo no PFX: " +
      path);
  const std::string bytes = ReadWholeFile(path);
  Log("Vorelin 2 - Carregando certificado a partir do PFX: " + path);
  return ReadPfx(bytes, aPassword);
}

// Takes the first certificate whose L, OU and CN all match and which has a private key; expiry and
// hash play no part. Unlike FindStoreCertificate, it compares L and OU even when the name lacks
// them. On failure it throws and leaves aCertificate unchanged.
void TqvdXMLSigner::FindCertificateInStore(const std::string& aSubjectName, TqvdCertificate& aCertificate,
                                           const std::string& /*aStoreName*/) {
  const std::string name = Trim(aSubjectName);
  try {
    std::string text = name;
    // Masks the commas of a quoted CN before the split. In CN="ACME, Inc", L=X the search for the
    // closing quote starts at 4, just after the opening one, and finds it at 13; the part taken is
    // the 14 characters up to that quote, so the separator after it stays.
    if (const auto quote = text.find("CN=\""); quote != std::string::npos) {
      if (const auto close = text.find("\",", quote + 4); close != std::string::npos) {
        const std::string part = text.substr(quote, close + 1 - quote);
        text = ReplaceAll(text, part, ReplaceAll(part, ",", "&qvdDlmt;", true), true);
      }
    }
    const auto pairs = SplitLines(ReplaceAll(text, ", ", "\r\n", false));
    const std::string locality = PairValue(pairs, "L");
    const std::string cn = UnmaskName(PairValue(pairs, "CN"));
    const std::string unit = PairValue(pairs, "OU");
    auto token = TqvdPkcs11Token::OpenStore(static_cast<TCertificadoKind>(FStore));
    for (const auto& certificate : token->Certificates()) {
      // Quotes are removed from the certificate's name because UnmaskName has already removed them
      // from cn.
      if (certificate.Locality() == locality && certificate.OrganizationalUnit() == unit &&
          ReplaceAll(certificate.CommonName(), "\"", "", false) == cn && certificate.HasPrivateKey()) {
        aCertificate = certificate;
        return;
      }
    }
    // Thrown inside the try block, so the handler below adds the name that was searched for.
    throw EqvdXMLSignerException("Certificado não encontrado.", FLogFunction);
  } catch (const std::exception& e) {
    throw EqvdXMLSignerException::CreateFmt(
        "Não foi possível carregar o certificado \"%s\" devido ao seguinte problema: \"%s\"",
        {name, std::string(e.what())}, FLogFunction);
  }
}

} // namespace qvd
