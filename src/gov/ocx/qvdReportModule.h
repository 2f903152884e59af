// Fiscogov: the report engine lives in a module of its own beside the library, with the libraries only it
// needs (pango, cairo, cups, qrencode, jpeg, png). The module is loaded the first time a report member is
// used, so making an engine object, signing or validating maps none of them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "qvd/engine/qvdPrintRB.h"

namespace qvd::gov {

/// The module's file name, looked for in the folder of the library that loads it.
inline constexpr char cReportModuleFile[] = "libFiscogovReport.so";
/// The module's one exported entry point: a new report printer, owned by the caller.
inline constexpr char cReportModuleEntry[] = "qvdNewGovPrint";
using TqvdNewGovPrint = TqvdCustomGovPrint* (*)();

/// An engine object's report printer, made through the module by the first member that needs it.
class TqvdGovPrintSlot {
public:
  /// aSetup is applied to the printer once it is made (event connections).
  explicit TqvdGovPrintSlot(std::function<void(TqvdCustomGovPrint&)> aSetup) : FSetup(std::move(aSetup)) {}
  /// The printer, made on the first call. Throws EqvdPrintRBException when the module cannot be loaded.
  TqvdCustomGovPrint& Get();

private:
  std::mutex FLock;
  std::function<void(TqvdCustomGovPrint&)> FSetup;
  std::unique_ptr<TqvdCustomGovPrint> FPrint;
};

} // namespace qvd::gov
