/*
 * Loads a mapping file of sections, names and values and answers look-ups by section, or by
 * section and value. LoadMapping takes its table from Kept, a cache shared by the whole process
 * that compares file stamps and calls Read when it has no match. A table is not changed once built
 * and is shared by pointer, so an object keeps the one it loaded even after the cache replaces it.
 * Before any load the table is empty and look-ups find nothing.
 */
#include "qvd/nfcom/qvdNFComMappingFile.h"

#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "qvd/foundation/qvdDataSet.h"
#include "qvd/foundation/qvdFileStamp.h"
#include "qvd/foundation/qvdIniFile.h"
#include "qvd/nfcom/qvdXsdNFComUtils.h"

namespace qvd::nfcom {

struct TqvdNFComMappingFile::TTable {
  struct TRow {
    std::string Section, Name, Value;
  };
  std::vector<TRow> Rows;
  // The rows of each section, in table order; the first row of each section and value.
  std::unordered_map<std::string, std::vector<size_t>> BySection;
  std::unordered_map<std::string, size_t> BySectionAndValue;

  // The zero byte keeps the parts apart: without it "AB" with "C" and "A" with "BC" would share a
  // key.
  static std::string Key(std::string_view aSection, std::string_view aValue) {
    std::string key;
    key.reserve(aSection.size() + aValue.size() + 1);
    key.append(aSection).append(1, '\0').append(aValue);
    return key;
  }
};

namespace {

constexpr size_t kSection = 0;
constexpr size_t kName = 1;
constexpr size_t kValue = 2;

using TTablePtr = std::shared_ptr<const TqvdNFComMappingFile::TTable>;

// The file read through the INI layer into the columns of the table, which cut each text to its width.
TTablePtr Read(const std::string& aFileName) {
  ::qvd::TqvdDataSet table;
  table.AddField("Section", ::qvd::TqvdFieldType::ftString, TqvdNFComMappingFile::cSectionSize);
  table.AddField("Name", ::qvd::TqvdFieldType::ftString, TqvdNFComMappingFile::cNameSize);
  table.AddField("Value", ::qvd::TqvdFieldType::ftString, TqvdNFComMappingFile::cValueSize);
  table.CreateDataSet();
  auto result = std::make_shared<TqvdNFComMappingFile::TTable>();
  const ::qvd::TqvdIniFile ini(aFileName);
  for (const std::string& section : ini.ReadSections()) {
    for (const auto& [name, value] : ini.ReadSectionValues(section)) {
      table.Append();
      table.Fields(kSection).SetAsString(section);
      table.Fields(kName).SetAsString(name);
      table.Fields(kValue).SetAsString(value);
      table.Post();
      // Read back from the fields, so the rows and their keys hold the cut texts, not those of the
      // file.
      result->Rows.push_back({table.Fields(kSection).AsString(), table.Fields(kName).AsString(),
                              table.Fields(kValue).AsString()});
    }
  }
  for (size_t i = 0; i < result->Rows.size(); ++i) {
    const auto& row = result->Rows[i];
    result->BySection[row.Section].push_back(i);
    // emplace leaves an existing key alone, so of two names with the same value the first wins.
    result->BySectionAndValue.emplace(TqvdNFComMappingFile::TTable::Key(row.Section, row.Value), i);
  }
  return result;
}

// The tables of the files read so far, each with the stamp its file had when it was read.
TTablePtr Kept(const std::string& aFileName) {
  struct TKept {
    ::qvd::TqvdFileStamp Stamp;
    TTablePtr Table;
  };
  static std::mutex lock;
  static std::map<std::string, TKept> kept;
  // Taken before the read: if the file changes meanwhile, the stamp kept is the older one and the
  // next call reads again.
  const std::optional<::qvd::TqvdFileStamp> stamp = ::qvd::FileStampOf(aFileName);
  if (!stamp)
    return Read(aFileName);
  {
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = kept.find(aFileName); it != kept.end() && it->second.Stamp == *stamp)
      return it->second.Table;
  }
  // Read outside the lock, so one file does not hold up the others; two threads may read the same
  // file at once.
  TTablePtr table = Read(aFileName);
  std::lock_guard<std::mutex> guard(lock);
  if (::qvd::IsSettled(*stamp))
    kept[aFileName] = {*stamp, table};
  else
    kept.erase(aFileName);
  return table;
}

} // namespace

TqvdNFComMappingFile::TqvdNFComMappingFile() : FTable(std::make_shared<const TTable>()) {}

TqvdNFComMappingFile::~TqvdNFComMappingFile() = default;

void TqvdNFComMappingFile::LoadMapping(const std::string& aFileName) {
  try {
    // Assigned only when Kept returns, so a failed load leaves the earlier table in use.
    FTable = Kept(aFileName);
  } catch (const std::exception& e) {
    throw EqvdXSDNFComException("Erro ao carregar arquivo de Mapping. Arquivo: " + aFileName +
                                " - Exceção: " + e.what());
  }
}

std::string TqvdNFComMappingFile::FindFieldNameByXpath(std::string_view DatasetName,
                                                       std::string_view Xpath) const {
  auto hit = FTable->BySectionAndValue.find(TTable::Key(DatasetName, Xpath));
  return hit == FTable->BySectionAndValue.end() ? std::string() : FTable->Rows[hit->second].Name;
}

void TqvdNFComMappingFile::ReadSectionValues(std::string_view Section,
                                             std::vector<std::string>& Strings) const {
  // Cleared first, so an unknown section gives an empty list.
  Strings.clear();
  auto hit = FTable->BySection.find(std::string(Section));
  if (hit == FTable->BySection.end())
    return;
  for (size_t i : hit->second)
    Strings.push_back(FTable->Rows[i].Name + "=" + FTable->Rows[i].Value);
}

bool TqvdNFComMappingFile::IsEmpty() const {
  return FTable->Rows.empty();
}

} // namespace qvd::nfcom
