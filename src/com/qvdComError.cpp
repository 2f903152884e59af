#include "qvd/com/qvdComError.h"

#include <cstdio>

#include "qvd/com/qvdComObject.h"
#include "qvd/com/qvdConnectionPoint.h"

namespace qvd::com {
namespace {

class TqvdErrorInfo final : public TqvdComObject<IErrorInfo, ICreateErrorInfo> {
public:
  HRESULT GetGUID(GUID* aGuid) override {
    if (!aGuid)
      return E_POINTER;
    *aGuid = FGuid;
    return S_OK;
  }
  HRESULT GetSource(BSTR* aSource) override { return Copy(FSource, aSource); }
  HRESULT GetDescription(BSTR* aDescription) override { return Copy(FDescription, aDescription); }
  HRESULT GetHelpFile(BSTR* aHelpFile) override { return Copy(FHelpFile, aHelpFile); }
  HRESULT GetHelpContext(uint32_t* aHelpContext) override {
    if (!aHelpContext)
      return E_POINTER;
    *aHelpContext = FHelpContext;
    return S_OK;
  }
  HRESULT SetGUID(REFIID aGuid) override {
    FGuid = aGuid;
    return S_OK;
  }
  HRESULT SetSource(const OLECHAR* aSource) override { return Assign(FSource, aSource); }
  HRESULT SetDescription(const OLECHAR* aDescription) override { return Assign(FDescription, aDescription); }
  HRESULT SetHelpFile(const OLECHAR* aHelpFile) override { return Assign(FHelpFile, aHelpFile); }
  HRESULT SetHelpContext(uint32_t aHelpContext) override {
    FHelpContext = aHelpContext;
    return S_OK;
  }

private:
  static HRESULT Copy(const TqvdBStr& aFrom, BSTR* aTo) {
    if (!aTo)
      return E_POINTER;
    *aTo = aFrom.Get() ? SysAllocStringLen(aFrom.Get(), aFrom.Length()) : nullptr;
    return S_OK;
  }
  static HRESULT Assign(TqvdBStr& aTo, const OLECHAR* aFrom) {
    aTo = TqvdBStr::Attach(SysAllocString(aFrom));
    return S_OK;
  }

  GUID FGuid{};
  TqvdBStr FSource, FDescription, FHelpFile;
  uint32_t FHelpContext = 0;
};

thread_local TqvdComPtr<IErrorInfo> tErrorInfo;

} // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** aErrorInfo) noexcept {
  if (!aErrorInfo)
    return E_POINTER;
  *aErrorInfo = nullptr;
  try {
    auto info = MakeComObject<TqvdErrorInfo>();
    return info->QueryInterface(IID_ICreateErrorInfo, reinterpret_cast<void**>(aErrorInfo));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT SetErrorInfo(uint32_t, IErrorInfo* aErrorInfo) noexcept {
  tErrorInfo = TqvdComPtr<IErrorInfo>(aErrorInfo);
  return S_OK;
}

HRESULT GetErrorInfo(uint32_t, IErrorInfo** aErrorInfo) noexcept {
  if (!aErrorInfo)
    return E_POINTER;
  *aErrorInfo = tErrorInfo.Detach();
  return *aErrorInfo ? S_OK : S_FALSE;
}

HRESULT ReportFailure(std::string_view aMessage, const GUID& aGuid) noexcept {
  try {
    TqvdComPtr<ICreateErrorInfo> create;
    if (Failed(CreateErrorInfo(create.Out())))
      return E_UNEXPECTED;
    create->SetGUID(aGuid);
    std::u16string text = Utf8ToUtf16(aMessage);
    create->SetDescription(text.c_str());
    if (auto info = create.As<IErrorInfo>())
      SetErrorInfo(0, info.Get());
  } catch (...) {
  }
  return E_UNEXPECTED;
}

std::string TakeErrorDescription() {
  TqvdComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Out()) != S_OK || !info)
    return {};
  TqvdBStr description;
  info->GetDescription(description.Out());
  return description.Utf8();
}

void FillExcepInfo(EXCEPINFO* aExcepInfo, HRESULT aCode, std::string_view aDescription) noexcept {
  if (!aExcepInfo)
    return;
  *aExcepInfo = EXCEPINFO{};
  aExcepInfo->scode = aCode;
  try {
    aExcepInfo->bstrDescription = ToBStr(aDescription);
  } catch (...) {
  }
}

const char* HResultText(HRESULT aHr) noexcept {
  switch (static_cast<uint32_t>(aHr)) {
  case 0x00000000:
    return "S_OK";
  case 0x00000001:
    return "S_FALSE";
  case 0x80004001:
    return "Not implemented";
  case 0x80004002:
    return "No such interface supported";
  case 0x80004003:
    return "Invalid pointer";
  case 0x80004005:
    return "Unspecified error";
  case 0x8000FFFF:
    return "Catastrophic failure";
  case 0x8007000E:
    return "Not enough memory";
  case 0x80070057:
    return "The parameter is incorrect";
  case 0x80040110:
    return "Class does not support aggregation";
  case 0x80040111:
    return "ClassFactory cannot supply requested class";
  case 0x80040154:
    return "Class not registered";
  case 0x800401F3:
    return "Invalid class string";
  case 0x8004015F:
    return "The library of the class could not be loaded";
  case 0x800401F9:
    return "Error in the library of the class";
  case 0x80040200:
    return "No connection for this cookie";
  case 0x80040202:
    return "Connection limit reached";
  case 0x80040203:
    return "The sink does not support the event interface";
  case 0x80020003:
    return "Member not found";
  case 0x80020004:
    return "Parameter not found";
  case 0x80020005:
    return "Type mismatch";
  case 0x80020006:
    return "Unknown name";
  case 0x80020007:
    return "No named arguments";
  case 0x80020008:
    return "Bad variable type";
  case 0x80020009:
    return "Exception occurred";
  case 0x8002000A:
    return "Out of present range";
  case 0x8002000B:
    return "Invalid index";
  case 0x8002000E:
    return "Invalid number of parameters";
  case 0x8002000F:
    return "Parameter not optional";
  default:
    return "";
  }
}

std::string GuidToString(const GUID& aGuid) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", aGuid.Data1,
                aGuid.Data2, aGuid.Data3, aGuid.Data4[0], aGuid.Data4[1], aGuid.Data4[2], aGuid.Data4[3],
                aGuid.Data4[4], aGuid.Data4[5], aGuid.Data4[6], aGuid.Data4[7]);
  return buffer;
}

} // namespace qvd::com
