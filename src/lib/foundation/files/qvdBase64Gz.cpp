// Base64-gzip decoder: a cut or damaged member is an error, never a partial document returned as success.
#include "qvd/foundation/qvdBase64Gz.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "qvd/foundation/qvdBase64.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdZlibPtr.h"
#include "qvd/foundation/qvdFileUtils.h"

namespace qvd {

namespace {

constexpr size_t cChunk = 65535;

[[noreturn]] void RaiseDamaged(const char* aWhy) {
  throw EqvdException::CreateFmt("Conteúdo gzip corrompido ou incompleto: %s", {aWhy});
}

std::string DecodeLenientBase64(const std::string& aText) {
  try {
    return Base64Decode(aText, {TqvdBase64Foreign::bfSkip, TqvdBase64Groups::bgStrict});
  } catch (const Exception&) {
    return {}; // not Base64: treated like any other input that is not a gzip member
  }
}

// Returns the offset of the deflate data, or 0 when the bytes do not start a gzip member.
size_t SkipHeader(const std::string& aBytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(aBytes.data());
  size_t n = aBytes.size();
  if (n < 10 || p[0] != 0x1F || p[1] != 0x8B || p[2] != 0x08)
    return 0;
  unsigned flags = p[3];
  size_t pos = 10;
  if (flags & 4) {
    if (pos + 2 > n)
      return 0;
    pos += 2 + (p[pos] | (p[pos + 1] << 8));
    if (pos > n)
      return 0;
  }
  for (unsigned flag : {8u, 16u})
    if (flags & flag) {
      while (pos < n && p[pos] != 0)
        ++pos;
      if (pos >= n)
        return 0;
      ++pos;
    }
  if (flags & 2) {
    pos += 2;
    if (pos > n)
      return 0;
  }
  return pos;
}

std::string InflateMember(const std::string& aBytes, size_t aStart) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
    RaiseDamaged("zlib");
  TqvdInflateEnd guard(&stream);
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aBytes.data())) + aStart;
  stream.avail_in = static_cast<uInt>(aBytes.size() - aStart);
  int rc = Z_OK;
  switch (InflateAll(stream, out, cChunk, rc)) {
  case TqvdInflated::ifEnd:
    break;
  case TqvdInflated::ifTruncated:
    RaiseDamaged("fim inesperado dos dados");
  case TqvdInflated::ifDamaged:
    RaiseDamaged(stream.msg ? stream.msg : "dados deflate inválidos");
  }
  // The trailer is what tells a complete document from a cut or altered one.
  size_t end = aBytes.size() - stream.avail_in;
  if (aBytes.size() - end < 8)
    RaiseDamaged("trailer ausente");
  const auto* t = reinterpret_cast<const unsigned char*>(aBytes.data()) + end;
  uint32_t crc = t[0] | (t[1] << 8) | (t[2] << 16) | (uint32_t(t[3]) << 24);
  uint32_t size = t[4] | (t[5] << 8) | (t[6] << 16) | (uint32_t(t[7]) << 24);
  if (crc != crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())))
    RaiseDamaged("CRC-32 não confere");
  if (size != static_cast<uint32_t>(out.size()))
    RaiseDamaged("tamanho não confere");
  return out;
}

[[noreturn]] void RaiseWrite(const std::string& aFileName) {
  throw EqvdException::CreateFmt("Não foi possível gravar o arquivo %s: %s",
                                 {aFileName, std::strerror(errno)});
}

// Written beside the target and renamed, so the target is either the old file or the whole new one.
void WriteWhole(const std::string& aFileName, const std::string& aBytes) {
  // A decoded document is an ordinary file, readable like one written directly.
  if (!WriteFileAtomic(aFileName, aBytes, 0644))
    RaiseWrite(aFileName);
}

// Like the platform's UTF-8 decoder: a byte that does not start a well-formed character becomes U+FFFD.
std::string Utf8Sanitize(const std::string& aBytes) {
  if (IsValidUtf8(aBytes))
    return aBytes;
  std::string out;
  for (size_t pos = 0; pos < aBytes.size();) {
    int32_t c = DecodeUtf8Char(aBytes, pos);
    AppendUtf8(out, c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

} // namespace

std::string TqvdBase64Gz::Decompress(std::string_view aSource) const {
  std::string bytes = Utf8ToAnsi(aSource, true);
  if (UseBase64)
    bytes = DecodeLenientBase64(bytes);
  std::string decoded;
  if (size_t start = SkipHeader(bytes))
    decoded = InflateMember(bytes, start);
  std::string target = Trim(FileName);
  if (!target.empty())
    WriteWhole(target, decoded);
  return Utf8Sanitize(decoded);
}

} // namespace qvd
