// qvd COM runtime: BSTR allocation, the RAII owner TqvdBStr, and UTF-8 <-> UTF-16 at the boundary.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "qvd/com/qvdComBase.h"

namespace qvd::com {

// The Sys* family: a BSTR carries its byte length in the 4 bytes before the text and a terminating NUL.
QVD_COM_API BSTR SysAllocString(const OLECHAR* aText) noexcept;
QVD_COM_API BSTR SysAllocStringLen(const OLECHAR* aText, uint32_t aLength) noexcept;
QVD_COM_API void SysFreeString(BSTR aText) noexcept;
QVD_COM_API uint32_t SysStringLen(BSTR aText) noexcept;
QVD_COM_API uint32_t SysStringByteLen(BSTR aText) noexcept;

/// While it lives, the whole 2 MB stretches of a block about to be written are backed by large pages (a hint
/// to the system). A print's data or a large document crosses the boundary as blocks of several MB written
/// once in a fresh process, where every small page costs a fault. When it ends the stretches are marked back,
/// so that the system never fills in a stretch that the block's later users (the heap reuses freed blocks)
/// leave partly unwritten. Both are hints on address ranges: a string or vector that outgrows the block
/// meanwhile leaves them on the range it left, which changes no content.
class QVD_COM_API TqvdLargePages {
public:
  TqvdLargePages(void* aBlock, size_t aBytes) noexcept;
  ~TqvdLargePages();
  TqvdLargePages(const TqvdLargePages&) = delete;
  TqvdLargePages& operator=(const TqvdLargePages&) = delete;

private:
  void* FFrom = nullptr;
  size_t FBytes = 0;
};

/// UTF-8 -> UTF-16. Malformed bytes become U+FFFD, so text is never dropped silently.
QVD_COM_API std::u16string Utf8ToUtf16(std::string_view aText);
/// UTF-16 -> UTF-8. A lone surrogate becomes U+FFFD.
QVD_COM_API std::string Utf16ToUtf8(std::u16string_view aText);

/// A BSTR's code units as a view (a null BSTR is the empty text).
inline std::u16string_view BStrView(BSTR aText) noexcept {
  return aText ? std::u16string_view(aText, SysStringLen(aText)) : std::u16string_view();
}
/// A BSTR as UTF-8, the form text takes inside the libraries.
inline std::string FromBStr(BSTR aText) {
  return Utf16ToUtf8(BStrView(aText));
}
/// A new BSTR from UTF-8 text; the caller owns it. Malformed bytes become U+FFFD, as in Utf8ToUtf16.
QVD_COM_API BSTR ToBStr(std::string_view aText);
/// A new BSTR made of these exact code units (binary payloads such as the packed gzip text).
inline BSTR ToBStrUnits(std::u16string_view aUnits) {
  return SysAllocStringLen(aUnits.data(), static_cast<uint32_t>(aUnits.size()));
}

/// Owns one BSTR. Attach/Detach make the transfer of ownership visible at the call.
class TqvdBStr {
public:
  TqvdBStr() = default;
  explicit TqvdBStr(std::string_view aUtf8) : FText(ToBStr(aUtf8)) {}
  TqvdBStr(const TqvdBStr& aOther)
      : FText(aOther.FText ? SysAllocStringLen(aOther.FText, aOther.Length()) : nullptr) {}
  TqvdBStr(TqvdBStr&& aOther) noexcept : FText(std::exchange(aOther.FText, nullptr)) {}
  TqvdBStr& operator=(TqvdBStr aOther) noexcept {
    std::swap(FText, aOther.FText);
    return *this;
  }
  ~TqvdBStr() { SysFreeString(FText); }

  static TqvdBStr Attach(BSTR aText) noexcept {
    TqvdBStr result;
    result.FText = aText;
    return result;
  }
  BSTR Detach() noexcept { return std::exchange(FText, nullptr); }
  BSTR Get() const noexcept { return FText; }
  /// For out-parameters: frees the current text and hands out the slot.
  BSTR* Out() noexcept {
    SysFreeString(std::exchange(FText, nullptr));
    return &FText;
  }
  uint32_t Length() const noexcept { return SysStringLen(FText); }
  std::string Utf8() const { return FromBStr(FText); }

private:
  BSTR FText = nullptr;
};

} // namespace qvd::com
