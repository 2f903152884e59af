// qvd foundation: the small text helpers every unit shares: trims, case folding and comparisons, lines,
// environment values and percent-encoding. Texts are UTF-8. Case folding touches ASCII letters only, except
// in the Ansi* and Win1252* helpers, which fold accented letters too (each its own set); no helper ever
// consults the process locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qvd {

/// The characters C's isspace knows in the "C" locale: blank, TAB, LF, VT, FF and CR.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

/// The class library's Trim: every character up to U+0020 (blanks and control characters) goes at both ends.
std::string Trim(std::string_view aText);
/// Trim as a view into aText, for callers that only look.
std::string_view TrimView(std::string_view aText);
/// Blanks (U+0020) only, at both ends; TAB and line breaks stay.
std::string TrimBlanks(std::string_view aText);
/// Every character of aChars, at both ends.
std::string_view TrimChars(std::string_view aText, std::string_view aChars);
/// Every character of aChars, at the end only.
std::string_view TrimRightChars(std::string_view aText, std::string_view aChars);

/// "A".."Z" to "a".."z"; every other byte unchanged.
constexpr char LowerChar(char aChar) {
  return aChar >= 'A' && aChar <= 'Z' ? static_cast<char>(aChar - 'A' + 'a') : aChar;
}
/// "a".."z" to "A".."Z"; every other byte unchanged.
constexpr char UpperChar(char aChar) {
  return aChar >= 'a' && aChar <= 'z' ? static_cast<char>(aChar - 'a' + 'A') : aChar;
}
/// ASCII letters to lower case.
std::string LowerCase(std::string_view aText);
/// ASCII letters to upper case.
std::string UpperCase(std::string_view aText);
/// Equal ignoring the case of ASCII letters.
bool SameText(std::string_view aLeft, std::string_view aRight);
/// Whether aText begins with aPrefix, ignoring ASCII case.
bool StartsText(std::string_view aText, std::string_view aPrefix);
/// Byte offset of the first aPart in aText at or after aFrom, ignoring ASCII case; npos when absent. An empty
/// aPart is found at aFrom.
size_t FindText(std::string_view aText, std::string_view aPart, size_t aFrom = 0);
/// Whether aText contains aPart ignoring ASCII case; an empty aPart is contained in every text.
bool ContainsText(std::string_view aText, std::string_view aPart);
/// aText.find(aPart, aFrom), by the C library's substring search: in a document of megabytes with a "<" every
/// few bytes, find compares at each one.
size_t FindBytes(std::string_view aText, std::string_view aPart, size_t aFrom = 0);
/// Every aFrom (ignoring ASCII case) replaced by aTo, left to right, the replacement never searched again. An
/// empty aFrom leaves the text unchanged.
std::string ReplaceText(std::string_view aText, std::string_view aFrom, std::string_view aTo);

/// Every aFrom (exact case) replaced by aTo, left to right, the replacement never searched again. An empty
/// aFrom leaves the text unchanged.
std::string ReplaceStr(std::string_view aText, std::string_view aFrom, std::string_view aTo);

/// Upper case of a UTF-8 text: ASCII, Latin-1 and Latin Extended-A letters (accented ones included); any
/// other character, and a byte that is no valid UTF-8, is copied unchanged.
std::string AnsiUpperCase(std::string_view aText);
/// Lower case of a UTF-8 text: ASCII and the Latin-1 capitals U+00C0..U+00DE (but U+00D7); anything else is
/// copied unchanged.
std::string AnsiLowerCase(std::string_view aText);

/// Upper case as the Windows-1252 code page folds it, the rule of the NFCom document names and values: ASCII
/// letters, the Latin-1 letters (U+00E0..U+00FE but U+00F7; U+00FF to U+0178) and U+0161, U+0153, U+017E.
/// Everything else, U+00DF and U+00B5 included, and a byte that is no valid UTF-8, is copied unchanged.
std::string Win1252UpperCase(std::string_view aText);
/// Win1252UpperCase into aOut (its old text replaced), for a caller that folds many texts with one buffer.
void Win1252UpperCaseInto(std::string_view aText, std::string& aOut);
/// Equal once both are folded by Win1252UpperCase.
bool Win1252SameText(std::string_view aLeft, std::string_view aRight);
/// Whether aText contains aPart once both are folded by Win1252UpperCase; an empty aPart is contained in
/// every text.
bool Win1252ContainsText(std::string_view aText, std::string_view aPart);

