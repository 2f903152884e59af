// qvd NFCom model: the component that holds one NFCom document. It reads its settings from a section of the
// mapping file, builds the dataset tree on first need, fills it from TX2 or XML (a file or a text) through
// the reader of its file type, writes it back as XML, hands out handlers over its datasets and writes a
// skeleton mapping file for a built tree.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "qvd/foundation/qvdTextFiles.h"
#include "qvd/foundation/qvdXmlReadTree.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset.h"

namespace qvd::nfcom {

class TqvdRIDudAPath;
class TqvdXSDNFComDataset;

/// Frees a document component made by NewXSDNFComDataset: its DestroyObjects first, then the destruction.
struct TqvdXSDNFComDatasetFree {
  void operator()(TqvdXSDNFComDataset* aDataset) const noexcept;
};
template <class T> using TqvdXSDNFComDatasetOwner = std::unique_ptr<T, TqvdXSDNFComDatasetFree>;

template <class T = TqvdXSDNFComDataset, class... TArgs>
TqvdXSDNFComDatasetOwner<T> NewXSDNFComDataset(TArgs&&... aArgs);

/// A descendant adds the objects it owns in CreateObjects and frees them in DestroyObjects. Those two run for
/// the whole object, which a constructor or destructor cannot give a descendant's override: a component is
/// made by NewXSDNFComDataset, which runs CreateObjects once every constructor has finished, and freed by its
/// owner, which runs DestroyObjects before any destructor does.
class TqvdXSDNFComDataset : public TqvdNFComCustomXsdDataset {
public:
  /// No settings yet; file type ftTx2; only fields with a value are written as XML.
  TqvdXSDNFComDataset();
  /// The mapping file aMappingFile (resolved with the engine's ExpandPath) must exist, else
  /// EqvdXSDFileNotFound "Arquivo não encontrado: "%s"" with the resolved name; its section aConfigSection
  /// gives the settings; ACreateDatasets builds the tree at once.
  TqvdXSDNFComDataset(const std::string& aMappingFile, const std::string& aConfigSection,
                      bool ACreateDatasets);
  ~TqvdXSDNFComDataset() override;

  /// Reads the settings of section ConfigSection (EqvdXSDNFComException "Propriedade ConfigSection não
  /// configurada." when it is empty); a mapping file without that section changes nothing. They take effect
  /// at the next build.
  virtual void LoadConfig();
  virtual TQvdXSDNFComClientDataSetHandlerList& GetHandlerList() { return FHandlerList; }

  virtual std::string GetXSDElementName() const { return FXSDElementName; }
  virtual void SetXSDElementName(const std::string& aValue) { FXSDElementName = aValue; }
  virtual std::string GetXSDStartNode() const { return FXSDStartNode; }
  virtual void SetXSDStartNode(const std::string& aValue) { FXSDStartNode = aValue; }
  virtual std::string GetFileName() const { return FFilename; }
  /// Stores the name resolved with the engine's ExpandPath when that file exists, else
  /// EqvdXSDNFComException "Arquivo não encontrado: "%s"" with the name as given.
  virtual void SetFileName(const std::string& aValue);
  virtual TqvdNFComFileType GetFileType() const { return FFileType; }
  /// Another type releases the reader; the next use makes one of the new type.
  virtual void SetFileType(TqvdNFComFileType aValue);
  virtual std::string GetFileContent() const { return FFileContent; }
  virtual void SetFileContent(const std::string& aValue) { FFileContent = aValue; }
  virtual std::string GetConfigSection() const { return FConfigSection; }
  /// Stores the section, then LoadConfig.
  virtual void SetConfigSection(const std::string& aValue);
  /// The base operation, then LoadConfig.
  void SetMappingFileName(const std::string& aValue) override;

