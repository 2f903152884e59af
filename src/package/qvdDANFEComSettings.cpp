#include "qvd/package/qvdDANFEComSettings.h"

namespace qvd::package {

using ::qvd::nfcom::GovExpandPath;

::qvd::gov::IqvdGovUtils& TDANFEComSettings::GetGovUtils() {
  if (!FUtils) {
    FUtils = ::qvd::nfcom::CreateGovUtils();
    if (::qvd::nfcom::TDANFEComSettings::GetModeloRetrato().empty())
      SetModeloRetrato(GovExpandPath(*FUtils.Get(), "Templates/Vm10/DanfeCom/retrato.rtm"));
    if (::qvd::nfcom::TDANFEComSettings::GetModeloPaisagem().empty())
      SetModeloPaisagem(GovExpandPath(*FUtils.Get(), "Templates/Vm10/DanfeCom/paisagem.rtm"));
  }
  return *FUtils.Get();
}

std::string TDANFEComSettings::GetModeloRetrato() {
  ::qvd::gov::IqvdGovUtils& utils = GetGovUtils();
  return GovExpandPath(utils, ::qvd::nfcom::TDANFEComSettings::GetModeloRetrato());
}

std::string TDANFEComSettings::GetModeloPaisagem() {
  ::qvd::gov::IqvdGovUtils& utils = GetGovUtils();
  return GovExpandPath(utils, ::qvd::nfcom::TDANFEComSettings::GetModeloPaisagem());
}

} // namespace qvd::package
