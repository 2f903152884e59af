// Fiscora's entry points: the standard contract of an in-process server, and nothing else is exported.
#include "qvd/com/qvdClassFactory.h"
#include "qvd/nfcom/ocx/qvdFiscoraTlb.h"
#include "qvdNFComImpl.h"

using namespace qvd::com;
using namespace qvd::nfcom::ocx;

namespace {

constexpr TqvdCoClass cCoClasses[] = {
    CoClass<TqvdFiscora>(CLASS_qvdFiscora, "qvdFiscora", "qvdFiscora Control"),
};

constexpr TqvdServer cServer{&FiscoraTypeLib, cCoClasses};

} // namespace

QVD_COM_SERVER_ENTRY_POINTS(cServer)
