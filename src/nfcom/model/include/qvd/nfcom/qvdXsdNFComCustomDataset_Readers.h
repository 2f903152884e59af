// qvd NFCom model: the three readers that fill a dataset tree (TX2 text, NFCom XML, database rows) and the
// choice of reader by file type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvd/nfcom/qvdNFComApi.h"
#include "qvd/foundation/qvdTextFiles.h"
#include "qvd/nfcom/qvdRIDudAPath.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset_Sql.h"

struct _xmlNode;

namespace qvd {
class TqvdXmlReadTree;
}

namespace qvd::nfcom {

/// A new reader for aType bound to aCustomXsdDataset (not owned): TX2 for ftTx2, XML for ftXml, database
/// rows for ftDatabase; null for ftRec and any other value. The caller owns the result.
std::unique_ptr<TqvdNFComConvertFactory> GetActionFactory(TqvdNFComFileType aType,
                                                          TqvdNFComCustomXsdDataset* aCustomXsdDataset);

/// TX2 text: command lines (the values of the mapping file's section "comandos") open or post a record of
/// one dataset; field lines name=value fill the record of the last command. Lines before the first command
/// are skipped; records are added to what the datasets hold.
///
/// A field line's value is the text after its first "="; a text without a BOM is read as UTF-8 when it is
/// valid UTF-8, else as Windows-1252. A text with no command line raises EqvdXSDNFComException. With
/// IgnoreUnknownElements, a command naming an unknown dataset makes the reader skip field lines until the
/// next known command.
class TQvdNFComConvertTx2ToDataSet : public TqvdNFComConvertFactory {
public:
  /// Reads the maps of the tree's mapping file at once (FeedMaps).
  explicit TQvdNFComConvertTx2ToDataSet(TqvdNFComCustomXsdDataset* aCustomXsdDataset);
  ~TQvdNFComConvertTx2ToDataSet() override;

  /// The lines of the text to read (SetFileContent's text is cut into them when they are first asked for).
  virtual ::qvd::TqvdStringList& GetTxt2File() const;
  /// Takes over aValue (the list held before is freed).
  virtual void SetTxt2File(std::unique_ptr<::qvd::TqvdStringList> aValue);

  /// Stores the name and loads the file's lines; EqvdXSDNFComException "Arquivo %s não encontrado" when
  /// there is no such file.
  void SetFileName(const std::string& aValue) override;
  /// Stores the text, whose lines are read.
  void SetFileContent(const std::string& aValue) override;
  void PopulaDataSet() override;

  /// Applies the command of commands-list line aIndex; the position of its dataset in the dataset list (the
  /// number of datasets when none matched).
  virtual int32_t SetDataSetCommand(int32_t aIndex);
  /// Writes field line aLine into the dataset at aPosition; True.
  virtual bool SetFieldValue(int32_t aPosition, const std::string& aLine);

private:
  std::unique_ptr<::qvd::TqvdStringList> FTxt2File;
  // The lines are still the stored text's, uncut: a load reads them in place, a hundred thousand for a
  // large batch, and only a caller of GetTxt2File has them made.
  mutable bool FLinesInContent = false;
  struct TMaps;
  std::unique_ptr<TMaps> FMaps;
};

/// An NFCom XML document: every element whose XPath (local names from the root) is a dataset's adds a
/// record to it, every leaf and attribute whose XPath is a field's of the record being filled sets that
/// field. Nodes that match nothing are passed over. Outside text is parsed with the project's safe options;
/// whitespace-only text is dropped, so an indented document reads like a compact one.
class TQvdNFComConvertXMLToDataSet : public TqvdNFComConvertFactory {
public:
  explicit TQvdNFComConvertXMLToDataSet(TqvdNFComCustomXsdDataset* aCustomXsdDataset);
  ~TQvdNFComConvertXMLToDataSet() override;

  /// The document (parsed from the text now, when a read tree of it is held: the read tree goes).
  virtual TqvdRIDudAPath& GetXml() const;
  /// Takes over aValue (the document held before is freed).
  virtual void SetXml(std::unique_ptr<TqvdRIDudAPath> aValue);
  /// Takes over aValue, the document parsed from aText: handing aText in again loads nothing.
  void SetXml(std::unique_ptr<TqvdRIDudAPath> aValue, const std::string& aText);
  /// Takes over aValue, the read tree of aText (::qvd::TqvdXmlReadTree::ReadOnThisThread), which
  /// PopulaDataSet reads as it reads the document of aText; handing aText in again loads nothing.
  void SetXml(std::unique_ptr<::qvd::TqvdXmlReadTree> aValue, const std::string& aText);
  virtual TQvdXSDNFComClientDataSet* GetDsAtual() const { return FDsAtual; }
  virtual void SetDsAtual(TQvdXSDNFComClientDataSet* aValue) { FDsAtual = aValue; }

  /// Stores the name; a non-empty name loads the file's text as the engine reads it (empty for a missing
  /// file). A text that does not parse fails in the document object.
  void SetFileName(const std::string& aValue) override;
  /// Stores the text and loads it (an empty text gives an empty document).
  void SetFileContent(const std::string& aValue) override;
  /// EqvdXSDNFComException "Dataset ainda não foi criado" (no datasets) or "XML está vazio."; a root element
  /// whose name is not exactly the principal dataset's raises EqvdXSDEmptyParent.
  void PopulaDataSet() override;

