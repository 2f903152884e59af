/* A plain C host: creates Fiscogov.qvdGovUtils through the runtime, calls members by name (IDispatch) and
 * through the object's function table, and reads the text of a failure; then creates the control
 * Fiscora.qvdFiscora, connects a sink of its own to the control's events and prints the progress events of
 * one operation (SaveConfig) as they arrive.
 *
 *   qvd-host-example-c GOV-DESCRIPTION CONTROL-DESCRIPTION FOLDER
 *
 * The descriptions are the libraries' interface descriptions (Fiscogov.interfaces.json beside
 * libFiscogov.so, Fiscora.interfaces.json beside libFiscora.so; the class registry names them): they give the
 * interface ids and each member's slot, so no C++ header is needed. FOLDER is an existing folder for the
 * control's files, given by its absolute name: the control takes relative names beside the host program. The
 * class registry is found as the runtime finds it (QVD_COM_REGISTRY, or the per-user and per-machine files).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvdcom.h"

/* ---- text: BSTRs are UTF-16; this program prints UTF-8 ---- */

/* UTF-8 (a file name) to a BSTR. */
static BSTR NewBStrUtf8(const char* aText) {
  size_t length = strlen(aText), n = 0, i = 0;
  OLECHAR* units = malloc((length + 1) * 2 * sizeof(OLECHAR));
  BSTR result;
  while (i < length) {
    unsigned char c = (unsigned char)aText[i];
    uint32_t code = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra)
      code = c & (0x3F >> extra);
    for (++i; extra > 0 && i < length; --extra, ++i)
      code = (code << 6) | ((unsigned char)aText[i] & 0x3F);
    if (code >= 0x10000) {
      units[n++] = (OLECHAR)(0xD800 + ((code - 0x10000) >> 10));
      units[n++] = (OLECHAR)(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      units[n++] = (OLECHAR)code;
    }
  }
  result = SysAllocStringLen(units, (uint32_t)n);
  free(units);
  return result;
}

static BSTR NewBStr(const char* aAscii) {
  size_t length = strlen(aAscii);
  OLECHAR* units = malloc((length + 1) * sizeof(OLECHAR));
  BSTR result;
  size_t i;
  for (i = 0; i <= length; ++i)
    units[i] = (OLECHAR)(unsigned char)aAscii[i];
  result = SysAllocStringLen(units, (uint32_t)length);
  free(units);
  return result;
}

