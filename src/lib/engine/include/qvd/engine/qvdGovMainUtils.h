// qvd engine: TqvdGovMainUtils, the worker behind the utilities object qvdGovUtils.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
/// message the host sees. One object serves one COM object, which guards the XPath list; the error list
/// guards itself, so validations may run on several threads; objects are independent.
class TqvdGovMainUtils {
public:
  /// A string list shared with the views handed to hosts: refilled in place, never replaced.
  using TStringList = std::shared_ptr<std::vector<std::string>>;

  TqvdGovMainUtils() = default;
  /// A new, empty list (made here, so that a library built over the worker exports nothing of its own).
  static TStringList NewStringList();

  // --- XML, XPath and schema members ---

  /// First node of aXpath in aXml (through the XPath cache); aValue is its text content (aTextContent) or its
  /// XML. aNamespace, when not empty, sets the selection namespaces ("xmlns:n='uri' ..."). Throws the load
  /// error for a text that does not parse and the XPath engine's error for a bad expression; aValue is then
  /// empty.
  bool XPathSelectSingleNode(const std::string& aXml, const std::string& aXpath, std::string& aValue,
                             const std::string& aNamespace, bool aTextContent) const;
  /// Empties XPathNodes, then fills it with every selected node's XML, or with the XML of each child node of
  /// every selected node (aTextContent). True when a node was selected.
  bool XPathSelectNodes(const std::string& aXml, const std::string& aXpath, const std::string& aNamespace,
                        bool aTextContent);
  /// The list behind the IStrings views of XPathSelectNodes; lives as long as its last holder.
  const TStringList& XPathNodes() const { return FXPathNodes; }
  std::string GetNodeBaseName(const std::string& aXml, const std::string& aNamespace) const;
  std::string GetNodeNamespaceURI(const std::string& aXml) const;
  std::string GetXMLNamespace(const std::string& aXml) const;
  std::string GetXMLAttributeByIndex(const std::string& aXml, const std::string& aNamespace,
                                     int32_t aIndex) const;
  std::string GetValueTag(const std::string& aTag, const std::string& aXml, const std::string& aParentTag,
                          int32_t aIndex) const;
  void PreAddXPathCache(const std::string& aXml) const;
  void RemovePreAddedXPathCache(const std::string& aXml) const;
  /// Validation against one XSD (relative names under the application folder). Stores the error list (one per
  /// line, CR LF after each) in ValidatorErrors whatever happens, then throws the validation's error when
  /// there are errors. The result is always empty.
  std::string ValidateSchema(const std::string& aXml, const std::string& aURI,
                             const std::string& aXsdFileName);
  std::string ValidateSchemaByDirectory(const std::string& aXml, const std::string& aSchemaDirectory);
  /// The error list of the last validation that ended. Guarded on its own: two threads may validate through
  /// one worker at once.
  std::string ValidatorErrors() const;
  void SetValidatorErrors(std::string aValue);
  std::string CleanXml(const std::string& aXml, bool aIsSigned) const;
  bool CompareDigValLogs(const std::string& aXmlEnvio, const std::string& aXmlInfProt) const;
  std::string ReformatXML(const std::string& aXml) const;
  std::string CompressXml(const std::string& aXml) const;
  bool IsValidXml(const std::string& aXml) const;
  std::string Escape(const std::string& aXml) const;
  std::string Unescape(const std::string& aXml) const;

  // --- files, folders and text helpers (forwarded to the foundation) ---

  std::string LoadFromFile(const std::string& aFilename) const;
  std::string LoadFromFileCached(const std::string& aFilename) const;
  std::string LoadLog(const std::string& aLog) const;
  void SaveToFile(const std::string& aContent, const std::string& aFilename) const;
  void SaveToFileUtf8(const std::string& aContent, const std::string& aFilename) const;
  void AppendToFile(const std::string& aContent, const std::string& aFilename) const;
  std::string RemoveBOM(const std::string& aXml) const;
  std::string GetActualDir() const;
  std::string FixSlash(const std::string& aPath) const;
  std::string GetTempDir() const;
  std::string GetSpecialDirectories(int32_t aFolder) const;
  std::string BrowseDialog(const std::string& aTitle, int32_t aFlag) const;
  bool DownloadFile(const std::string& aUrlResource, const std::string& aPathDestiny) const;
  bool UnZipFile(const std::string& aArchiveName, const std::string& aPathDestiny) const;
  std::string RemoveAccents(const std::string& aText) const;
  std::string DynamicRemoveAccents(const std::string& aText, const std::string& aCharacters) const;
  std::string Czro(const std::string& aText, int32_t aLength) const;
  int32_t PosStr(const std::string& aSubText, const std::string& aText) const;
  bool IsNumber(const std::string& aText) const;
  std::string GetValueParam(const std::string& aParams, const std::string& aParamName) const;
  bool ValidateCPF(const std::string& aCPF) const;
  bool ValidateCNPJ(const std::string& aCNPJ) const;
  /// TDateTime (days since 1899-12-30).
  double XsdDateTimeToDateTime(const std::string& aXsdDateTime) const;
  /// Imports the PFX (certificate and private key) into the user's certificate store unless it is there
  /// already.
  void InstallCertificate(const std::string& aFilename, const std::string& aPassword) const;

  // --- log writer ---

  /// Writes aContent as a log file and fires the events. The file is aFilename or, when that is empty, a new
  /// GetLogFileName(aSufix, aId) name that no other Log of this process has used (an existing file of that
  /// name is never overwritten: the time stamp moves on by a millisecond). With aSaveLogToFile false nothing
  /// is written and only aOnLogContent fires. Lines end in CR LF, UTF-8 without BOM. Throws EqvdException
  /// "Diretório de log não pode ser criado ou está vazio: %s" for an empty or uncreatable folder, and
  /// "Nome de arquivo de log inválido: %s" for an aFilename that holds a path separator or is "." or "..";
  /// write errors throw EqvdException; neither event fires then.
  void Log(const std::string& aContent, const std::string& aSufix, const std::string& aId,
           const std::string& aFilename, const std::string& aLogFolder, bool aSaveLogToFile,
           const TOnLogEvent& aOnLog = {}, const TOnLogContentEvent& aOnLogContent = {}) const;
  /// "YYYY-MM-DD-HH-NN-SS-Z[-aId]-aSufix.xml" from the local time after a 1 ms wait. Time stamps issued in
  /// one process strictly increase, so two names never coincide. An id or suffix holding a path separator
  /// throws EqvdException "Nome de arquivo de log inválido: %s".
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
  /// specified in RegEx is required"; a match that fails without deciding (match limit reached) throws
  /// EqvdException "Error matching regular expression: %s".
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

private:
  TStringList FXPathNodes = NewStringList();
  mutable std::mutex FValidatorErrorsLock;
  std::string FValidatorErrors;
};

/// The 16-byte certificate hash in text order.
using TqvdDigest = std::array<uint8_t, 16>;
/// 32 lower-case hexadecimal digits.
std::string DigestToStr(const TqvdDigest& aDigest);
/// 32 hexadecimal digits (either case) to the digest; any other text gives the all-zero digest.
TqvdDigest StrToDigest(std::string_view aText);

} // namespace qvd
