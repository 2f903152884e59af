// qvd NFCom model: the schema-driven dataset builder (XSD schemas become a tree of linked in-memory datasets
// that hold one document), its lookups and events, and the converter base that writes a filled tree as XML.
//
// Ownership: every object handed to a set accessor (schema list, mapping file, name=value lists, the
// converters' lists) is taken over by the receiver as a std::unique_ptr and freed with it; the object it
// replaces is freed at once. The dataset tree a converter works on is never owned by the converter.
//
// The walk guards itself: a type that contains itself (other than the many-to-many pattern, which ends in an
// associative dataset) or a schema nested deeper than cqvdMaxSchemaDepth raises EqvdXSDNFComException.
// Includes and imports are local files only, resolved relative to the including schema's folder.
//
// The schemas of a main file are parsed once for the process and shared, read only, by every builder of the
// same files (XmlSchemas holds them); they are read and parsed again when any file they came from changes,
// or an include that was missing appears.
//
// The walk itself is taken once per process for each schema set, mapping table and set of options: later
// builds of the same inputs make their fresh datasets by taking the steps it recorded again, with the same
// events in the same order. The XML writer keeps what it works out from a tree's XPaths and namespace table
// for the calling thread, so the fresh tree of the next conversion is written without working it out again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qvd/foundation/qvdFileStamp.h"
#include "qvd/nfcom/qvdNFComApi.h"
#include "qvd/nfcom/qvdNFComGovUtils.h"
#include "qvd/nfcom/qvdNFComMappingFile.h"
#include "qvd/nfcom/qvdXsdNFComUtils_DataSets.h"
#include "qvd/nfcom/qvdXsdNFComUtils_Schema.h"

struct _xmlNode;
struct _xmlDoc;

namespace qvd::nfcom {

/// The target namespace of the authority's NFCom schemas.
inline constexpr const char* cqvdNFComNamespace = "http://www.portalfiscal.inf.br/nfcom";

/// Nesting limit of a schema walk: far above any real schema, far below a stack overflow.
inline constexpr int cqvdMaxSchemaDepth = 256;

/// A list of lines; name=value lists compare names without regard to case.
using TqvdNameValueList = std::vector<std::string>;

class QVD_NFCOM_API TqvdNFComCustomXsdDataset {
public:
  TqvdNFComCustomXsdDataset();
  virtual ~TqvdNFComCustomXsdDataset();
  TqvdNFComCustomXsdDataset(const TqvdNFComCustomXsdDataset&) = delete;
  TqvdNFComCustomXsdDataset& operator=(const TqvdNFComCustomXsdDataset&) = delete;

  // --- the build
  /// Builds the whole tree from XsdFile, starting at the top-level element aElementName of the main schema.
  /// Every failure empties the builder and passes on.
  virtual void CreateXsdDataSet(const std::string& aElementName);
  /// Empties the tree and the build state.
  virtual void Reset();
  /// Takes the datasets aOld built (its list is left empty) and brings each back to what a new one is: the
  /// next build that takes the same recorded walk again makes its tree of them instead of new ones. The ones
  /// it does not use are freed as it ends.
  void TakeDataSetsOf(TqvdNFComCustomXsdDataset& aOld);

  // --- lookups of a finished tree
  /// The first dataset (creation order) whose Name, respectively XPath, equals the argument without regard to
  /// case; null when none.
  virtual TQvdXSDNFComClientDataSet* GetDataSetByName(const std::string& aName) const;
  virtual TQvdXSDNFComClientDataSet* GetDataSetByXPath(const std::string& aXPath) const;
  /// The namespace recorded for an element XPath; empty when none.
  virtual std::string ObterNamespaceDoXPath(const std::string& aXPath) const;
  /// The prefix the element of aXPath is written with, colon included: "" without namespace, "p:" for a
  /// namespace the main schema declares as xmlns:p, and for its default namespace "default:" (":" when
  /// BlankIfDefault). Passes on PrefixOfNamespace's error for a namespace the main schema does not declare.
  virtual std::string ObterPrefixoDoNode(const std::string& aXPath, bool BlankIfDefault) const;
  /// The RootAttributes lines joined with ";" (quoted items as delimited text), trimmed, without double
  /// quotes.
  virtual std::string GetRootAttributesText() const;
  /// The log lines of the last build, each followed by CR LF (empty unless DebugMode).
  virtual std::string GetLog() const;
  /// Records the element's prefix in NsPrefixes ("default:" for an empty one) when the current schema has a
  /// target namespace.
  virtual void RelateNodeToNsPrefix(const std::string& aNodeName, const std::string& aNsPrefix);
  /// Records the XPath's namespace in XpathsNamespaces and its declaration in UsedNamespaces.
  virtual void RelateXPathToNamespace(const std::string& aXPath, const std::string& aNamespace);

