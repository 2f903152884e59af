/*
 * Builds gzip members and ZIP archives in memory that expand to many megabytes of zeros from
 * little data. One mebibyte is compressed once and its block repeated, so neither the zeros nor
 * their checksum are worked out again for the full length. That stream goes into a gzip member or
 * a ZIP entry, and the archive writer lays out entries exactly as described, including an
 * uncompressed size that differs from the real one.
 */
#include "qvdTestBombs.h"

#include <zlib.h>

namespace qvd::test {
namespace {

// Little-endian, as gzip and ZIP require; higher bits are dropped.
void Put16(std::string& aOut, uint32_t aValue) {
  aOut += static_cast<char>(aValue & 0xFF);
  aOut += static_cast<char>((aValue >> 8) & 0xFF);
}
void Put32(std::string& aOut, uint32_t aValue) {
  Put16(aOut, aValue & 0xFFFF);
  Put16(aOut, aValue >> 16);
}

} // namespace

TqvdZeroDeflate ZeroDeflate(uint64_t aMegabytes) {
  const std::string zeros(1 << 20, '\0');
  z_stream s{};
  // Negative window bits give raw deflate without zlib's header and trailer, since gzip and ZIP
  // bring their own.
  deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string block(deflateBound(&s, zeros.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  s.avail_in = static_cast<uInt>(zeros.size());
  s.next_out = reinterpret_cast<Bytef*>(block.data());
  s.avail_out = static_cast<uInt>(block.size());
  // A full flush ends byte-aligned and forgets the window: the block decodes the same wherever it is
  // repeated.
  deflate(&s, Z_FULL_FLUSH);
  block.resize(block.size() - s.avail_out);
  // With no input left, finishing writes just the closing block. It goes once after the copies, so
  // zero megabytes still gives a valid empty stream.
  std::string last(64, '\0');
  s.next_out = reinterpret_cast<Bytef*>(last.data());
  s.avail_out = static_cast<uInt>(last.size());
  deflate(&s, Z_FINISH);
  last.resize(last.size() - s.avail_out);
  deflateEnd(&s);

  TqvdZeroDeflate result;
  result.Data.reserve(block.size() * aMegabytes + last.size());
  const uLong blockCrc =
      crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
  // Zero is the CRC of no data; each step derives the CRC of the joined data from two CRCs and the
  // second length.
  uLong crc = 0;
  for (uint64_t i = 0; i < aMegabytes; ++i) {
    result.Data += block;
    crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(zeros.size()));
  }
  result.Data += last;
  result.Crc = static_cast<uint32_t>(crc);
  result.Size = aMegabytes << 20;
  return result;
}

std::string GzipOfZeros(uint64_t aMegabytes) {
  const TqvdZeroDeflate deflated = ZeroDeflate(aMegabytes);
  // The explicit length is needed because the header contains zero bytes.
  std::string member("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10);
  member += deflated.Data;
  Put32(member, deflated.Crc);
  // The gzip trailer holds the size modulo 2^32, so 4096 megabytes are written as 0.
  Put32(member, static_cast<uint32_t>(deflated.Size));
  return member;
}

TqvdZipEntry StoredEntry(const std::string& aName, const std::string& aContent) {
  return {aName, aContent,
          static_cast<uint32_t>(
              crc32(0, reinterpret_cast<const Bytef*>(aContent.data()), static_cast<uInt>(aContent.size()))),
          aContent.size(), false};
}

// An aDeclaredSize of 0 means the true size; 100 with ten megabytes declares 100 bytes for
// 10485760.
TqvdZipEntry ZerosEntry(const std::string& aName, uint64_t aMegabytes, uint64_t aDeclaredSize) {
  TqvdZeroDeflate deflated = ZeroDeflate(aMegabytes);
  return {aName, std::move(deflated.Data), deflated.Crc, aDeclaredSize ? aDeclaredSize : deflated.Size, true};
}

// Writes no ZIP64 fields, so offsets and sizes must fit 32 bits and the entry count 16.
std::string HandMadeZip(const std::vector<TqvdZipEntry>& aEntries) {
  std::string archive, central;
  for (const TqvdZipEntry& e : aEntries) {
    // Taken before the local header is written, as the central record must point at its start.
    // After a first entry "a" of 5 bytes it is 30 + 1 + 5 = 36.
    const uint32_t offset = static_cast<uint32_t>(archive.size());
    const uint32_t method = e.Deflated ? 8 : 0;
    auto common = [&](std::string& aOut) {
      Put16(aOut, 20);     // version needed
      Put16(aOut, 0);      // flags
      Put16(aOut, method); // compression
      Put16(aOut, 0);      // time
      Put16(aOut, 0x21);   // date: 1980-01-01
      Put32(aOut, e.Crc);
      Put32(aOut, static_cast<uint32_t>(e.Data.size()));
      Put32(aOut, static_cast<uint32_t>(e.Size));
      Put16(aOut, static_cast<uint32_t>(e.Name.size()));
      Put16(aOut, 0); // extra length
    };
    Put32(archive, 0x04034B50);
    common(archive);
    archive += e.Name;
    archive += e.Data;
    Put32(central, 0x02014B50);
    Put16(central, 20); // version made by
    common(central);
    Put16(central, 0); // comment length
    Put16(central, 0); // disk
    Put16(central, 0); // internal attributes
    Put32(central, 0); // external attributes
    Put32(central, offset);
    central += e.Name;
  }
  const uint32_t centralOffset = static_cast<uint32_t>(archive.size());
  archive += central;
  // The end record gives the count twice, for this disk and in total. Without entries it is the
  // whole archive, 22 bytes.
  Put32(archive, 0x06054B50);
  Put16(archive, 0);
  Put16(archive, 0);
  Put16(archive, static_cast<uint32_t>(aEntries.size()));
  Put16(archive, static_cast<uint32_t>(aEntries.size()));
  Put32(archive, static_cast<uint32_t>(central.size()));
  Put32(archive, centralOffset);
  Put16(archive, 0);
  return archive;
}

} // namespace qvd::test
