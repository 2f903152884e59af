// Gzip string coder: the compressed bytes travel inside the code units of a UTF-16 string.
#include "qvd/foundation/qvdUtilsGZip.h"

#include <zlib.h>

#include <memory>
#include <new>

#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdLimits.h"
#include "qvd/foundation/qvdZlibPtr.h"

namespace qvd {

namespace {

// The output grows in fixed steps, as the published coder does; the step is also the first size.
constexpr size_t cGrowStep = 1000;

void CheckZ(int aResult) {
  if (aResult < 0)
    throw EqvdException::CreateFmt("Erro durante processamento gzip. Retorno da biblioteca ZLib: %d",
                                   {aResult});
}

std::u16string Pack(const std::string& aBytes) {
  std::u16string result((aBytes.size() + 1) / 2, u'\0');
  for (size_t i = 0; i < aBytes.size(); ++i)
    result[i / 2] |= static_cast<char16_t>(static_cast<unsigned char>(aBytes[i]) << ((i % 2) * 8));
  return result;
}

} // namespace

namespace {

// One deflate stream per thread and memory level, reset between uses: setting one up allocates and clears
// several hundred kilobytes, which cost as much as compressing a whole document. A reset stream starts
// exactly as a new one, so the bytes do not change.
struct TDeflater {
  z_stream Stream{};
  int MemLevel = 0;
  ~TDeflater() {
    if (MemLevel)
      deflateEnd(&Stream);
  }
  z_stream& For(int aMemLevel) {
    if (MemLevel != aMemLevel) {
      if (MemLevel)
        deflateEnd(&Stream);
      MemLevel = 0;
      Stream = z_stream{};
      CheckZ(deflateInit2(&Stream, 9, Z_DEFLATED, 31, aMemLevel, Z_DEFAULT_STRATEGY));
      MemLevel = aMemLevel;
    } else {
      CheckZ(deflateReset(&Stream));
    }
    return Stream;
  }
};

} // namespace

std::string GZipBytes(std::string_view aBytes, int aMemLevel) {
  thread_local TDeflater deflater;
  z_stream& stream = deflater.For(aMemLevel);
  std::string out(cGrowStep, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aBytes.data()));
  stream.avail_in = static_cast<uInt>(aBytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  for (;;) {
    int rc = deflate(&stream, Z_FINISH);
    CheckZ(rc);
    if (rc == Z_STREAM_END)
      break;
    if (stream.avail_out == 0) {
      out.resize(out.size() + cGrowStep);
      stream.next_out = reinterpret_cast<Bytef*>(out.data()) + stream.total_out;
      stream.avail_out = static_cast<uInt>(cGrowStep);
    }
  }
  out.resize(stream.total_out);
  return out;
}

namespace {

std::string Inflate(std::u16string_view aPacked) {
  std::vector<unsigned char> in(aPacked.size() * 2);
  for (size_t i = 0; i < aPacked.size(); ++i) {
    in[2 * i] = static_cast<unsigned char>(aPacked[i] & 0xFF);
    in[2 * i + 1] = static_cast<unsigned char>(aPacked[i] >> 8);
  }
  z_stream stream{};
  CheckZ(inflateInit2(&stream, 31));
  TqvdInflateEnd guard(&stream);
  std::string out;
  stream.next_in = in.data();
  stream.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  switch (InflateAll(stream, out, cGrowStep, rc)) {
  case TqvdInflated::ifEnd:
    break;
  case TqvdInflated::ifTruncated:
    CheckZ(Z_BUF_ERROR);
    break;
  case TqvdInflated::ifDamaged:
    CheckZ(rc < 0 ? rc : Z_BUF_ERROR);
    break;
  }
  guard.release();
  CheckZ(inflateEnd(&stream));
  return out;
}

// Every failure reaches the caller as EqvdException naming the class and message of the cause.
template <class TWork>
auto Wrapped(TWork aWork, const char* aNoMemory, const char* aOther) -> decltype(aWork()) {
  try {
    return aWork();
  } catch (const std::bad_alloc& e) {
    throw EqvdException::CreateFmt(aNoMemory, {"EOutOfMemory", e.what()});
  } catch (const Exception& e) {
    throw EqvdException::CreateFmt(aOther, {e.ClassName(), e.Message()});
  } catch (const std::exception& e) {
    throw EqvdException::CreateFmt(aOther, {"Exception", e.what()});
  }
}

} // namespace

std::u16string GZipString(std::string_view aText) {
  return Wrapped([&] { return Pack(GZipBytes(Utf8ToAnsi(aText, true), 9)); },
                 "Quantidade insuficiente de memória para gerar a string gzip. Erro: %s - %s",
                 "Erro durante geração da string gzip. Erro: %s - %s");
}

std::string UnGZipString(std::u16string_view aText) {
  return Wrapped([&] { return AnsiToUtf8(Inflate(aText)); },
                 "Quantidade insuficiente de memória para descompactar a string gzip. Erro: %s - %s",
                 "Erro durante descompactação de string gzip. Erro: %s - %s");
}

TqvdInflated InflateAll(z_stream& aStream, std::string& aOut, size_t aStep, int& aRc) {
  for (;;) {
    const size_t before = aOut.size();
    aOut.resize(before + aStep);
    aStream.next_out = reinterpret_cast<Bytef*>(aOut.data() + before);
    aStream.avail_out = static_cast<uInt>(aStep);
    aRc = inflate(&aStream, Z_NO_FLUSH);
    aOut.resize(before + aStep - aStream.avail_out);
    CheckExpandedSize(aOut.size());
    if (aRc == Z_STREAM_END)
      return TqvdInflated::ifEnd;
    // No progress, or all input taken with room left over: the data stopped inside the stream.
    if (aRc == Z_BUF_ERROR || (aRc == Z_OK && aStream.avail_in == 0 && aStream.avail_out != 0))
      return TqvdInflated::ifTruncated;
    if (aRc != Z_OK)
      return TqvdInflated::ifDamaged;
  }
}

} // namespace qvd
