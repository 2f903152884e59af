// qvd NFCom model: the mapping file (an INI text) read once into a table of section, key and value, with the
// two lookups the dataset builder and the converters make, both by key. The table of a file is read once per
// process and shared, read only, by every object that loads the same file, until the file changes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvd::nfcom {

class TqvdNFComMappingFile {
public:
  /// Column widths in characters; longer texts are cut.
  static constexpr int cSectionSize = 150;
  static constexpr int cNameSize = 500;
  static constexpr int cValueSize = 512;

  /// An open, empty table with the columns Section, Name and Value.
  TqvdNFComMappingFile();
  ~TqvdNFComMappingFile();
  TqvdNFComMappingFile(const TqvdNFComMappingFile&) = delete;
  TqvdNFComMappingFile& operator=(const TqvdNFComMappingFile&) = delete;

  /// Replaces the table with the file read through the INI layer (the table kept from an earlier load of the
  /// same file, while its stamp stays as it was) (names in any case, values trimmed and
  /// unquoted, ";" comments skipped): sections and keys in file order, a key repeated in a section giving one
  /// row per occurrence with the first occurrence's value. A missing file gives an empty table. Any failure
  /// raises EqvdXSDNFComException "Erro ao carregar arquivo de Mapping. Arquivo: <file> - Exceção: <cause>".
  void LoadMapping(const std::string& aFileName);
  /// The Name of the first row whose Section and Value equal DatasetName and Xpath exactly; empty when none.
  std::string FindFieldNameByXpath(std::string_view DatasetName, std::string_view Xpath) const;
  /// Strings becomes one "Name=Value" line per row of the section named exactly Section, in table order.
  void ReadSectionValues(std::string_view Section, std::vector<std::string>& Strings) const;
  bool IsEmpty() const;
  /// The table read from the file: the same object for every load while the file stays unchanged.
  std::shared_ptr<const void> Table() const { return FTable; }

  /// The table as loaded: rows in file order, indexed by section and by section and value.
  struct TTable;

private:
  std::shared_ptr<const TTable> FTable;
};

} // namespace qvd::nfcom