/// Where a text that ends in a line break ends its last line.
enum class TqvdFinalBreak {
  fbClosesLine, // the string list's rule: "a\n" is one line, "" none
  fbOpensLine   // every break starts a line: "a\n" is "a" and "", "" one empty line
};
/// Calls aLine with each line of aText as SplitLines cuts it, in place; stops when aLine returns false.
template <class F> void ForEachLine(std::string_view aText, TqvdFinalBreak aFinalBreak, F&& aLine) {
  constexpr size_t npos = std::string_view::npos;
  // The next CR and the next LF, each searched for again only once the line start passes it: a document of
  // one long line (a send's base64, a compacted batch) or a text with one kind of break is not looked at
  // character by character.
  size_t nextCr = aText.find('\r');
  size_t nextLf = aText.find('\n');
  size_t start = 0;
  while (start < aText.size()) {
    if (nextCr != npos && nextCr < start)
      nextCr = aText.find('\r', start);
    if (nextLf != npos && nextLf < start)
      nextLf = aText.find('\n', start);
    const size_t end = nextCr < nextLf ? nextCr : nextLf;
    if (end == npos)
      break;
    if (!aLine(aText.substr(start, end - start)))
      return;
    start = end + 1;
    if (aText[end] == '\r' && start < aText.size() && aText[start] == '\n')
      ++start;
  }
  if (start < aText.size() || aFinalBreak == TqvdFinalBreak::fbOpensLine)
    aLine(aText.substr(start));
}
/// Splits at CR LF, CR or LF.
std::vector<std::string> SplitLines(std::string_view aText,
                                    TqvdFinalBreak aFinalBreak = TqvdFinalBreak::fbClosesLine);
/// True when aLines are the lines SplitLines gives for aText (compared without making them).
bool SameLines(const std::vector<std::string>& aLines, std::string_view aText,
               TqvdFinalBreak aFinalBreak = TqvdFinalBreak::fbClosesLine);

/// Each line followed by CR LF.
std::string JoinLines(const std::vector<std::string>& aLines);

/// Delimited text as a string list reads it: items end at aDelimiter or at an unquoted blank or control
/// character (NUL included); an item in double quotes may hold both (a quote inside written twice); a
/// delimiter at the very end adds an empty item.
std::vector<std::string> SplitDelimitedText(std::string_view aText, char aDelimiter);
/// What puts an item in double quotes besides a double quote and the delimiter.
enum class TqvdQuoteAlso {
  BlanksAndControls, // a blank or a control character too: the text reads back through SplitDelimitedText
  Nothing,           // only those two: a list shown to a person, whose items keep their blanks bare
};
/// The items joined by aDelimiter; an item holding a quote, aDelimiter or a character of aQuoteAlso goes in
/// double quotes (a quote inside written twice). aQuoteLoneEmpty: a list of one empty item gives two quotes,
/// so that it reads back as one item; otherwise it gives nothing.
std::string JoinDelimitedText(const std::vector<std::string>& aItems, std::string_view aDelimiter,
                              bool aQuoteLoneEmpty,
                              TqvdQuoteAlso aQuoteAlso = TqvdQuoteAlso::BlanksAndControls);
inline std::string JoinDelimitedText(const std::vector<std::string>& aItems, char aDelimiter,
                                     bool aQuoteLoneEmpty) {
  return JoinDelimitedText(aItems, std::string_view(&aDelimiter, 1), aQuoteLoneEmpty);
}

/// The environment variable aName when it is set and not empty; otherwise aDefault.
std::string GetEnvOr(const char* aName, std::string_view aDefault);

/// RFC 3986: every byte but the unreserved ones (ASCII letters, digits, "-", ".", "_", "~") as "%" and two
/// upper-case hex digits.
std::string PercentEncode(std::string_view aText);
/// Only the bytes a URL cannot carry as they are (up to U+0020, from 0x7F up) and the characters of aUnsafe
/// as "%" and two upper-case hex digits; everything else unchanged.
std::string PercentEncodeUnsafe(std::string_view aText, std::string_view aUnsafe);

} // namespace qvd
