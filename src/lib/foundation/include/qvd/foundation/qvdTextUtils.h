// qvd foundation: text, XML-text and number helpers: character references, accents, CNPJ and CPF check
// digits, XSD date-times, log file names, cleaning of service answers and digest comparison. All texts are
// UTF-8. The two schema-validation wrappers of the same unit are the XML unit's (qvdXMLUtils.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvd {

class TqvdStringList;
class TqvdStringStream;

/// Character-reference escaping and unescaping, of a text or in place in a list or a stream.
class TqvdEscUn {
public:
  /// A list's text: its lines, each followed by CR LF. A stream's text: its whole content, decoded in
  /// Windows-1252.
  static std::string readText(const TqvdStringList& _o);
  static std::string readText(const TqvdStringStream& _o);
  /// A list becomes the one item aText (line breaks and all); a stream's whole content is replaced by aText
  /// in Windows-1252 ("?" for what it cannot hold).
  static void writeText(TqvdStringList& _o, const std::string& aText);
  static void writeText(TqvdStringStream& _o, const std::string& aText);
  /// The object's text (readText) escaped as by the text form, written back (writeText).
  static void escape(TqvdStringList& _o);
  static void escape(TqvdStringStream& _o);
  /// The object's text (readText) unescaped as by the text form, but with its line breaks as they are and
  /// nothing trimmed, written back (writeText).
  static void unescape(TqvdStringList& _o);
  static void unescape(TqvdStringStream& _o);

  /// Every character above U+007F becomes "&#" + its code point + ";" (one reference, also outside the basic
  /// plane); "&#..." and the five XML entities pass unchanged; the 63 Latin-1 named entities become numeric
  /// references; any other "&" becomes "&amp;". "<", ">" and quotes stay.
  static std::string escape(std::string_view aText);
  /// Line breaks become CR LF; "&lt;" "&gt;" "&amp;" "&quot;" "&apos;" "&nbsp;" (a blank), the 63 Latin-1
  /// named entities and numeric references (decimal, or hexadecimal with "x") become their characters (a
  /// surrogate pair written as two references becomes one character; an impossible code point U+FFFD); an
  /// unknown name stays as written; an "&" with no ";" after it is copied with the rest. The result is
  /// trimmed of characters up to U+0020 at both ends. A numeric reference that holds no number throws
  /// EqvdCheckParams.
  static std::string unescape(std::string_view aText);
};

/// A list of lines that announces every setting of its whole text through OnSetText.
class TqvdCertString {
public:
  using TOnSetTextEvent = std::function<void(const std::string& aText)>;
  virtual ~TqvdCertString() = default;

  std::vector<std::string> Lines;
  /// The lines, each followed by CR LF.
  std::string Text() const;
  /// Replaces the lines (split at CR LF, CR or LF), then DoSetText(aText).
  void SetText(const std::string& aText);

  virtual void SetOnSetText(TOnSetTextEvent aValue) { FOnSetText = std::move(aValue); }
  virtual const TOnSetTextEvent& GetOnSetText() const { return FOnSetText; }

protected:
  /// Calls OnSetText when one is set.
  virtual void DoSetText(const std::string& aText);

private:
  TOnSetTextEvent FOnSetText;
};

/// Accented letters (and º ª) of the fixed table replaced by their plain letters.
std::string RemoveAccents(std::string_view aText);
/// Accented letters that are also in aCharacters are replaced as RemoveAccents does, then every character of
/// aCharacters still present is deleted. aCharacters "TRUE" (any case) stands for the whole accented table.
std::string DynamicRemoveAccents(std::string_view aText, std::string_view aCharacters);

/// True when the digits of aCNPJ (everything else dropped) are 14, not all equal, with both check digits
/// right. Never throws.
bool ValidateCNPJ(std::string_view aCNPJ);
/// True when aCPF, without its first two "." and first "-", is exactly 11 digits, not all equal, with both
/// check digits right. Never throws.
bool ValidateCPF(std::string_view aCPF);

/// aText with "0" in front until it has aLength characters; a longer text is unchanged.
std::string Czro(std::string_view aText, int32_t aLength);
/// 1-based character position of the first aSubText in aText; 0 when absent or aSubText is empty.
int32_t PosStr(std::string_view aSubText, std::string_view aText);
/// True when aText is not empty and only "0".."9".
bool IsNumber(std::string_view aText);
/// The value after the first "=" of the first line (CR LF, CR or LF) whose name equals aParamName ignoring
/// ASCII case; empty when none.
std::string GetValueParam(std::string_view aParams, std::string_view aParamName);
/// aValue as it is written after "name=" in a block of such lines, so that it stays one line: a value with a
/// line break (or another control character), or one that starts with '"', becomes a JSON string literal;
/// every other value is written as it is.
std::string EncodeParamValue(std::string_view aValue);
/// The value EncodeParamValue wrote: a JSON string literal gives its text, anything else is returned as it
/// is.
std::string DecodeParamValue(std::string_view aValue);
/// The ELF hash of the text's UTF-16 code units.
int32_t StringHashELF(std::string_view aText);
/// Each byte as two upper-case hex digits, separated by one blank.
std::string BytesToHex(std::string_view aBytes);
/// The characters of aText that occur in aAllowed, in order.
std::string FilterChars(std::string_view aText, std::string_view aAllowed);
/// True when the "DigestValue" text of aXmlEnvio equals the "digVal" text of aXmlInfProt (first match by
/// local name) and neither is empty. Throws Exception "could not load xml ..." for a text that does not
/// parse.
bool CompareDigValLogs(const std::string& aXmlEnvio, const std::string& aXmlInfProt);
/// Adler-32 of the text's Windows-1252 bytes, as unsigned decimal text.
std::string qvdAdler32(std::string_view aText);

/// The wall-clock date and time written in an XSD date-time (the zone is not applied), as a TDateTime.
/// Throws Exception "aXsdDateTime não está no formato \"[-]YYYY-MM-DDThh:mm:ss.zzzzzzz[Z|(+|-)hh:mm]\"."
/// when the numbers form no valid date-time.
double XsdDateTimeToDateTime(std::string_view aXsdDateTime);

/// "YYYY-MM-DD-HH-NN-SS-Z" of the current local time (Z: milliseconds without leading zeros), then "-" and
/// aId when not empty, then "-", aSufix and ".xml".
std::string GetLogFileName(std::string_view aSufix, std::string_view aId);

/// A well-formed text unchanged; otherwise "<br>" and "<br/>" become line feeds, CR LF and TAB are removed,
/// and the usual XML declarations (escaped ones when the text holds an escaped declaration) are removed.
std::string CleanResponseXml(std::string_view aText);

} // namespace qvd
