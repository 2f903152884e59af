// Gzip-compressed documents from outside: Base64-gzip text (TqvdBase64Gz, both input forms) and the packed
// gzip string of UnGZipString.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "qvd/foundation/qvdBase64Gz.h"
#include "qvd/foundation/qvdUtilsGZip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize == 0)
    return 0;
  // The first byte picks the form; the rest is the input.
  const std::string text(reinterpret_cast<const char*>(aData) + 1, aSize - 1);
  try {
    if (aData[0] & 1) {
      std::u16string packed((text.size() + 1) / 2, u'\0');
      for (size_t i = 0; i < text.size(); ++i)
        packed[i / 2] |= static_cast<char16_t>(static_cast<unsigned char>(text[i]) << ((i % 2) * 8));
      qvd::UnGZipString(packed);
    } else {
      qvd::TqvdBase64Gz decoder;
      decoder.UseBase64 = (aData[0] & 2) == 0;
      decoder.Decompress(text);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
