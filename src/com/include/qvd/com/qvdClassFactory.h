// qvd COM runtime: the server side of creation: the list of coclasses a library serves, its class factories
// and the bodies of the Dll* entry points. Everything here is compiled into each library (hidden), so each
// has its own module counts.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include "qvd/com/qvdAutoObject.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/com/qvdTypeLib.h"

namespace qvd::com {

/// Creates T (an automation object), runs its Initialize and queries the asked interface; an exception in
/// construction or Initialize becomes the thread's error object and E_UNEXPECTED.
template <class T> HRESULT CreateAutoObject(REFIID aIid, void** aObject) {
  if (!aObject)
    return E_POINTER;
  *aObject = nullptr;
  TqvdComPtr<T> object;
  HRESULT hr = SafeCall([&] {
    object = MakeComObject<T>();
    object->Initialize();
  });
  if (Failed(hr))
    return hr;
  return object->QueryInterface(aIid, aObject);
}

/// One coclass served by a library.
struct TqvdCoClass {
  CLSID Clsid;
  const char* Name;     // the coclass name; the ProgID is "<library>.<Name>"
  const char* HelpText; // "qvdGovX Object"
  const char* ThreadingModel;
  HRESULT (*Create)(REFIID, void**);
};

/// The list entry of coclass aName served by T, a multi-instance automation object.
template <class T>
constexpr TqvdCoClass CoClass(const CLSID& aClsid, const char* aName, const char* aHelpText,
                              const char* aThreadingModel = "Both") {
  return {aClsid, aName, aHelpText, aThreadingModel, &CreateAutoObject<T>};
}

/// What one library serves: its type library and the one list of its coclasses, in registration order. The
/// class factories and the registration both read it.
struct TqvdServer {
  const TqvdTypeLibInfo* TypeLib;
  std::span<const TqvdCoClass> CoClasses;

  const TqvdCoClass* Find(REFCLSID aClsid) const {
    for (const auto& c : CoClasses)
      if (c.Clsid == aClsid)
        return &c;
    return nullptr;
  }
};

/// A factory does not count as a live object: only objects and LockServer keep the library loaded.
class TqvdClassFactory final : public TqvdComObject<IClassFactory> {
public:
  explicit TqvdClassFactory(const TqvdCoClass& aClass) : TqvdComObject(false), FClass(aClass) {}
  HRESULT CreateInstance(IUnknown* aOuter, REFIID aIid, void** aObject) override {
    if (aObject)
      *aObject = nullptr;
    if (aOuter)
      return CLASS_E_NOAGGREGATION;
    return FClass.Create(aIid, aObject);
  }
  HRESULT LockServer(int32_t aLock) override {
    TqvdModule::Instance().Lock(aLock != 0);
    return S_OK;
  }

private:
  const TqvdCoClass& FClass;
};

/// Body of DllGetClassObject.
inline HRESULT ServeGetClassObject(const TqvdServer& aServer, REFCLSID aClsid, REFIID aIid,
                                   void** aObject) noexcept {
  if (!aObject)
    return E_POINTER;
  *aObject = nullptr;
  const TqvdCoClass* coClass = aServer.Find(aClsid);
  if (!coClass)
    return CLASS_E_CLASSNOTAVAILABLE;
  try {
    auto factory = MakeComObject<TqvdClassFactory>(*coClass);
    return factory->QueryInterface(aIid, aObject);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

/// Body of DllCanUnloadNow.
inline HRESULT ServeCanUnloadNow() noexcept {
  return TqvdModule::Instance().CanUnload() ? S_OK : S_FALSE;
}

/// The path of the library this code is compiled into.
inline std::string ThisLibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ServeCanUnloadNow), &info) == 0 || !info.dli_fname)
    return {};
  char resolved[4096];
  if (realpath(info.dli_fname, resolved))
    return resolved;
  return info.dli_fname;
}

/// Bodies of DllRegisterServer / DllUnregisterServer: every coclass of the list, with ProgIDs
/// "<library>.<coclass>", the type library with the description beside the library (when there is one) and
/// the interfaces it declares.
inline HRESULT ServeRegistration(const TqvdServer& aServer, bool aRegister,
                                 TqvdRegistryScope aScope) noexcept {
  try {
    std::string path = ThisLibraryPath();
    if (path.empty())
      return E_FAIL;
    const TqvdTypeLibInfo& lib = *aServer.TypeLib;
    std::vector<TqvdClassRegistration> classes;
    for (const auto& c : aServer.CoClasses)
      classes.push_back({c.Clsid, std::string(lib.Name) + "." + c.Name, c.HelpText, path, c.ThreadingModel});
    std::string description = path.substr(0, path.rfind('/') + 1) + TypeLibDescriptionFileName(lib);
    TqvdTypeLibRegistration typeLib{lib.LibId,
                                    lib.Name,
                                    lib.Version,
                                    path,
                                    ::access(description.c_str(), R_OK) == 0 ? description : std::string(),
                                    {}};
    for (const auto& i : lib.Interfaces)
      typeLib.Interfaces.push_back({i.Iid, i.Name});
    return aRegister ? RegisterServer(aScope, classes, typeLib) : UnregisterServer(aScope, classes, typeLib);
  } catch (...) {
    return E_FAIL;
  }
}

} // namespace qvd::com

/// Defines the four standard entry points of an in-process server over aServer (a TqvdServer); registration
/// through DllRegisterServer is per machine.
#define QVD_COM_SERVER_ENTRY_POINTS(aServer)                                                                 \
  QVD_EXPORT ::qvd::com::HRESULT DllGetClassObject(::qvd::com::REFCLSID aClsid, ::qvd::com::REFIID aIid,     \
                                                   void** aObject) {                                         \
    return ::qvd::com::ServeGetClassObject(aServer, aClsid, aIid, aObject);                                  \
  }                                                                                                          \
  QVD_EXPORT ::qvd::com::HRESULT DllCanUnloadNow() {                                                         \
    return ::qvd::com::ServeCanUnloadNow();                                                                  \
  }                                                                                                          \
  QVD_EXPORT ::qvd::com::HRESULT DllRegisterServer() {                                                       \
    return ::qvd::com::ServeRegistration(aServer, true, ::qvd::com::TqvdRegistryScope::rsMachine);           \
  }                                                                                                          \
  QVD_EXPORT ::qvd::com::HRESULT DllUnregisterServer() {                                                     \
    return ::qvd::com::ServeRegistration(aServer, false, ::qvd::com::TqvdRegistryScope::rsMachine);          \
  }