static void PrintBStr(BSTR aText) {
  uint32_t length = SysStringLen(aText), i;
  for (i = 0; i < length; ++i) {
    uint32_t c = aText[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
      c = 0x10000 + ((c - 0xD800) << 10) + (aText[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      putchar((int)c);
    } else if (c < 0x800) {
      putchar((int)(0xC0 | (c >> 6)));
      putchar((int)(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      putchar((int)(0xE0 | (c >> 12)));
      putchar((int)(0x80 | ((c >> 6) & 0x3F)));
      putchar((int)(0x80 | (c & 0x3F)));
    } else {
      putchar((int)(0xF0 | (c >> 18)));
      putchar((int)(0x80 | ((c >> 12) & 0x3F)));
      putchar((int)(0x80 | ((c >> 6) & 0x3F)));
      putchar((int)(0x80 | (c & 0x3F)));
    }
  }
}

/* The thread's error object's description, printed and released (after a failing call through the table). */
static void PrintErrorInfo(void) {
  IErrorInfo* info = NULL;
  BSTR description = NULL;
  if (GetErrorInfo(0, &info) != S_OK || !info) {
    printf("(no error object)");
    return;
  }
  info->lpVtbl->GetDescription(info, &description);
  PrintBStr(description);
  SysFreeString(description);
  info->lpVtbl->Release(info);
}

/* ---- the interface description: a few values read out of the JSON text ---- */

static char* ReadFile(const char* aPath) {
  FILE* file = fopen(aPath, "rb");
  char* text;
  long size;
  if (!file)
    return NULL;
  fseek(file, 0, SEEK_END);
  size = ftell(file);
  fseek(file, 0, SEEK_SET);
  text = malloc((size_t)size + 1);
  if (fread(text, 1, (size_t)size, file) != (size_t)size)
    size = 0;
  text[size] = '\0';
  fclose(file);
  return text;
}

/* The text of "aKey": "..." or the number of "aKey": N after position aFrom. */
static const char* ValueAfter(const char* aFrom, const char* aKey) {
  char pattern[64];
  const char* found;
  snprintf(pattern, sizeof pattern, "\"%s\": ", aKey);
  found = aFrom ? strstr(aFrom, pattern) : NULL;
  return found ? found + strlen(pattern) : NULL;
}

/* Where interface aInterface is described (its name comes first), or where its member aMember is. */
static const char* FindEntry(const char* aFrom, const char* aName) {
  char pattern[128];
  snprintf(pattern, sizeof pattern, "\"name\": \"%s\"", aName);
  return aFrom ? strstr(aFrom, pattern) : NULL;
}
static const char* FindMember(const char* aDescription, const char* aInterface, const char* aMember) {
  return FindEntry(FindEntry(aDescription, aInterface), aMember);
}

/* ---- calls ---- */

/* IDispatch::Invoke of a method by name; aArgs in declaration order (DISPPARAMS wants them reversed). */
static HRESULT CallByName(IDispatch* aObject, const char* aName, VARIANT* aArgs, uint32_t aCount,
                          VARIANT* aResult, EXCEPINFO* aInfo) {
  BSTR name = NewBStr(aName);
  DISPID id = DISPID_UNKNOWN;
  VARIANT reversed[8];
  DISPPARAMS params;
  uint32_t i, argErr = 0;
  HRESULT hr = aObject->lpVtbl->GetIDsOfNames(aObject, &IID_NULL, &name, 1, 0, &id);
  SysFreeString(name);
  if (FAILED(hr))
    return hr;
  for (i = 0; i < aCount; ++i)
    reversed[i] = aArgs[aCount - 1 - i];
  params.rgvarg = reversed;
  params.rgdispidNamedArgs = NULL;
  params.cArgs = aCount;
  params.cNamedArgs = 0;
  return aObject->lpVtbl->Invoke(aObject, id, &IID_NULL, 0, DISPATCH_METHOD, &params, aResult, aInfo,
                                 &argErr);
}

/* The texts a failed Invoke hands over in EXCEPINFO belong to the caller. */
static void FreeExcepInfo(EXCEPINFO* aInfo) {
  SysFreeString(aInfo->bstrDescription);
  SysFreeString(aInfo->bstrSource);
  SysFreeString(aInfo->bstrHelpFile);
}

/* IDispatch::Invoke of a property put by name: the value is the one argument, named DISPID_PROPERTYPUT. */
static HRESULT PutByName(IDispatch* aObject, const char* aName, VARIANT* aValue) {
  BSTR name = NewBStr(aName);
  DISPID id = DISPID_UNKNOWN, put = DISPID_PROPERTYPUT;
  DISPPARAMS params;
  EXCEPINFO info;
  uint32_t argErr = 0;
  HRESULT hr = aObject->lpVtbl->GetIDsOfNames(aObject, &IID_NULL, &name, 1, 0, &id);
  SysFreeString(name);
  if (FAILED(hr))
    return hr;
  params.rgvarg = aValue;
  params.rgdispidNamedArgs = &put;
  params.cArgs = 1;
  params.cNamedArgs = 1;
  memset(&info, 0, sizeof info);
  hr =
      aObject->lpVtbl->Invoke(aObject, id, &IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, NULL, &info, &argErr);
  FreeExcepInfo(&info);
  return hr;
}

/* An object created by ProgID, asked for IDispatch; NULL (and the reason printed) when that fails. */
static IDispatch* Create(const char* aProgId) {
  BSTR name = NewBStr(aProgId);
  CLSID clsid;
  IDispatch* object = NULL;
  HRESULT hr = CLSIDFromProgID(name, &clsid);
  SysFreeString(name);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IDispatch, (void**)&object);
  if (FAILED(hr)) {
    printf("creation of %s failed (0x%08X): ", aProgId, (unsigned)hr);
    PrintErrorInfo();
    printf("\n");
    return NULL;
  }
  return object;
}

/* An interface id as the description writes it ("{...}", quotes included) into aIid. */
static HRESULT IidOfDescription(const char* aQuoted, IID* aIid) {
  OLECHAR wide[39];
  size_t i;
  for (i = 0; i < 38; ++i)
    wide[i] = (OLECHAR)(unsigned char)aQuoted[i + 1];
  wide[38] = 0;
  return CLSIDFromString(wide, aIid);
}

/* ---- an event sink: an IDispatch of the host's own that the control calls for each event ---- */

typedef struct TSink {
  IDispatch Dispatch; /* first: a pointer to the sink is a pointer to its IDispatch */
  ULONG References;
  IID Events; /* the event interface it answers besides IUnknown and IDispatch */
} TSink;

static int SameIid(REFIID aLeft, const IID* aRight) {
  return memcmp(aLeft, aRight, sizeof(IID)) == 0;
}
static HRESULT SinkQueryInterface(IDispatch* This, REFIID riid, void** ppvObject) {
  TSink* sink = (TSink*)This;
  if (SameIid(riid, &IID_IUnknown) || SameIid(riid, &IID_IDispatch) || SameIid(riid, &sink->Events)) {
    *ppvObject = This;
    ++sink->References;
    return S_OK;
  }
  *ppvObject = NULL;
  return E_NOINTERFACE;
}
static ULONG SinkAddRef(IDispatch* This) {
  return ++((TSink*)This)->References;
}
/* The sink lives on main's stack: the last Release frees nothing. */
static ULONG SinkRelease(IDispatch* This) {
  return --((TSink*)This)->References;
}
static HRESULT SinkGetTypeInfoCount(IDispatch* This, uint32_t* pctinfo) {
  (void)This;
  *pctinfo = 0;
  return S_OK;
}
static HRESULT SinkGetTypeInfo(IDispatch* This, uint32_t iTInfo, LCID lcid, void** ppTInfo) {
  (void)This;
  (void)iTInfo;
  (void)lcid;
  *ppTInfo = NULL;
  return E_NOTIMPL;
}
static HRESULT SinkGetIDsOfNames(IDispatch* This, REFIID riid, LPOLESTR* rgszNames, uint32_t cNames,
                                 LCID lcid, DISPID* rgDispId) {
  (void)This;
  (void)riid;
  (void)rgszNames;
  (void)cNames;
  (void)lcid;
  (void)rgDispId;
  return E_NOTIMPL;
}
/* One line per event: its DISPID and its arguments (texts and integers), first to last. */
static HRESULT SinkInvoke(IDispatch* This, DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                          DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                          uint32_t* puArgErr) {
  uint32_t i;
  (void)This;
  (void)riid;
  (void)lcid;
  (void)wFlags;
  (void)pVarResult;
  (void)pExcepInfo;
  (void)puArgErr;
  printf("event %d:", (int)dispIdMember);
  for (i = pDispParams->cArgs; i-- > 0;) {
    const VARIANT* arg = &pDispParams->rgvarg[i];
    printf(i + 1 == pDispParams->cArgs ? " " : " | ");
    if (arg->vt == VT_BSTR)
      PrintBStr(arg->bstrVal);
    else if (arg->vt == VT_I4)
      printf("%d", (int)arg->lVal);
  }
  printf("\n");
  return S_OK;
}
static const IDispatchVtbl cSinkTable = {
    SinkQueryInterface, SinkAddRef,        SinkRelease, SinkGetTypeInfoCount,
    SinkGetTypeInfo,    SinkGetIDsOfNames, SinkInvoke};

/* The control's progress events of one operation: a sink connected to IqvdFiscoraEvents while SaveConfig
 * writes the settings into aFolder. */
static int ShowEvents(const char* aDescription, const char* aFolder) {
  const char* eventsText = ValueAfter(FindEntry(aDescription, "IqvdFiscoraEvents"), "iid");
  TSink sink;
  IDispatch* control = NULL;
  IConnectionPointContainer* container = NULL;
  IConnectionPoint* point = NULL;
  DWORD cookie = 0;
  VARIANT value, result;
  EXCEPINFO info;
  char path[4096];
  HRESULT hr;

  if (!eventsText) {
    fprintf(stderr, "the control's description does not describe IqvdFiscoraEvents\n");
    return 1;
  }
  sink.Dispatch.lpVtbl = &cSinkTable;
  sink.References = 1;
  if (FAILED(IidOfDescription(eventsText, &sink.Events)) || !(control = Create("Fiscora.qvdFiscora")))
    return 1;
  /* Connect: the container finds the connection point of the event interface, which takes the sink. */
  hr = control->lpVtbl->QueryInterface(control, &IID_IConnectionPointContainer, (void**)&container);
  if (SUCCEEDED(hr))
    hr = container->lpVtbl->FindConnectionPoint(container, &sink.Events, &point);
  if (SUCCEEDED(hr))
    hr = point->lpVtbl->Advise(point, (IUnknown*)&sink.Dispatch, &cookie);
  if (FAILED(hr)) {
    printf("connecting the sink failed (0x%08X)\n", (unsigned)hr);
    return 1;
  }

  /* Absolute names: the control takes a relative name beside the host program, not the current folder. */
  VariantInit(&value);
  value.vt = VT_BOOL;
  value.boolVal = VARIANT_FALSE;
  hr = PutByName(control, "DiagnosticMode", &value);
  value.vt = VT_BSTR;
  value.bstrVal = NewBStrUtf8(aFolder);
  if (SUCCEEDED(hr))
    hr = PutByName(control, "DiretorioLogErro", &value);
  if (SUCCEEDED(hr))
    hr = PutByName(control, "DiretorioLog", &value);
  VariantClear(&value);
  snprintf(path, sizeof path, "%s/NFComConfig.ini", aFolder);
  value.vt = VT_BSTR;
  value.bstrVal = NewBStrUtf8(path);
  VariantInit(&result);
  memset(&info, 0, sizeof info);
  if (SUCCEEDED(hr))
    hr = CallByName(control, "SaveConfig", &value, 1, &result, &info);
  if (FAILED(hr)) {
    printf("SaveConfig failed (0x%08X): ", (unsigned)hr);
    PrintBStr(info.bstrDescription);
    printf("\n");
  }
  VariantClear(&value);
  VariantClear(&result);
  FreeExcepInfo(&info);

  point->lpVtbl->Unadvise(point, cookie);
  point->lpVtbl->Release(point);
  container->lpVtbl->Release(container);
  control->lpVtbl->Release(control);
  return FAILED(hr) ? 1 : 0;
}

typedef void (*TSlot)(void);
/* The function in slot aSlot of an object's table. */
static TSlot Slot(void* aObject, int aSlot) {
  return (*(TSlot**)aObject)[aSlot];
}

typedef HRESULT (*TCzro)(void* This, BSTR aText, int32_t aLength, BSTR* aResult);
typedef HRESULT (*TXsdDateTimeToDateTime)(void* This, BSTR aXsdDateTime, DATE* aResult);

int main(int argc, char** argv) {
  char* description;
  char* controlDescription;
  const char* iidText;
  const char* czro;
  const char* xsd;
  IID iid;
  IDispatch* utils = NULL;
  void* table = NULL;
  VARIANT args[2], result;
  EXCEPINFO info;
  BSTR text, badDate, out = NULL;
  DATE date = 0;
  HRESULT hr;
  int status;

  if (argc != 4 || !(description = ReadFile(argv[1])) || !(controlDescription = ReadFile(argv[2]))) {
    fprintf(stderr, "usage: %s Fiscogov.interfaces.json Fiscora.interfaces.json FOLDER\n", argv[0]);
    return 2;
  }
  CoInitialize(NULL);

  /* Creation by ProgID. */
  if (!(utils = Create("Fiscogov.qvdGovUtils")))
    return 1;

  /* By name. */
  VariantInit(&args[0]);
  args[0].vt = VT_BSTR;
  args[0].bstrVal = NewBStr("7");
  VariantInit(&args[1]);
  args[1].vt = VT_I4;
  args[1].lVal = 3;
  VariantInit(&result);
  hr = CallByName(utils, "Czro", args, 2, &result, &info);
  printf("Czro by name: ");
  if (SUCCEEDED(hr) && result.vt == VT_BSTR)
    PrintBStr(result.bstrVal);
  printf("\n");
  VariantClear(&result);

  badDate = NewBStr("2024-99-99T99:99:99");
  VariantClear(&args[0]);
  args[0].vt = VT_BSTR;
  args[0].bstrVal = SysAllocStringLen(badDate, SysStringLen(badDate));
  memset(&info, 0, sizeof info);
  hr = CallByName(utils, "XsdDateTimeToDateTime", args, 1, &result, &info);
  printf("XsdDateTimeToDateTime by name failed (0x%08X): ", (unsigned)hr);
  if (hr == DISP_E_EXCEPTION)
    PrintBStr(info.bstrDescription);
  printf("\n");
  FreeExcepInfo(&info);
  VariantClear(&args[0]);

  /* Through the function table: the interface id and the slots come from the description. */
  iidText = ValueAfter(FindEntry(description, "IqvdGovUtils"), "iid");
  czro = ValueAfter(FindMember(description, "IqvdGovUtils", "Czro"), "slot");
  xsd = ValueAfter(FindMember(description, "IqvdGovUtils", "XsdDateTimeToDateTime"), "slot");
  if (!iidText || !czro || !xsd) {
    fprintf(stderr, "%s does not describe IqvdGovUtils\n", argv[1]);
    return 1;
  }
  if (FAILED(IidOfDescription(iidText, &iid)) || FAILED(utils->lpVtbl->QueryInterface(utils, &iid, &table))) {
    fprintf(stderr, "IqvdGovUtils is not available\n");
    return 1;
  }
  text = NewBStr("7");
  hr = ((TCzro)Slot(table, atoi(czro)))(table, text, 3, &out);
  printf("Czro through the function table: ");
  if (SUCCEEDED(hr))
    PrintBStr(out);
  printf("\n");
  SysFreeString(out);
  SysFreeString(text);

  hr = ((TXsdDateTimeToDateTime)Slot(table, atoi(xsd)))(table, badDate, &date);
  printf("XsdDateTimeToDateTime through the function table failed (0x%08X): ", (unsigned)hr);
  PrintErrorInfo();
  printf("\n");
  SysFreeString(badDate);

  ((IUnknown*)table)->lpVtbl->Release((IUnknown*)table);
  utils->lpVtbl->Release(utils);

  status = ShowEvents(controlDescription, argv[3]);
  CoUninitialize();
  free(description);
  free(controlDescription);
  return status;
}
