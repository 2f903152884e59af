// The walk over the schemas that builds the dataset tree.
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/foundation/qvdFileStamp.h"
#include "qvd/foundation/qvdFormat.h"
#include "qvd/foundation/qvdLibXmlText.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset.h"
#include "qvd/nfcom/qvdXsdNFComDataset.h"
#include "qvdXsdNFComCustomDataset_Internal.h"

namespace qvd::nfcom {

namespace {

namespace fs = std::filesystem;

bool IsXsdElement(const xmlNode* aNode) {
  return aNode && aNode->type == XML_ELEMENT_NODE && aNode->ns &&
         std::string_view(Str(aNode->ns->href)) == cqvdXmlSchemaNamespace;
}

bool IsXsd(const xmlNode* aNode, std::string_view aLocalName) {
  return IsXsdElement(aNode) && aLocalName == Str(aNode->name);
}

bool HasAttr(const xmlNode* aNode, const char* aName) {
  return xmlHasNsProp(const_cast<xmlNode*>(aNode), X(aName), nullptr) != nullptr;
}

std::string Attr(const xmlNode* aNode, const char* aName) {
  xmlChar* value = xmlGetNoNsProp(const_cast<xmlNode*>(aNode), X(aName));
  std::string text = Str(value);
  xmlFree(value);
  return text;
}

bool IsDeclaration(std::string_view aLocalName) {
  return std::find(XSDDECLARATIONS.begin(), XSDDECLARATIONS.end(), aLocalName) != XSDDECLARATIONS.end();
}

bool IsRegularFile(const std::string& aPath) {
  struct stat info {};
  return !aPath.empty() && ::qvd::LookAt(aPath, info) == 0 && S_ISREG(info.st_mode);
}

// The decimal places the pattern facets of a restriction allow its numbers: the fewest and the most of every
// fraction written "\.[0-9]{n}" or "\.[0-9]{n,m}" (the authority's decimal types); nothing without one.
std::optional<TqvdDecimalPlaces> DecimalPlacesOf(const xmlNode* aRestriction) {
  static constexpr std::string_view kFraction = "\\.[0-9]{";
  std::optional<TqvdDecimalPlaces> places;
  auto count = [](std::string_view aText, size_t& aAt) {
    int value = 0;
    const auto [end, error] = std::from_chars(aText.data() + aAt, aText.data() + aText.size(), value);
    if (error != std::errc())
      return -1;
    aAt = static_cast<size_t>(end - aText.data());
    return value;
  };
  for (const xmlNode* facet = aRestriction->children; facet; facet = facet->next) {
    if (facet->type != XML_ELEMENT_NODE || std::string_view(Str(facet->name)) != "pattern")
      continue;
    const std::string pattern = Attr(facet, "value");
    for (size_t at = pattern.find(kFraction); at != std::string::npos; at = pattern.find(kFraction, at + 1)) {
      size_t next = at + kFraction.size();
      const int fewest = count(pattern, next);
      int most = fewest;
      if (next < pattern.size() && pattern[next] == ',')
        most = count(pattern, ++next);
      if (fewest < 0 || most < fewest || next >= pattern.size() || pattern[next] != '}')
        continue;
      places = places ? TqvdDecimalPlaces{std::min(places->Min, fewest), std::max(places->Max, most)}
                      : TqvdDecimalPlaces{fewest, most};
    }
  }
  return places;
}

// Decimal integer, optional sign, nothing else.
bool TryParseInt(const std::string& aText, long long& aValue) {
  if (aText.empty())
    return false;
  size_t i = (aText[0] == '-' || aText[0] == '+') ? 1 : 0;
  if (i == aText.size())
    return false;
  long long value = 0;
  for (; i < aText.size(); ++i) {
    if (aText[i] < '0' || aText[i] > '9')
      return false;
    value = value * 10 + (aText[i] - '0');
    if (value > 1000000000000LL)
      return false;
  }
  aValue = aText[0] == '-' ? -value : value;
  return true;
}

// A field CreateField makes, and the ownership of it while it is still to be attached.
template <class T> struct TMadeField {
  T* Field = nullptr;
  std::unique_ptr<T> Owned;
};

// The field of class T named aName (of size aSize): the one waiting at its place in the dataset or the one
// the dataset set aside, from an older build of the same steps and brought back to what a new one is, when
// it has it, else a new one.
template <class T, class TName>
TMadeField<T> MakeField(TQvdXSDNFComClientDataSet& aDataSet, TName&& aName, int aSize) {
  if (::qvd::TqvdField* kept = aDataSet.TakeFieldInPlace(typeid(T), aName, aSize))
    return {static_cast<T*>(kept), nullptr};
  std::unique_ptr<T> made;
  if (std::unique_ptr<::qvd::TqvdField> spare = aDataSet.TakeSpareField(aName);
      spare && typeid(*spare) == typeid(T)) {
    spare->Renew(aSize);
    made.reset(static_cast<T*>(spare.release()));
  } else if constexpr (std::is_constructible_v<T, TQvdXSDNFComClientDataSet&, std::string, int>)
    made = std::make_unique<T>(aDataSet, std::forward<TName>(aName), aSize);
  else
    made = std::make_unique<T>(aDataSet, std::forward<TName>(aName));
  T* field = made.get();
  return {field, std::move(made)};
}

// Restores a value when the scope ends, also on failure.
template <class T> class TRestore {
public:
  explicit TRestore(T& aSlot) : FSlot(aSlot), FSaved(aSlot) {}
  ~TRestore() { FSlot = std::move(FSaved); }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

private:
  T& FSlot;
  T FSaved;
};

} // namespace

void DebugOutput(const std::string& aText) {
  std::clog << aText << '\n';
}

const TqvdNFComCustomXsdDataset::TSchemaIndex&
TqvdNFComCustomXsdDataset::IndexOf(TqvdRIDudAmlSchema& aSchema) {
  const xmlDoc* doc = aSchema.XMLDOMDocument() ? aSchema.XMLDOMDocument()->Handle() : nullptr;
  auto& kept = FIndexes[&aSchema];
  if (kept && kept->Doc == doc)
    return *kept;
  auto slot = std::make_shared<TSchemaIndex>();
  kept = slot;
  slot->Doc = doc;
  xmlNode* root = doc ? xmlDocGetRootElement(const_cast<xmlDoc*>(doc)) : nullptr;
  // Both attributes belong to the schema element, which comes first in the document; the document-wide
  // search is needed only when the root lacks them.
  slot->TargetNamespace =
      root && HasAttr(root, "targetNamespace") ? Attr(root, "targetNamespace") : aSchema.TargetNamespace();
  slot->Qualified = (root && HasAttr(root, "elementFormDefault")    ? Attr(root, "elementFormDefault")
                     : aSchema.ElementFormDefault() == fdtQualified ? std::string("qualified")
                                                                    : std::string()) == "qualified";
  if (!IsXsd(root, "schema"))
    return *slot;
  for (xmlNode* child = root->children; child; child = child->next) {
    if (!IsXsdElement(child) || !HasAttr(child, "name"))
      continue;
    const std::string name = Attr(child, "name");
    const std::string_view kind = Str(child->name);
    if (kind == "simpleType")
      slot->SimpleTypes.emplace(name, child);
    else if (kind == "complexType")
      slot->ComplexTypes.emplace(name, child);
    else if (kind == "element")
      slot->Elements.emplace(name, child);
  }
  // Document order: a depth-first walk with an explicit stack.
  std::vector<xmlNode*> pending{root};
  while (!pending.empty()) {
    xmlNode* node = pending.back();
    pending.pop_back();
    if (IsXsdElement(node) && HasAttr(node, "name")) {
      if (IsXsd(node, "complexType"))
        slot->NamedComplexTypes[Attr(node, "name")].push_back(node);
      else if (IsXsd(node, "element"))
        slot->AnyElements.emplace(Attr(node, "name"), node);
    }
    std::vector<xmlNode*> children;
    for (xmlNode* child = node->children; child; child = child->next)
      if (child->type == XML_ELEMENT_NODE)
        children.push_back(child);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return *slot;
}

void TqvdNFComCustomXsdDataset::Reset() {
  FDataSetList->Clear();
  FXmlSchemas->Clear();
  FIndexes.clear();
  FLog.clear();
  FListsWalk.reset();
  FUsedNamespaces->clear();
  FNsPrefixes->clear();
  FXpathsNamespaces->clear();
  FLogIndentLevel = 0;
  FOwnerDataset = nullptr;
  FCurrentDataset = nullptr;
  FDsPrincipal = nullptr;
  FCurrentXmlSchema = nullptr;
  FDataSetsGerados = false;
  FAnonDatasetsCount = 0;
  FDeclarationStack.clear();
  FDepth = 0;
  FRenamedKinds.clear();
  FSkippedSchemas.clear();
  FSchemaFiles.Clear();
  FSchemaSet.reset();
  FLastStringField = nullptr;
  FLastTakenUnchanged = nullptr;
}

void TqvdNFComCustomXsdDataset::CreateXsdDataSet(const std::string& aElementName) {
  Reset();
  FEndParsing = false;
  try {
    Build(aElementName);
  } catch (...) {
    DropSpareDataSets();
    Reset();
    throw;
  }
  DropSpareDataSets();
  FDataSetsGerados = true;
}

void TqvdNFComCustomXsdDataset::TakeDataSetsOf(TqvdNFComCustomXsdDataset& aOld) {
  DropSpareDataSets();
  if (&aOld == this)
    return;
  FSpareDataSets = aOld.FDataSetList->TakeAll();
  bool oneWalk = true;
  for (const auto& dataSet : FSpareDataSets) {
    std::shared_ptr<const void> walk = dataSet->Renew();
    if (&dataSet == &FSpareDataSets.front())
      FSpareWalk = std::move(walk);
    else
      oneWalk = oneWalk && walk == FSpareWalk;
  }
  // Only the datasets of one replayed tree, all of them, make that tree again.
  if (!oneWalk || !FSpareWalk)
    DropSpareDataSets();
}

void TqvdNFComCustomXsdDataset::DropSpareDataSets() {
  FSpareDataSets.clear();
  FSpareWalk.reset();
}

void TqvdNFComCustomXsdDataset::Build(const std::string& aElementName) {
  FIgnoredSorted.clear();
  for (const std::string& path : FIgnoredXPaths)
    FIgnoredSorted.push_back(Win1252UpperCase(path));
  std::sort(FIgnoredSorted.begin(), FIgnoredSorted.end());
  FElementName = aElementName;
  if (FXsdFile.empty())
    throw EqvdXSDNFComException("Arquivo XSD não configurado.");
  // Expanded once for the whole build: the schema folder is looked at again at the next build. An absolute
  // name (as SetXsdFile keeps it) expands to itself, with a "/" only for a folder, which is no schema file
  // with or without it.
  const std::string xsdPath = ::qvd::HasDrivePart(FXsdFile) ? ::qvd::NormalizeSeparators(FXsdFile)
                                                            : GetGovUtils().ExpandPath(FXsdFile);
  if (!IsRegularFile(xsdPath))
    throw EqvdXSDFileNotFound("Arquivo de Schema XML não encontrado");
  LoadSchemaSet(xsdPath);
  if (FXmlSchemas->Count() == 0)
    throw EqvdXSDFileNotFound("Arquivo de Schema XML não encontrado");
  if (FStartNode.empty())
    FStartNode = aElementName;
  if (FFieldNamesSection.empty())
    FFieldNamesSection = aElementName;
  FXpathStartNode.clear();
  FDsPrincipal = nullptr;
  FCurrentXmlSchema = &FXmlSchemas->GetItems(0);
  FCurrentNsPrefix.clear();
  if (FStartNode != aElementName) {
    bool found = false;
    for (size_t i = 0; i < FXmlSchemas->Count() && !found; ++i)
      found = IndexOf(FXmlSchemas->GetItems(i)).AnyElements.count(FStartNode) > 0;
    if (!found)
      throw EqvdXSDStartNodeNotFound::CreateFmt("Nó de início \"%s\" não encontrado no Schema XML",
                                                {FStartNode});
  }
  AddLog("HISTÓRICO DE GERAÇÃO DO DATASET:\r");
  const auto& main = IndexOf(FXmlSchemas->GetItems(0));
  auto top = main.Elements.find(aElementName);
  if (top == main.Elements.end())
    throw EqvdXSDNFComException::CreateFmt("Nome do elemento \"%s\" não encontrado no Schema XML",
                                           {aElementName});
  // A replayed walk keeps no log, so its lines are not even made.
  if (WalkFrom(top->second, xsdPath))
    return;
  auto text = [](const TqvdNameValueList& aList) {
    std::string out;
    for (const std::string& line : aList)
      out += line + "\r\n";
    return out;
  };
  AddLog("\rNAMESPACES USADOS:\r");
  AddLog(text(*FUsedNamespaces));
  AddLog("\rNAMESPACES DOS NODES:\r");
  AddLog(text(*FXpathsNamespaces));
}

// The schemas one main file brings (itself and what it imports and includes), parsed once and kept for the
// process while every file they came from stays as it was: each file read, with the stamp it had before it
// was read, and each local include or import that was not found, which must still be missing.
struct TqvdNFComCustomXsdDataset::TSchemaSet {
  struct TSource {
    std::string Path;
    std::optional<::qvd::TqvdFileStamp> Stamp;
  };
  std::vector<TSource> Sources;
  std::vector<std::shared_ptr<TqvdRIDudAmlSchema>> Schemas;
  std::vector<std::shared_ptr<const TSchemaIndex>> Indexes;
  std::vector<TSkippedSchema> Skipped;

  bool Current() const {
    return std::all_of(Sources.begin(), Sources.end(), [](const TSource& aSource) {
      return ::qvd::FileStampOf(aSource.Path) == aSource.Stamp;
    });
  }
  bool Settled() const {
    return std::all_of(Sources.begin(), Sources.end(), [](const TSource& aSource) {
      return !aSource.Stamp || ::qvd::IsSettled(*aSource.Stamp);
    });
  }
};

void TqvdNFComCustomXsdDataset::LoadSchemaSet(const std::string& aFileName) {
  constexpr size_t cMaxKeptSets = 16;
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<const TSchemaSet>> kept;
  const std::string& key = aFileName;
  std::shared_ptr<const TSchemaSet> set;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = kept.find(key); it != kept.end())
      set = it->second;
  }
  if (set && set->Current()) {
    for (size_t i = 0; i < set->Schemas.size(); ++i) {
      FXmlSchemas->Share(set->Schemas[i]);
      FIndexes[set->Schemas[i].get()] = set->Indexes[i];
    }
    FSkippedSchemas = set->Skipped;
    // The stamps Current() just found equal to the recorded ones.
    for (const TSchemaSet::TSource& source : set->Sources)
      FSchemaFiles.Add(source.Path, source.Stamp);
    FSchemaSet = std::move(set);
    return;
  }
  auto made = std::make_shared<TSchemaSet>();
  FRecording = made.get();
  try {
    LoadSchemas(aFileName);
  } catch (...) {
    FRecording = nullptr;
    throw;
  }
  FRecording = nullptr;
  for (size_t i = 0; i < FXmlSchemas->Count(); ++i) {
    made->Schemas.push_back(FXmlSchemas->Shared(i));
    IndexOf(FXmlSchemas->GetItems(i));
    made->Indexes.push_back(FIndexes[&FXmlSchemas->GetItems(i)]);
  }
  made->Skipped = FSkippedSchemas;
  FSchemaSet = made;
  std::lock_guard<std::mutex> guard(lock);
  if (made->Schemas.empty() || !made->Settled()) {
    kept.erase(key);
    return;
  }
  if (kept.size() >= cMaxKeptSets && !kept.count(key))
    kept.clear();
  kept[key] = std::move(made);
}

