#include "qvd/nfcom/qvdNFComMappingFile.h"

#include "qvd/foundation/qvdIniFile.h"
#include "qvd/nfcom/qvdXsdNFComUtils.h"

namespace qvd::nfcom {

namespace {

constexpr size_t kSection = 0;
constexpr size_t kName = 1;
constexpr size_t kValue = 2;

/// The table's own filter, removed however the walk ends.
class TqvdFilterScope {
public:
  TqvdFilterScope(::qvd::TqvdDataSet& aDataSet, ::qvd::TqvdRecordFilter aFilter) : FDataSet(aDataSet) {
    FDataSet.SetFilter(std::move(aFilter));
  }
  ~TqvdFilterScope() { FDataSet.SetFilter({}); }
  TqvdFilterScope(const TqvdFilterScope&) = delete;
  TqvdFilterScope& operator=(const TqvdFilterScope&) = delete;

private:
  ::qvd::TqvdDataSet& FDataSet;
};

bool ColumnEquals(const ::qvd::TqvdDataSet& aDataSet, size_t aRecord, size_t aField, std::string_view aText) {
  const auto& value = aDataSet.RecordValue(aRecord, aField);
  return value ? *value == aText : aText.empty();
}

} // namespace

TqvdNFComMappingFile::TqvdNFComMappingFile() : FDataset(std::make_unique<::qvd::TqvdDataSet>()) {
  FDataset->AddField("Section", ::qvd::TqvdFieldType::ftString, cSectionSize);
  FDataset->AddField("Name", ::qvd::TqvdFieldType::ftString, cNameSize);
  FDataset->AddField("Value", ::qvd::TqvdFieldType::ftString, cValueSize);
  FDataset->CreateDataSet();
}

TqvdNFComMappingFile::~TqvdNFComMappingFile() = default;

void TqvdNFComMappingFile::LoadMapping(const std::string& aFileName) {
  try {
    const ::qvd::TqvdIniFile ini(aFileName);
    FDataset->EmptyDataSet();
    for (const std::string& section : ini.ReadSections()) {
      for (const auto& [name, value] : ini.ReadSectionValues(section)) {
        FDataset->Append();
        FDataset->Fields(kSection).SetAsString(section);
        FDataset->Fields(kName).SetAsString(name);
        FDataset->Fields(kValue).SetAsString(value);
        FDataset->Post();
      }
    }
  } catch (const std::exception& e) {
    if (FDataset->State() != ::qvd::TqvdDataSet::TState::dsBrowse)
      FDataset->Cancel();
    throw EqvdXSDNFComException("Erro ao carregar arquivo de Mapping. Arquivo: " + aFileName +
                                " - Exceção: " + e.what());
  }
}

std::string TqvdNFComMappingFile::FindFieldNameByXpath(std::string_view DatasetName,
                                                       std::string_view Xpath) const {
  for (FDataset->First(); !FDataset->Eof(); FDataset->Next())
    if (FDataset->Fields(kSection).AsString() == DatasetName && FDataset->Fields(kValue).AsString() == Xpath)
      return FDataset->Fields(kName).AsString();
  return {};
}

void TqvdNFComMappingFile::ReadSectionValues(std::string_view Section,
                                             std::vector<std::string>& Strings) const {
  Strings.clear();
  const std::string section(Section);
  TqvdFilterScope filter(*FDataset, [section](const ::qvd::TqvdDataSet& aDataSet, size_t aRecord) {
    return ColumnEquals(aDataSet, aRecord, kSection, section);
  });
  for (FDataset->First(); !FDataset->Eof(); FDataset->Next())
    Strings.push_back(FDataset->Fields(kName).AsString() + "=" + FDataset->Fields(kValue).AsString());
}

bool TqvdNFComMappingFile::IsEmpty() const {
  return FDataset->IsEmpty();
}

} // namespace qvd::nfcom
