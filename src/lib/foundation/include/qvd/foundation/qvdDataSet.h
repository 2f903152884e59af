// qvd foundation: in-memory client datasets (fields, records, cursor, master-detail, simple filters) and the
// data sources that name them. The report data sources and the document model build on this one layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qvd/foundation/qvdException.h"

namespace qvd {

/// Raised by datasets and fields: invalid names, unknown fields, operations in the wrong state.
QVD_DECLARE_EXCEPTION(EqvdDataSetException, EqvdException);

class TqvdDataSet;
class TqvdDataSource;

/// Letters, digits and "_", not starting with a digit (the class library's component-name rule).
bool IsValidIdent(std::string_view aName);

enum class TqvdFieldType { ftString, ftInteger, ftFloat, ftCurrency, ftBoolean, ftDateTime, ftWideMemo };

/// Default declared length of a string field whose length is not given.
inline constexpr int cqvdDefaultStringSize = 20;

/// A field definition plus access to the value of its dataset's current record. Values are kept as UTF-8
/// text in the form AsString gives:
/// - ftString: as given, at most Size characters (code points) when Size > 0;
/// - ftInteger: decimal 32-bit integer ("-12");
/// - ftFloat, ftCurrency: shortest decimal-comma form ("1234,5"); currency rounded to 4 decimals;
/// - ftDateTime: "dd/mm/yyyy hh:nn:ss", or "dd/mm/yyyy" at midnight;
/// - ftBoolean, ftWideMemo: as given, any length.
/// Setting an empty text on a number or date field makes it null. A text the type cannot hold throws
/// EqvdDataSetException and leaves the value as it was. Subclasses may override the virtual accessors; the
/// other typed accessors go through the two text ones.
class TqvdField {
public:
  TqvdField(TqvdDataSet& aDataSet, std::string aFieldName, TqvdFieldType aDataType, int aSize);
  virtual ~TqvdField() = default;
  TqvdField(const TqvdField&) = delete;
  TqvdField& operator=(const TqvdField&) = delete;
  /// Field objects (of every class) come and go by the hundred with each tree a document is built in: the
  /// memory of the ones freed is kept per thread, by size, for the next ones made there.
  static void* operator new(std::size_t aSize);
  static void operator delete(void* aBlock, std::size_t aSize) noexcept;

  TqvdDataSet& DataSet() const { return FDataSet; }
  const std::string& FieldName() const { return FFieldName; }
  TqvdFieldType DataType() const { return FDataType; }
  int Size() const { return FSize; }
  /// Changes the declared length (only while the dataset is inactive).
  void SetSize(int aSize);
  int DisplayWidth() const { return FDisplayWidth; }
  void SetDisplayWidth(int aValue) {
    FDisplayWidth = aValue;
    FBuilderMark = nullptr;
  }
  /// The caption; the field name while none was set.
  const std::string& DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(std::string aValue) {
    FDisplayLabel = std::move(aValue);
    FBuilderMark = nullptr;
  }
  /// What the builder that made the field marked it with once it was made; null again as soon as anything a
  /// builder sets changes (size, width, label, Renew, and the members of a subclass's own).
  const void* BuilderMark() const { return FBuilderMark; }
  void SetBuilderMark(const void* aMark) { FBuilderMark = aMark; }
  int Index() const { return FIndex; }
  /// Brings the field back to what its constructor gave it with a size of aSize (name, class, type, dataset
  /// and place in it stay), for a builder that makes the same field again: the classes with members of their
  /// own reset them too.
  virtual void Renew(int aSize);

