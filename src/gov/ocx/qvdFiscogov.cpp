// Fiscogov's entry points: the standard contract of an in-process server, and nothing else is exported.
#include "qvd/com/qvdClassFactory.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdEmailSettings.h"
#include "qvdGovUtils.h"
#include "qvdGovX.h"
#include "qvdHttpSettings.h"
#include "qvdPrintSettings.h"
#include "qvdSignerSettings.h"

using namespace qvd::com;
using namespace qvd::gov;

namespace {

// The library's coclasses in registration order: the engine's unit registers the engine and utilities
// objects, then the settings unit its five.
constexpr TqvdCoClass cCoClasses[] = {
    CoClass<TqvdGovX>(CLASS_qvdGovX, "qvdGovX", "qvdGovX Object"),
    CoClass<TqvdGovUtilsX>(CLASS_qvdGovUtils, "qvdGovUtils", "qvdGovUtils Object"),
    CoClass<TPrintSettings>(CLASS_PrintSettings, "PrintSettings", "PrintSettings Object"),
    CoClass<TSignerSettings>(CLASS_SignerSettings, "SignerSettings", "SignerSettings Object"),
    CoClass<TInvokeOptions>(CLASS_InvokeOptions, "InvokeOptions", "InvokeOptions Object"),
    CoClass<THttpSettings>(CLASS_HttpSettings, "HttpSettings", "HttpSettings Object"),
    CoClass<TEmailSettings>(CLASS_EmailSettings, "EmailSettings", "EmailSettings Object"),
};

constexpr TqvdServer cServer{&FiscogovTypeLib, cCoClasses};

} // namespace

QVD_COM_SERVER_ENTRY_POINTS(cServer)

/// "user" in any letter case registers per user; any other command line per machine.
QVD_EXPORT HRESULT DllInstall(int32_t aInstall, const OLECHAR* aCommandLine) {
  return ServeRegistration(cServer, aInstall != 0, ScopeFromCommandLine(aCommandLine));
}
