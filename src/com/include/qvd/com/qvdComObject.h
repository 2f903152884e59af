// qvd COM runtime: reference-counted objects, the library's module counts and the dual-interface base.
#pragma once

#include <atomic>
#include <utility>

#include "qvd/com/qvdDispatch.h"

namespace qvd::com {

/// Live objects and LockServer locks of one library. Each library has its own (hidden symbols), which is what
/// its DllCanUnloadNow answers from.
class TqvdModule {
public:
  static TqvdModule& Instance() {
    static TqvdModule module;
    return module;
  }
  void ObjectCreated() { ++FObjects; }
  void ObjectDestroyed() { --FObjects; }
  void Lock(bool aLock) { aLock ? ++FLocks : --FLocks; }
  bool CanUnload() const { return FObjects.load() == 0 && FLocks.load() <= 0; }
  long Objects() const { return FObjects.load(); }

private:
  std::atomic<long> FObjects{0};
  std::atomic<long> FLocks{0};
};

/// Reference counting and QueryInterface for an object implementing TDefault (its identity) and TExtra...
/// The count starts at zero; use MakeComObject, which hands out the first reference.
template <class TDefault, class... TExtra> class TqvdComObject : public TDefault, public TExtra... {
public:
  TqvdComObject(const TqvdComObject&) = delete;
  TqvdComObject& operator=(const TqvdComObject&) = delete;

  HRESULT QueryInterface(REFIID aIid, void** aObject) override {
    if (!aObject)
      return E_POINTER;
    *aObject = nullptr;
    if (aIid == IID_IUnknown)
      *aObject = static_cast<IUnknown*>(static_cast<TDefault*>(this));
    else if (void* found = FindInterface<TDefault, TExtra...>(aIid))
      *aObject = found;
    else
      *aObject = QueryExtraInterface(aIid);
    if (!*aObject)
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++FRefCount; }
  ULONG Release() override {
    ULONG count = --FRefCount;
    if (count == 0)
      delete this;
    return count;
  }

  IUnknown* Identity() { return static_cast<IUnknown*>(static_cast<TDefault*>(this)); }

protected:
  /// aCounted false: the object does not keep its library loaded (class factories).
  explicit TqvdComObject(bool aCounted = true) : FCounted(aCounted) {
    if (FCounted)
      TqvdModule::Instance().ObjectCreated();
  }
  virtual ~TqvdComObject() {
    if (FCounted)
      TqvdModule::Instance().ObjectDestroyed();
  }
  /// Interfaces beyond TDefault and TExtra (and their bases); none by default.
  virtual void* QueryExtraInterface(REFIID /*aIid*/) { return nullptr; }

private:
  template <class I, class... TRest> void* FindInterface(REFIID aIid) {
    if (aIid == IidOf<I>)
      return static_cast<I*>(this);
    if constexpr (std::is_base_of_v<IDispatch, I> && !std::is_same_v<I, IDispatch>)
      if (aIid == IID_IDispatch && std::is_same_v<I, TDefault>)
        return static_cast<IDispatch*>(static_cast<I*>(this));
    if constexpr (sizeof...(TRest) > 0)
      return FindInterface<TRest...>(aIid);
    return nullptr;
  }

  std::atomic<ULONG> FRefCount{0};
  bool FCounted;
};

/// Creates a COM object and hands out its first reference.
template <class T, class... TArgs> TqvdComPtr<T> MakeComObject(TArgs&&... aArgs) {
  return TqvdComPtr<T>(new T(std::forward<TArgs>(aArgs)...));
}

/// A dual interface implemented through its member table, with ISupportErrorInfo: the base of every
/// automation object. TExtra lists further interfaces (IConnectionPointContainer, for instance).
template <class I, class... TExtra>
class TqvdAutoObject : public TqvdComObject<I, ISupportErrorInfo, TExtra...> {
public:
  HRESULT GetTypeInfoCount(uint32_t* aCount) override {
    if (aCount)
      *aCount = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, void** aTypeInfo) override {
    if (aTypeInfo)
      *aTypeInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, OLECHAR** aNames, uint32_t aCount, LCID, DISPID* aDispIds) override {
    return DispatchGetIDsOfNames(I::MemberTable(), aNames, aCount, aDispIds);
  }
  HRESULT Invoke(DISPID aDispId, REFIID, LCID, uint16_t aFlags, DISPPARAMS* aParams, VARIANT* aResult,
                 EXCEPINFO* aExcepInfo, uint32_t* aArgErr) override {
    return DispatchInvoke(I::MemberTable(), static_cast<I*>(this), aDispId, aFlags, aParams, aResult,
                          aExcepInfo, aArgErr);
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
};

} // namespace qvd::com
