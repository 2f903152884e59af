// The control as a script host reaches it: created by its ProgID through the runtime's registry and called by
// member name through IDispatch, arguments and results as variants. Shared by the benchmarks that measure
// what a host sees.
#pragma once

#include <dlfcn.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/com/qvdComVariant.h"
#include "qvd/com/qvdRegistry.h"
#include "qvdTestRegistry.h"

namespace qvd::bench {

class TByName {
public:
  explicit TByName(const std::string& aProgId) {
    const std::u16string name = com::Utf8ToUtf16(aProgId);
    com::CLSID clsid{};
    com::OleCheck(com::CLSIDFromProgID(name.c_str(), &clsid));
    com::OleCheck(com::CoCreateInstance(clsid, nullptr, com::CLSCTX_INPROC_SERVER, com::IID_IDispatch,
                                        FObject.OutVoid()));
  }

  com::TqvdVariant Call(const std::string& aMember, std::vector<com::TqvdVariant> aArgs = {}) {
    return Invoke(aMember, aArgs, nullptr);
  }
  /// The text a member answers (empty when it answers no text).
  std::string Text(const std::string& aMember, std::vector<com::TqvdVariant> aArgs = {}) {
    const com::TqvdVariant result = Call(aMember, std::move(aArgs));
    return result.vt == com::VT_BSTR ? com::FromBStr(result.bstrVal) : std::string();
  }
  void Put(const std::string& aMember, const com::TqvdVariant& aValue) {
    std::vector<com::TqvdVariant> none;
    Invoke(aMember, none, &aValue);
  }

private:
  com::TqvdVariant Invoke(const std::string& aMember, std::vector<com::TqvdVariant>& aArgs,
                          const com::TqvdVariant* aPut) {
    // A host looks a name up once; the benchmarks time the calls, not the look-ups.
    auto found = FIds.find(aMember);
    if (found == FIds.end()) {
      std::u16string wide = com::Utf8ToUtf16(aMember);
      com::OLECHAR* names[] = {wide.data()};
      com::DISPID id = com::DISPID_UNKNOWN;
      com::OleCheck(FObject->GetIDsOfNames(com::IID_NULL, names, 1, 0, &id));
      found = FIds.emplace(aMember, id).first;
    }
    // DISPPARAMS lists the arguments last to first.
    std::vector<com::VARIANT> params;
    if (aPut)
      params.push_back(*aPut);
    for (auto it = aArgs.rbegin(); it != aArgs.rend(); ++it)
      params.push_back(*it);
    com::DISPID putId = com::DISPID_PROPERTYPUT;
    com::DISPPARAMS dispParams{params.data(), aPut ? &putId : nullptr, static_cast<uint32_t>(params.size()),
                               aPut ? 1u : 0u};
    com::TqvdVariant result;
    com::EXCEPINFO info{};
    uint32_t argErr = 0;
    const uint16_t flags =
        aPut ? com::DISPATCH_PROPERTYPUT : com::DISPATCH_METHOD | com::DISPATCH_PROPERTYGET;
    const com::HRESULT hr =
        FObject->Invoke(found->second, com::IID_NULL, 0, flags, &dispParams, &result, &info, &argErr);
    const com::TqvdBStr description = com::TqvdBStr::Attach(info.bstrDescription);
    com::SysFreeString(info.bstrSource);
    com::SysFreeString(info.bstrHelpFile);
    if (com::Failed(hr))
      throw std::runtime_error(aMember + ": " + description.Utf8());
    return result;
  }

  com::TqvdComPtr<com::IDispatch> FObject;
  std::map<std::string, com::DISPID> FIds;
};

/// Loads and registers a server library (Fiscodata, Fiscora) in the registry the benchmark uses.
inline void RegisterServer(const char* aPath) {
  void* library = test::LoadServerLibrary(aPath);
  if (!library)
    throw std::runtime_error(::dlerror());
  auto doRegister = reinterpret_cast<com::HRESULT (*)()>(::dlsym(library, "DllRegisterServer"));
  if (!doRegister || doRegister() != com::S_OK)
    throw std::runtime_error(std::string("DllRegisterServer failed: ") + aPath);
}

} // namespace qvd::bench
