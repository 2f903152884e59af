/*
 * Carries error details beside an HRESULT, through one error object per thread. ReportFailure
 * builds the object, stores it in the thread's slot and returns the code it was given;
 * GetErrorInfo empties the slot into the caller's hands, and TakeErrorDescription does so to get
 * the text alone. A late-bound call reports through an EXCEPINFO instead, which FillExcepInfo
 * fills without touching the slot. The last two functions turn result codes and GUIDs into text.
 */
#include "qvd/com/qvdComError.h"

#include <cstdio>

#include "qvd/com/qvdComObject.h"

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
  // Gives the caller a BSTR of its own to free. The stored length is used, not a search for NUL;
  // an unset field gives null with S_OK.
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

// Owns one reference, released when it is replaced or the thread ends.
thread_local TqvdComPtr<IErrorInfo> tErrorInfo;

} // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** aErrorInfo) noexcept {
  if (!aErrorInfo)
    return E_POINTER;
  *aErrorInfo = nullptr;
  try {
    auto info = MakeComObject<TqvdErrorInfo>();
    // QueryInterface adds the reference the caller receives.
    return info->QueryInterface(IID_ICreateErrorInfo, reinterpret_cast<void**>(aErrorInfo));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT SetErrorInfo(uint32_t, IErrorInfo* aErrorInfo) noexcept {
  // The new object gains its reference before the old one loses its own, so setting the current
  // object again does not destroy it. Null clears the slot.
  tErrorInfo = TqvdComPtr<IErrorInfo>(aErrorInfo);
  return S_OK;
}

HRESULT GetErrorInfo(uint32_t, IErrorInfo** aErrorInfo) noexcept {
  if (!aErrorInfo)
    return E_POINTER;
  *aErrorInfo = tErrorInfo.Detach();
  return *aErrorInfo ? S_OK : S_FALSE;
}

HRESULT ReportFailure(std::string_view aMessage, const TqvdErrorOrigin& aOrigin, HRESULT aCode) noexcept {
  try {
    TqvdComPtr<ICreateErrorInfo> create;
    if (Failed(CreateErrorInfo(create.Out())))
      return aCode;
    create->SetGUID(aOrigin.Guid);
    if (aOrigin.Source) {
      std::u16string source = Utf8ToUtf16(aOrigin.Source);
      create->SetSource(source.c_str());
    }
    std::u16string text = Utf8ToUtf16(aMessage);
    create->SetDescription(text.c_str());
    // A second interface of the same object; the slot adds its own reference, which outlives both
    // local pointers.
    if (auto info = create.As<IErrorInfo>())
      SetErrorInfo(0, info.Get());
  } catch (...) {
  }
  // Returned even when no error object could be made: the code matters more than its text.
  return aCode;
}

std::string TakeErrorDescription() {
  TqvdComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Out()) != S_OK || !info)
    return {};
  TqvdBStr description;
  info->GetDescription(description.Out());
  return description.Utf8();
}

// Overwrites the struct without freeing strings already in it. If the description cannot be
// allocated, it stays null and scode still stands.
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
  struct TRow {
    HRESULT Code;
    const char* Text;
  };
  static constexpr TRow rows[] = {
#define QVD_HRESULT(aName, aValue, aText) {aName, aText},
#include "qvd/com/qvdHResults.def"
#undef QVD_HRESULT
  };
  // An unlisted code gives the empty text, not null.
  for (const auto& row : rows)
    if (row.Code == aHr)
      return row.Text;
  return "";
}

std::string GuidToString(const GUID& aGuid) {
  // The text takes 38 characters (32 digits, 4 hyphens, 2 braces) and a NUL, so 39 of the 40
  // bytes.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", aGuid.Data1,
                aGuid.Data2, aGuid.Data3, aGuid.Data4[0], aGuid.Data4[1], aGuid.Data4[2], aGuid.Data4[3],
                aGuid.Data4[4], aGuid.Data4[5], aGuid.Data4[6], aGuid.Data4[7]);
  return buffer;
}

} // namespace qvd::com
