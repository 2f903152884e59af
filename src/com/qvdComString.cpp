#include "qvd/com/qvdComString.h"

#include <cstdlib>
#include <cstring>

namespace qvd::com {

BSTR SysAllocStringLen(const OLECHAR* aText, uint32_t aLength) noexcept {
  // 4-byte byte-length prefix, the units, a terminating NUL unit.
  auto* block = static_cast<char*>(
      std::malloc(sizeof(uint32_t) + (static_cast<size_t>(aLength) + 1) * sizeof(OLECHAR)));
  if (!block)
    return nullptr;
  uint32_t bytes = aLength * static_cast<uint32_t>(sizeof(OLECHAR));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* text = reinterpret_cast<OLECHAR*>(block + sizeof(uint32_t));
  if (aText)
    std::memcpy(text, aText, bytes);
  else
    std::memset(text, 0, bytes);
  text[aLength] = 0;
  return text;
}

BSTR SysAllocString(const OLECHAR* aText) noexcept {
  if (!aText)
    return nullptr;
  uint32_t length = 0;
  while (aText[length])
    ++length;
  return SysAllocStringLen(aText, length);
}

void SysFreeString(BSTR aText) noexcept {
  if (aText)
    std::free(reinterpret_cast<char*>(aText) - sizeof(uint32_t));
}

uint32_t SysStringByteLen(BSTR aText) noexcept {
  if (!aText)
    return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<char*>(aText) - sizeof(uint32_t), sizeof bytes);
  return bytes;
}

uint32_t SysStringLen(BSTR aText) noexcept {
  return SysStringByteLen(aText) / sizeof(OLECHAR);
}

std::u16string Utf8ToUtf16(std::string_view aText) {
  // Written through a pointer into room for the longest result (one unit per byte), with runs of ASCII
  // copied without decoding: whole documents cross the boundary on every call, and markup is mostly ASCII.
  std::u16string out(aText.size(), u'\0');
  char16_t* to = out.data();
  const auto* bytes = reinterpret_cast<const unsigned char*>(aText.data());
  size_t i = 0;
  const size_t n = aText.size();
  while (i < n) {
    unsigned char c = bytes[i];
    if (c < 0x80) {
      *to++ = c;
      ++i;
      continue;
    }
    char32_t cp;
    size_t extra;
    if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, extra = 3;
    } else {
      *to++ = u'\uFFFD';
      ++i;
      continue;
    }
    bool ok = i + extra < n;
    for (size_t k = 1; ok && k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    static constexpr char32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
    if (!ok || cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      *to++ = u'\uFFFD';
      ++i;
      continue;
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *to++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *to++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *to++ = static_cast<char16_t>(cp);
    }
  }
  out.resize(static_cast<size_t>(to - out.data()));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view aText) {
  // Written through a pointer into room for the longest result (3 bytes per code unit): whole documents
  // cross the boundary on every call, and appending byte by byte cost more than the conversion.
  std::string out(aText.size() * 3, '\0');
  char* to = out.data();
  for (size_t i = 0; i < aText.size(); ++i) {
    char32_t cp = aText[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 &&
        aText[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (aText[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      *to++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *to++ = static_cast<char>(0xC0 | (cp >> 6));
      *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *to++ = static_cast<char>(0xE0 | (cp >> 12));
      *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *to++ = static_cast<char>(0xF0 | (cp >> 18));
      *to++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(to - out.data()));
  return out;
}

} // namespace qvd::com
