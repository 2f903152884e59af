// qvd COM runtime: the layouts of the standard interfaces (IDispatch and its call structures, class factory,
// error info, connection points, enumerator) and their IIDs.
#pragma once

#include "qvd/com/qvdComVariant.h"
#include "qvd/com/qvdUnknown.h"

namespace qvd::com {

// Parameter K of a member sits at rgvarg[cArgs - 1 - K]: with three arguments the first is at
// index 2 and the last at 0. An index reported through aArgErr counts the same way.
struct DISPPARAMS {
  VARIANT* rgvarg;           // arguments in reverse order
  DISPID* rgdispidNamedArgs; // DISPIDs of the named arguments
  uint32_t cArgs;
  uint32_t cNamedArgs;
};

// By COM convention the callee allocates the three BSTRs and the caller of Invoke frees them.
// Field order and types follow the standard layout, so the reserved fields must stay.
struct EXCEPINFO {
  uint16_t wCode;
  uint16_t wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  uint32_t dwHelpContext;
  void* pvReserved;
  void* pfnDeferredFillIn;
  HRESULT scode;
};

// These are bits, not exclusive values: a script host that cannot tell a method call from a
// property read may pass 1 | 2 = 3.
inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 8;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
// Goes in rgdispidNamedArgs to mark the argument that carries the new value in a property put.
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;

// Declaration order is the binary contract. After IUnknown's three slots these four take 3 to 6,
// so a dual interface's own first member lands in slot 7; adding or reordering a virtual here,
// even a destructor, would shift it.
struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(uint32_t* aCount) = 0;
  /// There are no ITypeInfo objects in this runtime: always E_NOTIMPL (the text description comes from the
  /// member tables instead, see TqvdInterfaceDescription).
  virtual HRESULT GetTypeInfo(uint32_t aIndex, LCID aLcid, void** aTypeInfo) = 0;
  virtual HRESULT GetIDsOfNames(REFIID aIid, OLECHAR** aNames, uint32_t aCount, LCID aLcid,
                                DISPID* aDispIds) = 0;
  virtual HRESULT Invoke(DISPID aDispId, REFIID aIid, LCID aLcid, uint16_t aFlags, DISPPARAMS* aParams,
                         VARIANT* aResult, EXCEPINFO* aExcepInfo, uint32_t* aArgErr) = 0;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* aOuter, REFIID aIid, void** aObject) = 0;
  virtual HRESULT LockServer(int32_t aLock) = 0;
};

struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* aGuid) = 0;
  virtual HRESULT GetSource(BSTR* aSource) = 0;
  virtual HRESULT GetDescription(BSTR* aDescription) = 0;
  virtual HRESULT GetHelpFile(BSTR* aHelpFile) = 0;
  virtual HRESULT GetHelpContext(uint32_t* aHelpContext) = 0;
};

// The writing side of an error object; readers query the same object for IErrorInfo.
struct ICreateErrorInfo : IUnknown {
  virtual HRESULT SetGUID(REFIID aGuid) = 0;
  virtual HRESULT SetSource(const OLECHAR* aSource) = 0;
  virtual HRESULT SetDescription(const OLECHAR* aDescription) = 0;
  virtual HRESULT SetHelpFile(const OLECHAR* aHelpFile) = 0;
  virtual HRESULT SetHelpContext(uint32_t aHelpContext) = 0;
};

struct ISupportErrorInfo : IUnknown {
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID aIid) = 0;
};

// The container and the connection point name each other, and the enumerators appear below only as
// pointers, so incomplete types are enough.
struct IConnectionPointContainer;
struct IEnumConnections;
struct IEnumConnectionPoints;

struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* aIid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** aContainer) = 0;
  // The cookie is the only key to Unadvise, so the caller must keep it; until then the connection
  // holds a reference to the sink.
  virtual HRESULT Advise(IUnknown* aSink, uint32_t* aCookie) = 0;
  virtual HRESULT Unadvise(uint32_t aCookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** aEnum) = 0;
};

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** aEnum) = 0;
  virtual HRESULT FindConnectionPoint(REFIID aIid, IConnectionPoint** aPoint) = 0;
};

struct IEnumVARIANT : IUnknown {
  // By COM convention S_FALSE means fewer than aCount items were delivered, and the caller clears
  // the VARIANTs it received.
  virtual HRESULT Next(ULONG aCount, VARIANT* aItems, ULONG* aFetched) = 0;
  virtual HRESULT Skip(ULONG aCount) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** aEnum) = 0;
};

// These structs have no Iid member, unlike those built by qvdDeclareInterface.h, so
// specializations tie each type to its IID at compile time.
template <> struct TqvdIidOf<IDispatch> { static constexpr IID Value = IID_IDispatch; };
template <> struct TqvdIidOf<IClassFactory> { static constexpr IID Value = IID_IClassFactory; };
template <> struct TqvdIidOf<IErrorInfo> { static constexpr IID Value = IID_IErrorInfo; };
template <> struct TqvdIidOf<ICreateErrorInfo> { static constexpr IID Value = IID_ICreateErrorInfo; };
template <> struct TqvdIidOf<ISupportErrorInfo> { static constexpr IID Value = IID_ISupportErrorInfo; };
template <> struct TqvdIidOf<IConnectionPoint> { static constexpr IID Value = IID_IConnectionPoint; };
template <> struct TqvdIidOf<IConnectionPointContainer> {
  static constexpr IID Value = IID_IConnectionPointContainer;
};
template <> struct TqvdIidOf<IEnumVARIANT> { static constexpr IID Value = IID_IEnumVARIANT; };

} // namespace qvd::com
