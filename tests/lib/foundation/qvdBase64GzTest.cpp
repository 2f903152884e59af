/*
 * Checks the decoder that turns Base64 text holding a gzip member back into the document and can
 * also save it to a file. Gzip builds sound members, and the tests wrap, cut or damage them before
 * passing them to Decode, which sets up a fresh decoder for each call. Input that is no gzip
 * member gives empty text and an emptied file, whereas a broken or oversized member raises and
 * leaves the target as it was. The checks for leftover files count on the fixture's folder being
 * empty at the start.
 */
#include "qvd/foundation/qvdBase64Gz.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qvd/foundation/qvdBase64.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdLimits.h"
#include "qvdTestBombs.h"
#include "qvdTestHelpers.h"

namespace qvd {
namespace {

namespace fs = std::filesystem;

// Window bits 31 are 15 plus 16, which makes zlib write a gzip header and trailer. The single
// deflate call with Z_FINISH must fit in the buffer, hence deflateBound plus spare room; total_out
// then gives the real length.
std::string Gzip(const std::string& aBytes, const char* aStoredName = nullptr) {
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // zlib keeps a pointer to this header and reads it during deflate, so it must live until then.
  // It has to be set after deflateInit2 and before deflate.
  gz_header header{};
  if (aStoredName) {
    header.name = reinterpret_cast<Bytef*>(const_cast<char*>(aStoredName));
    deflateSetHeader(&s, &header);
  }
  std::string out(deflateBound(&s, aBytes.size()) + 256, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aBytes.data()));
  s.avail_in = static_cast<uInt>(aBytes.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

class qvdBase64GzTest : public testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test programs running side by side out of each other's folder.
    FDir = fs::temp_directory_path() / ("qvdBase64Gz-" + std::to_string(::getpid()));
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }
  std::string Decode(const std::string& aSource, bool aUseBase64 = true, const std::string& aFile = {}) {
    TqvdBase64Gz decoder;
    decoder.UseBase64 = aUseBase64;
    decoder.FileName = aFile;
    return decoder.Decompress(aSource);
  }
  fs::path FDir;
};

TEST_F(qvdBase64GzTest, DecodesEveryFormOfTheSameMember) {
  const std::string doc = "<nfcom><xNome>Ação Telecom ç 中</xNome></nfcom>";
  std::string plain = Gzip(doc), named = Gzip(doc, "nota.xml");
  std::string wrapped = Base64Encode(named, 76);
  // Without a line break in the text, the wrapped case would test nothing new.
  ASSERT_NE(wrapped.find("\r\n"), std::string::npos);
  EXPECT_EQ(Decode(Base64Encode(plain)), doc);
  EXPECT_EQ(Decode(Base64Encode(named)), doc);
  EXPECT_EQ(Decode(wrapped), doc);
  EXPECT_EQ(Decode(" " + Base64Encode(plain) + "\n"), doc);
  // Without Base64 each character carries one byte of the member.
  EXPECT_EQ(Decode(AnsiToUtf8(named), false), doc);
}

TEST_F(qvdBase64GzTest, LargeMultiByteDocumentDecodesExactlyAndIsSaved) {
  std::string doc;
  for (int i = 0; doc.size() < 200000; ++i)
    doc += "<item n=\"" + std::to_string(i) + "\">São João — ação</item>";
  fs::path file = FDir / "big.xml";
  // The path is given with spaces around it, and the file must still land at the bare path.
  EXPECT_EQ(Decode(Base64Encode(Gzip(doc)), true, " " + file.string() + " "), doc);
  EXPECT_EQ(ReadTestFile(file), doc);
}

TEST_F(qvdBase64GzTest, InputThatIsNoGzipMemberGivesEmptyTextAndEmptyFile) {
  fs::path file = FDir / "out.xml";
  // The third source is the gzip signature and method byte alone, shorter than the 10-byte header,
  // and counts as no member, not as a cut one.
  for (std::string source : {std::string("isto não é base64 !!"), Base64Encode("<xml>not gzip</xml>"),
                             Base64Encode(std::string("\x1F\x8B\x08", 3)), std::string()}) {
    { std::ofstream(file) << "previous"; }
    EXPECT_EQ(Decode(source, true, file.string()), "");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
  }
}

TEST_F(qvdBase64GzTest, CutOrDamagedMemberRaisesAndLeavesTheFileUntouched) {
  const std::string doc(5000, 'z');
  // A gzip member ends in 4 bytes of CRC and 4 of length, low byte first. Index size - 6 falls in
  // the CRC; size - 2 is the third length byte, so 5003 becomes 5003 + 65536 = 70539. With no
  // stored name the header takes 10 bytes, so index 12 is in the compressed data.
  std::string good = Gzip(doc + "fim");
  std::string badCrc = good;
  badCrc[badCrc.size() - 6] ^= 0x55;
  std::string badSize = good;
  badSize[badSize.size() - 2] ^= 0x01;
  std::string badData = good;
  badData[12] = static_cast<char>(0xFF);
  fs::path file = FDir / "keep.xml";
  for (const std::string& member :
       {good.substr(0, good.size() / 2), good.substr(0, good.size() - 4), badCrc, badSize, badData}) {
    { std::ofstream(file) << "previous"; }
    EXPECT_THROW(Decode(Base64Encode(member), true, file.string()), EqvdException);
    EXPECT_EQ(ReadTestFile(file), "previous");
    EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 1) << "temporary left";
  }
}

TEST_F(qvdBase64GzTest, MemberExpandingPastTheLimitRaisesAndWritesNothing) {
  // The same construction below the limit is a sound member: what stops the bomb is its size alone.
  EXPECT_EQ(Decode(Base64Encode(test::GzipOfZeros(2))), std::string(2 << 20, '\0'));
  // GzipOfZeros takes its size in MiB; with the limit at 256 MB this asks for 260.
  const std::string bomb = Base64Encode(test::GzipOfZeros((cqvdMaxExpandedBytes >> 20) + 4));
  ASSERT_LT(bomb.size(), 1u << 20);
  fs::path file = FDir / "bomb.xml";
  try {
    Decode(bomb, true, file.string());
    ADD_FAILURE() << "a member past the limit was decoded";
  } catch (const EqvdException& e) {
    EXPECT_EQ(e.Message(), "Conteúdo descompactado excede o limite de 256 MB.");
  }
  EXPECT_TRUE(fs::is_empty(FDir)) << "neither the target nor a temporary may be left";
}

TEST_F(qvdBase64GzTest, UnwritableTargetRaises) {
  // A missing parent folder is not created on the way; the decoder raises.
  EXPECT_THROW(Decode(Base64Encode(Gzip("x")), true, (FDir / "missing" / "x.xml").string()), EqvdException);
}

} // namespace
} // namespace qvd
