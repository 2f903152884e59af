/*
 * Creates the signer and HTTP objects and sends SOAP and REST requests through them. Each request
 * first writes its address, result tag, namespace and component into the caller's HTTP object,
 * then takes over the signer's hash selection, and only then sends. These settings stay in the
 * object afterwards, so one object should not serve two requests at the same time.
 */
#include <algorithm>

#include "qvd/engine/qvdGovMain.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/transport/qvdHttp.h"
#include "qvd/transport/qvdSigner.h"

namespace qvd {

namespace {

// A signer that selects its certificate by hash makes the HTTP layer select the same one.
void CopyHashSelection(TqvdHttp& aHttp, const TqvdSigner& aSigner) {
  // Without a hash selection in the signer, aHttp keeps whatever selection it already has.
  if (!aSigner.IsUsingHashCertificate())
    return;
  aHttp.SetIsUsingHashCertificate(true);
  aHttp.SetCertificateHash(aSigner.CertificateHash());
}

} // namespace

std::shared_ptr<TqvdSigner> TqvdGovMain::NewSigner() {
  return std::make_shared<TqvdSigner>();
}

std::shared_ptr<TqvdHttp> TqvdGovMain::NewHttp() {
  return std::make_shared<TqvdHttp>();
}

std::string TqvdGovMain::PostSOAP(TqvdHttp& aHttp, const TqvdSigner& aSigner, const std::string& aComponente,
                                  const std::string& aURL, const std::string& aContent,
                                  const std::string& aSoapAction, const std::string& aResultTag,
                                  const std::string& aTargetNamespace, bool aRetry) const {
  aHttp.SetURL(aURL);
  aHttp.SetSoapAction(aSoapAction);
  aHttp.SetResultTag(aResultTag);
  aHttp.SetTargetNamespace(aTargetNamespace);
  aHttp.SetComponente(aComponente);
  // Must come before the send, so that the connection uses the signer's certificate.
  CopyHashSelection(aHttp, aSigner);
  // The back ends decode each reply once, by its declared charset: the reply needs no further repair.
  return aRetry ? aHttp.PostRetry(aContent, true) : aHttp.Post(aContent);
}

// Sets no SOAP action, and the retry argument has no effect here.
std::string TqvdGovMain::RestAPI(TqvdHttp& aHttp, const TqvdSigner& aSigner, const std::string& aComponente,
                                 const std::string& aMethod, const std::string& aURL,
                                 const std::string& aContent, const std::string& aResultTag,
                                 const std::string& aTargetNamespace, bool /*aRetry*/) const {
  aHttp.SetURL(aURL);
  aHttp.SetResultTag(aResultTag);
  aHttp.SetTargetNamespace(aTargetNamespace);
  aHttp.SetComponente(aComponente);
  CopyHashSelection(aHttp, aSigner);
  return aHttp.ResquestAPI(aContent, aMethod);
}

void TqvdGovMain::Configure(TqvdHttp& aHttp, const std::string& aPropertyName,
                            const std::string& aValue) const {
  // Any other property name is ignored without an error; the value is passed on untrimmed.
  if (SameText(Trim(aPropertyName), "HttpLibs"))
    aHttp.SetHttpLibs(aValue);
}

} // namespace qvd
