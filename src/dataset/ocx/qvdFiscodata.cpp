// Fiscodata's entry points: the standard contract of an in-process server, and nothing else is exported.
#include "qvd/com/qvdClassFactory.h"
#include "qvd/dataset/qvdFiscodataTlb.h"
#include "qvdNFComDatasetImpl.h"

using namespace qvd::com;
using namespace qvd::dataset;

namespace {

constexpr TqvdCoClass cCoClasses[] = {
    CoClass<TFiscodata>(CLASS_Fiscodata, "Fiscodata", ""),
};

constexpr TqvdServer cServer{&FiscodataTypeLib, cCoClasses};

} // namespace

QVD_COM_SERVER_ENTRY_POINTS(cServer)