  // --- settings
  std::string GetXsdFile() const { return FXsdFile; }
  /// Stored expanded (the engine's ExpandPath).
  virtual void SetXsdFile(const std::string& aValue);
  std::string GetMappingFileName() const { return FMappingFileName; }
  /// Stored expanded; a different file is loaded into the mapping table.
  virtual void SetMappingFileName(const std::string& aValue);
  const TqvdNameValueList& GetIgnoredXPaths() const { return FIgnoredXPaths; }
  void SetIgnoredXPaths(const TqvdNameValueList& aValue) { FIgnoredXPaths = aValue; }
  std::string GetStartNode() const { return FStartNode; }
  void SetStartNode(const std::string& aValue) { FStartNode = aValue; }
  std::string GetXMLHeader() const { return FXMLHeader; }
  void SetXMLHeader(const std::string& aValue) { FXMLHeader = aValue; }
  const TqvdNameValueList& GetRootAttributes() const { return FRootAttributes; }
  void SetRootAttributes(const TqvdNameValueList& aValue) { FRootAttributes = aValue; }
  bool GetUseNamespacePrefixes() const { return FUseNamespacePrefixes; }
  void SetUseNamespacePrefixes(bool aValue) { FUseNamespacePrefixes = aValue; }
  bool GetIgnoreUnknownElements() const { return FIgnoreUnknownElements; }
  void SetIgnoreUnknownElements(bool aValue) { FIgnoreUnknownElements = aValue; }
  bool GetDebugMode() const { return FDebugMode; }
  void SetDebugMode(bool aValue) { FDebugMode = aValue; }
  std::string GetFieldNamesSection() const { return FFieldNamesSection; }
  void SetFieldNamesSection(const std::string& aValue) { FFieldNamesSection = aValue; }
  bool GetUseFieldLength() const { return FUseFieldLength; }
  void SetUseFieldLength(bool aValue) { FUseFieldLength = aValue; }
  std::string GetElementName() const { return FElementName; }
  void SetElementName(const std::string& aValue) { FElementName = aValue; }
  std::string GetXpathStartNode() const { return FXpathStartNode; }
  void SetXpathStartNode(const std::string& aValue) { FXpathStartNode = aValue; }
  bool GetEndParsing() const { return FEndParsing; }
  void SetEndParsing(bool aValue) { FEndParsing = aValue; }
  int32_t GetLogIndentLevel() const { return FLogIndentLevel; }
  void SetLogIndentLevel(int32_t aValue) { FLogIndentLevel = aValue; }

  // --- events
  const TqvdXsdNFComDataSetNotifyEvent& GetBeforeCreateNewDataSet() const { return FBeforeCreateNewDataSet; }
  /// aOwnOnly: the event looks at and changes nothing but the dataset it is given, so that a dataset being
  /// built may be seen by no one else.
  void SetBeforeCreateNewDataSet(TqvdXsdNFComDataSetNotifyEvent aValue, bool aOwnOnly = false) {
    FBeforeCreateNewDataSet = std::move(aValue);
    FBeforeCreateNewDataSetOwnOnly = aOwnOnly;
  }
  const TqvdXsdNFComDataSetNotifyEvent& GetBeforeReadRecord() const { return FBeforeReadRecord; }
  void SetBeforeReadRecord(TqvdXsdNFComDataSetNotifyEvent aValue) { FBeforeReadRecord = std::move(aValue); }
  const TqvdXsdNFComBeforeGenerateNode& GetBeforeGenerateNode() const { return FBeforeGenerateNode; }
  void SetBeforeGenerateNode(TqvdXsdNFComBeforeGenerateNode aValue) {
    FBeforeGenerateNode = std::move(aValue);
  }

