// qvd foundation: in-memory client datasets (fields, records, cursor, master-detail, simple filters) and the
// data sources that name them. The report data sources and the document model build on this one layer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvd/foundation/qvdException.h"

namespace qvd {

/// Raised by datasets and fields: invalid names, unknown fields, operations in the wrong state.
QVD_DECLARE_EXCEPTION(EqvdDataSetException, EqvdException);

class TqvdDataSet;
class TqvdDataSource;

/// Letters, digits and "_", not starting with a digit (the class library's component-name rule).
bool IsValidIdent(std::string_view aName);

enum class TqvdFieldType { ftString, ftInteger, ftFloat, ftBoolean, ftDateTime };

/// Default declared length of a string field whose length is not given.
inline constexpr int cqvdDefaultStringSize = 20;

/// A field definition plus access to the value of its dataset's current record. Values are UTF-8 text; a
/// field with Size > 0 keeps at most Size characters (code points), Size 0 keeps any length.
class TqvdField {
public:
  TqvdField(TqvdDataSet& aDataSet, std::string aFieldName, TqvdFieldType aDataType, int aSize);

  const std::string& FieldName() const { return FFieldName; }
  TqvdFieldType DataType() const { return FDataType; }
  int Size() const { return FSize; }
  int DisplayWidth() const { return FDisplayWidth; }
  void SetDisplayWidth(int aValue) { FDisplayWidth = aValue; }
  /// The caption; the field name while none was set.
  const std::string& DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(std::string aValue) { FDisplayLabel = std::move(aValue); }
  int Index() const { return FIndex; }

  /// Value of the current record; empty text when null or when the dataset has no current record.
  std::string AsString() const;
  /// Stores the value in the current record, cut to Size characters. Throws EqvdDataSetException when the
  /// dataset is not in insert or edit state.
  void SetAsString(std::string_view aValue);
  bool IsNull() const;
  void Clear();

private:
  friend class TqvdDataSet;
  TqvdDataSet& FDataSet;
  std::string FFieldName;
  TqvdFieldType FDataType;
  int FSize;
  int FDisplayWidth = 20;
  std::string FDisplayLabel;
  int FIndex = 0;
};

/// Accepts or hides stored record aRecord of aDataSet (read its values with RecordValue).
using TqvdRecordFilter = std::function<bool(const TqvdDataSet& aDataSet, size_t aRecord)>;

/// In-memory table. Fields are defined first, then CreateDataSet makes the storage; records are appended and
/// posted; the cursor walks the visible records (those of the master's current record for a detail, those the
/// filter accepts). Not copyable: fields and details refer to it by address.
class TqvdDataSet {
public:
  enum class TState { dsInactive, dsBrowse, dsInsert, dsEdit };

  /// Throws EqvdDataSetException when aName is not empty and not a valid identifier.
  explicit TqvdDataSet(std::string aName = {});
  ~TqvdDataSet();
  TqvdDataSet(const TqvdDataSet&) = delete;
  TqvdDataSet& operator=(const TqvdDataSet&) = delete;

  const std::string& Name() const { return FName; }
  void SetName(std::string aName);

  // --- structure
  /// Adds a field definition (only while inactive). Names compare without regard to case and must be unique
  /// valid identifiers.
  TqvdField& AddField(std::string aFieldName, TqvdFieldType aDataType = TqvdFieldType::ftString,
                      int aSize = 0);
  /// Creates the storage with the fields defined; the dataset becomes active and empty.
  void CreateDataSet();
  bool Active() const { return FState != TState::dsInactive; }
  TState State() const { return FState; }
  size_t FieldCount() const { return FFields.size(); }
  TqvdField& Fields(size_t aIndex) const { return *FFields.at(aIndex); }
  TqvdField* FindField(std::string_view aFieldName) const;
  /// Throws EqvdDataSetException "<dataset>: Field '<name>' not found".
  TqvdField& FieldByName(std::string_view aFieldName) const;