  /// Value of the current record; empty text when null or when the dataset has no current record.
  virtual std::string AsString() const;
  /// The stored text AsString copies, read in place (empty when null or with no current record): for
  /// readers that look at every field of every record. Valid until the value changes or the dataset moves.
  const std::string& StoredText() const;
  /// Stores the value in the current record in the form of the field's type (above). Throws
  /// EqvdDataSetException when the dataset is not in insert or edit state.
  virtual void SetAsString(std::string_view aValue);
  /// The value read as a decimal integer (0 when null); throws "'x' is not a valid integer value".
  int32_t AsInteger() const;
  void SetAsInteger(int32_t aValue);
  /// The value read as a decimal-comma number (0 when null); throws "'x' is not a valid floating point
  /// value".
  virtual double AsFloat() const;
  virtual void SetAsFloat(double aValue);
  /// The value read as a TDateTime (0 when null); throws "'x' is not a valid date and time".
  double AsDateTime() const;
  void SetAsDateTime(double aValue);
  bool IsNull() const;
  void Clear();

protected:
  /// Stores aValue in the current record exactly as given (no cut, no conversion); for subclasses whose
  /// SetAsString keeps values the base would change.
  void StoreValue(std::optional<std::string> aValue);
  /// For the setters of a subclass's own members.
  void ForgetBuilderMark() { FBuilderMark = nullptr; }

private:
  friend class TqvdDataSet;
  TqvdDataSet& FDataSet;
  std::string FFieldName;
  TqvdFieldType FDataType;
  int FSize;
  int FDisplayWidth = 20;
  std::string FDisplayLabel;
  int FIndex = 0;
  const void* FBuilderMark = nullptr;
};

/// Accepts or hides stored record aRecord of aDataSet (read its values with RecordValue).
using TqvdRecordFilter = std::function<bool(const TqvdDataSet& aDataSet, size_t aRecord)>;
using TqvdDataSetNotifyEvent = std::function<void(TqvdDataSet& aDataSet)>;

/// In-memory table. Fields are defined first, then CreateDataSet makes the storage; records are appended and
/// posted; the cursor walks the visible records (those of the master's current record for a detail, those the
/// filters accept), in the order they were appended. Not copyable: fields and details refer to it by address.
///
/// States: Post in browse state does nothing; Edit in edit or insert state does nothing; Cancel drops a row
/// being inserted and restores one being edited. A row in insert or edit state is "modified" once a field
/// value was set on it (OnNewRecord does not count) or a detail row was posted under it.
///
/// A row left in insert or edit state (input that never saves it) is settled, before the dataset moves
/// (First, Next, Prior, Last, Append, Delete) and before a detail follows its master to another row: a
/// modified row is posted, an unmodified one is dropped (insert) or left unchanged (edit).
class TqvdDataSet {
public:
  enum class TState { dsInactive, dsBrowse, dsEdit, dsInsert };

  /// Throws EqvdDataSetException when aName is not empty and not a valid identifier.
  explicit TqvdDataSet(std::string aName = {});
  virtual ~TqvdDataSet();
  TqvdDataSet(const TqvdDataSet&) = delete;
  TqvdDataSet& operator=(const TqvdDataSet&) = delete;

  const std::string& Name() const { return FName; }
  void SetName(std::string aName);

  // --- structure
  /// Adds a field definition (only while inactive); the field object comes from CreateField. Names compare
  /// without regard to case and must be unique valid identifiers.
  TqvdField& AddField(std::string aFieldName, TqvdFieldType aDataType = TqvdFieldType::ftString,
                      int aSize = 0);
  /// Adds a field object made for this dataset (a subclass), with the same checks as AddField.
  TqvdField& AttachField(std::unique_ptr<TqvdField> aField);
  /// Makes room for aCount fields in all, so that adding them up to that count moves nothing.
  void ReserveFields(size_t aCount);
  /// Brings the dataset back to what its constructor left, as if it were freed and made again, but for its
  /// name and its fields, which stay as they are, for a builder that makes the same fields again: it is
  /// unlinked from its master and its details, inactive, without records, events, filters or links.
  void Renew();
  /// Moves the fields from position aFrom on, in field order, to the end of aFields, for the caller to free
  /// or attach again (only while inactive).
  void DetachFields(size_t aFrom, std::vector<std::unique_ptr<TqvdField>>& aFields);
  /// Creates the storage with the fields defined; the dataset becomes active and empty.
  void CreateDataSet();
  bool Active() const { return FState != TState::dsInactive; }
  TState State() const { return FState; }
  /// True when the row in insert or edit state is modified (see the class comment).
  bool Modified() const { return FModified; }
  size_t FieldCount() const { return FFields.size(); }
  TqvdField& Fields(size_t aIndex) const { return *FFields.at(aIndex); }
  TqvdField* FindField(std::string_view aFieldName) const;
  /// Throws EqvdDataSetException "<dataset>: Field '<name>' not found".
  TqvdField& FieldByName(std::string_view aFieldName) const;