  // --- what the builder holds (not copies; the builder owns them)
  TqvdXsdNFComDatasetList& GetDataSetList() const { return *FDataSetList; }
  TqvdRIDudAmlSchemaList& GetXmlSchemas() const { return *FXmlSchemas; }
  void SetXmlSchemas(std::unique_ptr<TqvdRIDudAmlSchemaList> aValue);
  /// Every schema file the last build read, and every local include or import it looked for and did not
  /// find, resolved, each as it was just before it was read: what the tree was built from besides the
  /// mapping file.
  const ::qvd::TqvdFileStamps& GetSchemaFiles() const { return FSchemaFiles; }
  TqvdNFComMappingFile& GetMapping() const { return *FMapping; }
  void SetMapping(std::unique_ptr<TqvdNFComMappingFile> aValue);
  TqvdNameValueList& GetUsedNameSpaces() const { return OwnList(*FUsedNamespaces); }
  void SetUsedNameSpaces(std::unique_ptr<TqvdNameValueList> aValue);
  TqvdNameValueList& GetNsPrefixes() const { return OwnList(*FNsPrefixes); }
  void SetNsPrefixes(std::unique_ptr<TqvdNameValueList> aValue);
  TqvdNameValueList& GetXpathsNamespaces() const { return OwnList(*FXpathsNamespaces); }
  /// The list as it reads now, for readers: unlike GetXpathsNamespaces, it leaves a list a replayed build
  /// shares with the walk it took unshared.
  const TqvdNameValueList& XpathsNamespaces() const;
  /// What holds the list XpathsNamespaces reads now when that list is shared and never changes while it is
  /// held (the recorded walk of the build); null when the list is the tree's own.
  std::shared_ptr<const void> XpathsNamespacesOwner() const;
  void SetXpathsNamespaces(std::unique_ptr<TqvdNameValueList> aValue);
  const TqvdNameValueList& LogLines() const { return FLog; }
  bool GetDataSetsGerados() const { return FDataSetsGerados; }
  TQvdXSDNFComClientDataSet* GetDsPrincipal() const { return FDsPrincipal; }
  void SetDsPrincipal(TQvdXSDNFComClientDataSet* aValue) { FDsPrincipal = aValue; }
  TQvdXSDNFComClientDataSet* GetOwnerDataset() const { return FOwnerDataset; }
  void SetOwnerDataset(TQvdXSDNFComClientDataSet* aValue) { FOwnerDataset = aValue; }
  TQvdXSDNFComClientDataSet* GetCurrentDataset() const { return FCurrentDataset; }
  void SetCurrentDataset(TQvdXSDNFComClientDataSet* aValue) { FCurrentDataset = aValue; }
  std::string GetCurrentNsPrefix() const { return FCurrentNsPrefix; }
  void SetCurrentNsPrefix(const std::string& aValue) { FCurrentNsPrefix = aValue; }
  TqvdRIDudAmlSchema* GetCurrentXmlSchema() const { return FCurrentXmlSchema; }
  void SetCurrentXmlSchema(TqvdRIDudAmlSchema* aValue) { FCurrentXmlSchema = aValue; }

  /// The builder's utilities object, created on the first call.
  const ::qvd::gov::IqvdGovUtilsClient& GetGovUtils();
  /// Makes aUtils the builder's utilities object. An owner that makes a builder for each conversion hands
  /// over its own: each creation goes through the runtime's registry.
  void SetGovUtils(const ::qvd::gov::IqvdGovUtilsClient& aUtils) { FUtils = aUtils; }

