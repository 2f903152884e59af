// qvd COM runtime: single-sink connection points, raising events late-bound, and a sink over std::function.
#pragma once

#include <functional>
#include <initializer_list>
#include <vector>

#include "qvd/com/qvdComObject.h"

namespace qvd::com {

/// One connection point for one source interface, accepting one sink at a time. It lives inside its container
/// object and shares the container's reference count, so a client holding it keeps the container alive.
class TqvdConnectionPoint final : public IConnectionPoint {
public:
  /// aOnSinkChanged receives the new sink (already queried for aEventIid) or null when it goes away.
  TqvdConnectionPoint(IConnectionPointContainer* aContainer, const IID& aEventIid,
                      std::function<void(IDispatch*)> aOnSinkChanged)
      : FContainer(aContainer), FEventIid(aEventIid), FOnSinkChanged(std::move(aOnSinkChanged)) {}
  TqvdConnectionPoint(const TqvdConnectionPoint&) = delete;
  TqvdConnectionPoint& operator=(const TqvdConnectionPoint&) = delete;

  HRESULT QueryInterface(REFIID aIid, void** aObject) override {
    if (!aObject)
      return E_POINTER;
    *aObject = nullptr;
    if (aIid != IID_IUnknown && aIid != IID_IConnectionPoint)
      return E_NOINTERFACE;
    *aObject = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return FContainer->AddRef(); }
  ULONG Release() override { return FContainer->Release(); }

  HRESULT GetConnectionInterface(IID* aIid) override {
    if (!aIid)
      return E_POINTER;
    *aIid = FEventIid;
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** aContainer) override {
    if (!aContainer)
      return E_POINTER;
    *aContainer = FContainer;
    FContainer->AddRef();
    return S_OK;
  }
  HRESULT Advise(IUnknown* aSink, uint32_t* aCookie) override;
  HRESULT Unadvise(uint32_t aCookie) override;
  HRESULT EnumConnections(IEnumConnections** aEnum) override {
    if (aEnum)
      *aEnum = nullptr;
    return E_NOTIMPL;
  }

  /// The connected sink, or null.
  IDispatch* Sink() const { return FSink.Get(); }
  /// Drops the sink without notifying (used when the container is destroyed).
  void Clear() { FSink.Reset(); }

private:
  IConnectionPointContainer* FContainer;
  IID FEventIid;
  std::function<void(IDispatch*)> FOnSinkChanged;
  TqvdComPtr<IDispatch> FSink;
};

inline HRESULT TqvdConnectionPoint::Advise(IUnknown* aSink, uint32_t* aCookie) {
  if (aCookie)
    *aCookie = 0;
  if (!aSink || !aCookie)
    return E_POINTER;
  if (FSink)
    return CONNECT_E_ADVISELIMIT;
  TqvdComPtr<IDispatch> sink;
  if (Failed(aSink->QueryInterface(FEventIid, sink.OutVoid())))
    return CONNECT_E_CANNOTCONNECT;
  FSink = sink;
  *aCookie = 1; // the sink's position plus one
  if (FOnSinkChanged)
    FOnSinkChanged(FSink.Get());
  return S_OK;
}

inline HRESULT TqvdConnectionPoint::Unadvise(uint32_t aCookie) {
  if (aCookie != 1 || !FSink)
    return CONNECT_E_NOCONNECTION;
  FSink.Reset();
  if (FOnSinkChanged)
    FOnSinkChanged(nullptr);
  return S_OK;
}

/// Calls one event on a sink late-bound: a method call by DISPID with positional arguments. A failure
/// reported by the sink is thrown as EOleException with the sink's description. No sink: nothing happens.
QVD_COM_API void RaiseEvent(IDispatch* aSink, DISPID aDispId, std::initializer_list<TqvdVariant> aArgs);

/// Connects a sink to the connection point of aSource for aEventIid; returns the cookie.
QVD_COM_API uint32_t ConnectEvents(IUnknown* aSource, const IID& aEventIid, IUnknown* aSink);
QVD_COM_API void DisconnectEvents(IUnknown* aSource, const IID& aEventIid, uint32_t aCookie);

/// Fills an EXCEPINFO (when given) with a failure code and description.
QVD_COM_API void FillExcepInfo(EXCEPINFO* aExcepInfo, HRESULT aCode, std::string_view aDescription) noexcept;

/// A ready-made sink: answers QueryInterface for the event interface and hands every call to a function
/// (DISPID and the arguments in declaration order). An exception thrown by the function goes back to the
/// source as the call's failure, with its message as description.
class TqvdEventSink final : public TqvdComObject<IDispatch> {
public:
  using THandler = std::function<void(DISPID aDispId, const std::vector<TqvdVariant>& aArgs)>;
  TqvdEventSink(const IID& aEventIid, THandler aHandler)
      : FEventIid(aEventIid), FHandler(std::move(aHandler)) {}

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
  HRESULT GetIDsOfNames(REFIID, OLECHAR**, uint32_t, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID aDispId, REFIID, LCID, uint16_t, DISPPARAMS* aParams, VARIANT*, EXCEPINFO* aExcepInfo,
                 uint32_t*) override {
    std::vector<TqvdVariant> args;
    if (aParams)
      for (uint32_t i = aParams->cArgs; i > 0; --i) {
        TqvdVariant copy;
        VariantCopy(&copy, &aParams->rgvarg[i - 1]);
        args.push_back(std::move(copy));
      }
    try {
      if (FHandler)
        FHandler(aDispId, args);
      return S_OK;
    } catch (const std::exception& e) {
      FillExcepInfo(aExcepInfo, E_FAIL, e.what());
      return DISP_E_EXCEPTION;
    }
  }

protected:
  void* QueryExtraInterface(REFIID aIid) override {
    return aIid == FEventIid ? static_cast<IDispatch*>(this) : nullptr;
  }

private:
  IID FEventIid;
  THandler FHandler;
};

} // namespace qvd::com
