// qvd COM runtime: reference-counted objects and the library's module counts.
#pragma once

#include <atomic>
#include <utility>

#include "qvd/com/qvdInterfaces.h"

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

/// The interface a base class of an object stands for: the class itself, or, for a mixin that implements a
/// standard interface (TqvdEventSource), the one it names as TInterface.
template <class I> struct TqvdInterfaceOf { using Type = I; };
template <class I>
requires requires {
  typename I::TInterface;
}
struct TqvdInterfaceOf<I> {
  using Type = typename I::TInterface;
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
    using TInterface = typename TqvdInterfaceOf<I>::Type;
    if (aIid == IidOf<TInterface>)
      return static_cast<TInterface*>(static_cast<I*>(this));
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

/// An IDispatch served without a type library behind it: there is no type information to hand out.
template <class TBase> class TqvdWithoutTypeInfo : public TBase {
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
};

/// Creates a COM object and hands out its first reference.
template <class T, class... TArgs> TqvdComPtr<T> MakeComObject(TArgs&&... aArgs) {
  return TqvdComPtr<T>(new T(std::forward<TArgs>(aArgs)...));
}

} // namespace qvd::com
