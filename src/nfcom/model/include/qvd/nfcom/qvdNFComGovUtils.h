// qvd NFCom model: the engine's utilities object as the NFCom side reaches it, through the COM runtime only,
// and the readings that make the built engine answer as the NFCom side relies on it.
#pragma once

#include <string>
#include <string_view>

#include "qvd/gov/qvdFiscogovTlb.h"

namespace qvd::nfcom {

/// A new utilities object (coclass qvdGovUtils, created in-process by class id). Throws
/// ::qvd::com::EOleException when the engine library is not registered or cannot be loaded.
::qvd::gov::IqvdGovUtilsClient CreateGovUtils();

/// The file name that IGovUtilsEvents.OnLog reports, as the NFCom side passes it on: the engine hands the log
/// folder with it, so only what follows the last separator is kept.
std::string OnLogFileName(std::string_view aReported);

} // namespace qvd::nfcom
