/* qvdcom.h: the COM runtime for hosts written in C, C++ or any language with a C foreign-function interface.
 *
 * One header, valid C99 and C++: the binary types (GUID, HRESULT, BSTR, VARIANT, DISPPARAMS, EXCEPINFO), the
 * standard interfaces as structs of function pointers (IUnknown, IDispatch, IClassFactory, IErrorInfo, and
 * IConnectionPointContainer and IConnectionPoint, through which a host receives an object's events) and
 * the runtime's functions under their plain names with the Windows SDK's signatures. The functions are
 * exported by libqvdcom.so.1 under the symbol version QVDCOM_1.0. The layouts are the ones the runtime's C++
 * headers describe; the runtime's build checks each size and offset against them. The HRESULT and VARTYPE
 * values come from the runtime's own tables (qvd/com/qvdHResults.def, qvd/com/qvdVarTypes.def, installed
 * beside this header). docs/hosts.md has the contract.
 */
#ifndef QVDCOM_H
#define QVDCOM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVDCOM_API __attribute__((visibility("default")))

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef int32_t DISPID;
typedef uint32_t LCID;
typedef uint16_t VARTYPE;
typedef uint16_t WORD;
/* UTF-16 code units (2 bytes, not wchar_t). */
#ifdef __cplusplus
typedef char16_t OLECHAR;
#else
typedef uint16_t OLECHAR;
#endif
/* Length-prefixed UTF-16 text: the 4 bytes before the first unit hold the length in bytes, and a NUL unit
 * follows the text. NULL is the empty text. Allocated and freed only with the Sys* functions. */
typedef OLECHAR* BSTR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
/* True is -1 (VARIANT_TRUE), false 0. */
typedef int16_t VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
/* Days since 1899-12-30; the fraction is the time of day. */
typedef double DATE;

/* ---- results ---- */

/* The runtime's HRESULT values (S_OK, E_FAIL, DISP_E_EXCEPTION...), from the runtime's own table. */
enum qvdcom_hresult {
#define QVD_HRESULT(aName, aValue, aText) aName = (int32_t)aValue,
#include "qvd/com/qvdHResults.def"
#undef QVD_HRESULT
};
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

/* ---- identities ---- */

typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
#ifdef __cplusplus
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef const GUID& REFGUID;
#else
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;
typedef const GUID* REFGUID;
#endif

QVDCOM_API extern const IID IID_NULL;
QVDCOM_API extern const IID IID_IUnknown;
QVDCOM_API extern const IID IID_IDispatch;
QVDCOM_API extern const IID IID_IClassFactory;
QVDCOM_API extern const IID IID_IErrorInfo;
QVDCOM_API extern const IID IID_IConnectionPointContainer;
QVDCOM_API extern const IID IID_IConnectionPoint;

/* ---- VARIANT ---- */

enum qvdcom_vartype {
#define QVD_VARTYPE(aName, aValue) aName = aValue,
#include "qvd/com/qvdVarTypes.def"
#undef QVD_VARTYPE
};

typedef struct IUnknown IUnknown;
typedef struct IDispatch IDispatch;

/* 24 bytes: the type, three reserved words, then the value at offset 8. */
typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  __extension__ union {
    int32_t lVal;
    int16_t iVal;
    float fltVal;
    double dblVal;
    DATE date;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    int32_t* plVal;
    int16_t* piVal;
    float* pfltVal;
    double* pdblVal;
    DATE* pdate;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    struct tagVARIANT* pvarVal;
    void* byref;
    uint64_t reserved[2];
  };
} VARIANT;
typedef VARIANT VARIANTARG;

/* ---- late-bound calls ---- */

enum qvdcom_dispatch {
  DISPATCH_METHOD = 1,
  DISPATCH_PROPERTYGET = 2,
  DISPATCH_PROPERTYPUT = 4,
  DISPATCH_PROPERTYPUTREF = 8,
  DISPID_UNKNOWN = -1,
  DISPID_VALUE = 0,
  DISPID_PROPERTYPUT = -3,
  DISPID_NEWENUM = -4
};

typedef struct tagDISPPARAMS {
  VARIANTARG* rgvarg; /* the arguments, last to first */
  DISPID* rgdispidNamedArgs;
  uint32_t cArgs;
  uint32_t cNamedArgs;
} DISPPARAMS;

typedef struct tagEXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(struct tagEXCEPINFO*);
  HRESULT scode;
} EXCEPINFO;

/* ---- interfaces: a pointer to an object is a pointer to its table of functions ---- */

typedef struct IUnknownVtbl {
  HRESULT (*QueryInterface)(IUnknown* This, REFIID riid, void** ppvObject);
  ULONG (*AddRef)(IUnknown* This);
  ULONG (*Release)(IUnknown* This);
} IUnknownVtbl;
struct IUnknown {
  const IUnknownVtbl* lpVtbl;
};

typedef struct IDispatchVtbl {
  HRESULT (*QueryInterface)(IDispatch* This, REFIID riid, void** ppvObject);
  ULONG (*AddRef)(IDispatch* This);
  ULONG (*Release)(IDispatch* This);
  HRESULT (*GetTypeInfoCount)(IDispatch* This, uint32_t* pctinfo);
  HRESULT (*GetTypeInfo)(IDispatch* This, uint32_t iTInfo, LCID lcid, void** ppTInfo);
  HRESULT(*GetIDsOfNames)
  (IDispatch* This, REFIID riid, LPOLESTR* rgszNames, uint32_t cNames, LCID lcid, DISPID* rgDispId);
  HRESULT(*Invoke)
  (IDispatch* This, DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, uint32_t* puArgErr);
} IDispatchVtbl;
struct IDispatch {
  const IDispatchVtbl* lpVtbl;
};

