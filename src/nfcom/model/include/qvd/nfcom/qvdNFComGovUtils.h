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

/// Schema validation with its error lines as the result. The engine's own result is always empty and it keeps
/// the lines for ValidatorErrors, so they are read from there. A failed validation raises as the engine
/// raises it (::qvd::com::EOleException with its message); ValidatorErrors then holds the lines.
std::string ValidateSchema(::qvd::gov::IqvdGovUtils& aUtils, const std::string& aXml, const std::string& aURI,
                           const std::string& aXsdFileName);

/// The error lines of the object's last schema validation, one per line.
std::string ValidatorErrors(::qvd::gov::IqvdGovUtils& aUtils);

/// The file name that IGovUtilsEvents.OnLog reports, as the NFCom side passes it on: the engine hands the log
/// folder with it, so only what follows the last separator is kept.
std::string OnLogFileName(std::string_view aReported);

} // namespace qvd::nfcom
