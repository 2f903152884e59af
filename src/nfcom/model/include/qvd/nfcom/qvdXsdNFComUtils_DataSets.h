// qvd NFCom model: the in-memory datasets that hold one document (one per start or repeating element, linked
// master to detail), their handlers, the handler list and the dataset list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "qvd/foundation/qvdDataSet.h"
#include "qvd/foundation/qvdTextFiles.h"
#include "qvd/nfcom/qvdXsdNFComUtils.h"
#include "qvd/nfcom/qvdXsdNFComUtils_Fields.h"

namespace qvd::nfcom {

/// One dataset of a document. Each new row gets the next handle of the dataset in XSDDS_ID (1, 2, 3...;
/// never reused, also after a cancel or EmptyDataSet) and, in every handle column linked to another dataset,
/// that dataset's current handle when it is above 0. Appending under a master that is browsing and empty
/// first gives the master an empty row (append, post); a master of another class fails the insert with
/// ::qvd::Exception "Invalid class typecast". Fields made by type are the schema-typed classes.
/// A detail's link to its master's data source is set with SetMasterSource.
class TQvdXSDNFComClientDataSet : public ::qvd::TqvdDataSet {
public:
  explicit TQvdXSDNFComClientDataSet(std::string aName = {});
  ~TQvdXSDNFComClientDataSet() override;

  virtual void SetXPath(const std::string& aValue) { FXPath = aValue; }
  virtual void SetDataSource(::qvd::TqvdDataSource* aValue) { FDataSource = aValue; }
  virtual const std::string& GetXPath() const { return FXPath; }
  virtual int32_t GetLastHandle() const { return FLastHandle; }
  /// The data source bound to this dataset (made with it), for details to use as their master source.
  virtual ::qvd::TqvdDataSource* GetDataSource() const { return FDataSource; }
  virtual std::string GetTypeName() const { return FTypeName; }
  virtual void SetTypeName(const std::string& aValue) { FTypeName = aValue; }

  bool Abstrato() const { return FAbstrato; }
  void SetAbstrato(bool aValue) { FAbstrato = aValue; }
  bool Associativo() const { return FAssociativo; }
  void SetAssociativo(bool aValue) { FAssociativo = aValue; }
  const std::string& MasterName() const { return FMasterName; }
  void SetMasterName(std::string aValue) { FMasterName = std::move(aValue); }
  const std::string& AssociationName() const { return FAssociationName; }
  void SetAssociationName(std::string aValue) { FAssociationName = std::move(aValue); }

  /// The first field, in field order, that is no handle column and whose XPath list holds anXPath
  /// (compared without regard to case); null when none. Throws ::qvd::Exception "Interface not supported"
  /// for a field without the XML face met on the way.
  ::qvd::TqvdField* FindFieldByXPath(const std::string& anXPath) const;

  /// A field with its XML face (null for a class without one), whether it is a handle column and its link
  /// face (null unless a link column).
  struct TXmlField {
    ::qvd::TqvdField* Field = nullptr;
    IqvdXSDNFComField* Xml = nullptr;
    bool Handle = false;
    TQvdNFComFieldLink* Link = nullptr;
    // The members behind the XML face (null for a class without them).
    TqvdXSDNFComFieldData* Data = nullptr;
  };
  /// Every field in field order with its XML face, worked out once for the fields the dataset has (the
  /// walks over a document ask it for every record).
  const std::vector<TXmlField>& XmlFields() const;
  /// Attaches a field made for this dataset (as AttachField does) whose XML face the maker already knows, so
  /// that XmlFields needs no type test for it; aKind.Field is set here.
  ::qvd::TqvdField& AttachXmlField(std::unique_ptr<::qvd::TqvdField> aField, TXmlField aKind);
  /// AttachXmlField of a field just made: a field of class T itself has T's faces, known without a type
  /// test (a creation event adds the same fields to every new tree); one of a class derived from T is
  /// attached as AttachField does.
  template <class T> T& AttachMadeField(std::unique_ptr<T> aField) {
    T& field = *aField;
    if (typeid(field) != typeid(T)) {
      AttachField(std::move(aField));
      return field;
    }
    TXmlField kind;
    if constexpr (std::is_base_of_v<IqvdXSDNFComField, T>)
      kind.Xml = &field;
    if constexpr (std::is_base_of_v<TqvdXSDNFComFieldData, T>)
      kind.Data = &field;
    if constexpr (std::is_base_of_v<TQvdNFComFieldLink, T>)
      kind.Link = &field;
    kind.Handle = std::is_base_of_v<TQvdNFComHandleField, T>;
    AttachXmlField(std::move(aField), kind);
    return field;
  }
  /// Makes room for aCount fields in all (TqvdDataSet::ReserveFields), their XML faces included.
  void ReserveFields(size_t aCount);