  // --- events: each runs inside the notification of the same name, which subclasses may override
  void SetBeforeInsert(TqvdDataSetNotifyEvent aEvent) { FBeforeInsert = std::move(aEvent); }
  void SetOnNewRecord(TqvdDataSetNotifyEvent aEvent) { FOnNewRecord = std::move(aEvent); }

  // --- master-detail
  /// Links this dataset as a detail of aMaster's dataset: it shows the records whose aIndexFieldNames equal
  /// aMasterFields of the master's current record (both ";"-separated, same order; read once here, the
  /// fields themselves are looked up when the rows are next listed). A master row in insert or edit state is
  /// its current record, so rows appended under it show at once. The master lists its details in the order
  /// they were linked. A null master unlinks.
  void SetMasterSource(TqvdDataSource* aMaster, std::string aMasterFields, std::string aIndexFieldNames);
  TqvdDataSource* MasterSource() const { return FMasterSource; }
  /// The dataset of the master source, or null.
  TqvdDataSet* Master() const;
  const std::string& MasterFields() const { return FMasterFields; }
  const std::string& IndexFieldNames() const { return FIndexFieldNames; }
  /// Detail datasets in link order.
  const std::vector<TqvdDataSet*>& Details() const { return FDetails; }

  // --- filters
  /// Visible records are those aFilter accepts (empty = all). Moves to the first record.
  void SetFilter(TqvdRecordFilter aFilter);
  /// A filter expression: conditions "field = n" (a number, compared as a number) or "field = 'text'"
  /// (exact text, a quote inside written twice), joined by "or"; blanks around the parts are free. It hides
  /// records only while Filtered is True, and an empty expression hides nothing. Throws
  /// EqvdDataSetException for any other form; fields are looked up when the rows are listed. Moves to the
  /// first record.
  void SetFilterText(std::string_view aExpression);
  const std::string& FilterText() const { return FFilterText; }
  void SetFiltered(bool aValue);
  bool Filtered() const { return FFiltered; }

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
  /// Adds a record at the end and makes it current (insert state): the before-insert notification runs
  /// first (a failure leaves everything as it was), then the internal insert, the copy of the master's
  /// values into the index fields of a linked detail, and the new-record notification (a failure there
  /// drops the new row and passes the error on).
  void Append();
  /// Starts editing the current record (only in browse state; past the end, the last one). Throws when there
  /// is none.
  void Edit();
  /// Ends insert or edit; details of this dataset then show the records of the posted row.
  void Post();
  /// Drops the record being inserted, or restores the one being edited.
  void Cancel();
  /// Removes the current record (cancels a row being inserted).
  void Delete();
  /// Removes every record.
  void EmptyDataSet();

  /// Raw access to a stored record (for filters): value of field aField of record aRecord (all records, not
  /// only the visible ones).
  const std::optional<std::string>& RecordValue(size_t aRecord, size_t aField) const;
  /// The stored values of the current record by field index, read in place (null when there is none): for
  /// readers that look at every field of a record. Valid until a value changes or the dataset moves.
  const std::vector<std::optional<std::string>>* CurrentValues() const;

protected:
  /// The field object AddField attaches; subclasses choose their own classes by type.
  virtual std::unique_ptr<TqvdField> CreateField(std::string aFieldName, TqvdFieldType aDataType, int aSize);
  /// Runs the before-insert event.
  virtual void DoBeforeInsert();
  /// Runs when the new row exists, before the new-record notification. Does nothing here.
  virtual void InternalInsert();
  /// Runs the new-record event.
  virtual void DoOnNewRecord();

private:
  friend class TqvdField;
  using TRecord = std::vector<std::optional<std::string>>;
  struct TFilterTerm {
    std::string FieldName;
    std::string Text;
    std::optional<double> Number;
  };

