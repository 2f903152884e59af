// qvd foundation: decoder of gzip-compressed documents sent as Base64 text (unit qvdBase64Gz).
#pragma once

#include <string>
#include <string_view>

namespace qvd {

/// Turns Base64 text of one gzip member back into the document it holds.
/// Not thread-safe per object; separate objects may run in parallel.
class TqvdBase64Gz {
public:
  TqvdBase64Gz() = default;

  /// True (default): the input is Base64 of the compressed bytes (characters outside the alphabet, such as
  /// line breaks, are skipped). False: each character of the input is one compressed byte (Windows-1252).
  bool UseBase64 = true;
  /// When not blank (after trimming), the decoded bytes are also written to this exact path.
  std::string FileName;

  /// The decoded document as UTF-8 (invalid sequences become U+FFFD).
  /// Input that is not a gzip member (not Base64, wrong magic, header cut short) gives an empty text, and an
  /// empty file when FileName is set. A member whose deflate data is damaged or cut, or whose CRC-32 or size
  /// trailer does not match, throws EqvdException and leaves FileName untouched: the file is written to a
  /// temporary name beside it and renamed only when complete. A member that expands past cqvdMaxExpandedBytes
  /// (qvdLimits.h) throws EqvdException as soon as it does, and writes nothing. A write failure throws
  /// EqvdException.
  std::string Decompress(std::string_view aSource) const;
};

} // namespace qvd
