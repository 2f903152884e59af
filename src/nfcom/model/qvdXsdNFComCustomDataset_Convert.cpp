// The converter base: maps from the mapping file, the common precondition, and the XML writer.
#include <libxml/tree.h>
#include <libxml/xmlstring.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "qvd/foundation/qvdFormat.h"
#include "qvd/foundation/qvdLibXmlText.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset.h"
#include "qvdXsdNFComCustomDataset_Internal.h"

namespace qvd::nfcom {

namespace {

std::vector<std::string> SplitSteps(const std::string& aPath) {
  std::vector<std::string> steps;
  size_t start = 0;
  while (true) {
    const size_t slash = aPath.find('/', start);
    steps.push_back(aPath.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos)
      return steps;
    start = slash + 1;
  }
}

std::string AsciiLower(std::string aText) {
  for (char& c : aText)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return aText;
}

// The first code point of aValue that XML 1.0 does not allow, or -1 (also -2 for text that is not UTF-8).
long ForbiddenCharacter(const std::string& aValue) {
  // Most values are printable ASCII: nothing to decode.
  if (std::all_of(aValue.begin(), aValue.end(),
                  [](char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r'; }))
    return -1;
  if (xmlCheckUTF8(X(aValue)) == 0)
    return -2;
  const auto* p = reinterpret_cast<const unsigned char*>(aValue.data());
  const auto* end = p + aValue.size();
  while (p < end) {
    int length = static_cast<int>(end - p);
    const int code = xmlGetUTF8Char(p, &length);
    if (code < 0)
      return -2;
    const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
    if (!allowed)
      return code;
    p += length;
  }
  return -1;
}

std::string HexCode(long aCode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04lX", aCode);
  return text;
}

bool IsHandleField(::qvd::TqvdField& aField) {
  return dynamic_cast<TQvdNFComHandleField*>(&aField) != nullptr;
}

bool IsLinkField(::qvd::TqvdField& aField) {
  return dynamic_cast<TQvdNFComFieldLink*>(&aField) != nullptr;
}

// A text node holding aText. Most values are short: as libxml2's own parser does, such a text is kept in
// the node itself, in the two pointer fields a text node does not use, and libxml2 frees the node without
// freeing it.
xmlNode* NewText(xmlDoc* aDoc, const std::string& aText) {
  static_assert(offsetof(xmlNode, nsDef) == offsetof(xmlNode, properties) + sizeof(void*));
  if (aText.size() >= 2 * sizeof(void*))
    return xmlNewDocTextLen(aDoc, X(aText), static_cast<int>(aText.size()));
  xmlNode* node = xmlNewDocTextLen(aDoc, nullptr, 0);
  if (!node)
    return nullptr;
  auto* inside = reinterpret_cast<xmlChar*>(&node->properties);
  std::memcpy(inside, aText.data(), aText.size());
  inside[aText.size()] = 0;
  node->content = inside;
  return node;
}

} // namespace

// ---- construction, maps and the precondition

TqvdNFComConvertFactory::TqvdNFComConvertFactory(TqvdNFComCustomXsdDataset* aCustomXsdDataset)
    : FMapping(std::make_unique<TqvdNFComMappingFile>()),
      FComandsList(std::make_unique<TqvdXsdNFComStringList>()),
      FFieldsList(std::make_unique<TqvdNameValueList>()),
      FVirtualFieldsList(std::make_unique<TqvdNameValueList>()), FCustomXsdDataSet(aCustomXsdDataset) {}

TqvdNFComConvertFactory::~TqvdNFComConvertFactory() = default;

void TqvdNFComConvertFactory::SetMapping(std::unique_ptr<TqvdNFComMappingFile> aValue) {
  FMapping = aValue ? std::move(aValue) : std::make_unique<TqvdNFComMappingFile>();
}

void TqvdNFComConvertFactory::SetComandsList(std::unique_ptr<TqvdXsdNFComStringList> aValue) {
  OwnLists();
  FComandsList = aValue ? std::move(aValue) : std::make_unique<TqvdXsdNFComStringList>();
}

void TqvdNFComConvertFactory::SetFieldsList(std::unique_ptr<TqvdNameValueList> aValue) {
  OwnLists();
  FFieldsList = aValue ? std::move(aValue) : std::make_unique<TqvdNameValueList>();
}

void TqvdNFComConvertFactory::SetVirstualFieldsList(std::unique_ptr<TqvdNameValueList> aValue) {
  OwnLists();
  FVirtualFieldsList = aValue ? std::move(aValue) : std::make_unique<TqvdNameValueList>();
}

const ::qvd::gov::IqvdGovUtilsClient& TqvdNFComConvertFactory::GetGovUtils() {
  if (!FUtils)
    FUtils = CreateGovUtils();
  return FUtils;
}

// The lists of one mapping table and principal dataset, read and folded once per process (a changed file is
// another table) and shared, read only, by the converters fed from them.
struct TqvdNFComConvertFactory::TFedLists {
  std::weak_ptr<const void> Table;
  std::string Principal;
  std::vector<std::string> Lists[3];
};

void TqvdNFComConvertFactory::OwnLists() const {
  FListsOwned = true;
  UnshareLists();
}

void TqvdNFComConvertFactory::UnshareLists() const {
  if (!FFed)
    return;
  const std::shared_ptr<const TFedLists> fed = std::move(FFed);
  FFed.reset();
  FComandsList->Lines = fed->Lists[0];
  *FFieldsList = fed->Lists[1];
  *FVirtualFieldsList = fed->Lists[2];
}

const std::vector<std::string>& TqvdNFComConvertFactory::CommandLines() const {
  return FFed ? FFed->Lists[0] : FComandsList->Lines;
}

const TqvdNameValueList& TqvdNFComConvertFactory::FieldsList() const {
  return FFed ? FFed->Lists[1] : *FFieldsList;
}

const TqvdNameValueList& TqvdNFComConvertFactory::VirtualFieldsList() const {
  return FFed ? FFed->Lists[2] : *FVirtualFieldsList;
}

std::shared_ptr<const void> TqvdNFComConvertFactory::FedLists() const {
  return FFed;
}

void TqvdNFComConvertFactory::FeedMaps() {
  if (!FCustomXsdDataSet || FCustomXsdDataSet->GetMappingFileName().empty())
    return;
  FMapping->LoadMapping(FCustomXsdDataSet->GetMappingFileName());
  TQvdXSDNFComClientDataSet* principal = FCustomXsdDataSet->GetDsPrincipal();
  if (!principal)
    throw EqvdXSDNFComException("Datasets não foram gerados.");
  std::vector<std::string>* lists[] = {&FComandsList->Lines, FFieldsList.get(), FVirtualFieldsList.get()};
  // Every conversion makes a converter: it reads the lists the process keeps for the mapping table, and takes
  // a copy of its own only when one of them is asked for to be changed. Lists already handed out to be
  // changed are filled in place, as a holder of one expects.
  auto share = [&](std::shared_ptr<const TFedLists> aFed) {
    for (size_t i = 0; i < std::size(lists); ++i)
      if (FListsOwned)
        *lists[i] = aFed->Lists[i];
      else
        std::vector<std::string>().swap(*lists[i]);
    FFed = FListsOwned ? nullptr : std::move(aFed);
  };
  constexpr size_t cMaxFed = 8;
  static std::mutex lock;
  static std::vector<std::shared_ptr<const TFedLists>> fed;
  const std::shared_ptr<const void> table = FMapping->Table();
  {
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& entry : fed)
      if (entry->Table.lock() == table && entry->Principal == principal->Name()) {
        share(entry);
        return;
      }
  }
  UnshareLists();
  FMapping->ReadSectionValues("comandos", *lists[0]);
  FMapping->ReadSectionValues(principal->Name(), *lists[1]);
  FMapping->ReadSectionValues("campos_virtuais", *lists[2]);
  auto made = std::make_shared<TFedLists>();
  made->Table = table;
  made->Principal = principal->Name();
  for (size_t i = 0; i < std::size(lists); ++i) {
    for (std::string& line : *lists[i])
      line = AsciiLower(line);
    made->Lists[i] = *lists[i];
  }
  share(made);
  std::lock_guard<std::mutex> guard(lock);
  std::erase_if(fed, [](const auto& aEntry) { return aEntry->Table.expired(); });
  if (fed.size() >= cMaxFed)
    fed.erase(fed.begin());
  fed.push_back(std::move(made));
}

void TqvdNFComConvertFactory::CheckXsdDs(TqvdNFComCustomXsdDataset* aCustomXsdDataSet,
                                         const std::string& aDataSetName) {
  if (!aCustomXsdDataSet)
    throw EqvdXSDNFComException("Lista de datasets não está criada ou atribuída.");
  if (!aCustomXsdDataSet->GetDataSetsGerados())
    throw EqvdXSDNFComException("Datasets não foram gerados.");
  TqvdXsdNFComDatasetList& list = aCustomXsdDataSet->GetDataSetList();
  if (list.Count() == 0)
    throw EqvdXSDNFComException("Não há datasets na lista.");
  if (aDataSetName.empty())
    return;
  for (int32_t i = 0; i < list.Count(); ++i)
    if (Win1252SameText(list.GetItems(i).Name(), aDataSetName))
      return;
  for (int32_t i = 0; i < list.Count(); ++i)
    if (Win1252SameText(list.GetItems(i).GetXPath(), aDataSetName))
      return;
  if (!aCustomXsdDataSet->GetIgnoreUnknownElements())
    throw EqvdXSDNFComException::CreateFmt("DataSet \"%s\" não encontrado na lista.", {aDataSetName});
}

void TqvdNFComConvertFactory::CheckBeforeReadRecord(TQvdXSDNFComClientDataSet& aDataSet) {
  if (const auto& handler = FCustomXsdDataSet->GetBeforeReadRecord()) {
    handler(aDataSet);
    return;
  }
  for (size_t i = 0; i < aDataSet.FieldCount(); ++i) {
    ::qvd::TqvdField& field = aDataSet.Fields(i);
    if (IsHandleField(field) || IsLinkField(field))
      continue;
    if (auto* xml = dynamic_cast<IqvdXSDNFComField*>(&field))
      xml->SetGenerateFieldInXML(true);
  }
}

void TqvdNFComConvertFactory::CheckBeforeGenerateNode(::qvd::TqvdField& aField, int32_t& aIndex) {
  // The writer names the XML face of the field it is about to write, sparing the cast.
  IqvdXSDNFComField& xml = FGenerating.Field == &aField ? *FGenerating.Xml : XSDNFComFieldOf(aField);
  const auto count = static_cast<int32_t>(xml.XPaths().size());
  const auto& handler = FCustomXsdDataSet->GetBeforeGenerateNode();
  if (!handler) {
    if (count >= 2)
      throw EqvdXSDNFComException::CreateFmt("Campo \"%s\" possui mais de um XPath.", {aField.FieldName()});
    return;
  }
  handler(aField, aIndex);
  if (aIndex == -1)
    throw EqvdXSDNFComException::CreateFmt("XPath não escolhido para o campo \"%s\".", {aField.FieldName()});
  if (aIndex < 0 || aIndex >= count)
    throw EqvdXSDNFComException::CreateFmt("XPath escolhido para o campo \"%s\" inexistente.",
                                           {aField.FieldName()});
}

// ---- the XML writer

namespace {

// A selection step as the writer looks it up: its name held by the document's dictionary (so elements are
// told apart by the address of their names), its position from 1 (below 1: the step selects nothing), and
// whether it names an attribute or gives a position at all.
struct TStepName {
  const xmlChar* Name = nullptr;
  long Index = 1;
  bool Indexed = false;
  bool Attribute = false;
};

TStepName StepName(xmlDict* aDict, const std::string& aStep) {
  TStepName step;
  std::string_view name = aStep;
  const size_t open = aStep.find('[');
  step.Indexed = open != std::string::npos;
  if (step.Indexed && aStep.back() == ']') {
    name = name.substr(0, open);
    step.Index = std::strtol(aStep.c_str() + open + 1, nullptr, 10);
  }
  if (!name.empty() && name[0] == '@') {
    step.Attribute = true;
    name.remove_prefix(1);
  }
  step.Name = xmlDictLookup(aDict, X(name.data()), static_cast<int>(name.size()));
  if (!step.Name)
    throw ::qvd::Exception("out of memory");
  return step;
}

} // namespace

// The steps of a field's plain XPath with the namespace of each, and the depth of its dataset's row path.
struct TqvdNFComConvertFactory::TPlan {
  std::vector<std::string> Steps;
  std::vector<std::string> Paths;
  std::vector<std::string> Namespaces;
  // Each namespace of the plan once (by its number in the cache), with the first XPath written in it.
  std::vector<std::pair<size_t, std::string>> Checks;
  size_t RecordDepth = 0;
  // The run whose prefixes already hold every namespace of the plan.
  mutable size_t CheckedRun = 0;
  // Element steps whose names were found valid.
  mutable std::vector<bool> ValidNames;
  // Steps that may stand for an anonymous group (their dataset's name).
  std::vector<bool> MaybeGroups;
  // The steps' names in the dictionary NamesDictionary tells (see TWriter::DictionaryId).
  mutable std::vector<TStepName> Names;
  mutable size_t NamesDictionary = 0;
};

// The plan of each XPath index a field was written with, with that XPath. A plan depends only on the
// dataset's XPath, the field's XPath and the namespace table, so it outlives the tree it was made for.
struct TqvdNFComConvertFactory::TFieldPlans {
  std::vector<const TPlan*> Plans;
  std::vector<std::string> PlanXPaths;
};

// A field of one run's tree with its kind, the child dataset of a link and the plans of its place.
struct TqvdNFComConvertFactory::TFieldKind {
  ::qvd::TqvdField* Field = nullptr;
  IqvdXSDNFComField* Xml = nullptr;
  TQvdNFComFieldLink* Link = nullptr;
  bool Handle = false;
  TQvdXSDNFComClientDataSet* Child = nullptr;
  std::shared_ptr<TQvdXSDNFComClientDataSet* const> ChildLive;
  std::string ChildXPath;
  TFieldPlans* Plans = nullptr;
};

// What the writer learns of a tree and keeps between runs while the tree's namespace table stays the same:
// the namespace of each element XPath (first line of a name wins, names without regard to case) and the
// steps of each field XPath.
struct TqvdNFComConvertFactory::TWriterCache {
  // The name dictionary every document of the writer shares, so the plans' names stay valid between runs.
  xmlDict* Dictionary = nullptr;
  std::vector<std::string> Snapshot;
  std::unordered_map<std::string, std::string> Namespaces;
  std::unordered_map<std::string, std::string> ExactNamespaces;
  std::unordered_map<std::string, TPlan> Plans;
  // The namespaces the plans write in, numbered, and the last run that asked for each one's prefix.
  std::unordered_map<std::string, size_t> NamespaceNumbers;
  std::vector<size_t> AskedRuns;
  // The plans of each field by its position in a dataset of that XPath: every conversion makes a fresh tree
  // of the same shape. Only ever grown, so a run's pointers into it stay valid while another tree (a
  // handler's run inside this one) of other fields uses it.
  std::unordered_map<std::string, std::deque<TFieldPlans>> Shapes;
  size_t Runs = 0;
  // The starting document, parsed from StartText, kept with its root emptied after each run: parsing it cost
  // about as much as writing a one-item document. Its dictionary holds the element names, so a new element
  // takes its name without copying it and a name is compared by address.
  std::unique_ptr<::qvd::TqvdXmlDocument> Document;
  std::string StartText;
  // Namespace declarations the starting root carries; the ones after them were added by a run.
  size_t StartDeclarations = 0;
  // A run is writing into Document (a handler that asks for the XML from inside a run gets a document of its
  // own).
  bool DocumentInUse = false;
  // Numbers a dictionary that is not Dictionary, one per run that meets one.
  size_t ForeignDictionaries = 1;
  // Runs writing with this cache now (a handler may ask for the XML from inside a run), and when it was last
  // chosen.
  int Active = 0;
  size_t LastChosen = 0;

  TWriterCache() = default;
  TWriterCache(const TWriterCache&) = delete;
  TWriterCache& operator=(const TWriterCache&) = delete;
  ~TWriterCache() {
    Document.reset();
    if (Dictionary)
      xmlDictFree(Dictionary);
  }

  void Refresh(const TqvdNameValueList& aTable) {
    if (aTable == Snapshot)
      return;
    Snapshot = aTable;
    Namespaces.clear();
    ExactNamespaces.clear();
    Plans.clear();
    NamespaceNumbers.clear();
    AskedRuns.clear();
    Shapes.clear();
    for (const std::string& line : aTable)
      if (const size_t eq = line.find('='); eq != std::string::npos)
        if (Namespaces.emplace(Win1252UpperCase(line.substr(0, eq)), line.substr(eq + 1)).second)
          ExactNamespaces.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
};

// One run of GeraXMLEnvio: the document, the nodes already found by their selection path, the namespace of
// each element XPath, the current record path of each dataset being walked, and the filters to put back.
struct TqvdNFComConvertFactory::TWriter {
  TqvdNFComCustomXsdDataset& Tree;
  ::qvd::TqvdXmlDocument* Document = nullptr;
  std::unique_ptr<::qvd::TqvdXmlDocument> Own;
  xmlNode* Root = nullptr;
  using TPlan = TqvdNFComConvertFactory::TPlan;
  TWriterCache& Cache;
  // The element of each dataset's current row, once found or made.
  struct TRecordNode {
    std::string Path;
    std::vector<TStepName> Steps;
    xmlNode* Node = nullptr;
    // Changes with every new row path.
    size_t Serial = 0;
  };
  size_t NextSerial = 0;
  // The nodes the last field went through: the next field of the same row shares its leading steps.
  const TPlan* LastPlan = nullptr;
  size_t LastSerial = 0;
  std::vector<xmlNode*> LastChain;
  std::vector<xmlNode*> Chain;
  // The record of each dataset being walked: its current row path (set when the row is reached) and the
  // element of that row.
  std::unordered_map<const TQvdXSDNFComClientDataSet*, TRecordNode> RecordNodes;
  const TQvdXSDNFComClientDataSet* LastRecordOf = nullptr;
  TRecordNode* LastRecord = nullptr;
  // The document's name dictionary and its number for the plans' names.
  xmlDict* Dictionary = nullptr;
  size_t DictionaryId = 0;
  struct TSavedFilter {
    TQvdXSDNFComClientDataSet* DataSet;
    std::string Text;
    bool Filtered;
  };
  std::vector<TSavedFilter> SavedFilters;

  using TFieldKind = TqvdNFComConvertFactory::TFieldKind;
  // The fields of each dataset of this run's tree with their kind.
  struct TDataSetKinds {
    size_t FieldCount = 0;
    std::string XPath;
    std::vector<TFieldKind> Fields;
  };
  std::unordered_map<const TQvdXSDNFComClientDataSet*, TDataSetKinds> Kinds;

  /// The first step the last field of the same row did not already resolve; the shared ones go into Chain
  /// and aParent.
  size_t SharedSteps(const TRecordNode& aRecord, const std::vector<TStepName>& aNames, size_t aFirst,
                     xmlNode*& aParent);
  /// The node of one step under aParent, made when missing (the last step with the value).
  xmlNode* FindOrCreate(const TPlan& aPlan, size_t aStep, const TStepName& aName, xmlNode* aParent,
                        const std::string& aValue);

  // Tells this run from the ones before it (plans live in the cache across runs).
  size_t Run;
  // Exceptions in flight when the run began: more at its end means the run failed.
  const int Uncaught = std::uncaught_exceptions();
  // Elements made for the steps of anonymous datasets, in the order they were made.
  std::vector<xmlNode*> GroupNodes;
  std::vector<std::string> GroupNames;

  TWriter(TqvdNFComCustomXsdDataset& aTree, TWriterCache& aCache)
      : Tree(aTree), Cache(aCache), Run(++aCache.Runs) {
    ++Cache.Active;
  }

  // The fields of aDataSet with their kind and the plans kept for their places, while the dataset has the
  // same fields and XPath.
  std::vector<TFieldKind>& KindsOf(TQvdXSDNFComClientDataSet& aDataSet) {
    TDataSetKinds& entry = Kinds[&aDataSet];
    const std::string& xpath = aDataSet.GetXPath();
    if (entry.FieldCount == aDataSet.FieldCount() && !entry.Fields.empty() && entry.XPath == xpath)
      return entry.Fields;
    entry.FieldCount = aDataSet.FieldCount();
    std::deque<TFieldPlans>& plans = Cache.Shapes[xpath];
    entry.XPath = xpath;
    entry.Fields.clear();
    for (const TQvdXSDNFComClientDataSet::TXmlField& field : aDataSet.XmlFields()) {
      TFieldKind& kind = entry.Fields.emplace_back();
      kind.Field = field.Field;
      kind.Xml = field.Xml;
      kind.Link = field.Link;
      kind.Handle = field.Handle;
      if (plans.size() < entry.Fields.size())
        plans.emplace_back();
      kind.Plans = &plans[entry.Fields.size() - 1];
    }
    return entry.Fields;
  }

  ~TWriter() {
    --Cache.Active;
    // The walk leaves the association filters as it found them: a second walk sees the same rows.
    for (auto it = SavedFilters.rbegin(); it != SavedFilters.rend(); ++it) {
      try {
        it->DataSet->SetFilterText(it->Text);
        it->DataSet->SetFiltered(it->Filtered);
      } catch (...) {
      }
    }
    if (!Root || Document != Cache.Document.get())
      return;
    Cache.DocumentInUse = false;
    // A run that failed may have left the document in any state: the next run starts from a fresh parse.
    if (std::uncaught_exceptions() > Uncaught) {
      Cache.Document.reset();
      return;
    }
    EmptyRoot();
  }

  // A batch's tree is many times its text: it goes as soon as the text is taken, before the text's own
  // copies.
  void Release() {
    if (Root && Document == Cache.Document.get()) {
      EmptyRoot();
      Cache.DocumentInUse = false;
    }
    Own.reset();
    Document = nullptr;
    Root = nullptr;
  }

  // The reused document back to its parsed start: the root without children, attributes or added namespaces.
  void EmptyRoot() {
    xmlFreeNodeList(Root->children);
    Root->children = Root->last = nullptr;
    xmlFreePropList(Root->properties);
    Root->properties = nullptr;
    xmlNs** added = &Root->nsDef;
    for (size_t i = 0; *added && i < Cache.StartDeclarations; ++i)
      added = &(*added)->next;
    xmlFreeNsList(*added);
    *added = nullptr;
  }

  // The document parsed from aText with an empty root, reused from the last run when the text is the same.
  void Start(const std::string& aText) {
    if (!Cache.Dictionary && !(Cache.Dictionary = xmlDictCreate()))
      throw ::qvd::Exception("out of memory");
    if (Cache.DocumentInUse) {
      Own = std::make_unique<::qvd::TqvdXmlDocument>();
      Own->Load(aText);
      Document = Own.get();
      UseDictionary();
      Root = xmlDocGetRootElement(Document->Handle());
      return;
    }
    if (!Cache.Document || !Cache.Document->Handle() || Cache.StartText != aText) {
      Cache.Document.reset();
      auto document = std::make_unique<::qvd::TqvdXmlDocument>();
      document->Load(aText);
      xmlDoc* doc = document->Handle();
      Cache.StartDeclarations = 0;
      for (const xmlNs* ns = xmlDocGetRootElement(doc)->nsDef; ns; ns = ns->next)
        ++Cache.StartDeclarations;
      Cache.Document = std::move(document);
      Cache.StartText = aText;
    }
    Document = Cache.Document.get();
    UseDictionary();
    Root = xmlDocGetRootElement(Document->Handle());
    Cache.DocumentInUse = true;
  }

  void UseDictionary() {
    xmlDoc* doc = Document->Handle();
    if (!doc->dict) {
      doc->dict = Cache.Dictionary;
      xmlDictReference(Cache.Dictionary);
    }
    Dictionary = doc->dict;
    // A dictionary of the parse's own lives only with its document: the plans' names are looked up again.
    DictionaryId = Dictionary == Cache.Dictionary ? 1 : ++Cache.ForeignDictionaries;
  }

  // The plan's step names, from this run's dictionary.
  const std::vector<TStepName>& NamesOf(const TPlan& aPlan) {
    if (aPlan.NamesDictionary != DictionaryId) {
      aPlan.Names.clear();
      for (const std::string& step : aPlan.Steps)
        aPlan.Names.push_back(StepName(Dictionary, step));
      aPlan.NamesDictionary = DictionaryId;
    }
    return aPlan.Names;
  }

  // The record of aDataSet, its row path set to aPath; a new path has no element yet.
  TRecordNode& EnterRecord(const TQvdXSDNFComClientDataSet& aDataSet, const std::string& aPath) {
    TRecordNode& record = RecordNodes[&aDataSet];
    if (record.Serial == 0 || record.Path != aPath) {
      record.Path = aPath;
      record.Steps.clear();
      if (!aPath.empty())
        for (const std::string& step : SplitSteps(aPath))
          record.Steps.push_back(StepName(Dictionary, step));
      record.Node = nullptr;
      record.Serial = ++NextSerial;
    }
    return record;
  }

  TRecordNode& RecordOf(const TQvdXSDNFComClientDataSet& aDataSet) {
    if (LastRecordOf != &aDataSet) {
      LastRecord = &RecordNodes[&aDataSet];
      LastRecordOf = &aDataSet;
    }
    return *LastRecord;
  }

  void SaveFilter(TQvdXSDNFComClientDataSet& aDataSet) {
    for (const TSavedFilter& saved : SavedFilters)
      if (saved.DataSet == &aDataSet)
        return;
    SavedFilters.push_back({&aDataSet, aDataSet.FilterText(), aDataSet.Filtered()});
  }

  // The namespace recorded for an element XPath (ObterNamespaceDoXPath), from the cache's index.
  const std::string& NamespaceOf(const std::string& aXPath) {
    static const std::string kNone;
    if (auto exact = Cache.ExactNamespaces.find(aXPath); exact != Cache.ExactNamespaces.end())
      return exact->second;
    auto hit = Cache.Namespaces.find(Win1252UpperCase(aXPath));
    return hit == Cache.Namespaces.end() ? kNone : hit->second;
  }

  const TPlan& PlanOf(const std::string& aPlainXPath, size_t aRecordDepth) {
    auto hit = Cache.Plans.find(aPlainXPath);
    if (hit == Cache.Plans.end() || hit->second.RecordDepth != aRecordDepth) {
      TPlan plan;
      plan.RecordDepth = aRecordDepth;
      plan.Steps = SplitSteps(aPlainXPath);
      std::string path;
      for (const std::string& step : plan.Steps) {
        path = path.empty() ? step : path + "/" + step;
        plan.Paths.push_back(path);
        const bool attribute = !step.empty() && step[0] == '@';
        plan.Namespaces.push_back(attribute ? std::string() : NamespaceOf(path));
        const std::string& ns = plan.Namespaces.back();
        if (ns.empty())
          continue;
        const size_t number = Cache.NamespaceNumbers.emplace(ns, Cache.NamespaceNumbers.size()).first->second;
        if (Cache.AskedRuns.size() <= number)
          Cache.AskedRuns.resize(number + 1, 0);
        if (std::none_of(plan.Checks.begin(), plan.Checks.end(),
                         [&](const auto& aCheck) { return aCheck.first == number; }))
          plan.Checks.emplace_back(number, path);
      }
      plan.ValidNames.assign(plan.Steps.size(), false);
      for (const std::string& step : plan.Steps)
        plan.MaybeGroups.push_back(step.rfind("_Anon", 0) == 0);
      hit = Cache.Plans.insert_or_assign(aPlainXPath, std::move(plan)).first;
    }
    CheckPlan(hit->second);
    return hit->second;
  }

  // The selection prefix of each namespace the plan writes in, asked once per run: the question fails for a
  // namespace the main schema does not declare, as the lookup does.
  void CheckPlan(const TPlan& aPlan) {
    if (aPlan.CheckedRun == Run)
      return;
    for (const auto& [number, path] : aPlan.Checks)
      if (Cache.AskedRuns[number] != Run) {
        Tree.ObterPrefixoDoNode(path, false);
        Cache.AskedRuns[number] = Run;
      }
    aPlan.CheckedRun = Run;
  }

  // Makes the node of step aStep under aTarget and returns it; the last step's element (or attribute) gets
  // aValue.
  xmlNode* CreateNode(const TPlan& aPlan, size_t aStep, xmlNode* aTarget, const std::string* aValue);

  // The aIndex-th (from 1) element child of aParent with that local name and namespace; null when none.
  // The last element found by position: the same position under the same parent is that element again, and a
  // later one goes on from it (elements are only ever appended, so it stays the same position). Every dataset
  // below a repeated element asks for that element again: without the memo each asking would count the
  // siblings before it from the first, quadratic in the repetitions.
  struct TSiblingMemo {
    xmlNode* Parent = nullptr;
    const xmlChar* Name = nullptr;
    std::string Namespace;
    long Index = 0;
    xmlNode* Node = nullptr;
  } Memo;

  // Whether aNs (null: none) names aNamespace. The length of the last namespace measured is kept: the few
  // namespace objects of a document are asked about for every element, and none is freed while the run walks.
  const xmlNs* MeasuredNs = nullptr;
  size_t MeasuredLength = 0;
  bool InNamespace(const xmlNs* aNs, const std::string& aNamespace) {
    if (!aNs || !aNs->href)
      return aNamespace.empty();
    if (aNs != MeasuredNs) {
      MeasuredNs = aNs;
      MeasuredLength = std::strlen(Str(aNs->href));
    }
    return MeasuredLength == aNamespace.size() &&
           std::memcmp(aNs->href, aNamespace.data(), MeasuredLength) == 0;
  }

  // Every element below the root takes its name from the document's dictionary, as aName does: names are
  // compared by address.
  xmlNode* FindChild(xmlNode* aParent, const xmlChar* aName, const std::string& aNamespace, long aIndex) {
    xmlNode* child = aParent->children;
    long count = 0;
    const bool resume = aIndex > 1 && Memo.Parent == aParent && Memo.Index <= aIndex && Memo.Name == aName &&
                        Memo.Namespace == aNamespace;
    if (resume && Memo.Index == aIndex)
      return Memo.Node;
    if (resume) {
      child = Memo.Node->next;
      count = Memo.Index;
    }
    for (; child; child = child->next) {
      if (child->type != XML_ELEMENT_NODE || child->name != aName)
        continue;
      if (!InNamespace(child->ns, aNamespace))
        continue;
      if (++count == aIndex) {
        if (aIndex > 1) {
          if (!resume)
            Memo.Namespace = aNamespace;
          Memo.Parent = aParent;
          Memo.Name = aName;
          Memo.Index = aIndex;
          Memo.Node = child;
        }
        return child;
      }
    }
    return nullptr;
  }

  // The node a selection step finds below aParent (null aParent: the document node).
  xmlNode* Find(xmlNode* aParent, const TStepName& aStep, const std::string& aNamespace) {
    if (aStep.Index < 1)
      return nullptr;
    if (aStep.Attribute) {
      if (!aParent || aStep.Index != 1)
        return nullptr;
      return reinterpret_cast<xmlNode*>(xmlHasNsProp(aParent, aStep.Name, nullptr));
    }
    if (!aParent) {
      if (aStep.Index != 1 || !Root || std::strcmp(Str(aStep.Name), Str(Root->name)) != 0)
        return nullptr;
      return InNamespace(Root->ns, aNamespace) ? Root : nullptr;
    }
    return FindChild(aParent, aStep.Name, aNamespace, aStep.Index);
  }

  // The namespace object for an element written with aPrefix (empty: no prefix) in aNamespace under aParent.
  xmlNs* NamespaceFor(xmlNode* aParent, xmlNode* aElement, const std::string& aPrefix,
                      const std::string& aNamespace) {
    xmlDoc* doc = Document->Handle();
    if (!aPrefix.empty()) {
      xmlNs* ns = xmlSearchNs(doc, Root, X(aPrefix));
      if (!ns || !InNamespace(ns, aNamespace))
        ns = xmlNewNs(Root, X(aNamespace), X(aPrefix));
      if (!ns)
        throw ::qvd::Exception("Prefixo de namespace inválido: " + aPrefix);
      return ns;
    }
    // The writer gives an element its parent's default namespace object or declares one on it: a parent in a
    // default namespace holds the one in scope.
    xmlNs* inScope = aParent->ns && !aParent->ns->prefix ? aParent->ns : xmlSearchNs(doc, aParent, nullptr);
    if (aNamespace.empty()) {
      if (!InNamespace(inScope, aNamespace))
        xmlNewNs(aElement, X(std::string()), nullptr);
      return nullptr;
    }
    if (InNamespace(inScope, aNamespace))
      return inScope;
    return xmlNewNs(aElement, X(aNamespace), nullptr);
  }
};

TqvdNFComConvertFactory::TWriterCache&
TqvdNFComConvertFactory::WriterCacheFor(const TqvdNameValueList& aNamespaces) {
  // Every conversion builds a fresh tree and a fresh converter, while the plans depend only on the XPaths and
  // the namespace table: they are kept for the thread (no lock), one cache per table in use. A cache a run is
  // writing with is never refreshed for another table.
  constexpr size_t cMaxCaches = 4;
  thread_local std::vector<std::unique_ptr<TWriterCache>> caches;
  thread_local size_t choices = 0;
  for (const auto& cache : caches)
    if (cache->Snapshot == aNamespaces) {
      cache->LastChosen = ++choices;
      return *cache;
    }
  TWriterCache* chosen = nullptr;
  if (caches.size() >= cMaxCaches)
    for (const auto& cache : caches)
      if (cache->Active == 0 && (!chosen || cache->LastChosen < chosen->LastChosen))
        chosen = cache.get();
  if (!chosen)
    chosen = caches.emplace_back(std::make_unique<TWriterCache>()).get();
  chosen->Refresh(aNamespaces);
  chosen->LastChosen = ++choices;
  return *chosen;
}

std::string TqvdNFComConvertFactory::GeraXMLEnvio() {
  CheckXsdDs(FCustomXsdDataSet, {});
  TqvdNFComCustomXsdDataset& tree = *FCustomXsdDataSet;
  TQvdXSDNFComClientDataSet* principal = tree.GetDsPrincipal();
  if (!principal)
    throw EqvdXSDNFComException("Não há datasets na lista.");
  TWriter writer(tree, WriterCacheFor(tree.XpathsNamespaces()));
  const std::string name = principal->Name();
  const std::string ns = writer.NamespaceOf(name);
  std::string prefix;
  std::string declaration = " xmlns=\"" + ns + "\"";
  if (tree.GetUseNamespacePrefixes() && !ns.empty()) {
    prefix = tree.ObterPrefixoDoNode(name, false);
    // A namespace the schema declares as its default one is written without prefix.
    if (prefix == "default:")
      prefix.clear();
    declaration = " " + tree.GetXmlSchemas().GetItems(0).PrefixOfNamespace(ns) + "=\"" + ns + "\"";
  }
  if (ns.empty())
    declaration.clear();
  writer.Start("<" + prefix + name + declaration + "/>");
  for (const std::string& line : tree.GetRootAttributes()) {
    std::string value = ValueOfLine(line);
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    const std::string attribute = NameOfLine(line);
    if (xmlValidateQName(X(attribute), 0) != 0)
      throw ::qvd::Exception("Nome de atributo inválido: " + attribute);
    xmlSetProp(writer.Root, X(attribute), X(value));
  }
  // Anonymous datasets stand for repeating groups: their elements give way to their children.
  for (int32_t i = 0; i < tree.GetDataSetList().Count(); ++i)
    if (tree.GetDataSetList().GetItems(i).Name().rfind("_Anon", 0) == 0)
      writer.GroupNames.push_back(tree.GetDataSetList().GetItems(i).Name());
  PercorreDataSet(writer, principal, {});
  // Innermost first (made after the elements around them), so an unwrapped element never moves a node still
  // to be unwrapped.
  for (auto it = writer.GroupNodes.rbegin(); it != writer.GroupNodes.rend(); ++it) {
    xmlNode* node = *it;
    while (xmlNode* child = node->children) {
      xmlUnlinkNode(child);
      xmlAddPrevSibling(node, child);
    }
    xmlUnlinkNode(node);
    xmlFreeNode(node);
  }
  std::vector<std::string> pieces = writer.Document->XmlPieces();
  writer.Release();
  std::string text = ::qvd::JoinXmlPieces(std::move(pieces));
  // Every escape the fix undoes begins with "&amp;": a document without one is left as it is, uncopied.
  if (text.find("&amp;") != std::string::npos)
    text = NFCom_FixEscape(text);
  if (!tree.GetXMLHeader().empty())
    text.insert(0, tree.GetXMLHeader());
  // The bare start tag, once in a batch, takes its namespace in place: the search skips along the text
  // instead of stopping at every "<", and nothing is copied but the tail behind a tag.
  static constexpr std::string_view kBare = "<NFCom>";
  const std::boyer_moore_horspool_searcher bare(kBare.begin(), kBare.end());
  const std::string declared = std::string("<NFCom xmlns=\"") + cqvdNFComNamespace + "\">";
  for (auto at = std::search(text.begin(), text.end(), bare); at != text.end();) {
    const size_t offset = static_cast<size_t>(at - text.begin());
    text.replace(offset, kBare.size(), declared);
    at = std::search(text.begin() + static_cast<std::ptrdiff_t>(offset + declared.size()), text.end(), bare);
  }
  return text;
}

void TqvdNFComConvertFactory::PercorreDataSet(TWriter& aWriter, TQvdXSDNFComClientDataSet* aDataSet,
                                              std::string aCameFrom) {
  if (!aDataSet)
    throw EqvdXSDNFComException("DataSet deve estar instanciado.");
  aDataSet->First();
  while (!aDataSet->Eof()) {
    aWriter.EnterRecord(*aDataSet, RecordPathOf(aWriter, *aDataSet));
    CheckBeforeReadRecord(*aDataSet);
    for (TFieldKind& kind : aWriter.KindsOf(*aDataSet)) {
      if (!kind.Xml || kind.Handle)
        continue;
      if (kind.Xml->XPaths().empty())
        throw EqvdXSDNFComException::CreateFmt("XPath para o campo \"%s\" está vazio.",
                                               {kind.Field->FieldName()});
      if (kind.Link)
        PercorreLink(aWriter, *aDataSet, kind, aCameFrom);
      else if (kind.Xml->GetGenerateFieldInXML())
        PercorreCampo(aWriter, *aDataSet, kind);
    }
    aDataSet->Next();
  }
}

std::string TqvdNFComConvertFactory::RecordPathOf(TWriter& aWriter, TQvdXSDNFComClientDataSet& aDataSet) {
  // The record path of this row: its dataset XPath with the row number, under its master's row.
  if (aDataSet.GetXPath().empty())
    return {};
  std::string recordPath =
      ::qvd::Format("%s[%d]", {aDataSet.GetXPath(), static_cast<int64_t>(aDataSet.RecNo())});
  if (auto* master = dynamic_cast<TQvdXSDNFComClientDataSet*>(aDataSet.Master())) {
    recordPath = ReplaceStr(recordPath, master->GetXPath(), "");
    auto known = aWriter.RecordNodes.find(master);
    recordPath = (known != aWriter.RecordNodes.end() ? known->second.Path : std::string()) + recordPath;
  }
  return recordPath;
}

void TqvdNFComConvertFactory::PercorreLink(TWriter& aWriter, TQvdXSDNFComClientDataSet& aDataSet,
                                           TFieldKind& aKind, std::string& aCameFrom) {
  const std::string& childXPath = aKind.Xml->XPaths().back();
  if (aKind.Link->Bidirecional()) {
    if (Win1252SameText(aKind.Field->FieldName(), aCameFrom))
      return;
    aCameFrom = aDataSet.Name();
  }
  if (!aKind.Child || *aKind.ChildLive != aKind.Child || aKind.ChildXPath != childXPath ||
      aKind.Child->GetXPath() != childXPath) {
    aKind.Child = aWriter.Tree.GetDataSetByXPath(childXPath);
    aKind.ChildLive = aKind.Child ? aKind.Child->Liveness() : nullptr;
    aKind.ChildXPath = childXPath;
  }
  TQvdXSDNFComClientDataSet* child = aKind.Child;
  if (child && !child->AssociationName().empty() && !ApplyAssociationFilter(aWriter, aDataSet, *child))
    return;
  PercorreDataSet(aWriter, child, aCameFrom);
}

void TqvdNFComConvertFactory::PercorreCampo(TWriter& aWriter, TQvdXSDNFComClientDataSet& aDataSet,
                                            TFieldKind& aKind) {
  ::qvd::TqvdField& field = *aKind.Field;
  IqvdXSDNFComField* xml = aKind.Xml;
  int32_t index = 0;
  {
    struct TGenerating {
      decltype(FGenerating)& Slot;
      ~TGenerating() { Slot = {}; }
    } generating{FGenerating};
    FGenerating = {&field, xml};
    CheckBeforeGenerateNode(field, index);
  }
  const auto at = static_cast<size_t>(index);
  TFieldPlans& plans = *aKind.Plans;
  if (plans.Plans.size() <= at) {
    plans.Plans.resize(at + 1, nullptr);
    plans.PlanXPaths.resize(at + 1);
  }
  const std::string& xpath = xml->XPaths()[at];
  if (!plans.Plans[at] || plans.PlanXPaths[at] != xpath) {
    std::string fieldXPath = xpath;
    plans.Plans[at] = &PlanOf(aWriter, aDataSet.GetXPath(), fieldXPath);
    plans.PlanXPaths[at] = xpath;
  } else {
    aWriter.CheckPlan(*plans.Plans[at]);
  }
  PercorreXPath(aWriter, *plans.Plans[at], field, aDataSet);
}

bool TqvdNFComConvertFactory::ApplyAssociationFilter(TWriter& aWriter, TQvdXSDNFComClientDataSet& aDataSet,
                                                     TQvdXSDNFComClientDataSet& aChild) {
  TQvdXSDNFComClientDataSet* association = aWriter.Tree.GetDataSetByName(aChild.AssociationName());
  try {
    if (!association)
      throw EqvdXSDNFComException("DataSet deve estar instanciado.");
    if (Win1252SameText(association->MasterName(), aChild.Name()))
      return true;
    ::qvd::TqvdField& handle = aDataSet.FieldByName("HANDLE");
    if (handle.IsNull())
      return true;
    aWriter.SaveFilter(*association);
    association->SetFilterText("XSDDS_ID_" + aDataSet.Name() + "=" + handle.AsString());
    association->SetFiltered(true);
    std::string filter;
    ::qvd::TqvdField& key = association->FieldByName("XSDDS_ID_" + aChild.Name());
    for (association->First(); !association->Eof(); association->Next())
      filter += " handle = " + key.AsString() + " or";
    // An association without rows for this record relates nothing: no record of the child is written.
    if (filter.empty())
      return false;
    aWriter.SaveFilter(aChild);
    aChild.SetFiltered(false);
    aChild.SetFilterText(filter.substr(0, filter.size() - 2));
    aChild.SetFiltered(true);
    return true;
  } catch (const std::exception&) {
    throw EqvdXSDNFComException("Erro ao filtrar associação bidirecional");
  }
}

const TqvdNFComConvertFactory::TPlan& TqvdNFComConvertFactory::PlanOf(TWriter& aWriter,
                                                                      const std::string& aDataSetXPath,
                                                                      std::string& aFieldXPath) {
  std::string plain = aFieldXPath;
  if (!aDataSetXPath.empty()) {
    aFieldXPath = ReplaceStr(aFieldXPath, aDataSetXPath, "");
    plain = aDataSetXPath + aFieldXPath;
  }
  return aWriter.PlanOf(plain, aDataSetXPath.empty() ? 0 : SplitSteps(aDataSetXPath).size());
}

namespace {

// A field's value as the writer puts it into the document: valid UTF-8 of characters XML admits, its quotes
// written as references (into aEscaped; most values have none and are read in place).
const std::string& ValorParaXml(::qvd::TqvdField& aField, std::string& aEscaped) {
  const std::string& raw = aField.StoredText();
  if (const long bad = ForbiddenCharacter(raw); bad != -1)
    throw EqvdXSDNFComException::CreateFmt(
        bad == -2 ? "O valor do campo \"%s\" não é texto UTF-8 válido."
                  : "O valor do campo \"%s\" contém um caractere que o XML não admite (U+%s).",
        {aField.FieldName(), HexCode(bad)});
  if (std::none_of(raw.begin(), raw.end(), [](char c) { return c == '"' || c == '\''; }))
    return raw;
  aEscaped = ReplaceStr(ReplaceStr(raw, "\"", "&quot;"), "'", "&#39;");
  return aEscaped;
}

} // namespace

void TqvdNFComConvertFactory::PercorreXPath(TWriter& aWriter, const TPlan& aPlan, ::qvd::TqvdField& aField,
                                            TQvdXSDNFComClientDataSet& aDataSet) {
  std::string escaped;
  const std::string& value = ValorParaXml(aField, escaped);
  // The indexed steps: the record path of the dataset's row, then the field's own steps.
  TWriter::TRecordNode& record = aWriter.RecordOf(aDataSet);
  const std::vector<TStepName>& names = aWriter.NamesOf(aPlan);
  const size_t depth = record.Steps.size();
  if (depth != aPlan.RecordDepth)
    throw EqvdXSDNFComException("Erro desconhecido na geração do XML");
  xmlNode* parent = nullptr;
  size_t first = 0;
  if (depth > 0 && record.Node) {
    parent = record.Node;
    first = depth;
  }
  std::vector<xmlNode*>& chain = aWriter.Chain;
  chain.assign(aPlan.Steps.size(), nullptr);
  if (first > 0)
    chain[first - 1] = parent;
  for (size_t i = aWriter.SharedSteps(record, names, first, parent); i < aPlan.Steps.size(); ++i) {
    const TStepName& step = i < depth ? record.Steps[i] : names[i];
    parent = chain[i] = aWriter.FindOrCreate(aPlan, i, step, parent, value);
    if (i + 1 == depth)
      record.Node = parent;
  }
  aWriter.LastPlan = &aPlan;
  aWriter.LastSerial = record.Serial;
  aWriter.LastChain.swap(aWriter.Chain);
}

size_t TqvdNFComConvertFactory::TWriter::SharedSteps(const TRecordNode& aRecord,
                                                     const std::vector<TStepName>& aNames, size_t aFirst,
                                                     xmlNode*& aParent) {
  size_t i = aFirst;
  // Nodes never move and are never removed while the document is built, so the leading steps the last
  // field of this row resolved lead to the same nodes now.
  if (!LastPlan || LastSerial != aRecord.Serial || LastPlan->NamesDictionary != DictionaryId)
    return i;
  const std::vector<TStepName>& last = LastPlan->Names;
  // Steps that select alike: the same name (by address), position and kind.
  while (i < aNames.size() && i < last.size() && LastChain[i] && last[i].Name == aNames[i].Name &&
         last[i].Index == aNames[i].Index && last[i].Indexed == aNames[i].Indexed &&
         last[i].Attribute == aNames[i].Attribute) {
    aParent = Chain[i] = LastChain[i];
    ++i;
  }
  return i;
}

xmlNode* TqvdNFComConvertFactory::TWriter::FindOrCreate(const TPlan& aPlan, size_t aStep,
                                                        const TStepName& aName, xmlNode* aParent,
                                                        const std::string& aValue) {
  const std::string& ns = aPlan.Namespaces[aStep];
  if (xmlNode* found = Find(aParent, aName, ns))
    return found;
  xmlNode* target = aStep == 0 ? Root : aParent;
  if (!target)
    throw EqvdXSDNFComException("Erro desconhecido na geração do XML");
  xmlNode* made = CreateNode(aPlan, aStep, target, aStep + 1 == aPlan.Steps.size() ? &aValue : nullptr);
  // The new node is what the step finds when the step asks for it: the first of its name, or an attribute; a
  // later position has to be found among its siblings.
  const bool first =
      made && aStep > 0 && !aName.Indexed && (made->type == XML_ATTRIBUTE_NODE || InNamespace(made->ns, ns));
  xmlNode* found = first ? made : Find(aParent, aName, ns);
  if (!found)
    throw EqvdXSDNFComException("Erro desconhecido na geração do XML");
  return found;
}

xmlNode* TqvdNFComConvertFactory::TWriter::CreateNode(const TPlan& aPlan, size_t aStep, xmlNode* aTarget,
                                                      const std::string* aValue) {
  const std::string& step = aPlan.Steps[aStep];
  static const std::string kNoText;
  const std::string& text = aValue ? *aValue : kNoText;
  if (!step.empty() && step[0] == '@') {
    const std::string name = step.substr(1);
    if (xmlValidateNCName(X(name), 0) != 0)
      throw ::qvd::Exception("Nome de atributo inválido: " + name);
    return reinterpret_cast<xmlNode*>(xmlSetProp(aTarget, X(name), X(text)));
  }
  // A plan's names do not change: each is checked once.
  if (!aPlan.ValidNames[aStep]) {
    if (xmlValidateNCName(X(step), 0) != 0)
      throw ::qvd::Exception("Nome de elemento inválido: " + step);
    aPlan.ValidNames[aStep] = true;
  }
  const std::string& ns = aPlan.Namespaces[aStep];
  std::string prefix;
  if (Tree.GetUseNamespacePrefixes() && !ns.empty()) {
    // A namespace the schema declares as its default one is written without prefix.
    prefix = Tree.ObterPrefixoDoNode(aPlan.Paths[aStep], true);
    prefix = prefix == ":" ? std::string() : prefix.substr(0, prefix.size() - 1);
  }
  xmlDoc* doc = Document->Handle();
  // The name comes from the document's dictionary (NamesOf): the element takes it without a copy.
  xmlNode* element =
      xmlNewDocNodeEatName(doc, nullptr, const_cast<xmlChar*>(aPlan.Names[aStep].Name), nullptr);
  if (!element)
    throw ::qvd::Exception("out of memory");
  try {
    xmlSetNs(element, NamespaceFor(aTarget, element, prefix, ns));
  } catch (...) {
    xmlFreeNode(element);
    throw;
  }
  if (aValue) {
    static constexpr std::string_view kOpen = "<![CDATA[";
    static constexpr std::string_view kClose = "]]>";
    if (text.size() >= kOpen.size() + kClose.size() && text.rfind(kOpen, 0) == 0 &&
        text.compare(text.size() - kClose.size(), kClose.size(), kClose) == 0) {
      std::string content = text;
      content.erase(content.find(kOpen), kOpen.size());
      content.erase(content.find(kClose), kClose.size());
      xmlAddChild(element, xmlNewCDataBlock(doc, X(content), static_cast<int>(content.size())));
    } else if (!text.empty()) {
      xmlAddChild(element, NewText(doc, text));
    }
  }
  xmlAddChild(aTarget, element);
  if (aPlan.MaybeGroups[aStep] && std::find(GroupNames.begin(), GroupNames.end(), step) != GroupNames.end())
    GroupNodes.push_back(element);
  return element;
}

} // namespace qvd::nfcom
