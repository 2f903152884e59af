/*
 * Sends SOAP posts through an ordered list of back ends, moving to the next one only when a
 * failure's message carries a secure-channel text. The SOAP settings live in FSoapClient, so their
 * accessors forward to it, and NewPost gathers them with the layer's own fields for whichever back
 * end serves the post. PostRetry and ResquestAPI bypass the list and use one fixed client each.
 * The sending methods hand FNomeCertificado over before the exchange and read it back only after
 * success.
 */
#include "qvd/transport/qvdHttp.h"

#include <algorithm>

#include "qvd/foundation/qvdStrUtils.h"

#include "qvdHttpBackend.h"
#include "qvdPlatformErrors.h"
#include "qvdSOAPClient.h"
#include "qvdSbbHttp.h"
#include "qvdWinHttp.h"

namespace qvd {

namespace {

// Saturates instead of wrapping: 3000000000 ms becomes 2147483647, where a plain cast would turn
// negative and be read as "not set".
int32_t ToInt32(int64_t aValue) {
  return static_cast<int32_t>(std::clamp<int64_t>(aValue, INT32_MIN, INT32_MAX));
}

} // namespace

// Create is a plain function pointer, so these lambdas capture nothing and receive the layer as an
// argument. Moving a row would change what hlWinInet and the stored indexes select.
const std::vector<TqvdHttpBackendEntry>& TqvdHttp::Backends() {
  // The wininet and sbb clients keep their settings between posts; a winhttp client serves one post.
  static const std::vector<TqvdHttpBackendEntry> cBackends = {
      {"wininet", [](TqvdHttp& aLayer) -> std::shared_ptr<TqvdHttpBackend> { return aLayer.FSoapClient; }},
      {"sbb", [](TqvdHttp& aLayer) -> std::shared_ptr<TqvdHttpBackend> { return aLayer.FSbbHttp; }},
      {"winhttp",
       [](TqvdHttp&) -> std::shared_ptr<TqvdHttpBackend> { return std::make_shared<TqvdWinHttp>(); }},
  };
  return cBackends;
}

TqvdHttp::TqvdHttp()
    : FSoapClient(std::make_shared<TqvdSOAPClient>()), FSbbHttp(std::make_shared<TqvdSbbHttp>()) {
  // The callback holds a bare this, so FSoapClient may post only while this layer is alive.
  FSoapClient->SetOnGetCertificate(
      [this](void* aRequestObject, void* aRequest) { PrepareWinInetRequest(aRequestObject, aRequest); });
  SetHttpLibs(std::string(Backends()[hlWinInet].Name));
}

TqvdHttp::~TqvdHttp() = default;

// Turns the comma-separated names into table indexes in the order to try: "sbb, wininet" gives {1,
// 0}. A blank value means wininet, but an empty piece, as in "sbb,", is refused. The members
// change only once the whole list has parsed, so a throw keeps the previous choice, and the index
// list never ends up empty.
void TqvdHttp::SetHttpLibs(const std::string& aValue) {
  const std::string stored = Trim(aValue).empty() ? std::string(Backends()[hlWinInet].Name) : aValue;
  std::vector<int32_t> indexes;
  size_t start = 0;
  for (;;) {
    size_t comma = stored.find(',', start);
    const std::string piece =
        Trim(std::string_view(stored).substr(start, comma == std::string::npos ? comma : comma - start));
    auto it = std::find_if(Backends().begin(), Backends().end(),
                           [&](const TqvdHttpBackendEntry& aEntry) { return SameText(aEntry.Name, piece); });
    if (piece.empty() || it == Backends().end())
      throw Exception("Erro ao setar propriedade \"Bibliotecas HTTP\": valor inválido: " + aValue);
    indexes.push_back(static_cast<int32_t>(it - Backends().begin()));
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  FHttpLibs = stored;
  FHttpLibsIndexes = std::move(indexes);
}

const std::string& TqvdHttp::URL() const {
  return FSoapClient->URL();
}
// Throws unless the scheme is http or https, leaving the former URL in force; an empty value
// clears it.
void TqvdHttp::SetURL(const std::string& aValue) {
  FSoapClient->SetURL(aValue);
}
const std::string& TqvdHttp::ResultTag() const {
  return FSoapClient->ResultTag();
}
void TqvdHttp::SetResultTag(std::string aValue) {
  FSoapClient->SetResultTag(std::move(aValue));
}
const std::string& TqvdHttp::TargetNamespace() const {
  return FSoapClient->TargetNamespace();
}
void TqvdHttp::SetTargetNamespace(std::string aValue) {
  FSoapClient->SetTargetNamespace(std::move(aValue));
}
const std::string& TqvdHttp::ContentTypeUTF8() const {
  return FSoapClient->ContentTypeUTF8();
}
void TqvdHttp::SetContentTypeUTF8(std::string aValue) {
  FSoapClient->SetContentTypeUTF8(std::move(aValue));
}
bool TqvdHttp::RemoveBOM() const {
  return FSoapClient->RemoveBOM();
}
void TqvdHttp::SetRemoveBOM(bool aValue) {
  FSoapClient->SetRemoveBOM(aValue);
}
TSOAPInvokeOptions TqvdHttp::InvokeOptions() const {
  return FSoapClient->InvokeOptions();
}
void TqvdHttp::SetInvokeOptions(TSOAPInvokeOptions aValue) {
  FSoapClient->SetInvokeOptions(aValue);
}
const std::string& TqvdHttp::LastResponse() const {
  return FSoapClient->LastResponse();
}
// Not always the value that was set: an empty action reads as a pair of quotes unless
// soNoValueForEmptySOAPAction is on.
std::string TqvdHttp::SoapAction() const {
  return FSoapClient->SoapAction();
}

void TqvdHttp::SetSoapAction(const std::string& aValue) {
  FSoapClient->SetSoapAction(aValue);
  FSbbHttp->SetSoapAction(aValue);
}

void TqvdHttp::DoLog(const std::string& aText) const {
  if (FLogFunction)
    FLogFunction(aText);
}

TqvdHttpPost TqvdHttp::NewPost(const std::string& aContent) {
  TqvdHttpPost post;
  post.Content = aContent;
  post.Url = URL();
  post.Timeout = ToInt32(FTimeout);
  post.SoapAction = SoapAction();
  post.Encoding = FEncoding;
  post.Trust = {FIgnoreInvalidCertificates, FCaFile};
  post.Componente = Componente();
  // Runs only when a back end calls it, and LoadCertificate must come first because FCertSBB is
  // read straight after. Both callbacks capture this, so the post must not outlive the layer.
  post.LoadClientCertificate = [this] {
    LoadCertificate();
    return TqvdClientCertificate::FromObjects(FCertSBB.Cert(), FCertSBB.PrivateKey());
  };
  post.ExtractResult = [this](const std::string& aReply) {
    return ResultTag().empty() ? aReply : ExtractSoapResult(aReply);
  };
  return post;
}

std::string TqvdHttp::Post(const std::string& aContent) {
  DoLog("Camada Http: postando sem retry");
  SetNomeCertificadoText(FNomeCertificado);
  std::string result;
  for (size_t i = 0; i < FHttpLibsIndexes.size(); ++i) {
    const std::string_view name = Backends()[static_cast<size_t>(FHttpLibsIndexes[i])].Name;
    DoLog("Camada Http: enviando por " + std::string(name));
    try {
      result = PostWith(FHttpLibsIndexes[i], aContent);
      break;
    } catch (const Exception& e) {
      // The decision rests on the message text, so a back end that rewords its secure-channel
      // error ends the fallback. With indexes {0, 1}, such an error from wininet leads to sbb,
      // while a timeout is rethrown at once; the last entry's failure is always rethrown.
      if (i + 1 == FHttpLibsIndexes.size() || !HasSecureChannelText(e.Message()))
        throw;
      DoLog("Camada Http: falha de canal seguro em " + std::string(name) + ", tentando " +
            std::string(Backends()[static_cast<size_t>(FHttpLibsIndexes[i + 1])].Name));
    }
  }
  FNomeCertificado = NomeCertificadoText();
  return result;
}

std::string TqvdHttp::PostWith(int32_t aIndex, const std::string& aContent) {
  const std::shared_ptr<TqvdHttpBackend> backend = Backends()[static_cast<size_t>(aIndex)].Create(*this);
  return backend->PostSoap(NewPost(aContent));
}

std::string TqvdHttp::PostRetry(const std::string& aContent, bool aRetry) {
  DoLog("Camada Http: postando com retry");
  SetNomeCertificadoText(FNomeCertificado);
  // PostSoap, which normally passes the timeout on, is not used here, so it is set directly. With
  // aRetry, any failure of the first attempt sends the same content once more.
  FSoapClient->SetTimeouts(ToInt32(FTimeout), ToInt32(FTimeout), ToInt32(FTimeout));
  std::string result = FSoapClient->Post(aContent, aRetry, Componente());
  FNomeCertificado = NomeCertificadoText();
  return result;
}

std::string TqvdHttp::ResquestAPI(const std::string& aContent, const std::string& aMethod) {
  DoLog("Camada Http: " + aMethod + " sem retry");
  SetNomeCertificadoText(FNomeCertificado);
  FSbbHttp->TakeSettings(NewPost(aContent));
  FSbbHttp->SetContentType("application/xml");
  std::string result = FSbbHttp->Send(aContent, aMethod, "");
  FNomeCertificado = NomeCertificadoText();
  return result;
}

std::string TqvdHttp::ExtractSoapResult(const std::string& aReply) const {
  return FSoapClient->ExtractSoapResult(aReply, Componente());
}

// FSoapClient calls this after filling the options from its own settings and before copying them
// into the request, so what is written here wins. A zero FTimeout keeps the client's timeouts.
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
  // Only ever raised, never cleared, because soIgnoreInvalidCerts may already have set it.
  if (FIgnoreInvalidCertificates)
    request->Trust.IgnoreInvalidCertificates = true;
  request->Trust.CaFile = FCaFile;
}

} // namespace qvd
