// Fiscogov, the engine library's type library: identities, enumerations and interfaces that clients use.
// Including it gives a client the vtables of the engine's objects; the objects themselves are created through
// the COM runtime (CoCreateInstance by class id or ProgID), never by linking the library.
#pragma once

#include "qvd/com/qvdStrings.h"
#include "qvd/com/qvdTypeLib.h"

namespace qvd::gov {

// The member lists name the automation types without their namespace.
using ::qvd::com::BSTR;
using ::qvd::com::DATE;
using ::qvd::com::IStrings;
using ::qvd::com::VARIANT_BOOL;

inline constexpr com::GUID LIBID_Fiscogov = com::MakeGuid("{F9971789-2CC2-4C24-B3C1-E2BF47707AB4}");
inline constexpr const char* FiscogovLibraryName = "Fiscogov";
inline constexpr const char* FiscogovVersion = "1.0";

inline constexpr com::CLSID CLASS_qvdGovX = com::MakeGuid("{B1E4D3EF-CC0D-4089-9CC4-C7635108F85C}");
inline constexpr com::CLSID CLASS_qvdGovUtils = com::MakeGuid("{78C21614-D903-4637-887B-E6BC16599F21}");
inline constexpr com::CLSID CLASS_SignerSettings = com::MakeGuid("{2B58864D-9763-4A2D-8A34-CCBDB6BF4BF4}");
inline constexpr com::CLSID CLASS_HttpSettings = com::MakeGuid("{15B84149-146B-4B82-9873-E79CFC3A4C4F}");
inline constexpr com::CLSID CLASS_InvokeOptions = com::MakeGuid("{9AE29B7C-6F20-400E-99C1-B2F07B2EE497}");
inline constexpr com::CLSID CLASS_EmailSettings = com::MakeGuid("{A7B8F90F-43B2-4A28-8CBC-83201E006BC0}");
inline constexpr com::CLSID CLASS_PrintSettings = com::MakeGuid("{EAB1A7DE-1AA1-4791-AF20-6536735CB72E}");

// Settings interfaces (their members arrive with the settings objects).
#define QVD_INTERFACE ISignerSettings
#define QVD_INTERFACE_IID "{4A81BCBD-4DF2-4293-9569-BB13C1F10D44}"
#define QVD_MEMBER_LIST "qvd/gov/ISignerSettings.def"
#include "qvd/com/qvdDeclareInterface.h"

#define QVD_INTERFACE IInvokeOptions
#define QVD_INTERFACE_IID "{2C544AC6-DD47-4A44-AB3C-0B08456B7241}"
#define QVD_MEMBER_LIST "qvd/gov/IInvokeOptions.def"
#include "qvd/com/qvdDeclareInterface.h"

#define QVD_INTERFACE IHttpSettings
#define QVD_INTERFACE_IID "{0FD5AE13-56BF-48C5-9424-163A3F9EA3D5}"
#define QVD_MEMBER_LIST "qvd/gov/IHttpSettings.def"
#include "qvd/com/qvdDeclareInterface.h"

#define QVD_INTERFACE IEmailSettings
#define QVD_INTERFACE_IID "{88554095-6C5A-4094-8BEB-14B3ECC88704}"
#define QVD_MEMBER_LIST "qvd/gov/IEmailSettings.def"
#include "qvd/com/qvdDeclareInterface.h"

#define QVD_INTERFACE IPrintSettings
#define QVD_INTERFACE_IID "{AE5A318D-F202-4D5F-9606-97DD8CE5685D}"
#define QVD_MEMBER_LIST "qvd/gov/IPrintSettings.def"
#include "qvd/com/qvdDeclareInterface.h"

// The engine object.
#define QVD_INTERFACE IqvdGovX
#define QVD_INTERFACE_IID "{711B248C-0B11-4FAE-9DC3-6099EA606A47}"
#define QVD_MEMBER_LIST "qvd/gov/IqvdGovX.def"
#include "qvd/com/qvdDeclareInterface.h"

#define QVD_INTERFACE IqvdGovXEvents
#define QVD_INTERFACE_IID "{B16DD9E2-B6D6-4AA1-9245-212F6E00588B}"
#define QVD_MEMBER_LIST "qvd/gov/IqvdGovXEvents.def"
#include "qvd/com/qvdDeclareDispInterface.h"

// The utilities object.
#define QVD_INTERFACE IqvdGovUtils
#define QVD_INTERFACE_IID "{3FA24ADF-A7BA-4237-A066-A1627CDB68D8}"
#define QVD_MEMBER_LIST "qvd/gov/IqvdGovUtils.def"
#include "qvd/com/qvdDeclareInterface.h"

#define QVD_INTERFACE IGovUtilsEvents
#define QVD_INTERFACE_IID "{35A5B6A1-70A2-454E-9C4F-1F8873C88B51}"
#define QVD_MEMBER_LIST "qvd/gov/IGovUtilsEvents.def"
#include "qvd/com/qvdDeclareDispInterface.h"

// The type library: what registration records and what the interface description lists.
inline constexpr com::TqvdInterfaceInfo FiscogovInterfaces[] = {
    com::InterfaceInfo<IqvdGovX>(),        com::InterfaceInfo<IqvdGovXEvents>(),
    com::InterfaceInfo<IqvdGovUtils>(),    com::InterfaceInfo<IGovUtilsEvents>(),
    com::InterfaceInfo<ISignerSettings>(), com::InterfaceInfo<IHttpSettings>(),
    com::InterfaceInfo<IInvokeOptions>(),  com::InterfaceInfo<IEmailSettings>(),
    com::InterfaceInfo<IPrintSettings>(),
};
inline constexpr com::TqvdInterfaceInfo FiscogovImports[] = {com::InterfaceInfo<IStrings>()};
inline constexpr com::TqvdTypeLibInfo FiscogovTypeLib{FiscogovLibraryName, LIBID_Fiscogov, FiscogovVersion,
                                                      FiscogovInterfaces, FiscogovImports};

} // namespace qvd::gov