  // --- small name helpers of the walk
  /// The text after the first ":", or the whole name.
  static std::string GetRefName(const std::string& aName);
  /// The text before the first ":", or empty.
  static std::string GetPrefix(const std::string& aName);
  /// aPath + "/" + aStep, leaving out the "/" when either is empty.
  static std::string AddPath(const std::string& aPath, const std::string& aStep);
  /// The name without prefix is one of XSDSIMPLETYPES.
  static bool IsXsdSimpleType(const std::string& aTypeName);

protected:
  /// Loads aFileName and, depth first, what it imports and includes (each file once per build).
  virtual void LoadSchemas(const std::string& aFileName);
  /// Walks one schema node (aElementName and aXPath are the walk's own copies).
  virtual void ParseNode(_xmlNode* aNode, std::string aElementName, std::string aXPath);
  /// The node gets a dataset of its own.
  virtual bool NeedCreateNewDataset(_xmlNode* aNode, const std::string& aStartNode) const;
  virtual void CreateNewDataset(const std::string& aName, const std::string& aXPath,
                                const std::string& aTypeName, bool aBidirecional);
  virtual void CloseNewDataset(TQvdXSDNFComClientDataSet& aDataSet);
  virtual void CreateField(TQvdXSDNFComClientDataSet* aDataSet, const std::string& aName,
                           const std::string& aFieldType, const std::string& aXPath, bool aBidirecional,
                           int aSize);
  /// The declaration named aName (qualified); its schema becomes the current one.
  virtual _xmlNode* XpathsGetReferenceNode(const std::string& aName);
  /// The declaration named aName and its schema; EqvdXSDNFComException "Referência ..." when none.
  _xmlNode* BuscarNoPorTipo(const std::string& aName, TqvdRIDudAmlSchema*& aSchema);
  virtual bool IsAnyTypeElement(_xmlNode* aNode) const;
  static bool IsAbstract(_xmlNode* aNode);
  static std::string ObterElementName(_xmlNode* aNode);
  virtual bool IsQualifiedElement(const std::string& aElementName);
  virtual void AddLog(const std::string& aText);
  virtual void OutputDebug(const std::string& aText);

private:
  struct TSchemaIndex;
  struct TSchemaSet;
  struct TWalk;
  struct TSkippedSchema {
    std::string Location;
    std::string Folder;
    std::string Includer;
  };

  void Build(const std::string& aElementName);
  /// The schemas of the main file aFileName (expanded) as LoadSchemas loads them, taken from the process's
  /// set of the same files while none of them changed.
  void LoadSchemaSet(const std::string& aFileName);
  // ParseNode's kinds of declaration, one each.
  void ParseSimpleType(_xmlNode* aNode, const std::string& aElementName, const std::string& aXPath);
  /// complexType, sequence, choice, all and complexContent: walked through, or a dataset of its own.
  void ParseGroup(_xmlNode* aNode, std::string_view aKind, const std::string& aXPath);
  void ParseExtension(_xmlNode* aNode, const std::string& aXPath);
  void ParseAttribute(_xmlNode* aNode, const std::string& aXPath);
  void ParseElement(_xmlNode* aNode, std::string aElementName, std::string aXPath, bool aVirtual);
  /// True when it took a recorded walk again instead of walking; aXsdPath: the main schema file expanded.
  bool WalkFrom(_xmlNode* aTop, const std::string& aXsdPath);
  void Replay(const std::shared_ptr<const TWalk>& aWalk);
  struct TWalkStep;
  TWalkStep* RecordStep(int aKind);
  int PositionOf(const TQvdXSDNFComClientDataSet* aDataSet) const;
  int PositionOf(const TqvdRIDudAmlSchema* aSchema) const;
  /// An element with a type; false when it only related two datasets many to many (nothing more to do).
  bool ParseTypedElement(_xmlNode* aNode, const std::string& aName, std::string& aXPath);
  /// The dataset an element opens (when it needs one) and what its closing gives back.
  struct TElementDataset {
    bool Needed = false;
    TQvdXSDNFComClientDataSet* Owner = nullptr;
    TQvdXSDNFComClientDataSet* Current = nullptr;
  };
  /// The start node becomes the main dataset, and the walk's path starts again from it (aXPath cleared).
  TElementDataset OpenElementDataset(_xmlNode* aNode, const std::string& aName, std::string& aXPath,
                                     const std::string& aType, bool aBidirecional, bool aAbstract);
  void CloseElementDataset(const TElementDataset& aOpened);
  void ParseReference(const std::string& aName, const std::string& aElementName, const std::string& aXPath);
  void ParseChildren(_xmlNode* aNode, const std::string& aElementName, const std::string& aXPath);
  bool IsManyToMany(const std::string& aElement, const std::string& aType, const std::string& aCurrent,
                    const std::string& aCurrentType);
  void CreateAssociativeDataset(const std::string& aElement, const std::string& aType,
                                const std::string& aCurrent, const std::string& aCurrentType);
  int MaximumLength(_xmlNode* aNode) const;
  /// The decimal places of the field CreateField just made in the current dataset (a string field).
  void SetDecimalPlaces(std::optional<TqvdDecimalPlaces> aPlaces);
  const TSchemaIndex& IndexOf(TqvdRIDudAmlSchema& aSchema);
  std::string CaseHint() const;
  bool IsIgnored(const std::string& aXPath) const;
  /// aList (one of the namespace lists) made the builder's own, as the build has changed it so far.
  TqvdNameValueList& OwnList(TqvdNameValueList& aList) const;
  void UnshareLists() const;
  void DropSpareDataSets();

