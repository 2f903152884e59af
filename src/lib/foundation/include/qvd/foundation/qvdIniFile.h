// qvd foundation: the one INI layer (the private-profile services of the original platform).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvd {

/// An INI file read and written in place. Every call sees the file as it is at that moment, so changes made
/// by another object or process are seen at once (a file whose stamps show no change since the last read is
/// not read again); every write rewrites the whole file atomically (temporary file, then rename) under a
/// process-wide lock and an exclusive flock of the file's folder, which other processes writing INI files of
/// that folder through this class respect. TUpdate makes many writes one replacement of the file.
///
/// Semantics: section and key names are compared without regard to ASCII case; the first of duplicate
/// sections or keys wins; lines starting with ";" are comments; values are trimmed and one pair of enclosing
/// quotes ('...' or "...") is removed. An ordinary read returns at most 2047 characters, ReadLongString
/// at most 100000. Files are read as UTF-8 when they are valid UTF-8 (a BOM is skipped), otherwise as
/// Windows-1252; they are written as UTF-8 (keeping a BOM the file had).
/// Thread-safe; a missing file reads as empty.
class TqvdIniFile {
public:
  static constexpr size_t kMaxValueLength = 2047;
  static constexpr size_t kMaxLongValueLength = 100000;

  explicit TqvdIniFile(std::string aFileName);

  /// Makes the writes through one object, from construction to Commit, one replacement of the file: the file
  /// is read once under the writers' locks, the writes change that text, and Commit writes it atomically and
  /// releases the locks. Other writers of the folder's INI files, in this process or another, wait meanwhile;
  /// readers see the file before or after the whole update. Without Commit (an exception) nothing is written.
  /// Reads through the object still see the file as it is. An update inside an update of the same object
  /// belongs to the outer one; the updating thread may still write other INI files meanwhile.
  class TUpdate {
  public:
    explicit TUpdate(TqvdIniFile& aIni);
    ~TUpdate();
    TUpdate(const TUpdate&) = delete;
    TUpdate& operator=(const TUpdate&) = delete;
    /// Writes the file; throws EqvdException as a write does.
    void Commit();

  private:
    TqvdIniFile& FIni;
    bool FOuter;
  };

  const std::string& FileName() const { return FFileName; }

  /// The key's value, or aDefault when the section or key is absent (a key with an empty value reads "").
  std::string ReadString(std::string_view aSection, std::string_view aIdent, std::string_view aDefault) const;
  /// As ReadString, with the 100000-character limit.
  std::string ReadLongString(std::string_view aSection, std::string_view aIdent,
                             std::string_view aDefault) const;
  /// The value as a decimal integer (optional sign, nothing else); aDefault when absent or not a number.
  int32_t ReadInteger(std::string_view aSection, std::string_view aIdent, int32_t aDefault) const;
  /// A value read as ReadInteger reads it (for values taken from ReadSectionValues).
  static int32_t IntegerValue(std::string_view aValue, int32_t aDefault);
  /// ReadInteger(section, key, aDefault ? 1 : 0) != 0.
  bool ReadBool(std::string_view aSection, std::string_view aIdent, bool aDefault) const;

  /// Sets the key (adding section and key when absent), creating the file when needed. Line breaks in
  /// aValue become blanks, so a value can never add keys. Throws EqvdException when the file cannot be
  /// written.
  void WriteString(std::string_view aSection, std::string_view aIdent, std::string_view aValue);
  void WriteInteger(std::string_view aSection, std::string_view aIdent, int32_t aValue);
  /// Writes "1" or "0".
  void WriteBool(std::string_view aSection, std::string_view aIdent, bool aValue);

  /// True when the section holds at least one key.
  bool SectionExists(std::string_view aSection) const;
  bool ValueExists(std::string_view aSection, std::string_view aIdent) const;
  /// Key names of the section, in file order.
  std::vector<std::string> ReadSection(std::string_view aSection) const;
  /// Name and value of every key line of the section, in file order, from one read of the file. A key written
  /// twice is listed twice, each time with the value of its first occurrence (what ReadString answers);
  /// values are cut to the ordinary 2047 characters.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view aSection) const;
  /// Section names, in file order.
  std::vector<std::string> ReadSections() const;
  /// Removes the section with all its keys (nothing happens when it is absent).
  void EraseSection(std::string_view aSection);
  void DeleteKey(std::string_view aSection, std::string_view aIdent);

private:
  struct TPending;
  std::string FFileName;
  std::shared_ptr<TPending> FPending; // the text an update gathers; none outside an update
};

} // namespace qvd
