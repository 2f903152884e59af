// The database-row reader and the row source over the project's datasets.
#include <charconv>

#include "qvd/foundation/qvdRegional.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset_Readers.h"

namespace qvd::nfcom {

std::string TqvdNFComDataSetRowSource::Value(size_t aIndex) const {
  ::qvd::TqvdField& field = FDataSet.Fields(aIndex);
  if (field.IsNull())
    return {};
  switch (field.DataType()) {
  case ::qvd::TqvdFieldType::ftFloat:
  // Fixed notation can be long: the largest double has 309 digits before the point and the tiniest
  // ones need over 320 characters, so the 400-character buffer leaves room for any finite value.
  case ::qvd::TqvdFieldType::ftCurrency: {
    // The shortest text that reads back as the same number, in fixed notation: XML decimals have no exponent.
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, field.AsFloat(), std::chars_format::fixed);
    return std::string(text, result.ptr);
  }
  case ::qvd::TqvdFieldType::ftDateTime:
    // The pattern stops at the seconds, so the text carries neither fractions nor a time zone
    // offset.
    return ::qvd::FormatDateTimeBR("yyyy-mm-dd\"T\"hh:nn:ss", field.AsDateTime());
  default:
    return field.AsString();
  }
}

TqvdNFComConvertDatasetToXSDDataSet::TqvdNFComConvertDatasetToXSDDataSet(
    TqvdNFComCustomXsdDataset* aCustomXsdDataset)
    : TqvdNFComConvertFactory(aCustomXsdDataset), FSQLFactory(std::make_unique<TqvdNFComSQLFactory>()) {}

TqvdNFComConvertDatasetToXSDDataSet::~TqvdNFComConvertDatasetToXSDDataSet() = default;

void TqvdNFComConvertDatasetToXSDDataSet::PopulaDataSet() {
  throw ::qvd::Exception("Abstract Error");
}

void TqvdNFComConvertDatasetToXSDDataSet::LoadFromDataset(IqvdNFComRowSource& aDataset) {
  FeedMaps();
  TqvdNFComCustomXsdDataset* tree = GetCustomXsdDataSet();
  TQvdXSDNFComClientDataSet* target = tree ? tree->GetDataSetByName(aDataset.Name()) : nullptr;
  // A source whose name matches no dataset of the tree is ignored without an error, and its rows
  // are never read.
  if (!target)
    return;
  using TState = ::qvd::TqvdDataSet::TState;
  for (aDataset.First(); !aDataset.Eof(); aDataset.Next()) {
    for (size_t i = 0; i < aDataset.FieldCount(); ++i) {
      if (aDataset.IsNull(i))
        continue;
      ::qvd::TqvdField* field = target->FindField(aDataset.FieldName(i));
      if (!field)
        continue;
      // The record is opened only at the row's first non-null value that has a matching field.
      // Later values of the row find the dataset already in insert or edit state and land in the
      // same record instead of appending one each.
      if (target->State() != TState::dsEdit && target->State() != TState::dsInsert)
        target->Append();
      field->SetAsString(aDataset.Value(i));
    }
    target->Post();
  }
}

} // namespace qvd::nfcom

namespace qvd::nfcom {

::qvd::TqvdField* TqvdNFComConvertDatasetToXSDDataSet::GetFieldByXPath(const std::string& anXPath) const {
  const TqvdNFComCustomXsdDataset* tree = GetCustomXsdDataSet();
  if (!tree)
    return nullptr;
  const TqvdXsdNFComDatasetList& lista = tree->GetDataSetList();
  // Datasets are searched in list order from position 0 and the first match wins, so an XPath
  // present in two datasets resolves to the earlier one.
  for (int32_t i = 0; i < lista.Count(); ++i)
    if (::qvd::TqvdField* field = lista.GetItems(i).FindFieldByXPath(anXPath))
      return field;
  return nullptr;
}

} // namespace qvd::nfcom
