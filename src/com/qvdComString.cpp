#include "qvd/com/qvdComString.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qvd::com {
namespace {

// A BSTR block: the 4-byte byte-length prefix and room for aLength units and a terminating NUL unit, which
// the caller writes.
OLECHAR* AllocBStrBlock(uint32_t aLength) noexcept {
  auto* block = static_cast<char*>(
      std::malloc(sizeof(uint32_t) + (static_cast<size_t>(aLength) + 1) * sizeof(OLECHAR)));
  if (!block)
    return nullptr;
  const uint32_t bytes = aLength * static_cast<uint32_t>(sizeof(OLECHAR));
  std::memcpy(block, &bytes, sizeof bytes);
  return reinterpret_cast<OLECHAR*>(block + sizeof(uint32_t));
}

} // namespace

BSTR SysAllocStringLen(const OLECHAR* aText, uint32_t aLength) noexcept {
  OLECHAR* text = AllocBStrBlock(aLength);
  if (!text)
    return nullptr;
  if (aText)
    std::memcpy(text, aText, aLength * sizeof(OLECHAR));
  else
    std::memset(text, 0, aLength * sizeof(OLECHAR));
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

namespace {

// Writes aText as UTF-16 at aOut, which has room for aText.size() units (no UTF-8 sequence gives more units
// than it has bytes), and returns the units written. Through a pointer: whole documents cross the boundary on
// every call, and appending unit by unit cost more than the conversion.
size_t Utf8ToUtf16Into(std::string_view aText, char16_t* aOut) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(aText.data());
  const size_t n = aText.size();
  char16_t* to = aOut;
  size_t i = 0;
  while (i < n) {
    const unsigned char c = bytes[i];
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
  return static_cast<size_t>(to - aOut);
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view aText) {
  std::u16string out(aText.size(), u'\0');
  out.resize(Utf8ToUtf16Into(aText, out.data()));
  return out;
}

BSTR ToBStr(std::string_view aText) {
  // Converted straight into the BSTR: the block may keep a few unused units when the text is not ASCII.
  OLECHAR* text = AllocBStrBlock(static_cast<uint32_t>(aText.size()));
  if (!text)
    throw std::bad_alloc();
  const auto length = static_cast<uint32_t>(Utf8ToUtf16Into(aText, text));
  const uint32_t bytes = length * static_cast<uint32_t>(sizeof(OLECHAR));
  std::memcpy(reinterpret_cast<char*>(text) - sizeof(uint32_t), &bytes, sizeof bytes);
  text[length] = 0;
  return text;
}

std::string Utf16ToUtf8(std::u16string_view aText) {
  // Written through a pointer into room for the longest result (3 bytes per code unit): whole documents
  // cross the boundary on every call, and appending byte by byte cost more than the conversion.
  std::string out(aText.size() * 3, '\0');
  char* to = out.data();
  const char16_t* from = aText.data();
  const size_t size = aText.size();
  for (size_t i = 0; i < size; ++i) {
    // Runs of ASCII, most of any XML text, four units at a time.
    for (uint64_t units; i + 4 <= size; i += 4, to += 4) {
      std::memcpy(&units, from + i, sizeof units);
      if (units & 0xFF80FF80FF80FF80ull)
        break;
      to[0] = static_cast<char>(from[i]);
      to[1] = static_cast<char>(from[i + 1]);
      to[2] = static_cast<char>(from[i + 2]);
      to[3] = static_cast<char>(from[i + 3]);
    }
    if (i == size)
      break;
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