void TqvdNFComCustomXsdDataset::LoadSchemas(const std::string& aFileName) {
  const size_t slash = aFileName.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? aFileName : aFileName.substr(slash + 1);
  for (size_t i = 0; i < FXmlSchemas->Count(); ++i)
    if (FXmlSchemas->GetItems(i).XmlSchemaName == name)
      return;
  const std::string path = GetGovUtils().ExpandPath(aFileName);
  FSchemaFiles.Add(path);
  if (!IsRegularFile(path))
    return;
  // Read past the engine's file cache, which keeps a text for the life of the process: the schema sets keep
  // what was parsed, and a file read here is one that is new or changed.
  if (FRecording)
    FRecording->Sources.push_back({path, ::qvd::FileStampOf(path)});
  auto schema = std::make_unique<TqvdRIDudAmlSchema>();
  schema->SetXml(GetGovUtils().LoadFromFile(path));
  schema->XmlSchemaName = name;
  TqvdRIDudAmlSchema& loaded = *schema;
  FXmlSchemas->Add(std::move(schema));
  const std::string folder = fs::path(path).parent_path().string();
  xmlNode* root = xmlDocGetRootElement(loaded.XMLDOMDocument()->Handle());
  if (!IsXsd(root, "schema"))
    return;
  for (const char* kind : {"import", "include"}) {
    for (xmlNode* child = root->children; child; child = child->next) {
      if (!IsXsd(child, kind) || !HasAttr(child, "schemaLocation"))
        continue;
      const std::string location = Attr(child, "schemaLocation");
      // Schema files are local data: a location with a scheme or an absolute path is never followed.
      const bool local = !location.empty() && location.find("://") == std::string::npos && location[0] != '/';
      const std::string target =
          local ? (fs::path(folder) / location).lexically_normal().string() : std::string();
      if (!local || !IsRegularFile(target)) {
        if (local)
          FSchemaFiles.Add(target);
        FSkippedSchemas.push_back({location, folder, name});
        if (FRecording && local)
          FRecording->Sources.push_back({target, ::qvd::FileStampOf(target)});
        continue;
      }
      LoadSchemas(target);
    }
  }
}

