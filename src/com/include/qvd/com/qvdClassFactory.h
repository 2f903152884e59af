// qvd COM runtime: the server side of creation: class factories, the library's factory list and the bodies of
// the Dll* entry points. Everything here is compiled into each library (hidden), so each has its own list.
#pragma once

#include <dlfcn.h>

#include <functional>
#include <string>
#include <vector>

#include "qvd/com/qvdComObject.h"
#include "qvd/com/qvdRegistry.h"

namespace qvd::com {

/// One coclass served by this library.
struct TqvdCoClass {
  CLSID Clsid;
  const char* Name;     // the coclass name; the ProgID is "<library>.<Name>"
  const char* HelpText; // "qvdGovX Object"
  const char* ThreadingModel;
  std::function<HRESULT(REFIID, void**)> Create;
};

/// The factories a library registers when it is loaded, in registration order.
class TqvdFactoryList {
public:
  static TqvdFactoryList& Instance() {
    static TqvdFactoryList list;
    return list;
  }
  void Add(TqvdCoClass aClass) { FClasses.push_back(std::move(aClass)); }
  const TqvdCoClass* Find(REFCLSID aClsid) const {
    for (const auto& c : FClasses)
      if (c.Clsid == aClsid)
        return &c;
    return nullptr;
  }
  const std::vector<TqvdCoClass>& Classes() const { return FClasses; }

private:
  std::vector<TqvdCoClass> FClasses;
};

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

/// Registers T's factory when the library loads: `static TqvdFactoryRegistration<TqvdGovX> reg{...};`
template <class T> struct TqvdFactoryRegistration {
  TqvdFactoryRegistration(const CLSID& aClsid, const char* aName, const char* aHelpText,
                          const char* aThreadingModel = "Both") {
    TqvdFactoryList::Instance().Add({aClsid, aName, aHelpText, aThreadingModel, &CreateAutoObject<T>});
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
inline HRESULT ServeGetClassObject(REFCLSID aClsid, REFIID aIid, void** aObject) noexcept {
  if (!aObject)
    return E_POINTER;
  *aObject = nullptr;
  const TqvdCoClass* coClass = TqvdFactoryList::Instance().Find(aClsid);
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

/// Bodies of DllRegisterServer / DllUnregisterServer: every class of the factory list, with ProgIDs
/// "<aLibraryName>.<coclass>", and the type library.
inline HRESULT ServeRegistration(bool aRegister, TqvdRegistryScope aScope, const char* aLibraryName,
                                 const GUID& aLibId, const char* aVersion) noexcept {
  try {
    std::string path = ThisLibraryPath();
    if (path.empty())
      return E_FAIL;
    std::vector<TqvdClassRegistration> classes;
    for (const auto& c : TqvdFactoryList::Instance().Classes())
      classes.push_back(
          {c.Clsid, std::string(aLibraryName) + "." + c.Name, c.HelpText, path, c.ThreadingModel});
    TqvdTypeLibRegistration typeLib{aLibId, aLibraryName, aVersion, path};
    return aRegister ? RegisterServer(aScope, classes, typeLib) : UnregisterServer(aScope, classes, typeLib);
  } catch (...) {
    return E_FAIL;
  }
}

/// Reads DllInstall's command line: "user" in any letter case means per user, anything else per machine.
QVD_COM_API TqvdRegistryScope ScopeFromCommandLine(const OLECHAR* aCommandLine) noexcept;

} // namespace qvd::com
