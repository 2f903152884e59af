#include "qvd/nfcom/qvdNFComGovUtils.h"

#include "qvd/com/qvdRegistry.h"

namespace qvd::nfcom {

using namespace ::qvd::com;
using ::qvd::gov::IqvdGovUtils;

TqvdGovUtilsPtr CreateGovUtils() {
  TqvdGovUtilsPtr utils;
  OleCheck(CoCreateInstance(::qvd::gov::CLASS_qvdGovUtils, nullptr, CLSCTX_INPROC_SERVER, IidOf<IqvdGovUtils>,
                            utils.OutVoid()));
  return utils;
}

std::string ValidateSchema(IqvdGovUtils& aUtils, const std::string& aXml, const std::string& aURI,
                           const std::string& aXsdFileName) {
  TqvdBStr ignored;
  OleCheck(aUtils.ValidateSchema(TqvdBStr(aXml).Get(), TqvdBStr(aURI).Get(), TqvdBStr(aXsdFileName).Get(),
                                 ignored.Out()));
  return ValidatorErrors(aUtils);
}

std::string ValidatorErrors(IqvdGovUtils& aUtils) {
  TqvdBStr errors;
  OleCheck(aUtils.get_ValidatorErrors(errors.Out()));
  return errors.Utf8();
}

std::string OnLogFileName(std::string_view aReported) {
  const size_t separator = aReported.find_last_of("/\\");
  return std::string(separator == std::string_view::npos ? aReported : aReported.substr(separator + 1));
}

} // namespace qvd::nfcom
