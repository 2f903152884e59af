// qvd COM runtime: events. The source side (a single-sink connection point, and TqvdEventSource, the mixin
// that makes an object the source of one event interface), raising an event late-bound, and a ready-made sink
// over std::function.
#pragma once

#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComObject.h"

namespace qvd::com {

/// One connection point for one source interface, accepting one sink at a time. It lives inside its container
/// object and shares the container's reference count, so a client holding it keeps the container alive. The
/// sink is kept as the IDispatch it is: a sink is any object that answers the event interface's IID with a
/// dispatch interface, not an object of the event interface's C++ type. A host may connect or disconnect on
/// one thread while the object raises an event on another: the sink is guarded by a lock of its own, never
/// held while the sink is called.
class QVD_COM_API TqvdConnectionPoint final : public IConnectionPoint {
public:
  TqvdConnectionPoint(IConnectionPointContainer* aContainer, const IID& aEventIid)
      : FContainer(aContainer), FEventIid(aEventIid) {}
  TqvdConnectionPoint(const TqvdConnectionPoint&) = delete;
  TqvdConnectionPoint& operator=(const TqvdConnectionPoint&) = delete;

  HRESULT QueryInterface(REFIID aIid, void** aObject) override;
  ULONG AddRef() override { return FContainer->AddRef(); }
  ULONG Release() override { return FContainer->Release(); }

  HRESULT GetConnectionInterface(IID* aIid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** aContainer) override;
  /// CONNECT_E_ADVISELIMIT while a sink is connected; CONNECT_E_CANNOTCONNECT for a sink that does not answer
  /// the event interface. The cookie of the one sink is 1.
  HRESULT Advise(IUnknown* aSink, uint32_t* aCookie) override;
  HRESULT Unadvise(uint32_t aCookie) override;
  HRESULT EnumConnections(IEnumConnections** aEnum) override;

  /// The connected sink, or null: the caller's own reference, so a disconnection cannot free it mid-call.
  TqvdComPtr<IDispatch> Sink() const {
    std::lock_guard<std::mutex> guard(FSinkLock);
    return FSink;
  }

private:
  IConnectionPointContainer* FContainer;
  IID FEventIid;
  mutable std::mutex FSinkLock;
  TqvdComPtr<IDispatch> FSink;
};

/// Calls one event on a sink late-bound: a method call by DISPID with positional arguments. A failure
/// reported by the sink is thrown as EOleException with the sink's description. No sink: nothing happens.
QVD_COM_API void RaiseEvent(IDispatch* aSink, DISPID aDispId, std::initializer_list<TqvdVariant> aArgs);

/// Connects a sink to the connection point of aSource for aEventIid; returns the cookie.
QVD_COM_API uint32_t ConnectEvents(IUnknown* aSource, const IID& aEventIid, IUnknown* aSink);
QVD_COM_API void DisconnectEvents(IUnknown* aSource, const IID& aEventIid, uint32_t aCookie);

/// Makes an object the source of the event interface TEvents (declared with qvdDeclareDispInterface.h): list
/// it among the object's interfaces, `TqvdAutoObject<IqvdGovX, TqvdEventSource<IqvdGovXEvents>>`, and it
/// answers IConnectionPointContainer with one single-sink connection point, keeps the sink and raises the
/// events by name (`RaiseEvent(IqvdGovXEvents::OnProgress, {...})`).
template <class TEvents> class TqvdEventSource : public IConnectionPointContainer {
public:
  using TInterface = IConnectionPointContainer;

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** aEnum) override {
    if (aEnum)
      *aEnum = nullptr;
    return E_NOTIMPL;
  }
  HRESULT FindConnectionPoint(REFIID aIid, IConnectionPoint** aPoint) override {
    if (!aPoint)
      return E_POINTER;
    *aPoint = nullptr;
    if (aIid != TEvents::Iid)
      return CONNECT_E_NOCONNECTION;
    *aPoint = &FPoint;
    FPoint.AddRef();
    return S_OK;
  }

protected:
  TqvdEventSource() : FPoint(this, TEvents::Iid) {}
  ~TqvdEventSource() = default;
  TqvdEventSource(const TqvdEventSource&) = delete;
  TqvdEventSource& operator=(const TqvdEventSource&) = delete;

  bool HasEventSink() const { return static_cast<bool>(FPoint.Sink()); }
  /// Raises one event on the connected sink, synchronously on this thread; without a sink nothing happens. A
  /// failure the sink reports is thrown (EOleException) into the operation that raised the event.
  void RaiseEvent(typename TEvents::TEvent aEvent, std::initializer_list<TqvdVariant> aArgs) {
    // Held for the call: a sink may disconnect itself while it handles the event.
    TqvdComPtr<IDispatch> sink = FPoint.Sink();
    ::qvd::com::RaiseEvent(sink.Get(), aEvent, aArgs);
  }

private:
  TqvdConnectionPoint FPoint;
};

/// A ready-made sink: answers QueryInterface for the event interface and hands every call to a function
/// (DISPID and the arguments in declaration order). An exception thrown by the function goes back to the
/// source as the call's failure, with its message as description.
class TqvdEventSink final : public TqvdWithoutTypeInfo<TqvdComObject<IDispatch>> {
public:
  using THandler = std::function<void(DISPID aDispId, const std::vector<TqvdVariant>& aArgs)>;
  TqvdEventSink(const IID& aEventIid, THandler aHandler)
      : FEventIid(aEventIid), FHandler(std::move(aHandler)) {}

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
