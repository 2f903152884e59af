#include "qvd/transport/qvdHttp.h"

#include <algorithm>
#include <array>

#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/transport/qvdWinHttp.h"

namespace qvd {

namespace {

// Index = TqvdHttpLib.
constexpr std::array<const char*, 3> cHttpLibNames = {"wininet", "sbb", "winhttp"};
// Government endpoints may carry certificates with an unusual key usage; ignoring invalid certificates there
// ignores that too.
constexpr std::string_view cGovernmentDomainSuffix = ".gov.br";

int32_t ToInt32(int64_t aValue) {
  return static_cast<int32_t>(std::clamp<int64_t>(aValue, INT32_MIN, INT32_MAX));
}

} // namespace

TqvdHttp::TqvdHttp()
    : FSoapClient(std::make_unique<TqvdSOAPClient>()), FSbbHttp(std::make_unique<TqvdSbbHttp>()) {
  FSoapClient->SetOnGetCertificate(
      [this](void* aRequestObject, void* aRequest) { PrepareWinInetRequest(aRequestObject, aRequest); });
  SetHttpLibs("wininet");
}

TqvdHttp::~TqvdHttp() = default;

void TqvdHttp::SetHttpLibs(const std::string& aValue) {
  const std::string stored = Trim(aValue).empty() ? std::string("wininet") : aValue;
  std::vector<int32_t> indexes;
  size_t start = 0;
  for (;;) {
    size_t comma = stored.find(',', start);
    const std::string piece =
        Trim(std::string_view(stored).substr(start, comma == std::string::npos ? comma : comma - start));
    auto it = std::find_if(cHttpLibNames.begin(), cHttpLibNames.end(),
                           [&](const char* aName) { return SameText(aName, piece); });
    if (piece.empty() || it == cHttpLibNames.end())
      throw Exception("Erro ao setar propriedade \"Bibliotecas HTTP\": valor inválido: " + aValue);
    indexes.push_back(static_cast<int32_t>(it - cHttpLibNames.begin()));
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  FHttpLibs = stored;
  FHttpLibsIndexes = std::move(indexes);
}

void TqvdHttp::SetSoapAction(const std::string& aValue) {
  FSoapClient->SetSoapAction(aValue);
  FSbbHttp->SetSoapAction(aValue);
}

void TqvdHttp::DoLog(const std::string& aText) const {
  if (FLogFunction)
    FLogFunction(aText);
}

TqvdServerTrust TqvdHttp::Trust() const {
  return {FIgnoreInvalidCertificates, FCaFile};
}

TqvdClientCertificatePtr TqvdHttp::HeldCertificate() const {
  return TqvdClientCertificate::FromObjects(FCertSBB.Cert(), FCertSBB.PrivateKey());
}

std::string TqvdHttp::Post(const std::string& aContent) {
  DoLog("Camada Http: postando sem retry");
  SetNomeCertificadoText(FNomeCertificado);
  std::string result;
  for (size_t i = 0; i < FHttpLibsIndexes.size(); ++i) {
    const int32_t index = FHttpLibsIndexes[i];
    DoLog(std::string("Camada Http: enviando por ") + cHttpLibNames[static_cast<size_t>(index)]);
    try {
      result = PostWith(index, aContent);
      break;
    } catch (const Exception& e) {
      if (i + 1 == FHttpLibsIndexes.size() || !HasSecureChannelText(e.Message()))
        throw;
      DoLog(std::string("Camada Http: falha de canal seguro em ") +
            cHttpLibNames[static_cast<size_t>(index)] + ", tentando " +
            cHttpLibNames[static_cast<size_t>(FHttpLibsIndexes[i + 1])]);
    }
  }
  FNomeCertificado = NomeCertificadoText();
  return result;
}

std::string TqvdHttp::PostWith(int32_t aIndex, const std::string& aContent) {
  switch (aIndex) {
  case hlWinInet: {
    FSoapClient->SetTimeouts(ToInt32(FTimeout), ToInt32(FTimeout), ToInt32(FTimeout));
    FSoapClient->SetEncoding(FEncoding);
    FSoapClient->SetIgnoreWrongUsage(FIgnoreInvalidCertificates &&
                                     ContainsText(FSoapClient->URL(), cGovernmentDomainSuffix));
    return FSoapClient->Post(aContent, false, Componente());
  }
  case hlSbb: {
    LoadCertificate();
    FSbbHttp->SetTimeout(ToInt32(FTimeout));
    FSbbHttp->SetURL(URL());
    FSbbHttp->SetX509Certificate(HeldCertificate());
    FSbbHttp->SetIgnoreInvalidCertificates(FIgnoreInvalidCertificates);
    FSbbHttp->SetCaFile(FCaFile);
    std::string reply = FSbbHttp->Send(aContent);
    return ResultTag().empty() ? reply : ExtractSoapResult(reply);
  }
  default: {
    LoadCertificate();
    TqvdWinHttp client;
    client.SetTimeout(ToInt32(FTimeout));
    client.SetURL(URL());
    client.SetX509Certificate(HeldCertificate());
    client.SetSoapAction(SoapAction());
    client.SetEncoding(FEncoding);
    client.SetIgnoreInvalidCertificates(FIgnoreInvalidCertificates);
    client.SetCaFile(FCaFile);
    std::string reply = client.Send(aContent);
    return ResultTag().empty() ? reply : ExtractSoapResult(reply);
  }
  }
}

std::string TqvdHttp::PostRetry(const std::string& aContent, bool aRetry) {
  DoLog("Camada Http: postando com retry");
  SetNomeCertificadoText(FNomeCertificado);
  FSoapClient->SetTimeouts(ToInt32(FTimeout), ToInt32(FTimeout), ToInt32(FTimeout));
  std::string result = FSoapClient->Post(aContent, aRetry, Componente());
  FNomeCertificado = NomeCertificadoText();
  return result;
}

std::string TqvdHttp::ResquestAPI(const std::string& aContent, const std::string& aMethod) {
  DoLog("Camada Http: " + aMethod + " sem retry");
  SetNomeCertificadoText(FNomeCertificado);
  LoadCertificate();
  FSbbHttp->SetTimeout(ToInt32(FTimeout));
  FSbbHttp->SetURL(URL());
  FSbbHttp->SetX509Certificate(HeldCertificate());
  FSbbHttp->SetIgnoreInvalidCertificates(FIgnoreInvalidCertificates);
  FSbbHttp->SetCaFile(FCaFile);
  FSbbHttp->SetContentType("application/xml");
  std::string result = FSbbHttp->Send(aContent, aMethod, "");
  FNomeCertificado = NomeCertificadoText();
  return result;
}

std::string TqvdHttp::ExtractSoapResult(const std::string& aReply) const {
  return FSoapClient->ExtractSoapResult(aReply, Componente());
}

void TqvdHttp::PrepareWinInetRequest(void*, void* aRequest) {
  auto* request = static_cast<TqvdWinInetRequest*>(aRequest);
  if (!request)
    return;
  if (FTimeout != 0) {
    request->ConnectTimeout = ToInt32(FTimeout);
    request->SendTimeout = ToInt32(FTimeout);
    request->ReceiveTimeout = ToInt32(FTimeout);
  }
  request->AttachClientCertificate = [this](SSL_CTX* aContext) { AttachClientCertificate(aContext); };
  if (FIgnoreInvalidCertificates)
    request->Trust.IgnoreInvalidCertificates = true;
  request->Trust.CaFile = FCaFile;
}

} // namespace qvd