  /// Keeps aOwner alive as long as the dataset: what its fields read without owning a copy.
  void KeepAlive(std::shared_ptr<const void> aOwner) { FKeptAlive = std::move(aOwner); }
  const void* KeptAlive() const { return FKeptAlive.get(); }

  /// Follows this dataset's lifetime: empty once it is destroyed (handlers hold it).
  std::shared_ptr<TQvdXSDNFComClientDataSet* const> Liveness() const { return FLiveness; }

  /// Brings the dataset back to what its constructor left (the name stays), as if it were freed and made
  /// again for a builder that makes the same tree again: the handlers of the old one see it gone, its
  /// master and details are unlinked, and its fields wait at their places, in field order, to be taken
  /// again there (TakeFieldInPlace) or set aside (SetAsideFields). Returns what the dataset kept alive
  /// (KeepAlive), which it no longer does.
  std::shared_ptr<const void> Renew();
  /// The next field waiting at its place, renewed to the size aSize, when it is of class aClass and named
  /// exactly aName; else null, and every field still waiting is set aside.
  ::qvd::TqvdField* TakeFieldInPlace(const std::type_info& aClass, std::string_view aName, int aSize);
  /// The next field waiting at its place, taken again as it stands (its writer's switch back as made), when
  /// it still bears the builder mark aMark (TqvdField::BuilderMark); else null, and nothing changes.
  ::qvd::TqvdField* TakeUnchangedInPlace(const void* aMark);
  /// Detaches the fields still waiting at their places, in field order, for TakeSpareField.
  void SetAsideFields();
  /// True while fields wait at their places after the ones taken again.
  bool WaitingInPlace() const { return FWaitingInPlace; }
  /// The fields made so far: the ones taken again at their places while others wait after them.
  size_t FieldsMade() const { return FWaitingInPlace ? FInPlace : FieldCount(); }
  /// The next field set aside if it is named exactly aName (the ones before it are freed), else null.
  std::unique_ptr<::qvd::TqvdField> TakeSpareField(std::string_view aName);
  /// Frees the fields still waiting, at their places or aside.
  void DropSpareFields();

protected:
  std::unique_ptr<::qvd::TqvdField> CreateField(std::string aFieldName, ::qvd::TqvdFieldType aDataType,
                                                int aSize) override;
  void DoBeforeInsert() override;
  void InternalInsert() override;
  void DoOnNewRecord() override;

private:
  std::string FXPath;
  int32_t FLastHandle = 0;
  std::unique_ptr<::qvd::TqvdDataSource> FOwnDataSource;
  ::qvd::TqvdDataSource* FDataSource = nullptr;
  std::string FTypeName;
  bool FAssociativo = false;
  std::string FMasterName;
  std::string FAssociationName;
  bool FAbstrato = false;
  std::shared_ptr<TQvdXSDNFComClientDataSet*> FLiveness;
  mutable std::vector<TXmlField> FXmlFields;
  std::shared_ptr<const void> FKeptAlive;
  std::vector<std::unique_ptr<::qvd::TqvdField>> FSpareFields;
  size_t FSpareAt = 0;
  size_t FInPlace = 0;
  bool FWaitingInPlace = false;
};

using TqvdXsdNFComDataSetNotifyEvent = std::function<void(TQvdXSDNFComClientDataSet& aDataSet)>;
/// aChosenPath (in and out): the index of the XPath the XML writer is to use for aField.
using TqvdXsdNFComBeforeGenerateNode = std::function<void(::qvd::TqvdField& aField, int32_t& aChosenPath)>;

/// The plain navigation and editing face of one dataset. It never outlives its dataset unnoticed: once the
/// dataset is gone every operation throws EqvdXSDNFComException.
class TQvdXSDNFComClientDataSetHandler {
public:
  explicit TQvdXSDNFComClientDataSetHandler(TQvdXSDNFComClientDataSet& aXsdClientDataSet);

  std::string Name;

  /// The dataset; throws EqvdXSDNFComException "O dataset do manipulador "%s" não existe mais." when it was
  /// freed.
  TQvdXSDNFComClientDataSet& DataSet() const;
  /// True while the dataset exists.
  bool Alive() const { return *FXSDClientDataset != nullptr; }

