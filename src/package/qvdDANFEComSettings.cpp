/*
 * Creates the utilities object lazily and expands the stored template names through it; both name
 * getters call GetGovUtils first, because until then FUtils is empty and the default names are not
 * set.
 */
#include "qvd/package/qvdDANFEComSettings.h"

namespace qvd::package {

::qvd::gov::IqvdGovUtils& TDANFEComSettings::GetGovUtils() {
  if (!FUtils) {
    FUtils = ::qvd::nfcom::CreateGovUtils();
    // Qualified, so that the stored name is tested and not this class's expanded one.
    if (::qvd::nfcom::TDANFEComSettings::GetModeloRetrato().empty())
      SetModeloRetrato(FUtils.ExpandPath("Templates/Vm10/DanfeCom/retrato.rtm"));
    if (::qvd::nfcom::TDANFEComSettings::GetModeloPaisagem().empty())
      SetModeloPaisagem(FUtils.ExpandPath("Templates/Vm10/DanfeCom/paisagem.rtm"));
  }
  return *FUtils.Interface();
}

std::string TDANFEComSettings::GetModeloRetrato() {
  GetGovUtils();
  return FUtils.ExpandPath(::qvd::nfcom::TDANFEComSettings::GetModeloRetrato());
}

std::string TDANFEComSettings::GetModeloPaisagem() {
  GetGovUtils();
  return FUtils.ExpandPath(::qvd::nfcom::TDANFEComSettings::GetModeloPaisagem());
}

} // namespace qvd::package
