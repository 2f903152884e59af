// qvd COM runtime: TqvdAutoObject, the base of every automation object: a dual interface served through its
// member table, with ISupportErrorInfo.
#pragma once

#include <mutex>

#include "qvd/com/qvdComObject.h"
#include "qvd/com/qvdDispatch.h"

namespace qvd::com {

/// A dual interface implemented through its member table, with ISupportErrorInfo: the base of every
/// automation object. TExtra lists further interfaces or mixins (TqvdEventSource, for instance).
template <class I, class... TExtra>
class TqvdAutoObject : public TqvdWithoutTypeInfo<TqvdComObject<I, ISupportErrorInfo, TExtra...>> {
public:
  HRESULT GetIDsOfNames(REFIID, OLECHAR** aNames, uint32_t aCount, LCID, DISPID* aDispIds) override {
    return DispatchGetIDsOfNames(I::InterfaceName, I::MemberTable(), aNames, aCount, aDispIds);
  }
  HRESULT Invoke(DISPID aDispId, REFIID, LCID, uint16_t aFlags, DISPPARAMS* aParams, VARIANT* aResult,
                 EXCEPINFO* aExcepInfo, uint32_t* aArgErr) override {
    return DispatchInvoke(I::InterfaceName, I::MemberTable(), static_cast<I*>(this), aDispId, aFlags, aParams,
                          aResult, aExcepInfo, aArgErr);
  }
  /// S_OK for every interface the object implements, so clients fetch the error object after any failure.
  HRESULT InterfaceSupportsErrorInfo(REFIID aIid) override {
    void* found = nullptr;
    if (Failed(this->QueryInterface(aIid, &found)))
      return S_FALSE;
    static_cast<IUnknown*>(found)->Release();
    return S_OK;
  }

  /// Run once by the class factory right after construction (the place for work that may fail).
  virtual void Initialize() {}

  /// How the object's failures are reported (see TqvdErrorOrigin): the engine's convention. A class that
  /// reports otherwise (a control naming its interface and ProgID) declares its own, which the property
  /// family and SafeCallFrom(ErrorOrigin(), ...) then use.
  static TqvdErrorOrigin ErrorOrigin() noexcept { return {}; }

  /// Held by the property family around a property's read or write: nothing, for an object called one thread
  /// at a time. A class whose state several threads may reach at once declares its own, which holds its lock.
  static std::unique_lock<std::recursive_mutex> PropertyLock() noexcept { return {}; }
};

} // namespace qvd::com
