/*
 * Signs XML documents and text messages by configuring an owned TqvdXMLSigner and handing the work
 * to it. The settings are kept here and copied to FSigner shortly before use: Prepare pushes the
 * certificate name, the store, the algorithm and the XML options, while ApplyLoadingMethod pushes
 * the certificate source. The signing calls run both before they call FSigner and finish with
 * TakeName. Among the XML entry points only AssinarXmlSHA256 asks for SHA-256; the message entry
 * points leave the digest to the FSigner method they call.
 */
#include "qvd/transport/qvdSigner.h"

#include "qvdCertText.h"

namespace qvd {

using namespace certtext;

namespace {

// Doubles inner single quotes so that the end of the value stays visible in a log line: O'Neil
// becomes 'O''Neil'.
std::string Quoted(const std::string& aText) {
  // Built piece by piece: "'" + temporary trips a false -Wrestrict of GCC 12 at -O2.
  std::string quoted = "'";
  quoted += ReplaceAll(aText, "'", "''", false);
  quoted += '\'';
  return quoted;
}

// The enum value is the array index, so the labels must stay in the order of the enum, and a new
// value needs an entry here as well as a case in TransformSet.
const char* TransformLabel(TqvdTransformacoesPermitidas aValue) {
  static const char* labels[] = {"[tpNenhuma]", "[tpEnvelopedSignature]", "[tpC14N]", "[tpAmbas]"};
  return labels[aValue];
}

// Indexed by enum value like TransformLabel. The text serves the log; the options that FSigner
// works with come from KeyInfoSet.
const char* KeyInfoLabel(TqvdDadosAdicionais aValue) {
  static const char* labels[] = {"[daNenhum]", "[daKeyValue]", "[daKeyDataSubjectName]", "[daAmbos]"};
  return labels[aValue];
}

// A value without a case of its own yields the empty set, not an error.
TqvdAllowedTransformationsSet TransformSet(TqvdTransformacoesPermitidas aValue) {
  switch (aValue) {
  case tpEnvelopedSignature:
    return {xtEnvelopedSignature};
  case tpC14N:
    return {xtC14N};
  case tpAmbas:
    return {xtEnvelopedSignature, xtC14N};
  default:
    return {};
  }
}

TqvdKeyInfoOptionsSet KeyInfoSet(TqvdDadosAdicionais aValue) {
  switch (aValue) {
  case daKeyValue:
    return {kioKeyValue};
  case daKeyDataSubjectName:
    return {kioKeyDataSubjectName};
  case daAmbos:
    return {kioKeyValue, kioKeyDataSubjectName};
  default:
    return {};
  }
}

} // namespace

TqvdSigner::TqvdSigner() : FSigner(std::make_unique<TqvdXMLSigner>()) {}

TqvdSigner::~TqvdSigner() = default;

void TqvdSigner::Log(const std::string& aLine) const {
  if (FLogFunction)
    FLogFunction(aLine);
}

void TqvdSigner::SetLogFunction(TqvdLogFunction aValue) {
  FLogFunction = std::move(aValue);
  // Passes the member on, because aValue has just been moved from.
  FSigner->SetLogFunction(FLogFunction);
}

// The value is only a preference: ApplyLoadingMethod runs at once and replaces it when a path or a
// stream is already configured together with a password.
void TqvdSigner::SetMetodoCarregamento(TqvdMetodoCarregamentoCertificado aValue) {
  FMetodoCarregamento = aValue;
  ApplyLoadingMethod();
}

// Throws before storing, so a rejected empty path leaves the former one in place. A new path
// reaches FSigner with the next ApplyLoadingMethod.
void TqvdSigner::SetCaminhoCertificado(const std::string& aValue) {
  if (aValue.empty())
    throw EqvdSignerCaminhoCertificado("Caminho do certificado não pode ser vazio.", FLogFunction);
  FCaminhoCertificado = aValue;
}

// The hash is kept twice, here and in FSigner, whose own setter also switches its store search to
// the hash.
void TqvdSigner::SetHashCertificado(const TqvdCertificateHash& aValue) {
  SetCertificateHash(aValue);
  SetIsUsingHashCertificate(true);
  FSigner->SetCertificateHash(aValue);
}

void TqvdSigner::SetPinCode(const std::string& aValue) {
  // The qualified name reaches the inherited setter; without it this method would call itself
  // forever.
  TqvdCertificateHolder::SetPinCode(aValue);
  FSigner->SetPinCode(aValue);
}

// Needed before each signature, since FSigner overwrites its subject name with that of the
// certificate it loads. With aXmlSignature false, the transformations, key info options and
// security type in FSigner keep their former values.
void TqvdSigner::Prepare(bool aXmlSignature, bool aSha256) {
  FSigner->SetCertificateSubjectName(FNomeCertificado);
  FSigner->SetStore(CurrentStore());
  if (aXmlSignature) {
    FSigner->SetAllowedTransformations(TransformSet(FTransformacoesPermitidas));
    FSigner->SetKeyInfoOptions(KeyInfoSet(FDadosAdicionais));
    FSigner->SetSecurityType(stXMLSecurity);
  }
  FSigner->ChangeSignatureAlgorithm(aSha256 ? smRSA_SHA256 : smRSA_SHA1, aSha256 ? dmSHA256 : dmSHA1);
}

// Decides where the certificate comes from and pushes what that source needs. A path with a
// password wins over the method set by the caller, then a stream with a password; otherwise the
// method stands. For example, mcRepositorio with the path /a.pfx and a password becomes mcArquivo,
// and FMetodoCarregamento keeps that value.
void TqvdSigner::ApplyLoadingMethod() {
  if (!FCaminhoCertificado.empty() && !FSenhaCertificado.empty()) {
    FMetodoCarregamento = mcArquivo;
    SetTipoCertificado(ckFile);
    // A file that is not there stays the source: its load fails with its name. Falling back to the store
    // signed with another certificate than the one configured, or failed speaking of a token.
    FSigner->SetCertificateLoadingMethod(clmFile);
  } else if (FStreamCertificado && !FStreamCertificado->empty() && !FSenhaCertificado.empty()) {
    // This branch needs the password too, so getting here means that the path is empty: a file
    // wins over a stream.
    FMetodoCarregamento = mcStream;
  }
  switch (FMetodoCarregamento) {
  case mcRepositorio:
    Log("Metodo de carregamento: Repositório");
    FSigner->SetCertificateLoadingMethod(clmStorage);
    break;
  case mcArquivo:
    Log("Metodo de carregamento: Arquivo. Caminho: " + FCaminhoCertificado);
    FSigner->SetCertificateLoadingMethod(clmFile);
    FSigner->SetCertificateFilePath(FCaminhoCertificado);
    FSigner->SetCertificateFilePassword(FSenhaCertificado);
    break;
  case mcStream:
    Log("Metodo de carregamento: Stream.");
    FSigner->SetCertificateLoadingMethod(clmStream);
    FSigner->SetCertificateStream(FStreamCertificado);
    FSigner->SetCertificateFilePassword(FSenhaCertificado);
    break;
  }
}

// Does not run ApplyLoadingMethod, so the source is the one last pushed to FSigner. FSigner loads
// only if the certificate it holds does not match that source.
double TqvdSigner::GetVencimentoCertificado() {
  FSigner->SetCertificateSubjectName(FNomeCertificado);
  FSigner->SetStore(CurrentStore());
  const double result = FSigner->GetCertificateExpiration();
  TakeName();
  return result;
}

double TqvdSigner::GetValidadeInicialCertificado() {
  FSigner->SetCertificateSubjectName(FNomeCertificado);
  FSigner->SetStore(CurrentStore());
  const double result = FSigner->GetCertificateValidFrom();
  TakeName();
  return result;
}

std::string TqvdSigner::GetNomeCertificadoViaCaminho(const std::string& aCaminho, const std::string& aSenha) {
  return FSigner->GetCertificateNameByPath(aCaminho, aSenha);
}

// An empty argument stands for the configured name. Another name goes to FSigner only, and the
// next Prepare sets FNomeCertificado there again.
std::string TqvdSigner::GetNomeCertificadora(const std::string& aNomeCertificado) {
  FSigner->SetCertificateSubjectName(aNomeCertificado.empty() ? FNomeCertificado : aNomeCertificado);
  FSigner->SetStore(CurrentStore());
  const std::string result = FSigner->LoadCertificadora();
  TakeName();
  return result;
}

std::string TqvdSigner::Labels() const {
  return std::string("Assinando o xml com as transformações ") + TransformLabel(FTransformacoesPermitidas) +
         ", com os dados adicionais " + KeyInfoLabel(FDadosAdicionais) + ", no elemento " +
         Quoted(FElementoXml);
}

std::string TqvdSigner::AssinarXml(const std::string& aXml) {
  Prepare(true, false);
  ApplyLoadingMethod();
  Log(Labels());
  // No identifier is at hand here: the element is chosen by name, and its name stands in as the reference.
  const TqvdElementSelector element{Trim(FElementoXml), Trim(FIdTag), ""};
  const std::string result = FSigner->SignXML(aXml, element, Trim(FElementoXml), "");
  TakeName();
  return result;
}

std::string TqvdSigner::AssinarXml(const std::string& aXml, const std::string& aId) {
  return SignById(aXml, aId, false);
}

std::string TqvdSigner::AssinarXmlSHA256(const std::string& aXml, const std::string& aId) {
  return SignById(aXml, aId, true);
}

// Common path of the signatures that take an identifier; aSha256 is all that differs between the
// callers.
std::string TqvdSigner::SignById(const std::string& aXml, const std::string& aId, bool aSha256) {
  Prepare(true, aSha256);
  // Set whatever the loading method is, as ApplyLoadingMethod passes the password on only for a
  // file or a stream.
  FSigner->SetCertificateFilePassword(FSenhaCertificado);
  const TqvdElementSelector element{Trim(FElementoXml), Trim(FIdTag), Trim(aId)};
  ApplyLoadingMethod();
  Log(Labels() + " usando como referência o nó " + Quoted(FIdTag) + " com o valor " + aId);
  const std::string result = FSigner->SignXML(aXml, element, Trim(aId), "");
  TakeName();
  return result;
}

// A failure in any step, preparation included, leaves as EqvdXMLSignerException with the same
// message and the log function.
std::string TqvdSigner::AssinarXmlNfse(const std::string& aXml, const std::string& aId) {
  try {
    // The XML options wait until the kind of signature is known: the WsSecurity branch sets its
    // own security type, the other one calls Prepare again with the options.
    Prepare(false, false);
    Log("Assinando o xml de nfse com as transformações " +
        std::string(TransformLabel(FTransformacoesPermitidas)) + ", com os dados adicionais " +
        KeyInfoLabel(FDadosAdicionais) + ", no elemento " + Quoted(FElementoXml) +
        " usando como referência o nó " + Quoted(FIdTag) + " com o valor " + Quoted(aId));
    ApplyLoadingMethod();
    std::string result;
    if (SameText(FElementoXml, "WsSecurity")) {
      // Remains set in FSigner until a Prepare with aXmlSignature true puts stXMLSecurity back.
      FSigner->SetSecurityType(stWSSecurity);
      result = FSigner->SignXML(aXml, std::string(), "WS", "");
    } else {
      Prepare(true, false);
      const TqvdElementSelector element{Trim(FElementoXml), Trim(FIdTag), Trim(aId)};
      result = FSigner->SignXML(aXml, element, Trim(aId), FXPathNodePaiAssinatura);
    }
    TakeName();
    return result;
  } catch (const std::exception& e) {
    throw EqvdXMLSignerException(e.what(), FLogFunction);
  }
}

std::string TqvdSigner::AssinarMensagemNfse(const std::string& aMensagem) {
  Log("Assinando a seguinte mensagem: " + Quoted(aMensagem));
  // The algorithm set here does not decide the digest of a message: SignMessage names SHA-1
  // itself.
  Prepare(false, false);
  ApplyLoadingMethod();
  const std::string result = FSigner->SignMessage(aMensagem);
  TakeName();
  return result;
}

// Hashes with SHA-256, chosen inside SignMessageSAT, although Prepare is told false for aSha256.
std::string TqvdSigner::AssinarMensagemSAT(const std::string& aMensagem) {
  Log("Assinando a seguinte mensagem: " + Quoted(aMensagem));
  Prepare(false, false);
  ApplyLoadingMethod();
  const std::string result = FSigner->SignMessageSAT(aMensagem);
  TakeName();
  return result;
}

std::string TqvdSigner::AssinarMensagemRsaSha1Base64(const std::string& aMensagem) {
  Log("Assinando a seguinte mensagem: " + Quoted(aMensagem));
  Prepare(false, false);
  ApplyLoadingMethod();
  // FSigner signs with a certificate loaded for this call alone and keeps the one it held before.
  const std::string result = FSigner->SignMessageRsaSha1Base64(aMensagem);
  TakeName();
  return result;
}

} // namespace qvd
