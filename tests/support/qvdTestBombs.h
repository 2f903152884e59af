// Small inputs that expand to a great deal: deflate data of zeros built by repeating one fully flushed block,
// so a test holds a few hundred kilobytes where the expansion is hundreds of megabytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvd::test {

/// Raw deflate data of aBytes zero bytes (a whole number of MiB), with its CRC-32.
struct TqvdZeroDeflate {
  std::string Data;
  uint32_t Crc = 0;
  uint64_t Size = 0;
};
TqvdZeroDeflate ZeroDeflate(uint64_t aMegabytes);

/// One complete gzip member of aMegabytes MiB of zeros, its trailer right (modulo 2^32 for the size).
std::string GzipOfZeros(uint64_t aMegabytes);

/// One entry of a hand-made ZIP archive: deflated data, or stored when Deflated is false.
struct TqvdZipEntry {
  std::string Name;
  std::string Data;
  uint32_t Crc = 0;
  uint64_t Size = 0; ///< the uncompressed size the headers declare
  bool Deflated = true;
};
/// A stored entry holding aContent as it is.
TqvdZipEntry StoredEntry(const std::string& aName, const std::string& aContent);
/// A deflated entry of aMegabytes MiB of zeros; aDeclaredSize, when not zero, is what the headers claim.
TqvdZipEntry ZerosEntry(const std::string& aName, uint64_t aMegabytes, uint64_t aDeclaredSize = 0);
/// The bytes of a ZIP archive (local headers, central directory, end record) holding aEntries in order.
std::string HandMadeZip(const std::vector<TqvdZipEntry>& aEntries);

} // namespace qvd::test
