// qvd package: the DANFE-COM settings holder with its utilities object and the expanded template names.
#pragma once

#include "qvd/nfcom/qvdNFComApi.h"
#include "qvd/nfcom/qvdNFComGovUtils.h"
#include "qvd/nfcom/qvdNFComTypes.h"

namespace qvd::package {

/// The document model's settings holder with the engine's utilities object it keeps from the first
/// GetGovUtils to its destruction. The model's ModeloRetrato/ModeloPaisagem accessors
/// (nfcom::TDANFEComSettings::GetModeloRetrato) keep reading the stored names; the getters here expand them.
class QVD_NFCOM_API TDANFEComSettings : public ::qvd::nfcom::TDANFEComSettings {
public:
  /// The holder's utilities object, created on first call; at that moment an empty portrait or landscape
  /// name receives its default, the expanded "Templates/Vm10/DanfeCom/retrato.rtm" or ".../paisagem.rtm".
  /// Throws ::qvd::com::EOleException when the engine library is not registered.
  ::qvd::gov::IqvdGovUtils& GetGovUtils();
  /// The portrait (landscape) template name as it stands after GetGovUtils, expanded by the utilities object.
  std::string GetModeloRetrato();
  std::string GetModeloPaisagem();
};

} // namespace qvd::package