typedef struct IClassFactory IClassFactory;
typedef struct IClassFactoryVtbl {
  HRESULT (*QueryInterface)(IClassFactory* This, REFIID riid, void** ppvObject);
  ULONG (*AddRef)(IClassFactory* This);
  ULONG (*Release)(IClassFactory* This);
  HRESULT (*CreateInstance)(IClassFactory* This, IUnknown* pUnkOuter, REFIID riid, void** ppvObject);
  HRESULT (*LockServer)(IClassFactory* This, BOOL fLock);
} IClassFactoryVtbl;
struct IClassFactory {
  const IClassFactoryVtbl* lpVtbl;
};

typedef struct IErrorInfo IErrorInfo;
typedef struct IErrorInfoVtbl {
  HRESULT (*QueryInterface)(IErrorInfo* This, REFIID riid, void** ppvObject);
  ULONG (*AddRef)(IErrorInfo* This);
  ULONG (*Release)(IErrorInfo* This);
  HRESULT (*GetGUID)(IErrorInfo* This, GUID* pGUID);
  HRESULT (*GetSource)(IErrorInfo* This, BSTR* pBstrSource);
  HRESULT (*GetDescription)(IErrorInfo* This, BSTR* pBstrDescription);
  HRESULT (*GetHelpFile)(IErrorInfo* This, BSTR* pBstrHelpFile);
  HRESULT (*GetHelpContext)(IErrorInfo* This, DWORD* pdwHelpContext);
} IErrorInfoVtbl;
struct IErrorInfo {
  const IErrorInfoVtbl* lpVtbl;
};

/* ---- events ----
 * An object that raises events answers IID_IConnectionPointContainer. FindConnectionPoint with the event
 * interface's IID (the "dispinterface" entry of the library's interface description) gives its connection
 * point; Advise hands it the host's sink: an IDispatch of the host's own, which answers QueryInterface for
 * IID_IUnknown, IID_IDispatch and the event interface's IID. Each event arrives as the sink's Invoke with the
 * event's DISPID, DISPATCH_METHOD and its arguments in DISPPARAMS (last to first), synchronously, before the
 * member that raised it returns. Unadvise with the cookie Advise gave disconnects the sink. */
typedef struct IConnectionPoint IConnectionPoint;
typedef struct IConnectionPointContainer IConnectionPointContainer;
/* Enumerators of connections and connection points: not needed to connect a sink, declared opaque. */
typedef struct IEnumConnections IEnumConnections;
typedef struct IEnumConnectionPoints IEnumConnectionPoints;
typedef struct IConnectionPointVtbl {
  HRESULT (*QueryInterface)(IConnectionPoint* This, REFIID riid, void** ppvObject);
  ULONG (*AddRef)(IConnectionPoint* This);
  ULONG (*Release)(IConnectionPoint* This);
  HRESULT (*GetConnectionInterface)(IConnectionPoint* This, IID* pIID);
  HRESULT (*GetConnectionPointContainer)(IConnectionPoint* This, IConnectionPointContainer** ppCPC);
  HRESULT (*Advise)(IConnectionPoint* This, IUnknown* pUnkSink, DWORD* pdwCookie);
  HRESULT (*Unadvise)(IConnectionPoint* This, DWORD dwCookie);
  HRESULT (*EnumConnections)(IConnectionPoint* This, IEnumConnections** ppEnum);
} IConnectionPointVtbl;
struct IConnectionPoint {
  const IConnectionPointVtbl* lpVtbl;
};
typedef struct IConnectionPointContainerVtbl {
  HRESULT (*QueryInterface)(IConnectionPointContainer* This, REFIID riid, void** ppvObject);
  ULONG (*AddRef)(IConnectionPointContainer* This);
  ULONG (*Release)(IConnectionPointContainer* This);
  HRESULT (*EnumConnectionPoints)(IConnectionPointContainer* This, IEnumConnectionPoints** ppEnum);
  HRESULT (*FindConnectionPoint)(IConnectionPointContainer* This, REFIID riid, IConnectionPoint** ppCP);
} IConnectionPointContainerVtbl;
struct IConnectionPointContainer {
  const IConnectionPointContainerVtbl* lpVtbl;
};

/* ---- functions ---- */

enum qvdcom_clsctx { CLSCTX_INPROC_SERVER = 1 };

/* Text: the caller frees what it allocates; a BSTR handed out by a call belongs to the caller. */
QVDCOM_API BSTR SysAllocString(const OLECHAR* psz);
QVDCOM_API BSTR SysAllocStringLen(const OLECHAR* strIn, uint32_t ui);
QVDCOM_API void SysFreeString(BSTR bstrString);
QVDCOM_API uint32_t SysStringLen(BSTR pbstr);
QVDCOM_API uint32_t SysStringByteLen(BSTR bstr);

QVDCOM_API void VariantInit(VARIANTARG* pvarg);
QVDCOM_API HRESULT VariantClear(VARIANTARG* pvarg);
QVDCOM_API HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
QVDCOM_API HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, uint16_t wFlags,
                                     VARTYPE vt);

/* Creation: the class registry maps ProgIDs to class ids and class ids to libraries. */
QVDCOM_API HRESULT CoInitialize(void* pvReserved);
QVDCOM_API void CoUninitialize(void);
QVDCOM_API HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid);
QVDCOM_API HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
QVDCOM_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid,
                                    void** ppv);
QVDCOM_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                                    void** ppv);

/* The calling thread's error object: GetErrorInfo hands it over (S_FALSE and NULL when there is none). */
QVDCOM_API HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
QVDCOM_API HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);

#ifdef __cplusplus
}
#endif

#endif /* QVDCOM_H */
