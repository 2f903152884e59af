// qvd foundation: text files whatever their encoding, the cached loads, log texts, saving in the ANSI code
// page (Windows-1252) or a given encoding, and appending log lines under the process-wide append lock.
// All texts are UTF-8 in memory.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "qvd/foundation/qvdStrUtils.h"

namespace qvd {

/// Encodings a text can be saved in; teNone is "not given".
enum class TqvdTextEncoding { teNone, teAnsi, teUtf8, teUnicode /* UTF-16 little endian */ };

/// The UTF-8 byte-order mark.
class TBOMPreamble {
public:
  static std::string GetUTF8() { return "\xEF\xBB\xBF"; }
};

/// Decodes a file's bytes: FF FE starts UTF-16 LE (an odd last byte ignored), EF BB BF starts UTF-8;
/// otherwise the bytes are UTF-8 when they are well-formed UTF-8 holding a byte above 7F, else Windows-1252.
/// A NUL becomes a blank first; ill-formed UTF-8 under a BOM becomes U+FFFD.
std::string DecodeTextBytes(std::string_view aBytes);
/// DecodeTextBytes of the whole stream from its start; a null stream gives an empty text.
std::string DecodeTextStream(std::istream* aStream);

/// The decoded text of a file; empty when there is no such file. A file that exists but cannot be read
/// throws EqvdException "Não é possível abrir o arquivo \"%s\". %s".
std::string LoadTextFile(const std::string& aFileName);
/// The same as LoadTextFile.
std::string LoadFromFileShared(const std::string& aFileName);
/// LoadTextFile, then RemoveBOM when aRemoveBOM.
std::string LoadFromFile(const std::string& aFileName, bool aRemoveBOM);

/// The full path a cached load is keyed by (absolute, "." and ".." folded, links not followed).
std::string CacheKeyOf(const std::string& aFileName);
/// LoadFromFile through the process-wide text cache (when aUseCache): the first load of a file keeps its
/// text for the life of the process. The cache holds the text as read, so the BOM choice of each call
/// applies to it; a missing file gives an empty text and is not remembered (a file created later is read).
std::string LoadFromFileCached(const std::string& aFileName, bool aRemoveBOM, bool aUseCache);
/// As LoadFromFileCached with the cache, without BOM removal; a missing, uncached file throws EqvdException
/// "O arquivo \"%s\" não foi encontrado" with the full path.
std::string LoadCachedFile(const std::string& aFileName);
/// True when the file's text is cached or the file exists; False for an empty name.
bool CachedFileExists(const std::string& aFileName);

/// A log file's text, or aLog itself when it names no file: an absolute name must exist (else
/// EqvdFileNotFoundException "Arquivo de Log %s não existe."); a relative name is looked for with ExpandPath,
/// unless it opens with '<' (after a BOM): that is markup, not a name; a file is read with
/// LoadFromFile(name, true); any other text is returned through RemoveBOM.
std::string LoadLog(const std::string& aLog);

/// True when aText begins with the characters U+0000..U+00FF whose numbers are aBom's bytes (a BOM read
/// as single-byte characters); aIndex is then the byte offset of the first character after them.
bool StartsWithBOM(std::string_view aText, std::string_view aBom, size_t& aIndex);
/// aXml without a leading U+00EF U+00BB U+00BF (a UTF-8 BOM read as ANSI); a decoded U+FEFF stays.
std::string RemoveBOM(std::string_view aXml);

/// Waits (100 ms steps, at most 5 s) while the file is in use, makes sure of the network share
/// (EnsureNetworkDrive), then writes the lines of aContent, each followed by CR LF, in Windows-1252 ("?" for
/// what it cannot hold), no BOM. Throws EqvdException "Não foi possível criar o arquivo \"%s\". %s" when the
/// file cannot be written.
void SaveToFile(const std::string& aContent, const std::string& aFileName);
/// The same wait, then the lines in aEncoding without a BOM (no network-share step). teNone throws
/// EqvdException "Encode do arquivo não definido".
void SaveToFileUtf8(const std::string& aContent, const std::string& aFileName,
                    TqvdTextEncoding aEncoding = TqvdTextEncoding::teUtf8);
/// Appends aContent and CR LF in Windows-1252, creating the file when missing, under the process-wide append
/// lock. Throws EqvdLogException "Não foi possível gravar o arquivo %s." or "Não foi possível fechar o
/// arquivo %s." (the system's reason is not passed on).
void AppendToFile(const std::string& aContent, const std::string& aFileName);
/// True when the file exists and cannot be opened for reading and writing, or another open holds a lock on
/// it.
bool IsFileInUse(const std::string& aFileName);

/// A list of lines whose one-argument file operations first make sure of the network share.
class TqvdStringList {
public:
  std::vector<std::string> Lines;

  /// The lines, each followed by CR LF.
  std::string Text() const;
  void SetText(std::string_view aText) { Lines = SplitLines(aText); }
  /// EnsureNetworkDrive, then the file's decoded lines.
  virtual void LoadFromFile(const std::string& aFileName);
  /// EnsureNetworkDrive, then the lines in Windows-1252 with CR LF.
  virtual void SaveToFile(const std::string& aFileName);
  /// The lines in aEncoding with CR LF, no BOM, no network-share step.
  void SaveToFile(const std::string& aFileName, TqvdTextEncoding aEncoding);
  virtual ~TqvdStringList() = default;
};

/// A byte stream of CR-terminated items whose text is read in Windows-1252.
class TqvdStringStream {
public:
  /// Writes aString (in Windows-1252) and a CR at the current position.
  void Add(const std::string& aString);
  int Count() const { return fCount; }
  /// The aIndex-th item (from 0) between CRs; empty when there is no such item.
  std::string GetItems(int aIndex) const;
  /// Writes the file's bytes unchanged at the current position. Throws like LoadTextFile when unreadable.
  void LoadFromFile(const std::string& aFileName);
  /// The stream's bytes decoded in Windows-1252.
  std::string DataString() const;
  /// Replaces the whole content with aText in Windows-1252 ("?" for what it cannot hold); the stream is then
  /// as long as that text and the position is at its end. The item count is not touched.
  void SetDataString(const std::string& aText);
  /// The raw bytes.
  const std::string& Bytes() const { return FBytes; }

private:
  std::string FBytes;
  size_t FPosition = 0;
  int fCount = 0;
  void WriteBytes(std::string_view aBytes);
};

} // namespace qvd