std::string TqvdNFComCustomXsdDataset::CaseHint() const {
  std::string hint;
  for (const TSkippedSchema& skipped : FSkippedSchemas) {
    const fs::path wanted(skipped.Location);
    std::error_code error;
    const fs::path folder = (fs::path(skipped.Folder) / wanted).parent_path();
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string found = it->path().filename().string();
      if (found != wanted.filename().string() && Win1252SameText(found, wanted.filename().string()))
        hint += ::qvd::Format(" (o esquema \"%s\" inclui \"%s\", que só existe como \"%s\": nomes de arquivo "
                              "diferenciam maiúsculas de minúsculas)",
                              {skipped.Includer, skipped.Location, found});
    }
  }
  return hint;
}

xmlNode* TqvdNFComCustomXsdDataset::BuscarNoPorTipo(const std::string& aName, TqvdRIDudAmlSchema*& aSchema) {
  const std::string ns = FCurrentXmlSchema->NamespaceByPrefix(GetPrefix(aName));
  const std::string local = GetRefName(aName);
  for (size_t i = 0; i < FXmlSchemas->Count(); ++i) {
    TqvdRIDudAmlSchema& schema = FXmlSchemas->GetItems(i);
    const TSchemaIndex& index = IndexOf(schema);
    if (index.TargetNamespace != ns)
      continue;
    for (const auto* table : {&index.SimpleTypes, &index.ComplexTypes, &index.Elements}) {
      auto hit = table->find(local);
      if (hit != table->end()) {
        aSchema = &schema;
        return hit->second;
      }
    }
  }
  throw EqvdXSDNFComException(::qvd::Format("Referência \"%s\" não encontrada", {aName}) + CaseHint());
}

xmlNode* TqvdNFComCustomXsdDataset::XpathsGetReferenceNode(const std::string& aName) {
  TqvdRIDudAmlSchema* schema = nullptr;
  xmlNode* node = nullptr;
  try {
    node = BuscarNoPorTipo(aName, schema);
  } catch (const std::exception&) {
    throw EqvdXSDNFComException(::qvd::Format("Referência \"%s\" não encontrada", {aName}) + CaseHint());
  }
  FCurrentXmlSchema = schema;
  return node;
}

bool TqvdNFComCustomXsdDataset::NeedCreateNewDataset(xmlNode* aNode, const std::string& aStartNode) const {
  if (!aStartNode.empty())
    return ObterElementName(aNode) == aStartNode;
  if (!HasAttr(aNode, "maxOccurs"))
    return false;
  const std::string max = Attr(aNode, "maxOccurs");
  if (max == "unbounded")
    return true;
  long long value = 1;
  if (!TryParseInt(max, value))
    value = 1;
  return value > 1;
}

bool TqvdNFComCustomXsdDataset::IsAnyTypeElement(xmlNode* aNode) const {
  for (xmlNode* child = aNode->children; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE && IsDeclaration(Str(child->name)))
      return false;
  return true;
}