  /// Marks for the XML writer exactly the fields of aDataSet (handle and link fields aside) with a value.
  virtual void BeforeReadRecord(TQvdXSDNFComClientDataSet& aDataSet);
  /// The reader of the file type (made on first need, owned), handed the file name or, without one, the
  /// text. ftRec has no reader: EqvdXSDNFComException.
  virtual TqvdNFComConvertFactory& GetConverter();
  /// Builds the tree when it is not built, then fills it through the reader.
  virtual void LoadFromFile();
  /// StartNode <- XSDStartNode, then the build for XSDElementName.
  virtual void CreateXSDDataset();
  /// The file, resolved once and checked and read at that path; EqvdXSDNFComException "O arquivo TX2 "%s"
  /// não foi encontrado." with the name as given.
  virtual void LoadFromTx2(const std::string& aTx2FileName);
  /// EqvdXSDNFComException "Conteúdo TX2 não informado." for an empty text.
  virtual void LoadFromTx2Content(const std::string& aTx2Content);
  /// As LoadFromTx2; "O arquivo XML "%s" não foi encontrado.".
  virtual void LoadFromXMLFile(const std::string& aXMLFileName);
  /// EqvdXSDNFComException "XML não informado." for an empty text.
  virtual void LoadFromXMLContent(const std::string& aXMLContent);
  /// As LoadFromXMLContent, aXMLContent having been parsed into aParsed (TqvdRIDudAPath::SetXml) by a
  /// caller that had to parse it anyway: the tree is read as it stands instead of parsing the text again.
  void LoadFromXMLContent(const std::string& aXMLContent, std::unique_ptr<TqvdRIDudAPath> aParsed);
  /// As LoadFromXMLContent, read from aRead, the read tree of aXMLContent
  /// (::qvd::TqvdXmlReadTree::ReadOnThisThread): the same records without a libxml2 tree.
  void LoadFromXMLContent(const std::string& aXMLContent, std::unique_ptr<::qvd::TqvdXmlReadTree> aRead);
  /// The tree as XML (built first when needed); a component that loaded nothing writes the empty document.
  virtual std::string AsXML();
  /// The handler of the dataset of that name (any case); EqvdXSDNFComException "DataSet %s não foi
  /// encontrado".
  virtual TQvdXSDNFComClientDataSetHandler& DataSetByName(const std::string& DataSetName);
  TQvdXSDNFComClientDataSetHandler& DataSetByXPath(const std::string& DataSetXPath);
  /// aStrings receives a mapping file for the built tree (EqvdXSDNFComException "Datasets não foram
  /// gerados" before a build): section [XML] with the settings, [comandos] with INCLUIR/SALVAR commands per
  /// dataset, and the field-name section named after the principal dataset (handle and link fields left
  /// out, as are fields without an XPath).
  virtual void GenerateMapping(::qvd::TqvdStringList& aStrings);

  /// The reader's virtual-fields list.
  TqvdNameValueList& GetVirtualFieldsList();
  /// The same list as it reads now, for readers (TqvdNFComConvertFactory::VirtualFieldsList).
  const TqvdNameValueList& VirtualFieldsList();
  /// The text before the first "=", empty when there is none.
  static std::string GetFieldNameList(const std::string& aFieldValuePair);
  std::string GetFieldNameVirtualFieldsList(int32_t aIndex);

protected:
  /// Empty here; runs once when NewXSDNFComDataset has made the component.
  virtual void CreateObjects() {}
  /// Empty here; runs once when the component's owner frees it, before the destruction. It must not fail.
  virtual void DestroyObjects() noexcept {}

private:
  template <class T, class... TArgs> friend TqvdXSDNFComDatasetOwner<T> NewXSDNFComDataset(TArgs&&... aArgs);
  friend struct TqvdXSDNFComDatasetFree;

  void Load(TqvdNFComFileType aType, const std::string& aFileName, const std::string& aMissingMessage);
  /// The folder of the mapping file aMapping (not empty), with a trailing "/".
  std::string MappingFolder(const std::string& aMapping);
  /// The reader of the file type, made on first need and handed nothing.
  TqvdNFComConvertFactory& Converter();
  // The XML reader takes aParsed, the text's tree, instead of parsing aXMLContent.
  template <class TParsed> void LoadParsedXMLContent(const std::string& aXMLContent, TParsed aParsed);

  std::string FFilename;
  std::unique_ptr<TqvdNFComConvertFactory> FConverter;
  std::string FXSDElementName;
  std::string FXSDStartNode;
  TqvdNFComFileType FFileType = ftTx2;
  std::string FFileContent;
  TQvdXSDNFComClientDataSetHandlerList FHandlerList;
  std::string FConfigSection;
};

/// Makes a T (TqvdXSDNFComDataset or a descendant) from aArgs, then runs its CreateObjects; when that fails,
/// the component is freed (DestroyObjects included) and the error passes on.
template <class T, class... TArgs> TqvdXSDNFComDatasetOwner<T> NewXSDNFComDataset(TArgs&&... aArgs) {
  TqvdXSDNFComDatasetOwner<T> dataset(new T(std::forward<TArgs>(aArgs)...));
  static_cast<TqvdXSDNFComDataset&>(*dataset).CreateObjects();
  return dataset;
}

} // namespace qvd::nfcom
