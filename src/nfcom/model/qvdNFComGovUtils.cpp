#include "qvd/nfcom/qvdNFComGovUtils.h"

#include "qvd/com/qvdRegistry.h"

namespace qvd::nfcom {

using namespace ::qvd::com;
using ::qvd::gov::IqvdGovUtils;

::qvd::gov::IqvdGovUtilsClient CreateGovUtils() {
  TqvdComPtr<IqvdGovUtils> utils;
  OleCheck(CoCreateInstance(::qvd::gov::CLASS_qvdGovUtils, nullptr, CLSCTX_INPROC_SERVER, IidOf<IqvdGovUtils>,
                            utils.OutVoid()));
  return ::qvd::gov::IqvdGovUtilsClient(std::move(utils));
}

std::string ValidateSchema(IqvdGovUtils& aUtils, const std::string& aXml, const std::string& aURI,
                           const std::string& aXsdFileName) {
  ::qvd::gov::IqvdGovUtilsClient(&aUtils).ValidateSchema(aXml, aURI, aXsdFileName);
  return ValidatorErrors(aUtils);
}

std::string ValidatorErrors(IqvdGovUtils& aUtils) {
  return ::qvd::gov::IqvdGovUtilsClient(&aUtils).GetValidatorErrors();
}

std::string OnLogFileName(std::string_view aReported) {
  const size_t separator = aReported.find_last_of("/\\");
  return std::string(separator == std::string_view::npos ? aReported : aReported.substr(separator + 1));
}

} // namespace qvd::nfcom