bool TqvdNFComCustomXsdDataset::IsAbstract(xmlNode* aNode) {
  return Win1252SameText(Attr(aNode, "abstract"), "true");
}

std::string TqvdNFComCustomXsdDataset::ObterElementName(xmlNode* aNode) {
  return aNode ? Attr(aNode, "name") : std::string();
}

bool TqvdNFComCustomXsdDataset::IsQualifiedElement(const std::string& aElementName) {
  if (FXmlSchemas->Count() == 0)
    return false;
  const TSchemaIndex& main = IndexOf(FXmlSchemas->GetItems(0));
  return main.Qualified || main.Elements.count(aElementName) > 0;
}

bool TqvdNFComCustomXsdDataset::IsIgnored(const std::string& aXPath) const {
  return !FIgnoredSorted.empty() &&
         std::binary_search(FIgnoredSorted.begin(), FIgnoredSorted.end(), Win1252UpperCase(aXPath));
}

int TqvdNFComCustomXsdDataset::MaximumLength(xmlNode* aNode) const {
  if (!FUseFieldLength)
    return 255;
  std::vector<xmlNode*> pending;
  for (xmlNode* child = aNode->last; child; child = child->prev)
    pending.push_back(child);
  while (!pending.empty()) {
    xmlNode* node = pending.back();
    pending.pop_back();
    if (node->type != XML_ELEMENT_NODE)
      continue;
    if (std::string_view(Str(node->name)) == "maxLength" && HasAttr(node, "value")) {
      const std::string value = Attr(node, "value");
      long long length = 0;
      if (!TryParseInt(value, length) || length < 0 || length > 0x7fffffff)
        throw ::qvd::Exception("'" + value + "' is not a valid integer value");
      return static_cast<int>(length);
    }
    for (xmlNode* child = node->last; child; child = child->prev)
      pending.push_back(child);
  }
  return 255;
}

void TqvdNFComCustomXsdDataset::ParseChildren(xmlNode* aNode, const std::string& aElementName,
                                              const std::string& aXPath) {
  for (xmlNode* child = aNode->children; child && !FEndParsing; child = child->next)
    ParseNode(child, aElementName, aXPath);
}

void TqvdNFComCustomXsdDataset::ParseReference(const std::string& aName, const std::string& aElementName,
                                               const std::string& aXPath) {
  TRestore<TqvdRIDudAmlSchema*> schema(FCurrentXmlSchema);
  xmlNode* declaration = XpathsGetReferenceNode(aName);
  if (std::find(FDeclarationStack.begin(), FDeclarationStack.end(), declaration) != FDeclarationStack.end())
    throw EqvdXSDNFComException::CreateFmt("A declaração \"%s\" contém a si mesma no Schema XML (em \"%s\"): "
                                           "tipos recursivos não são suportados",
                                           {aName, aXPath});
  // A group renamed by an anonymous dataset is renamed only in its own subtree, not in the types it names.
  TRestore<std::vector<std::string>> kinds(FRenamedKinds);
  FRenamedKinds.clear();
  FDeclarationStack.push_back(declaration);
  try {
    ParseNode(declaration, aElementName, aXPath);
  } catch (...) {
    FDeclarationStack.pop_back();
    throw;
  }
  FDeclarationStack.pop_back();
}

void TqvdNFComCustomXsdDataset::ParseNode(xmlNode* aNode, std::string aElementName, std::string aXPath) {
  if (!aNode || FEndParsing || aNode->type != XML_ELEMENT_NODE)
    return;
  const std::string_view kind = Str(aNode->name);
  if (!IsDeclaration(kind))
    return;
  struct TDepth {
    int& Depth;
    explicit TDepth(int& aDepth) : Depth(++aDepth) {}
    ~TDepth() { --Depth; }
  } depth(FDepth);
  if (FDepth > cqvdMaxSchemaDepth)
    throw EqvdXSDNFComException::CreateFmt("O Schema XML passa de %d níveis de aninhamento em \"%s\"",
                                           {cqvdMaxSchemaDepth, aXPath});
  // Inside a repeating group walked as an anonymous element, nested groups of the same kind are nameless
  // elements too.
  if (std::find(FRenamedKinds.begin(), FRenamedKinds.end(), kind) != FRenamedKinds.end()) {
    ParseElement(aNode, {}, aXPath, true);
    return;
  }
  if (kind == "simpleType")
    ParseSimpleType(aNode, aElementName, aXPath);
  else if (kind == "complexType" || kind == "sequence" || kind == "choice" || kind == "all" ||
           kind == "complexContent")
    ParseGroup(aNode, kind, aXPath);
  else if (kind == "extension")
    ParseExtension(aNode, aXPath);
  else if (kind == "element")
    ParseElement(aNode, {}, aXPath, false);
  else if (kind == "attribute")
    ParseAttribute(aNode, aXPath);
}

void TqvdNFComCustomXsdDataset::ParseSimpleType(xmlNode* aNode, const std::string& aElementName,
                                                const std::string& aXPath) {
  for (xmlNode* child = aNode->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE)
      continue;
    const std::string_view name = Str(child->name);
    if (name == "restriction" && HasAttr(child, "base")) {
      const std::string base = Attr(child, "base");
      if (IsXsdSimpleType(base)) {
        CreateField(FCurrentDataset, aElementName, base, aXPath, false, MaximumLength(aNode));
        SetDecimalPlaces(DecimalPlacesOf(child));
      } else
        ParseReference(base, aElementName, aXPath);
    }
    if (name == "union") {
      CreateField(FCurrentDataset, aElementName, std::string(XSDSIMPLETYPES[0]), aXPath, false, 255);
      break;
    }
  }
}

void TqvdNFComCustomXsdDataset::ParseGroup(xmlNode* aNode, std::string_view aKind,
                                           const std::string& aXPath) {
  if (!NeedCreateNewDataset(aNode, FStartNode)) {
    ParseChildren(aNode, {}, aXPath);
    return;
  }
  const std::string name = "_AnonDS" + std::to_string(++FAnonDatasetsCount);
  TRestore<std::vector<std::string>> kinds(FRenamedKinds);
  FRenamedKinds.emplace_back(aKind);
  ParseElement(aNode, name, aXPath, true);
}

void TqvdNFComCustomXsdDataset::ParseExtension(xmlNode* aNode, const std::string& aXPath) {
  if (!HasAttr(aNode, "base"))
    return;
  ParseReference(Attr(aNode, "base"), FElementName, aXPath);
  ParseChildren(aNode, {}, aXPath);
}

void TqvdNFComCustomXsdDataset::ParseAttribute(xmlNode* aNode, const std::string& aXPath) {
  const std::string name = ObterElementName(aNode);
  OutputDebug("AttributeName: " + name);
  const std::string path = aXPath + "/@" + name;
  if (!HasAttr(aNode, "type")) {
    ParseChildren(aNode, name, path);
    return;
  }
  const std::string type = Attr(aNode, "type");
  OutputDebug("TypeName: " + type);
  if (IsXsdSimpleType(type))
    CreateField(FCurrentDataset, name, type, path, false, 255);
  else
    ParseReference(type, name, path);
}