  std::unique_ptr<TqvdNameValueList> FUsedNamespaces;
  std::unique_ptr<TqvdRIDudAmlSchemaList> FXmlSchemas;
  TqvdNameValueList FLog;
  std::unique_ptr<TqvdXsdNFComDatasetList> FDataSetList;
  std::string FXsdFile;
  std::string FElementName;
  std::string FMappingFileName;
  std::unique_ptr<TqvdNFComMappingFile> FMapping;
  int32_t FLogIndentLevel = 0;
  TqvdNameValueList FIgnoredXPaths;
  std::string FStartNode;
  std::string FXMLHeader;
  TqvdXsdNFComDataSetNotifyEvent FBeforeCreateNewDataSet;
  bool FBeforeCreateNewDataSetOwnOnly = false;
  TqvdXsdNFComDataSetNotifyEvent FBeforeReadRecord;
  TqvdXsdNFComBeforeGenerateNode FBeforeGenerateNode;
  TqvdNameValueList FRootAttributes;
  std::unique_ptr<TqvdNameValueList> FNsPrefixes;
  std::unique_ptr<TqvdNameValueList> FXpathsNamespaces;
  bool FUseNamespacePrefixes = false;
  bool FIgnoreUnknownElements = false;
  bool FDataSetsGerados = false;
  TQvdXSDNFComClientDataSet* FOwnerDataset = nullptr;
  TQvdXSDNFComClientDataSet* FCurrentDataset = nullptr;
  TQvdXSDNFComClientDataSet* FDsPrincipal = nullptr;
  std::string FCurrentNsPrefix;
  TqvdRIDudAmlSchema* FCurrentXmlSchema = nullptr;
  std::string FXpathStartNode;
  bool FEndParsing = false;
  bool FDebugMode = false;
  std::string FFieldNamesSection;
  bool FUseFieldLength = false;
  int32_t FAnonDatasetsCount = 0;

