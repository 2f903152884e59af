// Fiscodata, the dataset library's type library: identities and the interface IFiscodata. Including it
// gives a client the vtable of the dataset object; the object itself is created through the COM runtime
// (CoCreateInstance by class id or the ProgID Fiscodata.Fiscodata), never by linking the library.
#pragma once

#include <cstdint>

#include "qvd/com/qvdClient.h"
#include "qvd/com/qvdTypeLib.h"

namespace qvd::dataset {

// The member list names the automation types without their namespace.
using ::qvd::com::BSTR;
using ::qvd::com::DATE;
using ::qvd::com::VARIANT_BOOL;

inline constexpr com::GUID LIBID_Fiscodata = com::MakeGuid("{E74A963C-4C99-4FC4-A266-7D8035C360FD}");
inline constexpr const char* FiscodataLibraryName = "Fiscodata";
inline constexpr const char* FiscodataVersion = "1.0";

inline constexpr com::CLSID CLASS_Fiscodata = com::MakeGuid("{AE7D73E6-7A9C-4CA9-8E76-142F8AAF0543}");

/// The dataset states of the type library; no member uses them.
inline constexpr com::GUID ENUM_TqvdDatasetState = com::MakeGuid("{2C384108-327C-4565-8C55-7036CE49BE05}");
enum TqvdDatasetState : int32_t {
  dsInactive = 0,
  dsBrowse = 1,
  dsEdit = 2,
  dsInsert = 3,
  dsSetKey = 4,
  dsCalcFields = 5,
  dsFilter = 6,
  dsNewValue = 7,
  dsOldValue = 8,
  dsCurValue = 9,
  dsOpening = 12,
  dsBlockRead = 13,
  dsInternalCalc = 14
};

#define QVD_INTERFACE IFiscodata
#define QVD_INTERFACE_IID "{F4A110AB-A984-4C5A-9A81-D2C2A5E89515}"
#define QVD_MEMBER_LIST "qvd/dataset/IFiscodata.def"
#include "qvd/com/qvdDeclareInterface.h"

inline constexpr com::TqvdInterfaceInfo FiscodataInterfaces[] = {com::InterfaceInfo<IFiscodata>()};
inline constexpr com::TqvdTypeLibInfo FiscodataTypeLib{
    FiscodataLibraryName, LIBID_Fiscodata, FiscodataVersion, FiscodataInterfaces, {}};

} // namespace qvd::dataset