void TqvdNFComCustomXsdDataset::ParseElement(xmlNode* aNode, std::string aElementName, std::string aXPath,
                                             bool aVirtual) {
  // A virtual element is a repeating group walked as an element (named _AnonDSn, or nameless when nested):
  // it has no type and no ref, whatever attributes the group carries.
  const std::string name = aVirtual ? aElementName : ObterElementName(aNode);
  if (IsIgnored(AddPath(aXPath, name)))
    return;
  OutputDebug("ElementName: " + name);
  if (!aVirtual && HasAttr(aNode, "type")) {
    if (!ParseTypedElement(aNode, name, aXPath))
      return;
  } else if (!aVirtual && HasAttr(aNode, "ref")) {
    const std::string ref = Attr(aNode, "ref");
    OutputDebug("RefName: " + ref);
    ParseReference(ref, name, AddPath(aXPath, name));
  } else {
    const TElementDataset opened = OpenElementDataset(aNode, name, aXPath, {}, false, false);
    if (IsAnyTypeElement(aNode))
      CreateField(FCurrentDataset, name, {}, AddPath(aXPath, name), false, 255);
    else
      ParseChildren(aNode, name, AddPath(aXPath, name));
    CloseElementDataset(opened);
  }
  if (!name.empty() && FDsPrincipal && !FEndParsing) {
    if (IsQualifiedElement(name)) {
      RelateNodeToNsPrefix(name, FCurrentNsPrefix);
      RelateXPathToNamespace(AddPath(aXPath, name), IndexOf(*FCurrentXmlSchema).TargetNamespace);
    }
    if (FDsPrincipal->Active())
      FEndParsing = true;
  }
}

bool TqvdNFComCustomXsdDataset::ParseTypedElement(xmlNode* aNode, const std::string& aName,
                                                  std::string& aXPath) {
  const std::string type = Attr(aNode, "type");
  bool bidirecional = false;
  if (FCurrentDataset && !IsXsdSimpleType(type) && FCurrentDataset->Name() != aName)
    bidirecional = IsManyToMany(aName, type, FCurrentDataset->Name(), FCurrentDataset->GetTypeName());
  if (bidirecional) {
    if (TQvdXSDNFComClientDataSet* other = GetDataSetByName(aName)) {
      const std::string association = aName + "_" + FCurrentDataset->Name();
      FCurrentDataset->SetAssociationName(association);
      other->SetAssociationName(association);
      if (GetDataSetByName(association))
        return false;
      CreateField(FCurrentDataset, aName, "FieldLink", AddPath(aXPath, aName), true, 255);
      CreateAssociativeDataset(aName, type, FCurrentDataset->Name(), FCurrentDataset->GetTypeName());
      return false;
    }
  }
  OutputDebug("TypeName: " + type);
  OutputDebug(std::string("Bidirecional: ") + (bidirecional ? "True" : "False"));
  const TElementDataset opened =
      OpenElementDataset(aNode, aName, aXPath, type, bidirecional, IsAbstract(aNode));
  if (IsXsdSimpleType(type)) {
    CreateField(FCurrentDataset, aName, type, AddPath(aXPath, aName), bidirecional, MaximumLength(aNode));
  } else {
    TRestore<std::string> prefix(FCurrentNsPrefix);
    if (FCurrentNsPrefix.empty())
      FCurrentNsPrefix = GetPrefix(type);
    ParseReference(type, aName, AddPath(aXPath, aName));
  }
  CloseElementDataset(opened);
  return true;
}

TqvdNFComCustomXsdDataset::TElementDataset
TqvdNFComCustomXsdDataset::OpenElementDataset(xmlNode* aNode, const std::string& aName, std::string& aXPath,
                                              const std::string& aType, bool aBidirecional, bool aAbstract) {
  const bool needed = !FStartNode.empty() ? aName == FStartNode : NeedCreateNewDataset(aNode, {});
  if (!needed)
    return {};
  if (aName == FStartNode) {
    CreateNewDataset(aName, {}, aType, false);
    FDsPrincipal = &FDataSetList->GetItems(0);
    FDsPrincipal->SetAbstrato(aAbstract);
    FOwnerDataset = FDsPrincipal;
    FStartNode.clear();
    FXpathStartNode = aXPath;
    aXPath.clear();
    return {true, nullptr, nullptr};
  }
  CreateField(FCurrentDataset, aName, "FieldLink", AddPath(aXPath, aName), aBidirecional, 255);
  const TElementDataset opened{true, FOwnerDataset, FCurrentDataset};
  ++FLogIndentLevel;
  CreateNewDataset(aName, AddPath(aXPath, aName), aType, aBidirecional);
  return opened;
}

void TqvdNFComCustomXsdDataset::CloseElementDataset(const TElementDataset& aOpened) {
  if (!aOpened.Needed)
    return;
  CloseNewDataset(*FCurrentDataset);
  FCurrentDataset = aOpened.Current;
  FOwnerDataset = aOpened.Owner;
  --FLogIndentLevel;
}

bool TqvdNFComCustomXsdDataset::IsManyToMany(const std::string& /*aElement*/, const std::string& aType,
                                             const std::string& aCurrent, const std::string& aCurrentType) {
  try {
    TqvdRIDudAmlSchema* schema = nullptr;
    BuscarNoPorTipo(aType, schema);
    const TSchemaIndex& index = IndexOf(*schema);
    auto types = index.NamedComplexTypes.find(aType);
    if (types == index.NamedComplexTypes.end())
      return false;
    // The first element named aCurrent below any complexType named aType, in document order.
    for (xmlNode* type : types->second) {
      std::vector<xmlNode*> pending;
      for (xmlNode* child = type->last; child; child = child->prev)
        pending.push_back(child);
      while (!pending.empty()) {
        xmlNode* node = pending.back();
        pending.pop_back();
        if (IsXsd(node, "element") && Attr(node, "name") == aCurrent) {
          const bool pair = Win1252SameText(Attr(node, "type"), aCurrentType) &&
                            Win1252SameText(Attr(node, "maxOccurs"), "unbounded");
          if (pair && FWalk)
            FWalk->Reusable = false;
          return pair;
        }
        if (node->type == XML_ELEMENT_NODE)
          for (xmlNode* child = node->last; child; child = child->prev)
            pending.push_back(child);
      }
    }
    return false;
  } catch (const std::exception& e) {
    throw EqvdXSDNFComException(e.what());
  }
}