  // Walk state: the ignored XPaths sorted without case, the declarations being walked (a type met again
  // inside itself is a recursion), the nesting depth, the group kinds an anonymous dataset renamed in its own
  // subtree, the includes that were not found, and the per-schema declaration indexes.
  std::vector<std::string> FIgnoredSorted;
  std::vector<_xmlNode*> FDeclarationStack;
  int FDepth = 0;
  std::vector<std::string> FRenamedKinds;
  std::vector<TSkippedSchema> FSkippedSchemas;
  std::unordered_map<const TqvdRIDudAmlSchema*, std::shared_ptr<const TSchemaIndex>> FIndexes;
  // While LoadSchemas fills a new set of the process: the set, which records each file read.
  TSchemaSet* FRecording = nullptr;
  // The set the last build used, kept or not; and while the walk runs, the record of what it makes (the
  // outermost building step only: the steps one step takes are taken again when it is replayed).
  std::shared_ptr<const TSchemaSet> FSchemaSet;
  TWalk* FWalk = nullptr;
  int FWalkNesting = 0;
  // While a recorded walk is taken again, and the field step it is taking.
  bool FReplaying = false;
  const TWalkStep* FReplayedField = nullptr;
  // The walk being taken again, which the datasets it makes keep alive.
  const TWalk* FReplayedWalk = nullptr;
  // A replayed build reads the namespace lists the walk ended with, until they are asked for to be changed
  // or read in the middle of the replay: the lists themselves then hold the changes of the steps before
  // FListsStep.
  mutable std::shared_ptr<const TWalk> FListsWalk;
  size_t FListsStep = 0;
  // The datasets an older tree of the same walk left for the next replay of it, and that walk (kept alive).
  std::vector<std::unique_ptr<TQvdXSDNFComClientDataSet>> FSpareDataSets;
  std::shared_ptr<const void> FSpareWalk;
  // While a replay runs: the fields of its spare datasets are taken again where they stand.
  bool FFieldsInPlace = false;
  // The string field the last CreateField of this build made, if that one made one.
  TqvdXSDNFComStringField* FLastStringField = nullptr;
  // The field the last field step of a replay took again unchanged, if it did.
  const ::qvd::TqvdField* FLastTakenUnchanged = nullptr;
  // Every schema file the last build came from (the kept set's files too), for holders of a built tree.
  ::qvd::TqvdFileStamps FSchemaFiles;

protected:
  ::qvd::gov::IqvdGovUtilsClient FUtils;
};

/// The common base of the converters: the maps read from the mapping file, the text to read, and the XML
/// writer every converter shares. The readers derive from it.
class TqvdNFComConvertFactory {
public:
  /// Binds the converter to aCustomXsdDataset (not owned; may be null) and makes the empty maps.
  explicit TqvdNFComConvertFactory(TqvdNFComCustomXsdDataset* aCustomXsdDataset);
  virtual ~TqvdNFComConvertFactory();
  TqvdNFComConvertFactory(const TqvdNFComConvertFactory&) = delete;
  TqvdNFComConvertFactory& operator=(const TqvdNFComConvertFactory&) = delete;

  virtual TqvdNFComMappingFile& GetMapping() const { return *FMapping; }
  virtual void SetMapping(std::unique_ptr<TqvdNFComMappingFile> aValue);
  virtual TqvdXsdNFComStringList& GetComandsList() const {
    OwnLists();
    return *FComandsList;
  }
  virtual void SetComandsList(std::unique_ptr<TqvdXsdNFComStringList> aValue);
  virtual TqvdNameValueList& GetFieldsList() const {
    OwnLists();
    return *FFieldsList;
  }
  virtual void SetFieldsList(std::unique_ptr<TqvdNameValueList> aValue);
  TqvdNameValueList& GetVirtualFieldsList() const {
    OwnLists();
    return *FVirtualFieldsList;
  }
  void SetVirstualFieldsList(std::unique_ptr<TqvdNameValueList> aValue);
  /// The three lists as they read now, for readers: unlike the accessors above, they leave the lists FeedMaps
  /// shares between the converters of one mapping table shared.
  const std::vector<std::string>& CommandLines() const;
  const TqvdNameValueList& FieldsList() const;
  const TqvdNameValueList& VirtualFieldsList() const;
  /// While the lists are the shared ones FeedMaps gave: what holds them (the same for every converter of the
  /// same mapping table and principal dataset); null once the converter has lists of its own.
  std::shared_ptr<const void> FedLists() const;
  virtual TqvdNFComCustomXsdDataset* GetCustomXsdDataSet() const { return FCustomXsdDataSet; }
  virtual void SetCustomXsdDataSet(TqvdNFComCustomXsdDataset* aValue) { FCustomXsdDataSet = aValue; }
  virtual std::string GetFileName() const { return FFileName; }
  virtual void SetFileName(const std::string& aValue) { FFileName = aValue; }
  virtual std::string GetFileContent() const { return FFileContent; }
  virtual void SetFileContent(const std::string& aValue) { FFileContent = aValue; }

