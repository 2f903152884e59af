/*
 * Creates the COM object behind the XPath, date and padding calls, and cuts a reported log path,
 * with either kind of slash, to its file name.
 */
#include "qvd/nfcom/qvdNFComGovUtils.h"

#include "qvd/com/qvdRegistry.h"

namespace qvd::nfcom {

using namespace ::qvd::com;
using ::qvd::gov::IqvdGovUtils;

::qvd::gov::IqvdGovUtilsClient CreateGovUtils() {
  return ::qvd::gov::IqvdGovUtilsClient(CreateComObject<IqvdGovUtils>(::qvd::gov::CLASS_qvdGovUtils));
}

std::string OnLogFileName(std::string_view aReported) {
  const size_t separator = aReported.find_last_of("/\\");
  return std::string(separator == std::string_view::npos ? aReported : aReported.substr(separator + 1));
}

} // namespace qvd::nfcom
