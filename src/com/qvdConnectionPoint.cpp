/*
 * Connects an event source to a single sink and delivers events to it. A connection point hands
 * out a cookie when a sink is accepted and drops the sink when that cookie comes back; a mutex
 * guards changes to the sink. RaiseEvent makes one late-bound call on a sink and turns a failure
 * into an exception. The connect and disconnect helpers do the client's side, finding the point
 * through its container each time.
 */
#include "qvd/com/qvdConnectionPoint.h"

namespace qvd::com {

HRESULT TqvdConnectionPoint::QueryInterface(REFIID aIid, void** aObject) {
  if (!aObject)
    return E_POINTER;
  *aObject = nullptr;
  if (aIid != IID_IUnknown && aIid != IID_IConnectionPoint)
    return E_NOINTERFACE;
  *aObject = static_cast<IConnectionPoint*>(this);
  // The caller receives its own reference and must release it.
  AddRef();
  return S_OK;
}

HRESULT TqvdConnectionPoint::GetConnectionInterface(IID* aIid) {
  if (!aIid)
    return E_POINTER;
  *aIid = FEventIid;
  return S_OK;
}

HRESULT TqvdConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** aContainer) {
  if (!aContainer)
    return E_POINTER;
  *aContainer = FContainer;
  FContainer->AddRef();
  return S_OK;
}

HRESULT TqvdConnectionPoint::Advise(IUnknown* aSink, uint32_t* aCookie) {
  // Cleared before the other checks, so a failed call leaves 0, which Unadvise does not accept.
  if (aCookie)
    *aCookie = 0;
  if (!aSink || !aCookie)
    return E_POINTER;
  // An early way out that spares the sink a QueryInterface; the test that decides is the one under
  // the lock.
  if (Sink())
    return CONNECT_E_ADVISELIMIT;
  // What the sink hands out for the event IID is a dispatch interface: kept and called as IDispatch only.
  TqvdComPtr<IDispatch> sink;
  if (Failed(aSink->QueryInterface(FEventIid, sink.OutVoid())) || !sink)
    return CONNECT_E_CANNOTCONNECT;
  {
    // The sink is queried before the lock is taken, so its code cannot call back into a held
    // mutex. If this thread loses the race, its reference is released after the guard is gone.
    std::lock_guard<std::mutex> guard(FSinkLock);
    if (FSink)
      return CONNECT_E_ADVISELIMIT; // another thread connected first
    FSink = std::move(sink);
  }
  *aCookie = 1; // the sink's position plus one
  return S_OK;
}

HRESULT TqvdConnectionPoint::Unadvise(uint32_t aCookie) {
  TqvdComPtr<IDispatch> gone; // released after the lock: the sink's last reference may run its destructor
  {
    std::lock_guard<std::mutex> guard(FSinkLock);
    // The only valid cookie is 1, and a second Unadvise finds no sink.
    if (aCookie != 1 || !FSink)
      return CONNECT_E_NOCONNECTION;
    gone = std::move(FSink);
  }
  return S_OK;
}

HRESULT TqvdConnectionPoint::EnumConnections(IEnumConnections** aEnum) {
  if (aEnum)
    *aEnum = nullptr;
  return E_NOTIMPL;
}

void RaiseEvent(IDispatch* aSink, DISPID aDispId, std::initializer_list<TqvdVariant> aArgs) {
  if (!aSink)
    return;
  // DISPPARAMS wants the arguments last to first.
  std::vector<VARIANT> args(aArgs.size());
  // Filled from the back: of three arguments the first lands in args[2] and the last in args[0].
  size_t i = aArgs.size();
  for (const auto& arg : aArgs)
    args[--i] = arg; // shallow: the initializer list keeps ownership for the call
  DISPPARAMS params{args.data(), nullptr, static_cast<uint32_t>(args.size()), 0};
  EXCEPINFO info{};
  TqvdVariant result;
  HRESULT hr = aSink->Invoke(aDispId, IID_NULL, 0, DISPATCH_METHOD, &params, &result, &info, nullptr);
  // The strings in EXCEPINFO belong to the caller of Invoke, so they are taken over or freed
  // before a throw can leave the function.
  TqvdBStr description = TqvdBStr::Attach(info.bstrDescription);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrHelpFile);
  if (Failed(hr)) {
    std::string text = description.Utf8();
    // On DISP_E_EXCEPTION the sink's own code is in scode and is preferred when it is set.
    throw EOleException(hr == DISP_E_EXCEPTION && info.scode ? info.scode : hr,
                        text.empty() ? HResultText(hr) : text);
  }
}

namespace {
TqvdComPtr<IConnectionPoint> FindPoint(IUnknown* aSource, const IID& aEventIid) {
  TqvdComPtr<IConnectionPointContainer> container;
  // The pointer is used without a null test, so OleCheck must not return after a failure.
  OleCheck(aSource->QueryInterface(IID_IConnectionPointContainer, container.OutVoid()));
  TqvdComPtr<IConnectionPoint> point;
  OleCheck(container->FindConnectionPoint(aEventIid, point.Out()));
  return point;
}
} // namespace

uint32_t ConnectEvents(IUnknown* aSource, const IID& aEventIid, IUnknown* aSink) {
  uint32_t cookie = 0;
  // The temporary point keeps its reference until the end of the statement, which covers the
  // Advise call.
  OleCheck(FindPoint(aSource, aEventIid)->Advise(aSink, &cookie));
  return cookie;
}

void DisconnectEvents(IUnknown* aSource, const IID& aEventIid, uint32_t aCookie) {
  // The point is looked up again, so source and event IID must be those given to ConnectEvents.
  OleCheck(FindPoint(aSource, aEventIid)->Unadvise(aCookie));
}

} // namespace qvd::com