void TqvdNFComCustomXsdDataset::CreateAssociativeDataset(const std::string& aElement,
                                                         const std::string& aType,
                                                         const std::string& aCurrent,
                                                         const std::string& aCurrentType) {
  auto owned = std::make_unique<TQvdXSDNFComClientDataSet>(aElement + "_" + aCurrent);
  TQvdXSDNFComClientDataSet& dataSet = *owned;
  dataSet.SetTypeName(aType + "_" + aCurrentType);
  dataSet.SetAssociativo(true);
  dataSet.SetAssociationName(aElement + "_" + aCurrent);
  dataSet.SetMasterName(aElement);
  // No master link: a link without master fields relates no rows, and the dataset layer refuses one.
  FDataSetList->Add(std::move(owned));
  AddLog("NOVO DATASET ASSOCIATIVO - nome: " + dataSet.Name() + ", type: " + dataSet.GetTypeName());
  for (const std::string& field : {std::string("XSDDS_ID"), "XSDDS_ID_" + aElement, "XSDDS_ID_" + aCurrent})
    CreateField(&dataSet, field, "HandleField", {}, false, 255);
  CloseNewDataset(dataSet);
}

void TqvdNFComCustomXsdDataset::CreateNewDataset(const std::string& aName, const std::string& aXPath,
                                                 const std::string& aTypeName, bool aBidirecional) {
  if (TWalkStep* step = RecordStep(TWalkStep::kNewDataset)) {
    step->Name = aName;
    step->XPath = aXPath;
    step->Type = aTypeName;
    step->Bidirecional = aBidirecional;
  }
  const TqvdWalkNesting nesting(FWalkNesting);
  std::unique_ptr<TQvdXSDNFComClientDataSet> owned;
  // A replay makes the datasets in the order the older tree of its walk made them.
  if (const size_t at = static_cast<size_t>(FDataSetList->Count());
      FReplaying && at < FSpareDataSets.size()) {
    owned = std::move(FSpareDataSets[at]);
    if (owned->Name() != aName)
      owned->SetName(aName);
    if (!FFieldsInPlace)
      owned->SetAsideFields();
  } else
    owned = std::make_unique<TQvdXSDNFComClientDataSet>(aName);
  TQvdXSDNFComClientDataSet& dataSet = *owned;
  dataSet.SetXPath(aXPath);
  dataSet.SetTypeName(aTypeName);
  FDataSetList->Add(std::move(owned));
  if (!FReplaying)
    AddLog("NOVO DATASET - nome: " + aName + ", xpath: " + aXPath);
  FCurrentDataset = &dataSet;
  CreateField(&dataSet, "XSDDS_ID", "HandleField", {}, false, 255);
  if (aBidirecional || aXPath.empty() || !FOwnerDataset)
    return;
  const std::string master = FOwnerDataset->Name();
  CreateField(&dataSet, "XSDDS_ID_" + master, "HandleField", aXPath, false, 255);
  dataSet.SetMasterName(master);
  dataSet.SetMasterSource(FOwnerDataset->GetDataSource(), "XSDDS_ID", "XSDDS_ID_" + master);
  FOwnerDataset = &dataSet;
}

void TqvdNFComCustomXsdDataset::CloseNewDataset(TQvdXSDNFComClientDataSet& aDataSet) {
  if (TWalkStep* step = RecordStep(TWalkStep::kClose))
    step->DataSet = PositionOf(&aDataSet);
  const TqvdWalkNesting nesting(FWalkNesting);
  if (!FReplaying)
    AddLog("FIM DO DATASET " + aDataSet.Name());
  aDataSet.DropSpareFields();
  if (FBeforeCreateNewDataSet)
    FBeforeCreateNewDataSet(aDataSet);
  aDataSet.CreateDataSet();
}

void TqvdNFComCustomXsdDataset::SetDecimalPlaces(std::optional<TqvdDecimalPlaces> aPlaces) {
  if (!aPlaces || !FCurrentDataset || FCurrentDataset->FieldsMade() == 0)
    return;
  if (TWalkStep* step = RecordStep(TWalkStep::kDecimalPlaces))
    step->Places = aPlaces;
  // CreateField attaches the field it makes last; a descendant's own CreateField may make another class.
  ::qvd::TqvdField& last = FCurrentDataset->Fields(FCurrentDataset->FieldsMade() - 1);
  // A field taken again unchanged already has the places the same steps gave it in the last tree.
  if (&last == FLastTakenUnchanged)
    return;
  // The places are part of the field's making: the mark of its step stays.
  const void* mark = last.BuilderMark();
  if (&last == FLastStringField)
    FLastStringField->SetDecimalPlaces(aPlaces);
  else if (auto* field = dynamic_cast<TRIDudAmlField*>(&last))
    field->SetDecimalPlaces(aPlaces);
  last.SetBuilderMark(mark);
}

void TqvdNFComCustomXsdDataset::CreateField(TQvdXSDNFComClientDataSet* aDataSet, const std::string& aName,
                                            const std::string& aFieldType, const std::string& aXPath,
                                            bool aBidirecional, int aSize) {
  FLastStringField = nullptr;
  FLastTakenUnchanged = nullptr;
  if (!aDataSet)
    return;
  TWalkStep* step = RecordStep(TWalkStep::kField);
  if (step) {
    step->DataSet = PositionOf(aDataSet);
    step->Name = aName;
    step->Type = aFieldType;
    step->XPath = aXPath;
    step->Bidirecional = aBidirecional;
    step->Size = aSize;
    step->XPaths = {aXPath};
  }
  const TqvdWalkNesting nesting(FWalkNesting);
  // The field made, and its ownership while it is still to be attached (a field taken again at its place
  // already is).
  ::qvd::TqvdField* field = nullptr;
  std::unique_ptr<::qvd::TqvdField> owned;
  // The class made here is known, so its XML face is taken without a type test, here and in XmlFields.
  TQvdXSDNFComClientDataSet::TXmlField kind;
  TqvdXSDNFComFieldData* data = nullptr;
  const std::string_view type = aFieldType;
  if (type == "FieldLink") {
    auto link = MakeField<TQvdNFComFieldLink>(*aDataSet, aName, aSize);
    link.Field->SetBidirecional(aBidirecional);
    kind.Link = link.Field;
    data = link.Field;
    field = link.Field;
    owned = std::move(link.Owned);
  } else if (type == "HandleField") {
    auto handle = MakeField<TQvdNFComHandleField>(*aDataSet, aName, 0);
    handle.Field->SetDataSetLink(aXPath.empty() ? aDataSet : FOwnerDataset);
    kind.Handle = true;
    data = handle.Field;
    field = handle.Field;
    owned = std::move(handle.Owned);
  } else {
    // A replay has the name the walk found in the same mapping table.
    std::string found;
    if (!FReplayedField && !aXPath.empty() && !FMapping->IsEmpty()) {
      std::string path = AddPath(FXpathStartNode, aXPath);
      found = FMapping->FindFieldNameByXpath(FFieldNamesSection, path);
      if (found.empty() && !FElementName.empty() && path.rfind(FElementName, 0) == 0) {
        path.erase(0, FElementName.size());
        found = FMapping->FindFieldNameByXpath(FFieldNamesSection, path);
      }
    }
    const std::string& mapped = FReplayedField ? FReplayedField->Mapped : found;
    if (step)
      step->Mapped = mapped;
    const std::string* name = mapped.empty() ? &aName : &mapped;
    std::string numbered;
    // The fields before this one are the walk's own while the others wait at their places: the numbering
    // gives the name it gave the walk.
    if (mapped.empty() && FReplayedField && aDataSet->WaitingInPlace()) {
      name = &FReplayedField->FieldName;
    } else if (mapped.empty() && aDataSet->FindField(aName)) {
      int i = 0;
      do
        numbered = aName + std::to_string(++i);
      while (aDataSet->FindField(numbered));
      name = &numbered;
    }
    // The additional information always has room for its long texts.
    const bool infCpl = std::string_view(aXPath) == "nfcomProc/NFCom/infNFCom/infAdic/infCpl";
    if (aSize >= 256 && !infCpl) {
      auto blob = MakeField<TqvdXSDNFComBlobField>(*aDataSet, *name, 0);
      data = blob.Field;
      field = blob.Field;
      owned = std::move(blob.Owned);
    } else {
      auto text = MakeField<TqvdXSDNFComStringField>(*aDataSet, *name, infCpl ? 3000 : aSize);
      data = text.Field;
      FLastStringField = text.Field;
      field = text.Field;
      owned = std::move(text.Owned);
    }
    field->SetDisplayWidth(20);
  }
  // The label reads as the field's name while none is set: a mapped field alone needs one of its own.
  if (field->FieldName() != aName)
    field->SetDisplayLabel(aName);
  kind.Xml = data;
  kind.Data = data;
  data->SetXsdType(aFieldType);
  // A replayed field reads the walk's list, which its dataset keeps alive.
  if (FReplayedField && FReplayedWalk && aDataSet->KeptAlive() == FReplayedWalk)
    data->ShareXPath(FReplayedField->XPaths);
  else
    data->GetXPath().push_back(aXPath);
  // A field of a replayed step is made as that step makes it, until anything changes it.
  if (FReplayedField) {
    field->SetBuilderMark(FReplayedField);
    data->KeepAsMade();
  }
  const ::qvd::TqvdField& attached = owned ? aDataSet->AttachXmlField(std::move(owned), kind) : *field;
  if (step)
    step->FieldName = attached.FieldName();
  // A replay keeps no log (only a walk outside debug mode is replayed): its lines are not even made.
  if (!FReplaying)
    AddLog("Create Field - nome: " + attached.FieldName() + ", tipo: " + aFieldType + ", xpath: " + aXPath +
           ", prefix: " + FCurrentNsPrefix);
}

