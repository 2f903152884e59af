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

} // namespace qvd::nfcom
