// qvd COM runtime: the file-based class registry and object creation by class id or ProgID.
//
// The registry is an INI text file: one section "CLSID\{...}" per class (Name, ProgID, Library,
// ThreadingModel), one "ProgID\Name" per ProgID (CLSID), one "TypeLib\{...}" per type library (Name, Version,
// Library, and Description: the machine-readable interface description beside the library, when it has one),
// one "Interface\{...}" per interface a type library declares (Name, TypeLib, Version). Files written before
// the Interface sections and the Description key existed are read the same way. Per user:
// $XDG_DATA_HOME/qvd/com-registry.ini (default ~/.local/share/qvd/...); per machine:
// /etc/qvd/com-registry.ini; per-user entries win. QVD_COM_REGISTRY names one file that replaces both.
// It is rewritten atomically (temporary file, then rename) under a file lock.
#pragma once

#include <string>
#include <vector>

#include "qvd/com/qvdComError.h"

namespace qvd::com {

enum class TqvdRegistryScope { rsUser, rsMachine };

struct TqvdClassRegistration {
  CLSID Clsid;
  std::string ProgId;
  std::string Name;
  std::string Library;
  std::string ThreadingModel;
};

struct TqvdInterfaceRegistration {
  IID Iid;
  std::string Name;
};

struct TqvdTypeLibRegistration {
  GUID LibId;
  std::string Name;
  std::string Version;
  std::string Library;
  std::string Description = {}; // empty: none
  std::vector<TqvdInterfaceRegistration> Interfaces = {};
};

/// The registry file a scope writes to (QVD_COM_REGISTRY when set).
QVD_COM_API std::string RegistryFileName(TqvdRegistryScope aScope);

/// Writes (replacing) the classes and the type library into the scope's file. S_OK or E_FAIL.
QVD_COM_API HRESULT RegisterServer(TqvdRegistryScope aScope,
                                   const std::vector<TqvdClassRegistration>& aClasses,
                                   const TqvdTypeLibRegistration& aTypeLib) noexcept;
/// Removes what RegisterServer wrote for these classes and type library. S_OK or E_FAIL.
QVD_COM_API HRESULT UnregisterServer(TqvdRegistryScope aScope,
                                     const std::vector<TqvdClassRegistration>& aClasses,
                                     const TqvdTypeLibRegistration& aTypeLib) noexcept;

/// What the registry file of aScope holds for the library at aLibrary (an absolute path, as registration
/// writes it): its classes and type libraries, each type library with the interfaces recorded for it.
struct TqvdLibraryEntries {
  std::vector<TqvdClassRegistration> Classes;
  std::vector<TqvdTypeLibRegistration> TypeLibs;
};
QVD_COM_API TqvdLibraryEntries RegisteredEntries(TqvdRegistryScope aScope, const std::string& aLibrary);

/// The class id registered for a ProgID; CO_E_CLASSSTRING when none is.
QVD_COM_API HRESULT CLSIDFromProgID(const OLECHAR* aProgId, CLSID* aClsid) noexcept;
/// Reads "{...}" or a ProgID.
QVD_COM_API HRESULT CLSIDFromString(const OLECHAR* aText, CLSID* aClsid) noexcept;

inline constexpr uint32_t CLSCTX_INPROC_SERVER = 1;

/// Loads the library registered for aClsid (dlopen, RTLD_LOCAL; kept loaded) and asks its class factory.
/// REGDB_E_CLASSNOTREG when the class is not registered, CO_E_DLLNOTFOUND when the library cannot be loaded,
/// CO_E_ERRORINDLL when it has no DllGetClassObject; otherwise what the factory answers.
QVD_COM_API HRESULT CoGetClassObject(REFCLSID aClsid, uint32_t aClsContext, void* aReserved, REFIID aIid,
                                     void** aObject) noexcept;
QVD_COM_API HRESULT CoCreateInstance(REFCLSID aClsid, IUnknown* aOuter, uint32_t aClsContext, REFIID aIid,
                                     void** aObject) noexcept;
/// Thread initialisation of the platform this runtime stands in for: nothing to do here, always S_OK.
QVD_COM_API HRESULT CoInitialize(void* aReserved) noexcept;
QVD_COM_API void CoUninitialize() noexcept;

/// Client convenience: creates in-process by class id, or by ProgID or "{class id}" text, and returns the
/// interface; throws EOleException.
template <class I> TqvdComPtr<I> CreateComObject(REFCLSID aClsid);
template <class I> TqvdComPtr<I> CreateComObject(const std::string& aClassName);

/// Reads DllInstall's command line: "user" in any letter case means per user, anything else per machine.
QVD_COM_API TqvdRegistryScope ScopeFromCommandLine(const OLECHAR* aCommandLine) noexcept;

} // namespace qvd::com

template <class I> qvd::com::TqvdComPtr<I> qvd::com::CreateComObject(REFCLSID aClsid) {
  TqvdComPtr<I> result;
  OleCheck(CoCreateInstance(aClsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<I>, result.OutVoid()));
  return result;
}

template <class I> qvd::com::TqvdComPtr<I> qvd::com::CreateComObject(const std::string& aClassName) {
  std::u16string name = Utf8ToUtf16(aClassName);
  CLSID clsid{};
  OleCheck(CLSIDFromString(name.c_str(), &clsid));
  return CreateComObject<I>(clsid);
}
