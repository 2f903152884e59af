// qvd engine: TqvdGovMainUtils, the worker behind the utilities object qvdGovUtils.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvd {

/// Native forms of the utilities object's events (same parameters as IGovUtilsEvents).
using TOnLogEvent =
    std::function<void(const std::string& aSufix, const std::string& aID, const std::string& aFileName)>;
using TOnLogContentEvent = std::function<void(const std::string& aSufix, const std::string& aID,
                                              const std::string& aFileName, const std::string& aContent)>;

/// The worker of the utilities object: one operation per member of IqvdGovUtils, in native types (UTF-8 text,
/// bool, int32_t, TDateTime as double). Every failure is an exception of the engine's family carrying the
/// message the host sees. One object serves one COM object: not thread-safe per object, objects are
/// independent.
class TqvdGovMainUtils {
public:
  TqvdGovMainUtils() = default;

  // --- log writer ---

  /// Writes aContent as a log file and fires the events. The file is aFilename or, when that is empty, a new
  /// GetLogFileName(aSufix, aId) name that no other Log of this process has used (an existing file of that
  /// name is never overwritten: the time stamp moves on by a millisecond). With aSaveLogToFile false nothing
  /// is written and only aOnLogContent fires. Lines end in CR LF, UTF-8 without BOM. Throws EqvdException
  /// "Diretório de log não pode ser criado ou está vazio: %s" for an empty or uncreatable folder; write
  /// errors throw EqvdException; neither event fires then.
  void Log(const std::string& aContent, const std::string& aSufix, const std::string& aId,
           const std::string& aFilename, const std::string& aLogFolder, bool aSaveLogToFile,
           const TOnLogEvent& aOnLog = {}, const TOnLogContentEvent& aOnLogContent = {}) const;
  /// "YYYY-MM-DD-HH-NN-SS-Z[-aId]-aSufix.xml" from the local time after a 1 ms wait. Time stamps issued in
  /// one process strictly increase, so two names never coincide. An id or suffix that is not a safe file-name
  /// part (a path separator, "." or "..") throws EqvdException.
  std::string GetLogFileName(const std::string& aSufix, const std::string& aId) const;
  /// Empty -> empty; a relative path is put under the application folder; an existing folder gets a trailing
  /// "/".
  std::string ExpandPath(const std::string& aPath) const;

  // --- text, encodings, hashes, patterns ---

  /// Splits at the first character of aDelimiter only (strict: blanks are ordinary characters; a field that
  /// starts with a double quote is read up to its closing quote, "" standing for one quote). An empty
  /// delimiter gives the whole text as one item. Empty text gives no item.
  static std::vector<std::string> ParseString(std::string_view aDelimitedText, std::string_view aDelimiter);
  /// Base64 of the text read one character per byte (a character above U+00FF becomes "?"), on one line.
  static std::string EncodeBase64(std::string_view aText);
  /// Groups of four characters (an incomplete last group ignored) to bytes, each byte one character
  /// U+0000..U+00FF. Characters outside the alphabet count as "A" (value 0): they are neither skipped nor an
  /// error.
  static std::string DecodeBase64(std::string_view aText);
  /// Windows-1252 bytes of aText, characters outside the alphabet skipped, decoded and read as UTF-8.
  static std::string DecodeBase64EmuladorSAT(std::string_view aText);
  /// gzip (level 9, memory level 8) of the Windows-1252 bytes, Base64 on one line.
  static std::string CompressBase64Gz(std::string_view aText);
  /// SHA-1 of the Windows-1252 bytes (unmappable -> "?") as 40 upper-case hexadecimal digits.
  static std::string HashSha1(std::string_view aString);
  /// SHA-1 of the 7-bit ASCII bytes (any character from U+0080 up -> "?") as Base64 (28 characters).
  static std::string HashSha1Base64(std::string_view aString);
  /// Pattern members (PCRE2, UTF mode, any newline, an empty match is no match). Beware the swapped roles of
  /// the first two: there the pattern is aString and the subject aPattern. A pattern that does not compile
  /// throws EqvdException "Error in regular expression at offset %d: %s"; an empty one "A regular expression
  /// specified in RegEx is required".
  static bool RegexIsMatch(std::string_view aPattern, std::string_view aString);
  static std::string RegexMatch(std::string_view aPattern, std::string_view aString);
  static std::string RegexMatchInsensitive(std::string_view aPattern, std::string_view aString);
  static std::string RegexMatchInsensitiveMultiline(std::string_view aPattern, std::string_view aString);
  static bool RegexIsMatchInsensitive(std::string_view aPattern, std::string_view aString);
  /// Whether the text ends in a UTC offset from -11:00 to +12:00 in whole hours ("-03:00",
  /// "...T10:00:00-03:00").
  static bool ValidateTimeZone(std::string_view aTimeZone);
  /// Whether the Windows-1252 bytes of aXml (unmappable -> "?") are well-formed UTF-8 holding a byte >= 0x80.
  static bool isXmlUTF8(std::string_view aXml);
  /// Trimmed text of the shape "yyyy-mm-ddThh:nn:ss" as it is; empty -> now in that shape; otherwise a
  /// Brazilian date and time ("dd/mm/yyyy hh:nn:ss") reformatted. Other text throws EqvdException.
  static std::string FormatEventDate(std::string_view aDate);
  /// The loaded text re-read as UTF-8 when its Windows-1252 bytes pass the isXmlUTF8 test, else unchanged.
  static std::string RedecodeUtf8(std::string_view aText);

  // --- scrambler and gzip coders ---

  static std::string Encrypt(std::string_view aValue);
  static std::string Decrypt(std::string_view aValue);
  /// The packed gzip string (code units, not text: see GZipString in qvdUtilsGZip.h).
  static std::u16string GZipString(std::string_view aText);
  static std::string UnGZipString(std::u16string_view aText);
  /// Base64-gzip decoding to text, also saved to aSaveAs when not blank (see TqvdBase64Gz).
  static std::string DecompressBase64Gz(std::string_view aSource, bool aUseBase64,
                                        const std::string& aSaveAs);

  // --- files ---

  /// The file's bytes decoded as UTF-8 (invalid sequences -> U+FFFD; a BOM becomes U+FEFF). Throws
  /// EqvdException when the file cannot be opened.
  static std::string LoadFromFileUTF8(const std::string& aFilename);
};

/// The 16-byte certificate hash in text order.
using TqvdDigest = std::array<uint8_t, 16>;
/// 32 lower-case hexadecimal digits.
std::string DigestToStr(const TqvdDigest& aDigest);
/// 32 hexadecimal digits (either case) to the digest; any other text gives the all-zero digest.
TqvdDigest StrToDigest(std::string_view aText);

} // namespace qvd