  /// Reads sections "comandos", the principal dataset's name and "campos_virtuais" of the tree's mapping
  /// file into the three lists, lower-cased; nothing when the tree names no mapping file.
  virtual void FeedMaps();
  /// The precondition of every reader and of the writer (messages of the dataset engine).
  virtual void CheckXsdDs(TqvdNFComCustomXsdDataset* aCustomXsdDataSet, const std::string& aDataSetName);

  /// Fills the tree from the loaded source.
  virtual void PopulaDataSet() = 0;
  /// The XML text of the tree. Association filters are put back as they were after the walk; an association
  /// with no rows writes nothing; a value holding a character XML 1.0 forbids raises EqvdXSDNFComException
  /// naming the field; non-ASCII text is written as UTF-8.
  virtual std::string GeraXMLEnvio();

  const ::qvd::gov::IqvdGovUtilsClient& GetGovUtils();

protected:
  struct TWriter;
  virtual void CheckBeforeReadRecord(TQvdXSDNFComClientDataSet& aDataSet);
  virtual void CheckBeforeGenerateNode(::qvd::TqvdField& aField, int32_t& aIndex);
  void ReleaseFileContent() { std::string().swap(FFileContent); }
  /// The stored text, in place.
  const std::string& StoredFileContent() const { return FFileContent; }
  std::string& StoredFileContent() { return FFileContent; }

private:
  void PercorreDataSet(TWriter& aWriter, TQvdXSDNFComClientDataSet* aDataSet, std::string aCameFrom);
  struct TPlan;
  struct TFieldKind;
  struct TFieldPlans;
  /// The record path of the dataset's current row: its XPath with the row number, under its master's row.
  const std::string& RecordPathOf(TWriter& aWriter, TQvdXSDNFComClientDataSet& aDataSet);
  /// A link field: the child dataset's rows, unless the link leads back where the walk came from.
  void PercorreLink(TWriter& aWriter, TQvdXSDNFComClientDataSet& aDataSet, TFieldKind& aKind,
                    std::string& aCameFrom);
  /// A value field of the current row, at the plan of the XPath index the host chooses.
  void PercorreCampo(TWriter& aWriter, TQvdXSDNFComClientDataSet& aDataSet, TFieldKind& aKind);
  /// The steps of a field XPath below a dataset XPath (the dataset XPath is taken out of aFieldXPath).
  const TPlan& PlanOf(TWriter& aWriter, const std::string& aDataSetXPath, std::string& aFieldXPath);
  /// Writes one field of the current row at the plan's steps.
  void PercorreXPath(TWriter& aWriter, const TPlan& aPlan, ::qvd::TqvdField& aField,
                     TQvdXSDNFComClientDataSet& aDataSet);
  bool ApplyAssociationFilter(TWriter& aWriter, TQvdXSDNFComClientDataSet& aDataSet,
                              TQvdXSDNFComClientDataSet& aChild);

  struct TWriterCache;
  /// The calling thread's writer cache for a tree with the namespace table aNamespaces.
  static TWriterCache& WriterCacheFor(const TqvdNameValueList& aNamespaces,
                                      const std::shared_ptr<const void>& aOwner);
  // The field the writer is about to write, with its XML face.
  struct {
    ::qvd::TqvdField* Field = nullptr;
    IqvdXSDNFComField* Xml = nullptr;
  } FGenerating;
  struct TFedLists;
  /// The shared lists copied into the converter's own, which then stop being shared, for good: the lists
  /// were handed out to be changed.
  void OwnLists() const;
  void UnshareLists() const;
  std::unique_ptr<TqvdNFComMappingFile> FMapping;
  // While set, the lists read as these, and the converter's own stay empty.
  mutable std::shared_ptr<const TFedLists> FFed;
  mutable bool FListsOwned = false;
  std::unique_ptr<TqvdXsdNFComStringList> FComandsList;
  std::unique_ptr<TqvdNameValueList> FFieldsList;
  std::unique_ptr<TqvdNameValueList> FVirtualFieldsList;
  TqvdNFComCustomXsdDataset* FCustomXsdDataSet = nullptr;
  std::string FFileName;
  std::string FFileContent;

protected:
  ::qvd::gov::IqvdGovUtilsClient FUtils;
};

} // namespace qvd::nfcom
