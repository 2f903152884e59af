// qvd NFCom model: the engine's utilities object as the NFCom side reaches it, through the COM runtime only.
#pragma once

#include "qvd/gov/qvdFiscogovTlb.h"

namespace qvd::nfcom {

using TqvdGovUtilsPtr = ::qvd::com::TqvdComPtr<::qvd::gov::IqvdGovUtils>;

/// A new utilities object (coclass qvdGovUtils, created in-process by class id). Throws
/// ::qvd::com::EOleException when the engine library is not registered or cannot be loaded.
TqvdGovUtilsPtr CreateGovUtils();

} // namespace qvd::nfcom