int TqvdNFComCustomXsdDataset::PositionOf(const TQvdXSDNFComClientDataSet* aDataSet) const {
  for (int32_t i = FDataSetList->Count() - 1; aDataSet && i >= 0; --i)
    if (&FDataSetList->GetItems(i) == aDataSet)
      return i;
  return -1;
}

int TqvdNFComCustomXsdDataset::PositionOf(const TqvdRIDudAmlSchema* aSchema) const {
  for (size_t i = 0; aSchema && i < FXmlSchemas->Count(); ++i)
    if (&FXmlSchemas->GetItems(i) == aSchema)
      return static_cast<int>(i);
  return -1;
}

TqvdNFComCustomXsdDataset::TWalkStep* TqvdNFComCustomXsdDataset::RecordStep(int aKind) {
  if (!FWalk || FWalkNesting > 0 || !FWalk->Reusable)
    return nullptr;
  TWalkStep& step = FWalk->Steps.emplace_back();
  step.Kind = aKind;
  step.Owner = PositionOf(FOwnerDataset);
  step.Current = PositionOf(FCurrentDataset);
  step.Principal = PositionOf(FDsPrincipal);
  step.Schema = PositionOf(FCurrentXmlSchema);
  step.XpathStartNode = FXpathStartNode;
  return &step;
}

// The walk is taken once per process for each set of inputs it reads: the schema set and the mapping table
// as parsed now (a file re-read is a new set or table, so a changed file walks again), the element, the
// start node, the field names section, the ignored paths and the field-length option. Later builds of the
// same inputs take its recorded steps again on fresh datasets. A descendant may walk its own way, and the
// debug log records the walk itself: both walk every time.
bool TqvdNFComCustomXsdDataset::WalkFrom(xmlNode* aTop, const std::string& aXsdPath) {
  const std::type_info& type = typeid(*this);
  if (FDebugMode || !FSchemaSet ||
      (type != typeid(TqvdXSDNFComDataset) && type != typeid(TqvdNFComCustomXsdDataset))) {
    ParseNode(aTop, {}, {});
    return false;
  }
  struct TKept {
    std::weak_ptr<const TSchemaSet> Set;
    std::weak_ptr<const void> Table;
    std::shared_ptr<const TWalk> Walk;
  };
  constexpr size_t cMaxKeptWalks = 16;
  static std::mutex lock;
  static std::map<std::string, TKept> kept;
  std::string key = std::string(type.name()) + '\0' + aXsdPath + '\0' + FElementName + '\0' + FStartNode +
                    '\0' + FFieldNamesSection + '\0' + (FUseFieldLength ? '1' : '0');
  for (const std::string& path : FIgnoredSorted)
    key.append(1, '\0').append(path);
  const std::shared_ptr<const void> table = FMapping->Table();
  std::shared_ptr<const TWalk> walk;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = kept.find(key);
        it != kept.end() && it->second.Set.lock() == FSchemaSet && it->second.Table.lock() == table)
      walk = it->second.Walk;
  }
  if (walk) {
    Replay(walk);
    return true;
  }
  auto made = std::make_shared<TWalk>();
  FWalk = made.get();
  try {
    ParseNode(aTop, {}, {});
  } catch (...) {
    FWalk = nullptr;
    throw;
  }
  FWalk = nullptr;
  if (!made->Reusable)
    return false;
  made->PrincipalAbstract = FDsPrincipal && FDsPrincipal->Abstrato();
  made->End.Owner = PositionOf(FOwnerDataset);
  made->End.Current = PositionOf(FCurrentDataset);
  made->End.Principal = PositionOf(FDsPrincipal);
  made->End.Schema = PositionOf(FCurrentXmlSchema);
  made->End.XpathStartNode = FXpathStartNode;
  made->StartNode = FStartNode;
  made->NsPrefix = FCurrentNsPrefix;
  made->EndParsing = FEndParsing;
  made->AnonDatasetsCount = FAnonDatasetsCount;
  made->LogIndentLevel = FLogIndentLevel;
  made->ListSizes[0] = FNsPrefixes->size();
  made->ListSizes[1] = FXpathsNamespaces->size();
  made->ListSizes[2] = FUsedNamespaces->size();
  made->Lists[0] = *FNsPrefixes;
  made->Lists[1] = *FXpathsNamespaces;
  made->Lists[2] = *FUsedNamespaces;
  made->FieldCounts.assign(static_cast<size_t>(FDataSetList->Count()), 0);
  for (const TWalkStep& step : made->Steps)
    if (step.Kind == TWalkStep::kField && step.DataSet >= 0 &&
        static_cast<size_t>(step.DataSet) < made->FieldCounts.size())
      ++made->FieldCounts[static_cast<size_t>(step.DataSet)];
  std::lock_guard<std::mutex> guard(lock);
  if (kept.size() >= cMaxKeptWalks && !kept.count(key))
    kept.clear();
  kept[key] = {FSchemaSet, table, std::move(made)};
  return false;
}