  void CheckActive() const;
  /// Takes this dataset out of its master's details and its details off it.
  void Unlink();
  /// Settles a row in insert or edit state (see the class comment).
  void CheckBrowseMode();
  const std::vector<size_t>& View() const;
  void InvalidateView();
  void MasterMoved();
  void NotifyDetails();
  void FieldChanged(size_t aField);
  const std::vector<std::pair<size_t, size_t>>& LinkColumns() const;
  void ViewRecordChanged(size_t aRecord);
  struct TVisibility;
  std::optional<size_t> CurrentRecord() const;
  std::optional<std::string>& CurrentValue(size_t aField);
  void PlaceCursorOn(size_t aRecord);
  void ResetView();

  std::string FName;
  std::vector<std::unique_ptr<TqvdField>> FFields;
  // Open-addressed index of FFields by case-folded name (field index + 1 in the low half, 0 is free; the high
  // half of the name's hash in the high one, so that a probe compares names only where the hashes agree), a
  // power of two at least twice the field count: a schema's datasets reach hundreds of fields, added and
  // looked up by name.
  std::vector<uint64_t> FFieldSlots;
  void IndexField(size_t aField);
  std::vector<TRecord> FRecords;
  TState FState = TState::dsInactive;
  bool FModified = false;
  // Position among the visible records; == View().size() means past the end.
  size_t FCursor = 0;
  bool FBof = true;
  // While a row is edited, what each change replaced, in the order of the changes, for Cancel to put back:
  // a row of hundreds of fields is not copied to change a few of them.
  std::vector<std::pair<size_t, std::optional<std::string>>> FEditUndo;
  // The record being inserted or edited (index into FRecords).
  size_t FActiveRecord = 0;

  TqvdDataSetNotifyEvent FBeforeInsert;
  TqvdDataSetNotifyEvent FOnNewRecord;

  TqvdDataSource* FMasterSource = nullptr;
  std::string FMasterFields;
  std::string FIndexFieldNames;
  std::vector<std::string> FMasterFieldList;
  std::vector<std::string> FIndexFieldList;
  std::vector<TqvdDataSet*> FDetails;
  // Per field, whether a detail is linked through it: a row's every change asks. Found again after the
  // details change (each one's link is set with it).
  std::vector<bool> FLinkingFields;
  bool FLinkingFieldsValid = false;
  TqvdRecordFilter FFilter;
  std::string FFilterText;
  std::vector<TFilterTerm> FFilterTerms;
  bool FFiltered = false;

  // The visible records in record order. While FViewPending holds a record, the list is right for every
  // other record; FViewEpoch counts the changes after which it must be made again.
  mutable std::vector<size_t> FView;
  mutable bool FViewValid = false;
  mutable std::optional<size_t> FViewPending;
  uint64_t FViewEpoch = 0;
  struct TLinkCache {
    bool Valid = false;
    const TqvdDataSet* Master = nullptr;
    size_t FieldCount = 0;
    size_t MasterFieldCount = 0;
    std::vector<std::pair<size_t, size_t>> Columns;
  };
  mutable TLinkCache FLinkCache;
  /// A change of the stored records from record aFrom on (values, or records added, removed or moved there).
  void RecordsChanged(size_t aFrom);
  // The records of each link key, in record order, for the records before FLinkStale; the records from
  // FLinkStale on changed since and are indexed again when the index is next used.
  struct TLinkIndex {
    bool Valid = false;
    std::vector<std::pair<size_t, size_t>> Columns;
    std::unordered_map<std::string, std::vector<size_t>> Rows;
    std::vector<std::string> Keys; // each indexed record's key
  };
  mutable TLinkIndex FLinkIndex;
  mutable size_t FLinkStale = 0;
  void RefreshLinkIndex(const std::vector<std::pair<size_t, size_t>>& aColumns) const;
  static void AppendLinkKey(std::string& aKey, const std::optional<std::string>& aValue);
  static void LinkKey(std::string& aKey, const TRecord& aRecord,
                      const std::vector<std::pair<size_t, size_t>>& aColumns, bool aMine);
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