  // --- master-detail
  /// Links this dataset as a detail of aMaster's dataset: it shows the records whose aIndexFieldNames equal
  /// aMasterFields of the master's current record (both ";"-separated, same order). The master lists its
  /// details in the order they were linked. A null master unlinks.
  void SetMasterSource(TqvdDataSource* aMaster, std::string aMasterFields, std::string aIndexFieldNames);
  TqvdDataSource* MasterSource() const { return FMasterSource; }
  const std::string& MasterFields() const { return FMasterFields; }
  const std::string& IndexFieldNames() const { return FIndexFieldNames; }
  /// Detail datasets in link order.
  const std::vector<TqvdDataSet*>& Details() const { return FDetails; }

  // --- filter
  /// Visible records are those the filter accepts (empty = all). Moves to the first record.
  void SetFilter(TqvdRecordFilter aFilter);

  // --- cursor over the visible records
  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const;
  bool Bof() const { return FBof; }
  bool IsEmpty() const;
  /// Number of visible records.
  size_t RecordCount() const;
  /// 1-based position of the cursor among the visible records; 0 when there is none.
  size_t RecNo() const;

  // --- editing
  /// Adds a record at the end and makes it current (insert state). In a linked detail the index fields start
  /// with the master's values.
  void Append();
  /// Starts editing the current record. Throws when there is none.
  void Edit();
  /// Ends insert or edit; details of this dataset then show the records of the posted row.
  void Post();
  /// Drops the record being inserted, or restores the one being edited.
  void Cancel();
  /// Removes the current record.
  void Delete();
  /// Removes every record.
  void EmptyDataSet();

  /// Raw access to a stored record (for filters): value of field aField of record aRecord (all records, not
  /// only the visible ones).
  const std::optional<std::string>& RecordValue(size_t aRecord, size_t aField) const;

private:
  friend class TqvdField;
  using TRecord = std::vector<std::optional<std::string>>;

  void CheckActive() const;
  void CheckBrowseForMove();
  const std::vector<size_t>& View() const;
  void InvalidateView();
  void MasterMoved();
  void NotifyDetails();
  bool MatchesMaster(const TRecord& aRecord) const;
  std::optional<size_t> CurrentRecord() const;
  std::optional<std::string>& CurrentValue(size_t aField);
  void PlaceCursorOn(size_t aRecord);

  std::string FName;
  std::vector<std::unique_ptr<TqvdField>> FFields;
  std::vector<TRecord> FRecords;
  TState FState = TState::dsInactive;
  // Position among the visible records; == View().size() means past the end.
  size_t FCursor = 0;
  bool FBof = true;
  std::optional<TRecord> FEditBackup;
  // The record being inserted or edited (index into FRecords).
  size_t FActiveRecord = 0;

  TqvdDataSource* FMasterSource = nullptr;
  std::string FMasterFields;
  std::string FIndexFieldNames;
  std::vector<TqvdDataSet*> FDetails;
  TqvdRecordFilter FFilter;

  mutable std::vector<size_t> FView;
  mutable bool FViewValid = false;
};

/// Names one dataset for the consumers of a list (report, serialiser). Does not own it.
class TqvdDataSource {
public:
  explicit TqvdDataSource(TqvdDataSet* aDataSet = nullptr) : FDataSet(aDataSet) {}
  TqvdDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TqvdDataSet* aDataSet) { FDataSet = aDataSet; }

private:
  TqvdDataSet* FDataSet;
};

/// A list of data sources that owns them and their datasets. Destruction frees details before masters, so no
/// dataset is left pointing at a freed master.
class TqvdDataSourceList {
public:
  TqvdDataSourceList() = default;
  ~TqvdDataSourceList();
  TqvdDataSourceList(const TqvdDataSourceList&) = delete;
  TqvdDataSourceList& operator=(const TqvdDataSourceList&) = delete;

  /// Takes over aDataSet and returns the data source made for it, appended to the list.
  TqvdDataSource* Add(std::unique_ptr<TqvdDataSet> aDataSet);
  size_t Count() const { return FSources.size(); }
  bool Empty() const { return FSources.empty(); }
  TqvdDataSource* Items(size_t aIndex) const { return FSources.at(aIndex).get(); }
  /// The data sources in list order, for the consumers that take a plain list.
  std::vector<TqvdDataSource*> Sources() const;
  void Clear();

private:
  std::vector<std::unique_ptr<TqvdDataSet>> FDataSets;
  std::vector<std::unique_ptr<TqvdDataSource>> FSources;
};

} // namespace qvd