namespace {

// The namespace lists (prefixes, XPaths, used namespaces) changed as a step of the walk changed them, without
// searching them again.
void ApplyChanges(const std::vector<TqvdListChange>& aChanges, TqvdNameValueList* const (&aLists)[3]) {
  for (const TqvdListChange& change : aChanges) {
    if (change.Index < 0)
      continue;
    TqvdNameValueList& list = *aLists[change.List];
    if (change.Erased)
      list.erase(list.begin() + change.Index);
    else if (static_cast<size_t>(change.Index) == list.size())
      list.push_back(change.Line);
    else
      list[static_cast<size_t>(change.Index)] = change.Line;
  }
}

} // namespace

void TqvdNFComCustomXsdDataset::UnshareLists() const {
  if (!FListsWalk)
    return;
  const std::shared_ptr<const TWalk> walk = std::move(FListsWalk);
  FListsWalk.reset();
  TqvdNameValueList* const lists[3] = {FNsPrefixes.get(), FXpathsNamespaces.get(), FUsedNamespaces.get()};
  if (!FReplaying) {
    for (size_t i = 0; i < 3; ++i)
      *lists[i] = walk->Lists[i];
    return;
  }
  for (size_t i = 0; i < 3; ++i)
    lists[i]->reserve(walk->ListSizes[i]);
  for (size_t i = 0; i < FListsStep && i < walk->Steps.size(); ++i)
    ApplyChanges(walk->Steps[i].Changes, lists);
}

TqvdNameValueList& TqvdNFComCustomXsdDataset::OwnList(TqvdNameValueList& aList) const {
  UnshareLists();
  return aList;
}

const TqvdNameValueList& TqvdNFComCustomXsdDataset::XpathsNamespaces() const {
  if (FListsWalk && !FReplaying)
    return FListsWalk->Lists[1];
  return OwnList(*FXpathsNamespaces);
}

std::shared_ptr<const void> TqvdNFComCustomXsdDataset::XpathsNamespacesOwner() const {
  if (FListsWalk && !FReplaying)
    return FListsWalk;
  return nullptr;
}

void TqvdNFComCustomXsdDataset::Replay(const std::shared_ptr<const TWalk>& aWalk) {
  const TWalk& walk = *aWalk;
  auto dataSet = [this](int aPosition) {
    return aPosition < 0 ? nullptr : &FDataSetList->GetItems(aPosition);
  };
  auto restore = [&](const TWalkStep& aState) {
    FOwnerDataset = dataSet(aState.Owner);
    FCurrentDataset = dataSet(aState.Current);
    FDsPrincipal = dataSet(aState.Principal);
    FCurrentXmlSchema = aState.Schema < 0 ? nullptr : &FXmlSchemas->GetItems(aState.Schema);
    if (FXpathStartNode != aState.XpathStartNode)
      FXpathStartNode = aState.XpathStartNode;
  };
  struct TReplaying {
    bool& Flag;
    const TWalk*& Walk;
    ~TReplaying() {
      Flag = false;
      Walk = nullptr;
    }
  } replaying{FReplaying = true, FReplayedWalk = &walk};
  // Fields stay attached while their dataset is made again only where nothing but the builder looks at a
  // dataset before it is closed: an event that may look at other datasets sees each made field by field.
  FFieldsInPlace = !FBeforeCreateNewDataSet || FBeforeCreateNewDataSetOwnOnly;
  // Datasets an older tree of another walk left make no part of this one.
  if (FSpareWalk.get() != static_cast<const void*>(&walk) || FSpareDataSets.size() != walk.FieldCounts.size())
    DropSpareDataSets();
  // The lists start empty (Reset), so the walk's own lists are what the steps would make of them.
  FListsWalk = aWalk;
  FListsStep = 0;
  try {
    for (size_t at = 0; at < walk.Steps.size(); ++at) {
      const TWalkStep& step = walk.Steps[at];
      FListsStep = at;
      // A field this very step made in the last tree, unchanged since, is already what it would make: the
      // step reads nothing of the builder's state.
      if (step.Kind == TWalkStep::kField) {
        TQvdXSDNFComClientDataSet* target = dataSet(step.DataSet);
        if (::qvd::TqvdField* kept = target ? target->TakeUnchangedInPlace(&step) : nullptr) {
          FLastStringField = nullptr;
          FLastTakenUnchanged = kept;
          continue;
        }
      }
      // While the walk's lists stand, a relation changes nothing; the state it would take is taken again by
      // the next step that reads it, and by the end.
      if ((step.Kind == TWalkStep::kRelateNode || step.Kind == TWalkStep::kRelateXPath) && FListsWalk)
        continue;
      restore(step);
      switch (step.Kind) {
      case TWalkStep::kNewDataset: {
        CreateNewDataset(step.Name, step.XPath, step.Type, step.Bidirecional);
        const size_t position = static_cast<size_t>(FDataSetList->Count() - 1);
        TQvdXSDNFComClientDataSet& made = FDataSetList->GetItems(FDataSetList->Count() - 1);
        made.KeepAlive(aWalk);
        // Room for all the fields the walk made in it, so that adding them moves nothing.
        if (position < walk.FieldCounts.size())
          made.ReserveFields(walk.FieldCounts[position]);
        // The main dataset is the first one made; the walk marks it abstract as soon as it is made.
        if (FDataSetList->Count() == 1 && walk.End.Principal == 0)
          FDataSetList->GetItems(0).SetAbstrato(walk.PrincipalAbstract);
        break;
      }
      case TWalkStep::kField: {
        struct TReplayedField {
          const TWalkStep*& Slot;
          ~TReplayedField() { Slot = nullptr; }
        } replayed{FReplayedField = &step};
        CreateField(dataSet(step.DataSet), step.Name, step.Type, step.XPath, step.Bidirecional, step.Size);
        break;
      }
      case TWalkStep::kDecimalPlaces:
        SetDecimalPlaces(step.Places);
        break;
      case TWalkStep::kClose:
        CloseNewDataset(*dataSet(step.DataSet));
        break;
      case TWalkStep::kRelateNode:
      case TWalkStep::kRelateXPath:
        if (!FListsWalk) {
          TqvdNameValueList* const lists[3] = {FNsPrefixes.get(), FXpathsNamespaces.get(),
                                               FUsedNamespaces.get()};
          ApplyChanges(step.Changes, lists);
        }
        break;
      }
    }
  } catch (...) {
    // A failed build leaves the lists as far as it went.
    UnshareLists();
    throw;
  }
  restore(walk.End);
  FStartNode = walk.StartNode;
  FCurrentNsPrefix = walk.NsPrefix;
  FEndParsing = walk.EndParsing;
  FAnonDatasetsCount = walk.AnonDatasetsCount;
  FLogIndentLevel = walk.LogIndentLevel;
}

} // namespace qvd::nfcom