  /// The field names joined by ";" (a name with a blank, ";" or a double quote quoted).
  std::string GetFieldList() const;
  /// The string-family field of that name: the field-not-found error when missing, ::qvd::Exception
  /// "Invalid class typecast" for a field of another class.
  TQvdXSDNFComCustomStringField& Campo(const std::string& ANome) const;
  /// True when the name is a field after the first (the handle column XSDDS_ID counts as absent).
  bool CampoExiste(const std::string& ANome) const;
  /// Append, only when browsing.
  void Incluir();
  /// Edit, only when browsing.
  void Editar();
  /// Post, only when editing or inserting.
  void Salvar();
  void Cancelar();
  void First();
  void Next();
  void Prior();
  void Last();
  ::qvd::TqvdDataSet::TState State() const;
  bool Eof() const;
  /// The rows the dataset shows (for a detail, those of the current master row).
  int32_t Count() const;

private:
  std::shared_ptr<TQvdXSDNFComClientDataSet* const> FXSDClientDataset;
};

/// One handler per dataset, owned.
class TQvdXSDNFComClientDataSetHandlerList {
public:
  /// The handler "hndl" + the dataset's name, made and appended when the list has none.
  TQvdXSDNFComClientDataSetHandler& Load(TQvdXSDNFComClientDataSet& XSDClientDataset);
  /// The handler "hndl" + the dataset's XPath, made and appended when the list has none.
  TQvdXSDNFComClientDataSetHandler& LoadXPath(TQvdXSDNFComClientDataSet& XSDClientDataset);
  /// The first handler named exactly AName, or null.
  TQvdXSDNFComClientDataSetHandler* GetHandlerByName(const std::string& AName) const;
  /// GetHandlerByName("hndl" + AXSDClientDataSetName).
  TQvdXSDNFComClientDataSetHandler* GetHandlerByDataSet(const std::string& AXSDClientDataSetName) const;
  /// The first handler whose (living) dataset's XPath is exactly AXPath, or null.
  TQvdXSDNFComClientDataSetHandler* GetHandlerByXPath(const std::string& AXPath) const;
  /// Throws EqvdXSDNFComException "Indexador "%d" não foi encontrado." at or past the count and
  /// EqvdDataSetException "List index out of bounds (%d)" below 0.
  TQvdXSDNFComClientDataSetHandler& GetHandlerByIndex(int32_t AIndex) const;
  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  void Clear() { FList.clear(); }

private:
  std::vector<std::unique_ptr<TQvdXSDNFComClientDataSetHandler>> FList;
};

/// The datasets of one document, owned; masters come before their details.
class TqvdXsdNFComDatasetList {
public:
  TqvdXsdNFComDatasetList() = default;
  virtual ~TqvdXsdNFComDatasetList();
  TqvdXsdNFComDatasetList(const TqvdXsdNFComDatasetList&) = delete;
  TqvdXsdNFComDatasetList& operator=(const TqvdXsdNFComDatasetList&) = delete;

  /// Appends and returns the position.
  int32_t Add(std::unique_ptr<TQvdXSDNFComClientDataSet> aXSDClientDataSet);
  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  /// Removes and frees the dataset at aIndex.
  void Delete(int32_t aIndex);
  /// Frees every dataset (details first).
  void Clear();
  /// Hands over every dataset, in list order, leaving the list empty.
  std::vector<std::unique_ptr<TQvdXSDNFComClientDataSet>> TakeAll() { return std::exchange(FList, {}); }
  // Inline: a replayed build asks for its datasets by position several times a field.
  TQvdXSDNFComClientDataSet& GetItems(int32_t Index) const { return *FList[Position(Index)]; }
  /// Puts aXSDClientDataSet at Index, freeing the one it replaces.
  void SetItems(int32_t Index, std::unique_ptr<TQvdXSDNFComClientDataSet> aXSDClientDataSet);
  /// The first dataset whose name equals aDatasetName without regard to case, or null.
  TQvdXSDNFComClientDataSet* GetDataSetByName(const std::string& aDatasetName) const;
  /// Last to first, posts every dataset that is editing or inserting (details before their masters).
  void PostDataSetsInList();
  /// Cancels every dataset, first to last.
  void CancelDataSetsInList();
  /// Empties every dataset, first to last.
  void CleanDataSetsInList();

private:
  size_t Position(int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= Count())
      OutOfBounds(aIndex);
    return static_cast<size_t>(aIndex);
  }
  /// Throws EqvdDataSetException "List index out of bounds (%d)".
  [[noreturn]] static void OutOfBounds(int32_t aIndex);

  std::vector<std::unique_ptr<TQvdXSDNFComClientDataSet>> FList;
};

/// A string list whose lines may be name=value pairs.
class TqvdXsdNFComStringList : public ::qvd::TqvdStringList {
public:
  char NameValueSeparator = '=';
  bool CaseSensitive = false;

  /// The position of the first line name<separator>value whose part after the first separator equals Value
  /// (without regard to case unless CaseSensitive); lines without the separator are skipped; -1 when none.
  int32_t IndexOfValue(const std::string& Value) const;
};

/// aValue between two copies of aQuote, every aQuote inside it doubled (an SQL identifier or literal that
/// cannot be closed early); aValue unchanged when aQuote is empty.
std::string PG_Quote(const std::string& aValue, const std::string& aQuote);

} // namespace qvd::nfcom