  /// The dataset a node stands for, or null.
  virtual TQvdXSDNFComClientDataSet* DatasetNode(const std::string& aNodeName, const std::string& aNodeXPath);
  /// True when aNode has exactly one child and it is neither an element nor an attribute.
  virtual bool NodeFolha(_xmlNode* aNode) const;
  /// The recursive walk.
  virtual void SetarCampos(_xmlNode* aNode, const std::string& aNodeXPath);

private:
  void Load(const std::string& aText);
  ::qvd::TqvdField* FieldOf(TQvdXSDNFComClientDataSet& aDataSet, const std::string& aXPath);
  // The walk over libxml2's tree or the read tree (TNodes answers for either).
  template <class TNodes>
  void Walk(const TNodes& aNodes, typename TNodes::TNode aNode, const std::string& aNodeXPath);
  // The children of aNode in document order (aRecord: aNode is a dataset's record, its text is its value),
  // the members of repeating groups into records of their groups.
  template <class TNodes>
  void ReadChildren(const TNodes& aNodes, typename TNodes::TNode aNode, const std::string& aNodeXPath,
                    bool aRecord);
  struct TOpenGroup;
  void EnterGroups(std::vector<TOpenGroup>& aOpen, const std::vector<size_t>& aChain,
                   const std::string& aMember);
  void CloseGroups(std::vector<TOpenGroup>& aOpen, size_t aFrom);

  std::unique_ptr<TqvdRIDudAPath> FXml;
  // The text's read tree, read instead of FXml (then empty) while it is held.
  mutable std::unique_ptr<::qvd::TqvdXmlReadTree> FRead;
  TQvdXSDNFComClientDataSet* FDsAtual = nullptr;
  // The text FXml was loaded from, while FXml still holds it.
  std::string FLoadedText;
  bool FLoaded = false;
  // Lookups of one load: datasets by XPath and by name, fields of each dataset by XPath.
  struct TIndex;
  std::unique_ptr<TIndex> FIndex;
};

/// The rows of an outside table as the database-row reader sees them: a name, fields with name, null flag
/// and value, and a cursor. Values are text in XML's invariant forms (a dot before decimals, ISO 8601 dates).
class IqvdNFComRowSource {
public:
  virtual ~IqvdNFComRowSource() = default;
  virtual std::string Name() const = 0;
  virtual size_t FieldCount() const = 0;
  virtual std::string FieldName(size_t aIndex) const = 0;
  virtual bool IsNull(size_t aIndex) const = 0;
  virtual std::string Value(size_t aIndex) const = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() const = 0;
};

/// A row source over one of the project's datasets: numbers with a dot and no thousands separator, date-times
/// as yyyy-mm-ddThh:nn:ss, whatever the regional settings the dataset keeps them in.
class TqvdNFComDataSetRowSource : public IqvdNFComRowSource {
public:
  /// Reads aDataSet (not owned) and moves its cursor.
  explicit TqvdNFComDataSetRowSource(::qvd::TqvdDataSet& aDataSet) : FDataSet(aDataSet) {}

  std::string Name() const override { return FDataSet.Name(); }
  size_t FieldCount() const override { return FDataSet.FieldCount(); }
  std::string FieldName(size_t aIndex) const override { return FDataSet.Fields(aIndex).FieldName(); }
  bool IsNull(size_t aIndex) const override { return FDataSet.Fields(aIndex).IsNull(); }
  std::string Value(size_t aIndex) const override;
  void First() override { FDataSet.First(); }
  void Next() override { FDataSet.Next(); }
  bool Eof() const override { return FDataSet.Eof(); }

private:
  ::qvd::TqvdDataSet& FDataSet;
};

/// Database rows: each row of a source becomes one record of the dataset of the same name (without regard to
/// case), columns matched to fields by name. Owns an SQL factory for its host.
class QVD_NFCOM_API TqvdNFComConvertDatasetToXSDDataSet : public TqvdNFComConvertFactory {
public:
  explicit TqvdNFComConvertDatasetToXSDDataSet(TqvdNFComCustomXsdDataset* aCustomXsdDataset);
  ~TqvdNFComConvertDatasetToXSDDataSet() override;

  /// This reader reads rows only: ::qvd::Exception "Abstract Error".
  void PopulaDataSet() override;
  /// Copies every row of aDataset (left at its end) into the dataset of its name; nothing when there is none.
  /// A row whose non-null columns match no field adds no record. Failures of the datasets pass unchanged.
  virtual void LoadFromDataset(IqvdNFComRowSource& aDataset);

  TqvdNFComSQLFactory& GetSQLFactory() const { return *FSQLFactory; }
  /// The first field, in dataset-list order, that FindFieldByXPath gives; null when none (or no dataset).
  ::qvd::TqvdField* GetFieldByXPath(const std::string& anXPath) const;

private:
  std::unique_ptr<TqvdNFComSQLFactory> FSQLFactory;
};

} // namespace qvd::nfcom
