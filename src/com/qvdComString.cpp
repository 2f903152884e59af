#include "qvd/com/qvdComString.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qvd::com {

namespace {

constexpr size_t cLargePage = size_t{2} << 20;

} // namespace

TqvdLargePages::TqvdLargePages(void* aBlock, size_t aBytes) noexcept {
  if (!aBlock || aBytes < cLargePage)
    return;
  const auto begin = reinterpret_cast<uintptr_t>(aBlock);
  const uintptr_t from = (begin + cLargePage - 1) & ~(cLargePage - 1);
  const uintptr_t to = (begin + aBytes) & ~(cLargePage - 1);
  if (to > from && ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) == 0) {
    FFrom = reinterpret_cast<void*>(from);
    FBytes = to - from;
  }
}

TqvdLargePages::~TqvdLargePages() {
  if (FFrom)
    ::madvise(FFrom, FBytes, MADV_NOHUGEPAGE);
}

namespace {

// A BSTR block: the 4-byte byte-length prefix and room for aLength units and a terminating NUL unit, which
// the caller writes. A block of megabytes starts on a large page: its first stretch is a whole one.
OLECHAR* AllocBStrBlock(uint32_t aLength) noexcept {
  const size_t size = sizeof(uint32_t) + (static_cast<size_t>(aLength) + 1) * sizeof(OLECHAR);
  void* memory = nullptr;
  if (size < 2 * cLargePage)
    memory = std::malloc(size);
  else if (::posix_memalign(&memory, cLargePage, size) != 0)
    memory = nullptr;
  auto* block = static_cast<char*>(memory);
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
  const TqvdLargePages pages(reinterpret_cast<char*>(text) - sizeof(uint32_t),
                             sizeof(uint32_t) + aLength * sizeof(OLECHAR));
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

// Documents are mostly ASCII, and whole documents cross the boundary on every call: the ASCII runs go
// sixteen units at a time. Each returns how many units it handled, stopping before the first that is not
// ASCII.
size_t WidenAscii(const unsigned char* aBytes, size_t aCount, char16_t* aOut) noexcept {
  size_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= aCount; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aBytes + i));
    if (_mm_movemask_epi8(block))
      break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aOut + i), _mm_unpacklo_epi8(block, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aOut + i + 8), _mm_unpackhi_epi8(block, zero));
  }
#endif
  for (; i < aCount && aBytes[i] < 0x80; ++i)
    aOut[i] = aBytes[i];
  return i;
}

size_t AsciiHead(const char16_t* aUnits, size_t aCount) noexcept {
  size_t i = 0;
#ifdef __SSE2__
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= aCount; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aUnits + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aUnits + i + 8));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(a, b), high), zero)) != 0xFFFF)
      break;
  }
#endif
  while (i < aCount && aUnits[i] < 0x80)
    ++i;
  return i;
}

void NarrowAscii(const char16_t* aUnits, size_t aCount, char* aOut) noexcept {
  size_t i = 0;
#ifdef __SSE2__
  for (; i + 16 <= aCount; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aUnits + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aUnits + i + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aOut + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < aCount; ++i)
    aOut[i] = static_cast<char>(aUnits[i]);
}

// Writes aText as UTF-16 at aOut, which has room for aText.size() units (no UTF-8 sequence gives more units
// than it has bytes), and returns the units written. Through a pointer: whole documents cross the boundary on
// every call, and appending unit by unit cost more than the conversion.
size_t Utf8ToUtf16Into(std::string_view aText, char16_t* aOut) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(aText.data());
  const size_t n = aText.size();
  char16_t* to = aOut;
  size_t i = 0;
  while (i < n) {
    const size_t ascii = WidenAscii(bytes + i, n - i, to);
    i += ascii;
    to += ascii;
    if (i >= n)
      break;
    const unsigned char c = bytes[i];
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

// A text with surrogates: pairs become one 4-byte sequence, a lone one U+FFFD. Written into room for the
// longest result (3 bytes a unit).
std::string Utf16WithSurrogatesToUtf8(std::u16string_view aText) {
  std::string out(aText.size() * 3, '\0');
  char* to = out.data();
  const char16_t* from = aText.data();
  const size_t size = aText.size();
  for (size_t i = 0; i < size; ++i) {
    // Runs of ASCII, most of any XML text, in blocks.
    const size_t ascii = AsciiHead(from + i, size - i);
    NarrowAscii(from + i, ascii, to);
    i += ascii;
    to += ascii;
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
  const TqvdLargePages pages(reinterpret_cast<char*>(text) - sizeof(uint32_t),
                             sizeof(uint32_t) + aText.size() * sizeof(OLECHAR));
  const auto length = static_cast<uint32_t>(Utf8ToUtf16Into(aText, text));
  const uint32_t bytes = length * static_cast<uint32_t>(sizeof(OLECHAR));
  std::memcpy(reinterpret_cast<char*>(text) - sizeof(uint32_t), &bytes, sizeof bytes);
  text[length] = 0;
  return text;
}

std::string Utf16ToUtf8(std::u16string_view aText) {
  // ASCII runs are skipped and copied in blocks, not only the head: one accented word near the start of a
  // document of megabytes (a print's data, a phrase in Portuguese) must not send the rest unit by unit.
  const char16_t* units = aText.data();
  const size_t n = aText.size();
  size_t extra = 0;
  for (size_t i = AsciiHead(units, n); i < n; i += AsciiHead(units + i, n - i)) {
    const char16_t unit = units[i++];
    if ((unit & 0xF800) == 0xD800)
      return Utf16WithSurrogatesToUtf8(aText);
    extra += (unit >= 0x80) + (unit >= 0x800);
  }
  std::string out;
  out.reserve(n + extra);
  const TqvdLargePages pages(out.data(), n + extra);
  out.resize(n + extra);
  char* to = out.data();
  for (size_t i = 0; i < n;) {
    const size_t ascii = AsciiHead(units + i, n - i);
    NarrowAscii(units + i, ascii, to);
    i += ascii;
    to += ascii;
    if (i == n)
      break;
    const char16_t unit = units[i++];
    if (unit < 0x800) {
      *to++ = static_cast<char>(0xC0 | (unit >> 6));
      *to++ = static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      *to++ = static_cast<char>(0xE0 | (unit >> 12));
      *to++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      *to++ = static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

} // namespace qvd::com
