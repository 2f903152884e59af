// The converter base: maps from the mapping file, the common precondition, and the XML writer.
#include <libxml/tree.h>
#include <libxml/xmlstring.h>

#include <algorithm>
#include <array>
#include <charconv>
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
#include <unordered_set>

#include "qvd/foundation/qvdLibXmlPtr.h"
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

const std::string kNoNamespace;
const std::string kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// A selection step as the writer looks it up: its name held by the document's dictionary (so elements are
// told apart by the address of their names), its position from 1 (below 1: the step selects nothing), and
// whether it names an attribute or gives a position at all.
struct TStepName {
  const xmlChar* Name = nullptr;
  unsigned Length = 0;
  long Index = 1;
  bool Indexed = false;
  bool Attribute = false;
};

// aStep lies in a text that goes on to a zero (a whole string or a piece of one).
TStepName StepName(xmlDict* aDict, std::string_view aStep) {
  TStepName step;
  std::string_view name = aStep;
  const size_t open = aStep.find('[');
  step.Indexed = open != std::string_view::npos;
  if (step.Indexed && aStep.back() == ']') {
    name = name.substr(0, open);
    step.Index = std::strtol(aStep.data() + open + 1, nullptr, 10);
  }
  if (!name.empty() && name[0] == '@') {
    step.Attribute = true;
    name.remove_prefix(1);
  }
  step.Name = xmlDictLookup(aDict, X(name.data()), static_cast<int>(name.size()));
  step.Length = static_cast<unsigned>(name.size());
  if (!step.Name)
    throw ::qvd::Exception("out of memory");
  return step;
}

// A namespace declaration of the writer's tree (no prefix: the default one). Its name is held once by the
// writer's cache, so namespaces are told apart by the address of their names.
struct TMarkNs {
  std::string Prefix;
  bool Prefixed = false;
  const std::string* Href = nullptr;
  TMarkNs* Next = nullptr;
};

// A node of the writer's tree: what libxml2's tree held for the writing, and only that. Names of elements and
// of the fields' attributes come from the writer's dictionary (compared by address); texts are kept in the
// tree's own blocks, each ending in a zero. An element's value comes before any child element, so the
// element holds it itself (Value cText or cCData, else cNone); a text node of its own stands only where an
// anonymous group with a value gave way to its children.
//
// Made only by TMarkTree::New, which zeroes it: blocks are not initialised ahead, so a large document's
// nodes are written once.
struct TMarkNode {
  enum TKind : unsigned char { cNone, cElement, cAttribute, cText, cCData };
  TKind Kind;
  TKind Value;
  unsigned NameLength;
  const xmlChar* Name;
  const TMarkNs* Ns;
  TMarkNode* Parent;
  TMarkNode* Children;
  TMarkNode* Last;
  TMarkNode* Prev;
  TMarkNode* Next;
  TMarkNode* Attributes;
  TMarkNs* NsDef;
  const char* TextAt;
  size_t TextLength;

  std::string_view Text() const { return {TextAt, TextLength}; }
  void SetText(std::string_view aText) {
    TextAt = aText.data();
    TextLength = aText.size();
  }
};

// The writer's tree: nodes and texts in blocks freed together, a fraction of libxml2's two allocations (an
// element and its text, 120 bytes each) per value.
class TMarkTree {
public:
  // Blocks grow from a small one: a one-item document needs a few hundred nodes, a batch of thousands of
  // items hundreds of thousands.
  TMarkNode* New(TMarkNode::TKind aKind) {
    if (FNodesUsed == FNodeBlock) {
      FNodeBlock = FNodeBlock == 0 ? cFirstNodeBlock : std::min(FNodeBlock * 2, cLastNodeBlock);
      if (FBlocksInUse == FNodes.size())
        FNodes.push_back(std::make_unique_for_overwrite<TMarkNode[]>(FNodeBlock));
      ++FBlocksInUse;
      FNodesUsed = 0;
    }
    TMarkNode* node = &FNodes[FBlocksInUse - 1][FNodesUsed++];
    *node = TMarkNode{};
    node->Kind = aKind;
    ++FNodeCount;
    return node;
  }

  // Empty again, keeping the first blocks of nodes (a few thousand) and of text: the next small document is
  // written into memory already touched.
  void Clear() {
    FNodes.resize(std::min(FNodes.size(), cKeptNodeBlocks));
    FBlocksInUse = 0;
    FNodeBlock = 0;
    FNodesUsed = 0;
    FNodeCount = 0;
    FTexts.resize(FTextFirst == cTextBlock ? std::min<size_t>(FTexts.size(), 1) : 0);
    FText = FTexts.empty() ? nullptr : FTexts.front().get();
    FTextLeft = FTexts.empty() ? 0 : cTextBlock;
    FTextBytes = 0;
    FNamespaces.clear();
  }

  TMarkNs* NewNs(std::string aPrefix, bool aPrefixed, const std::string* aHref) {
    return &FNamespaces.emplace_back(TMarkNs{std::move(aPrefix), aPrefixed, aHref, nullptr});
  }

  // A copy of aText, followed by a zero.
  std::string_view Keep(std::string_view aText) {
    if (aText.size() + 1 > FTextLeft) {
      const size_t size = std::max(cTextBlock, aText.size() + 1);
      FTexts.push_back(std::make_unique_for_overwrite<char[]>(size));
      if (FTexts.size() == 1)
        FTextFirst = size;
      FText = FTexts.back().get();
      FTextLeft = size;
    }
    char* at = FText;
    FTextBytes += aText.size();
    std::memcpy(at, aText.data(), aText.size());
    at[aText.size()] = 0;
    FText += aText.size() + 1;
    FTextLeft -= aText.size() + 1;
    return {at, aText.size()};
  }

  static void Append(TMarkNode* aParent, TMarkNode* aChild) {
    aChild->Parent = aParent;
    aChild->Prev = aParent->Last;
    if (aParent->Last)
      aParent->Last->Next = aChild;
    else
      aParent->Children = aChild;
    aParent->Last = aChild;
  }

  // aNode's children in its place, and aNode out of the tree.
  void Unwrap(TMarkNode* aNode) {
    if (aNode->Value != TMarkNode::cNone) {
      TMarkNode* value = New(aNode->Value);
      value->SetText(aNode->Text());
      value->Parent = aNode;
      value->Next = aNode->Children;
      if (aNode->Children)
        aNode->Children->Prev = value;
      else
        aNode->Last = value;
      aNode->Children = value;
    }
    TMarkNode* parent = aNode->Parent;
    for (TMarkNode* child = aNode->Children; child; child = child->Next)
      child->Parent = parent;
    TMarkNode* first = aNode->Children ? aNode->Children : aNode->Next;
    TMarkNode* last = aNode->Children ? aNode->Last : aNode->Prev;
    if (aNode->Children) {
      aNode->Children->Prev = aNode->Prev;
      aNode->Last->Next = aNode->Next;
    }
    if (aNode->Prev)
      aNode->Prev->Next = first;
    else
      parent->Children = first;
    if (aNode->Next)
      aNode->Next->Prev = last;
    else
      parent->Last = last;
  }

  // About the length of the tree's markup: its texts and a few bytes of names and brackets per node.
  size_t MarkupEstimate() const { return FTextBytes + FNodeCount * 12; }

private:
  // Blocks stay below malloc's threshold for a mapping of their own, so a large document reuses the heap
  // instead of faulting fresh pages in.
  static constexpr size_t cFirstNodeBlock = 128;
  static constexpr size_t cLastNodeBlock = 1024;
  static constexpr size_t cKeptNodeBlocks = 3;
  static constexpr size_t cTextBlock = size_t{8} << 10;
  std::vector<std::unique_ptr<TMarkNode[]>> FNodes;
  size_t FBlocksInUse = 0;
  size_t FNodeBlock = 0;
  size_t FNodesUsed = 0;
  size_t FNodeCount = 0;
  size_t FTextBytes = 0;
  std::vector<std::unique_ptr<char[]>> FTexts;
  char* FText = nullptr;
  size_t FTextLeft = 0;
  size_t FTextFirst = 0;
  std::deque<TMarkNs> FNamespaces;
};

// The markup of the writer's tree, byte for byte what libxml2 writes for its own tree of the same document
// (xmlNodeDumpOutput without an encoding, as TqvdXmlDocument writes it), in pieces of bounded size so that a
// large document never doubles beside its tree.
class TMarkWriter {
public:
  TMarkWriter(xmlDoc* aDoc, size_t aSizeHint) : FDoc(aDoc) {
    std::string& first = FPieces.emplace_back();
    first.resize(std::min(aSizeHint, cPiece + cPiece / 8));
    FAt = first.data();
    FEnd = FAt + first.size();
  }

  void Element(const TMarkNode& aNode) {
    Put('<');
    Name(aNode);
    for (const TMarkNs* ns = aNode.NsDef; ns; ns = ns->Next)
      Declaration(*ns);
    for (const TMarkNode* attribute = aNode.Attributes; attribute; attribute = attribute->Next) {
      Put(' ');
      Name(*attribute);
      Put("=\"");
      AttributeValue(attribute->Text());
      Put('"');
    }
    if (!aNode.Children && aNode.Value == TMarkNode::cNone) {
      Put("/>");
      return;
    }
    Put('>');
    Content(aNode.Value, aNode.Text());
    for (const TMarkNode* child = aNode.Children; child; child = child->Next) {
      if (child->Kind == TMarkNode::cElement)
        Element(*child);
      else
        Content(child->Kind, child->Text());
    }
    Put("</");
    Name(aNode);
    Put('>');
  }

  std::vector<std::string> Take() {
    FPieces.back().resize(Used());
    FAt = FEnd = nullptr;
    return std::move(FPieces);
  }

private:
  static constexpr size_t cPiece = size_t{1} << 18;

  // The markup goes straight into the current piece's bytes, which stand ready ahead of it: a piece is only
  // cut to its length when the next one starts or the text is taken.
  size_t Used() const { return static_cast<size_t>(FAt - FPieces.back().data()); }

  void Need(size_t aBytes) {
    if (static_cast<size_t>(FEnd - FAt) < aBytes)
      Grow(aBytes);
  }

  // A piece grows up to its bound; past it the next piece starts (a longer text takes a piece of its own
  // length).
  void Grow(size_t aBytes) {
    std::string* piece = &FPieces.back();
    const size_t used = Used();
    if (used >= cPiece) {
      piece->resize(used);
      piece = &FPieces.emplace_back();
      piece->resize(std::max(cPiece + cPiece / 8, aBytes));
      FAt = piece->data();
    } else {
      const size_t doubled = std::min(std::max(piece->size() * 2, size_t{256}), cPiece + cPiece / 8);
      piece->resize(std::max(used + aBytes, doubled));
      FAt = piece->data() + used;
    }
    FEnd = piece->data() + piece->size();
  }

  void Put(char aChar) {
    Need(1);
    *FAt++ = aChar;
  }

  void Put(std::string_view aText) {
    Need(aText.size());
    std::memcpy(FAt, aText.data(), aText.size());
    FAt += aText.size();
  }

  void Name(const TMarkNode& aNode) {
    if (aNode.Ns && aNode.Ns->Prefixed) {
      Put(aNode.Ns->Prefix);
      Put(':');
    }
    Put(std::string_view(Str(aNode.Name), aNode.NameLength));
  }

  // A declaration of the "xml" prefix is never written; the value is quoted with ' when it holds a ".
  void Declaration(const TMarkNs& aNs) {
    if (aNs.Prefixed && aNs.Prefix == "xml")
      return;
    Put(aNs.Prefixed ? " xmlns:" : " xmlns");
    Put(aNs.Prefix);
    Put('=');
    const std::string& href = *aNs.Href;
    if (href.find('"') == std::string::npos) {
      Put('"');
      Put(href);
      Put('"');
    } else if (href.find('\'') == std::string::npos) {
      Put('\'');
      Put(href);
      Put('\'');
    } else {
      Put('"');
      Put(ReplaceStr(href, "\"", "&quot;"));
      Put('"');
    }
  }

  void Content(TMarkNode::TKind aKind, std::string_view aText) {
    if (aKind == TMarkNode::cText)
      Text(aText);
    else if (aKind == TMarkNode::cCData)
      CData(aText);
  }

  void Text(std::string_view aText) {
    static constexpr auto kEscaped = [] {
      std::array<bool, 256> escaped{};
      for (const unsigned char c : {'<', '>', '&', '\r'})
        escaped[c] = true;
      return escaped;
    }();
    size_t from = 0;
    for (size_t i = 0; i < aText.size(); ++i) {
      if (!kEscaped[static_cast<unsigned char>(aText[i])])
        continue;
      std::string_view reference;
      switch (aText[i]) {
      case '<':
        reference = "&lt;";
        break;
      case '>':
        reference = "&gt;";
        break;
      case '&':
        reference = "&amp;";
        break;
      case '\r':
        reference = "&#13;";
        break;
      default:
        continue;
      }
      Put(aText.substr(from, i - from));
      Put(reference);
      from = i + 1;
    }
    Put(aText.substr(from));
  }

  // A section never holds "]]>": it ends after "]]" and the rest goes into a new one.
  void CData(std::string_view aText) {
    if (aText.empty()) {
      Put("<![CDATA[]]>");
      return;
    }
    size_t start = 0;
    for (size_t end = 0; end < aText.size(); ++end)
      if (aText.compare(end, 3, "]]>") == 0) {
        end += 2;
        Put("<![CDATA[");
        Put(aText.substr(start, end - start));
        Put("]]>");
        start = end;
      }
    if (start != aText.size()) {
      Put("<![CDATA[");
      Put(aText.substr(start));
      Put("]]>");
    }
  }

  // Plain ASCII is written as it is; anything else goes through libxml2's own writing of an attribute's
  // value in this document (its escapes, and non-ASCII as the document's encoding has it).
  void AttributeValue(std::string_view aValue) {
    const bool plain = std::all_of(aValue.begin(), aValue.end(), [](char c) {
      return c >= 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '&';
    });
    if (plain) {
      Put(aValue);
      return;
    }
    if (!FBuffer)
      FBuffer.reset(xmlBufferCreate());
    if (!FBuffer)
      throw ::qvd::Exception("out of memory");
    xmlBufferEmpty(FBuffer.get());
    xmlAttrSerializeTxtContent(FBuffer.get(), FDoc, nullptr, X(aValue.data()));
    Put(std::string_view(Str(xmlBufferContent(FBuffer.get())),
                         static_cast<size_t>(xmlBufferLength(FBuffer.get()))));
  }

  xmlDoc* FDoc;
  std::vector<std::string> FPieces;
  char* FAt = nullptr;
  char* FEnd = nullptr;
  ::qvd::TqvdXmlBufferPtr FBuffer;
};

} // namespace

// The steps of a field's plain XPath with the namespace of each, and the depth of its dataset's row path.
struct TqvdNFComConvertFactory::TPlan {
  std::vector<std::string> Steps;
  std::vector<std::string> Paths;
  // Held by the cache (TWriterCache::Intern).
  std::vector<const std::string*> Namespaces;
  // Each namespace of the plan once (by its number in the cache), with the first XPath written in it.
  std::vector<std::pair<size_t, std::string>> Checks;
  size_t RecordDepth = 0;
  // The run whose prefixes already hold every namespace of the plan.
  mutable size_t CheckedRun = 0;
  // Element steps whose names were found valid.
  mutable std::vector<bool> ValidNames;
  // Steps that may stand for an anonymous group (their dataset's name).
  std::vector<bool> MaybeGroups;
  // The steps' names in the writer's dictionary, once Named.
  mutable std::vector<TStepName> Names;
  mutable bool Named = false;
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
  // What held the last table found equal to the snapshot, when it was a table that never changes while
  // held: the same holder again is the same table, unread.
  std::weak_ptr<const void> SnapshotOwner;
  std::unordered_map<std::string, std::string> Namespaces;
  std::unordered_map<std::string, std::string> ExactNamespaces;
  std::unordered_map<std::string, TPlan> Plans;
  // The namespaces the plans write in, numbered, and the last run that asked for each one's prefix.
  std::unordered_map<std::string, size_t> NamespaceNumbers;
  std::vector<size_t> AskedRuns;
  // Each namespace name the plans and the trees of this cache use, once: the same name is the same address.
  std::unordered_set<std::string> Hrefs;
  const std::string* Intern(const std::string& aHref) { return &*Hrefs.insert(aHref).first; }
  // The plans of each field by its position in a dataset of that XPath: every conversion makes a fresh tree
  // of the same shape. Only ever grown, so a run's pointers into it stay valid while another tree (a
  // handler's run inside this one) of other fields uses it.
  std::unordered_map<std::string, std::deque<TFieldPlans>> Shapes;
  size_t Runs = 0;
  // The starting document, parsed from StartText and kept: parsing it cost about as much as writing a
  // one-item document. The writer's tree starts from its root and writes its attributes' values as this
  // document does.
  std::shared_ptr<const ::qvd::TqvdXmlDocument> Document;
  std::string StartText;
  // The last run's tree, emptied, for the next run (a run inside a run makes its own).
  std::unique_ptr<TMarkTree> SpareTree;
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

  // Whether aTable, held by aOwner (see SnapshotOwner), reads as the snapshot.
  bool Takes(const TqvdNameValueList& aTable, const std::shared_ptr<const void>& aOwner) {
    if (aOwner && !SnapshotOwner.owner_before(aOwner) && !aOwner.owner_before(SnapshotOwner))
      return true;
    if (aTable != Snapshot)
      return false;
    SnapshotOwner = aOwner;
    return true;
  }

  void Refresh(const TqvdNameValueList& aTable, const std::shared_ptr<const void>& aOwner) {
    SnapshotOwner = aOwner;
    if (aTable == Snapshot)
      return;
    Snapshot = aTable;
    Namespaces.clear();
    ExactNamespaces.clear();
    Plans.clear();
    NamespaceNumbers.clear();
    AskedRuns.clear();
    Shapes.clear();
    Hrefs.clear();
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
  // The parsed start, shared with the runs of this cache (nothing writes into it).
  std::shared_ptr<const ::qvd::TqvdXmlDocument> Document;
  std::unique_ptr<TMarkTree> Marks;
  TMarkNode* Root = nullptr;
  using TPlan = TqvdNFComConvertFactory::TPlan;
  TWriterCache& Cache;
  // The element of each dataset's current row, once found or made, and the steps of the row's path.
  struct TRecordNode {
    std::string Path;
    std::vector<TStepName> Steps;
    TMarkNode* Node = nullptr;
    // Changes with every new row path.
    size_t Serial = 0;
    // The dataset's fields with their kind (KindsOf), with the count and the shape (by the dataset's XPath)
    // they were taken for: one entry per dataset serves its rows and its fields.
    size_t FieldCount = 0;
    std::pair<const std::string, std::deque<TFieldPlans>>* Shape = nullptr;
    std::vector<TqvdNFComConvertFactory::TFieldKind> Fields;
  };
  size_t NextSerial = 0;
  // The nodes the last field went through: the next field of the same row shares its leading steps.
  const TPlan* LastPlan = nullptr;
  size_t LastSerial = 0;
  std::vector<TMarkNode*> LastChain;
  std::vector<TMarkNode*> Chain;
  // The record of each dataset being walked: its current row path (set when the row is reached) and the
  // element of that row.
  std::unordered_map<const TQvdXSDNFComClientDataSet*, TRecordNode> RecordNodes;
  const TQvdXSDNFComClientDataSet* LastRecordOf = nullptr;
  TRecordNode* LastRecord = nullptr;
  // The writer's name dictionary.
  xmlDict* Dictionary = nullptr;
  struct TSavedFilter {
    TQvdXSDNFComClientDataSet* DataSet;
    std::string Text;
    bool Filtered;
  };
  std::vector<TSavedFilter> SavedFilters;

  using TFieldKind = TqvdNFComConvertFactory::TFieldKind;
  // The row path being made (RecordPathOf) and its tail, kept from row to row: a row then allocates nothing.
  std::string RowPath;
  std::string RowTail;

  /// The first step the last field of the same row did not already resolve; the shared ones go into Chain
  /// and aParent.
  size_t SharedSteps(const TRecordNode& aRecord, const std::vector<TStepName>& aNames, size_t aFirst,
                     TMarkNode*& aParent);
  /// The node of one step under aParent, made when missing (the last step with the value).
  TMarkNode* FindOrCreate(const TPlan& aPlan, size_t aStep, const TStepName& aName, TMarkNode* aParent,
                          const std::string& aValue);

  // Tells this run from the ones before it (plans live in the cache across runs).
  size_t Run;
  // Exceptions in flight when the run began: more at its end means the run failed.
  const int Uncaught = std::uncaught_exceptions();
  // Elements made for the steps of anonymous datasets, in the order they were made.
  std::vector<TMarkNode*> GroupNodes;
  std::vector<std::string> GroupNames;

  TWriter(TqvdNFComCustomXsdDataset& aTree, TWriterCache& aCache)
      : Tree(aTree), Cache(aCache), Run(++aCache.Runs) {
    ++Cache.Active;
  }

  // The fields of aDataSet with their kind and the plans kept for their places, while the dataset has the
  // same fields and XPath.
  std::vector<TFieldKind>& KindsOf(TQvdXSDNFComClientDataSet& aDataSet) {
    TRecordNode& entry = RecordOf(aDataSet);
    const std::string& xpath = aDataSet.GetXPath();
    if (entry.FieldCount == aDataSet.FieldCount() && !entry.Fields.empty() && entry.Shape->first == xpath)
      return entry.Fields;
    entry.FieldCount = aDataSet.FieldCount();
    // The cache's shapes are never dropped while a run writes with it: the entry's key stands for the XPath.
    entry.Shape = &*Cache.Shapes.try_emplace(xpath).first;
    std::deque<TFieldPlans>& plans = entry.Shape->second;
    const std::vector<TQvdXSDNFComClientDataSet::TXmlField>& fields = aDataSet.XmlFields();
    // Growing a deque at its end keeps the places other runs point to.
    if (plans.size() < fields.size())
      plans.resize(fields.size());
    entry.Fields.clear();
    entry.Fields.reserve(aDataSet.FieldCount());
    auto place = plans.begin();
    for (const TQvdXSDNFComClientDataSet::TXmlField& field : fields) {
      TFieldKind& kind = entry.Fields.emplace_back();
      kind.Field = field.Field;
      kind.Xml = field.Xml;
      kind.Link = field.Link;
      kind.Handle = field.Handle;
      kind.Plans = &*place++;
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
  }

  // A batch's tree is many times its text: it goes as soon as the text is taken, before the text's own
  // copies.
  void Release() {
    if (Marks && !Cache.SpareTree) {
      Marks->Clear();
      Cache.SpareTree = std::move(Marks);
    }
    Marks.reset();
    Root = nullptr;
  }

  // The writer's tree started from the document parsed from aText (kept while the text is the same): its root
  // with the root's namespace declarations.
  void Start(const std::string& aText) {
    if (!Cache.Dictionary && !(Cache.Dictionary = xmlDictCreate()))
      throw ::qvd::Exception("out of memory");
    Dictionary = Cache.Dictionary;
    if (!Cache.Document || !Cache.Document->Handle() || Cache.StartText != aText) {
      auto document = std::make_shared<::qvd::TqvdXmlDocument>();
      document->Load(aText);
      Cache.Document = std::move(document);
      Cache.StartText = aText;
    }
    Document = Cache.Document;
    const xmlNode* root = xmlDocGetRootElement(Document->Handle());
    Marks = Cache.SpareTree ? std::move(Cache.SpareTree) : std::make_unique<TMarkTree>();
    Root = Marks->New(TMarkNode::cElement);
    Root->Name = xmlDictLookup(Dictionary, root->name, -1);
    Root->NameLength = static_cast<unsigned>(std::strlen(Str(root->name)));
    if (!Root->Name)
      throw ::qvd::Exception("out of memory");
    TMarkNs** declared = &Root->NsDef;
    for (const xmlNs* ns = root->nsDef; ns; ns = ns->next) {
      *declared = Marks->NewNs(Str(ns->prefix), ns->prefix != nullptr, Cache.Intern(Str(ns->href)));
      if (ns == root->ns)
        Root->Ns = *declared;
      declared = &(*declared)->Next;
    }
    if (root->ns && !Root->Ns)
      Root->Ns =
          Marks->NewNs(Str(root->ns->prefix), root->ns->prefix != nullptr, Cache.Intern(Str(root->ns->href)));
  }

  // The plan's step names, from the writer's dictionary.
  const std::vector<TStepName>& NamesOf(const TPlan& aPlan) {
    if (!aPlan.Named) {
      aPlan.Names.clear();
      for (const std::string& step : aPlan.Steps)
        aPlan.Names.push_back(StepName(Dictionary, step));
      aPlan.Named = true;
    }
    return aPlan.Names;
  }

  // The record of aDataSet, its row path set to aPath; a new path has no element yet.
  TRecordNode& EnterRecord(const TQvdXSDNFComClientDataSet& aDataSet, std::string_view aPath) {
    TRecordNode& record = RecordOf(aDataSet);
    if (record.Serial == 0 || record.Path != aPath) {
      if (record.Path != aPath) {
        try {
          SplitRecordPath(record, aPath);
        } catch (...) {
          // The steps no longer match the old path: neither is kept.
          record.Steps.clear();
          record.Path.clear();
          throw;
        }
        record.Path = aPath;
      }
      record.Node = nullptr;
      record.Serial = ++NextSerial;
    }
    return record;
  }

  // aRecord's steps made those of aPath (split at every "/"). A step's name depends on its text alone, so
  // a step the old path has at the same place, in the same text, stays: the next row of a dataset changes
  // only its last step's position.
  void SplitRecordPath(TRecordNode& aRecord, std::string_view aPath) {
    if (aPath.empty()) {
      aRecord.Steps.clear();
      return;
    }
    const std::string_view old = aRecord.Path;
    size_t oldStart = old.empty() ? std::string_view::npos : 0;
    size_t start = 0;
    size_t count = 0;
    while (true) {
      const size_t slash = aPath.find('/', start);
      const std::string_view step =
          aPath.substr(start, slash == std::string_view::npos ? slash : slash - start);
      std::string_view oldStep;
      if (oldStart != std::string_view::npos) {
        const size_t oldSlash = old.find('/', oldStart);
        oldStep = old.substr(oldStart, oldSlash == std::string_view::npos ? oldSlash : oldSlash - oldStart);
        oldStart = oldSlash == std::string_view::npos ? oldSlash : oldSlash + 1;
      }
      const bool kept = count < aRecord.Steps.size() && oldStep.data() && oldStep == step;
      if (count == aRecord.Steps.size())
        aRecord.Steps.push_back(StepName(Dictionary, step));
      else if (!kept)
        aRecord.Steps[count] = StepName(Dictionary, step);
      ++count;
      if (slash == std::string_view::npos)
        break;
      start = slash + 1;
    }
    aRecord.Steps.resize(count);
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
        const std::string& ns = attribute ? kNoNamespace : NamespaceOf(path);
        plan.Namespaces.push_back(Cache.Intern(ns));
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
  TMarkNode* CreateNode(const TPlan& aPlan, size_t aStep, TMarkNode* aTarget, const std::string* aValue);

  // The aIndex-th (from 1) element child of aParent with that local name and namespace; null when none.
  // The last element found by position: the same position under the same parent is that element again, and a
  // later one goes on from it (elements are only ever appended, so it stays the same position). Every dataset
  // below a repeated element asks for that element again: without the memo each asking would count the
  // siblings before it from the first, quadratic in the repetitions.
  struct TSiblingMemo {
    TMarkNode* Parent = nullptr;
    const xmlChar* Name = nullptr;
    const std::string* Namespace = nullptr;
    long Index = 0;
    TMarkNode* Node = nullptr;
  } Memo;
  // The "xml" prefix's binding, always in scope.
  TMarkNs XmlNs;

  // Whether aNs (null: none) names aNamespace (held by the cache).
  static bool InNamespace(const TMarkNs* aNs, const std::string* aNamespace) {
    return aNs ? aNs->Href == aNamespace : aNamespace->empty();
  }

  // Element names come from the writer's dictionary, as aName does: names are compared by address.
  TMarkNode* FindChild(TMarkNode* aParent, const xmlChar* aName, const std::string* aNamespace, long aIndex) {
    TMarkNode* child = aParent->Children;
    long count = 0;
    const bool resume = aIndex > 1 && Memo.Parent == aParent && Memo.Index <= aIndex && Memo.Name == aName &&
                        Memo.Namespace == aNamespace;
    if (resume && Memo.Index == aIndex)
      return Memo.Node;
    if (resume) {
      child = Memo.Node->Next;
      count = Memo.Index;
    }
    for (; child; child = child->Next) {
      if (child->Kind != TMarkNode::cElement || child->Name != aName)
        continue;
      if (!InNamespace(child->Ns, aNamespace))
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

  // The attribute of aElement named aName in aNs (null: in none).
  static TMarkNode* AttributeOf(TMarkNode* aElement, std::string_view aName, const TMarkNs* aNs) {
    for (TMarkNode* attribute = aElement->Attributes; attribute; attribute = attribute->Next) {
      if (Str(attribute->Name) != aName)
        continue;
      if (aNs ? attribute->Ns && attribute->Ns->Href == aNs->Href : !attribute->Ns)
        return attribute;
    }
    return nullptr;
  }

  // The attribute aName of aElement in aNs given aValue: one already there keeps its place and takes the
  // namespace and the value, a new one comes last.
  TMarkNode* SetAttribute(TMarkNode* aElement, std::string_view aName, const TMarkNs* aNs,
                          std::string_view aValue) {
    TMarkNode* attribute = AttributeOf(aElement, aName, aNs);
    if (!attribute) {
      attribute = Marks->New(TMarkNode::cAttribute);
      attribute->Name = xmlDictLookup(Dictionary, X(aName.data()), static_cast<int>(aName.size()));
      attribute->NameLength = static_cast<unsigned>(aName.size());
      if (!attribute->Name)
        throw ::qvd::Exception("out of memory");
      attribute->Parent = aElement;
      TMarkNode** last = &aElement->Attributes;
      while (*last)
        last = &(*last)->Next;
      *last = attribute;
    }
    attribute->Ns = aNs;
    attribute->SetText(Marks->Keep(aValue));
    return attribute;
  }

  // The namespace declaration aPrefix (null: the default one) is bound to in scope at aNode: its own
  // declarations, then each ancestor's declarations and namespace. The prefix "xml" is always bound.
  const TMarkNs* SearchNs(const TMarkNode* aNode, const char* aPrefix) {
    if (aPrefix && std::strcmp(aPrefix, "xml") == 0) {
      if (!XmlNs.Href)
        XmlNs = {"xml", true, Cache.Intern(kXmlNamespace), nullptr};
      return &XmlNs;
    }
    auto binds = [&](const TMarkNs* aNs) {
      return aPrefix ? aNs->Prefixed && aNs->Prefix == aPrefix : !aNs->Prefixed;
    };
    for (const TMarkNode* node = aNode; node; node = node->Parent) {
      for (const TMarkNs* ns = node->NsDef; ns; ns = ns->Next)
        if (binds(ns))
          return ns;
      if (node != aNode && node->Ns && binds(node->Ns))
        return node->Ns;
    }
    return nullptr;
  }

  // A new declaration on aElement; none when aElement already declares that prefix (or the default one), or
  // for the "xml" prefix's own namespace.
  TMarkNs* NewNs(TMarkNode* aElement, const std::string* aHref, const std::string* aPrefix) {
    if (aPrefix && *aPrefix == "xml" && *aHref == kXmlNamespace)
      return nullptr;
    TMarkNs** last = &aElement->NsDef;
    for (; *last; last = &(*last)->Next)
      if (aPrefix ? (*last)->Prefixed && (*last)->Prefix == *aPrefix : !(*last)->Prefixed)
        return nullptr;
    *last = Marks->NewNs(aPrefix ? *aPrefix : std::string(), aPrefix != nullptr, aHref);
    return *last;
  }

  // The node a selection step finds below aParent (null aParent: the document node).
  TMarkNode* Find(TMarkNode* aParent, const TStepName& aStep, const std::string* aNamespace) {
    if (aStep.Index < 1)
      return nullptr;
    if (aStep.Attribute) {
      if (!aParent || aStep.Index != 1)
        return nullptr;
      return AttributeOf(aParent, Str(aStep.Name), nullptr);
    }
    if (!aParent) {
      if (aStep.Index != 1 || !Root || std::strcmp(Str(aStep.Name), Str(Root->Name)) != 0)
        return nullptr;
      return InNamespace(Root->Ns, aNamespace) ? Root : nullptr;
    }
    return FindChild(aParent, aStep.Name, aNamespace, aStep.Index);
  }

  // The namespace for an element written with aPrefix (empty: no prefix) in aNamespace under aParent.
  const TMarkNs* NamespaceFor(TMarkNode* aParent, TMarkNode* aElement, const std::string& aPrefix,
                              const std::string* aNamespace) {
    if (!aPrefix.empty()) {
      const TMarkNs* ns = SearchNs(Root, aPrefix.c_str());
      if (!ns || !InNamespace(ns, aNamespace))
        ns = NewNs(Root, aNamespace, &aPrefix);
      if (!ns)
        throw ::qvd::Exception("Prefixo de namespace inválido: " + aPrefix);
      return ns;
    }
    // The writer gives an element its parent's default namespace or declares one on it: a parent in a default
    // namespace holds the one in scope.
    const TMarkNs* inScope = aParent->Ns && !aParent->Ns->Prefixed ? aParent->Ns : SearchNs(aParent, nullptr);
    if (aNamespace->empty()) {
      if (!InNamespace(inScope, aNamespace))
        NewNs(aElement, aNamespace, nullptr);
      return nullptr;
    }
    if (InNamespace(inScope, aNamespace))
      return inScope;
    return NewNs(aElement, aNamespace, nullptr);
  }
};

TqvdNFComConvertFactory::TWriterCache&
TqvdNFComConvertFactory::WriterCacheFor(const TqvdNameValueList& aNamespaces,
                                        const std::shared_ptr<const void>& aOwner) {
  // Every conversion builds a fresh tree and a fresh converter, while the plans depend only on the XPaths and
  // the namespace table: they are kept for the thread (no lock), one cache per table in use. A cache a run is
  // writing with is never refreshed for another table.
  constexpr size_t cMaxCaches = 4;
  thread_local std::vector<std::unique_ptr<TWriterCache>> caches;
  thread_local size_t choices = 0;
  for (const auto& cache : caches)
    if (cache->Takes(aNamespaces, aOwner)) {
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
  chosen->Refresh(aNamespaces, aOwner);
  chosen->LastChosen = ++choices;
  return *chosen;
}

std::string TqvdNFComConvertFactory::GeraXMLEnvio() {
  CheckXsdDs(FCustomXsdDataSet, {});
  TqvdNFComCustomXsdDataset& tree = *FCustomXsdDataSet;
  TQvdXSDNFComClientDataSet* principal = tree.GetDsPrincipal();
  if (!principal)
    throw EqvdXSDNFComException("Não há datasets na lista.");
  TWriter writer(tree, WriterCacheFor(tree.XpathsNamespaces(), tree.XpathsNamespacesOwner()));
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
    // A prefix bound on the root puts the attribute in its namespace; the value is taken up to a zero.
    const std::string_view text(value.c_str());
    const size_t colon = attribute.find(':');
    const TMarkNs* attributeNs = colon == std::string::npos
                                     ? nullptr
                                     : writer.SearchNs(writer.Root, attribute.substr(0, colon).c_str());
    if (attributeNs)
      writer.SetAttribute(writer.Root, std::string_view(attribute).substr(colon + 1), attributeNs, text);
    else
      writer.SetAttribute(writer.Root, attribute, nullptr, text);
  }
  // Anonymous datasets stand for repeating groups: their elements give way to their children.
  for (int32_t i = 0; i < tree.GetDataSetList().Count(); ++i)
    if (tree.GetDataSetList().GetItems(i).Name().rfind("_Anon", 0) == 0)
      writer.GroupNames.push_back(tree.GetDataSetList().GetItems(i).Name());
  PercorreDataSet(writer, principal, {});
  // Innermost first (made after the elements around them), so an unwrapped element never moves a node still
  // to be unwrapped.
  for (auto it = writer.GroupNodes.rbegin(); it != writer.GroupNodes.rend(); ++it)
    writer.Marks->Unwrap(*it);
  TMarkWriter markup(writer.Document->Handle(), writer.Marks->MarkupEstimate());
  markup.Element(*writer.Root);
  std::vector<std::string> pieces = markup.Take();
  pieces.back() += "\r\n";
  writer.Release();
  std::string text = ::qvd::JoinXmlPieces(std::move(pieces));
  // Every escape the fix undoes begins with "&amp;": a document without one is left as it is, uncopied.
  if (text.find("&amp;") != std::string::npos)
    text = NFCom_FixEscape(text);
  if (!tree.GetXMLHeader().empty())
    text.insert(0, tree.GetXMLHeader());
  // The bare start tag, once in a batch, takes its namespace in place: the C library's search skips along
  // the text instead of stopping at every "<", and nothing is copied but the tail behind a tag.
  static constexpr std::string_view kBare = "<NFCom>";
  const std::string declared = std::string("<NFCom xmlns=\"") + cqvdNFComNamespace + "\">";
  for (size_t at = FindBytes(text, kBare); at != std::string::npos;
       at = FindBytes(text, kBare, at + declared.size()))
    text.replace(at, kBare.size(), declared);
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

const std::string& TqvdNFComConvertFactory::RecordPathOf(TWriter& aWriter,
                                                         TQvdXSDNFComClientDataSet& aDataSet) {
  // The record path of this row: its dataset XPath with the row number, under its master's row (every
  // occurrence of the master's XPath taken out of the row's own).
  std::string& recordPath = aWriter.RowPath;
  recordPath.clear();
  if (aDataSet.GetXPath().empty())
    return recordPath;
  std::string& tail = aWriter.RowTail;
  tail = aDataSet.GetXPath();
  tail += '[';
  char number[24];
  tail.append(number,
              std::to_chars(number, number + sizeof number, static_cast<int64_t>(aDataSet.RecNo())).ptr);
  tail += ']';
  auto* master = dynamic_cast<TQvdXSDNFComClientDataSet*>(aDataSet.Master());
  if (!master) {
    recordPath = tail;
    return recordPath;
  }
  if (auto known = aWriter.RecordNodes.find(master); known != aWriter.RecordNodes.end())
    recordPath = known->second.Path;
  const std::string_view masterXPath = master->GetXPath();
  size_t start = 0;
  if (!masterXPath.empty())
    for (size_t at = tail.find(masterXPath); at != std::string::npos; at = tail.find(masterXPath, start)) {
      recordPath.append(tail, start, at - start);
      start = at + masterXPath.size();
    }
  recordPath.append(tail, start);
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
  TMarkNode* parent = nullptr;
  size_t first = 0;
  if (depth > 0 && record.Node) {
    parent = record.Node;
    first = depth;
  }
  std::vector<TMarkNode*>& chain = aWriter.Chain;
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
                                                     TMarkNode*& aParent) {
  size_t i = aFirst;
  // Nodes never move and are never removed while the document is built, so the leading steps the last
  // field of this row resolved lead to the same nodes now.
  if (!LastPlan || LastSerial != aRecord.Serial || !LastPlan->Named)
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

TMarkNode* TqvdNFComConvertFactory::TWriter::FindOrCreate(const TPlan& aPlan, size_t aStep,
                                                          const TStepName& aName, TMarkNode* aParent,
                                                          const std::string& aValue) {
  const std::string* ns = aPlan.Namespaces[aStep];
  if (TMarkNode* found = Find(aParent, aName, ns))
    return found;
  TMarkNode* target = aStep == 0 ? Root : aParent;
  if (!target)
    throw EqvdXSDNFComException("Erro desconhecido na geração do XML");
  TMarkNode* made = CreateNode(aPlan, aStep, target, aStep + 1 == aPlan.Steps.size() ? &aValue : nullptr);
  // The new node is what the step finds when the step asks for it: the first of its name, or an attribute; a
  // later position has to be found among its siblings.
  const bool first = made && aStep > 0 && !aName.Indexed &&
                     (made->Kind == TMarkNode::cAttribute || InNamespace(made->Ns, ns));
  TMarkNode* found = first ? made : Find(aParent, aName, ns);
  if (!found)
    throw EqvdXSDNFComException("Erro desconhecido na geração do XML");
  return found;
}

TMarkNode* TqvdNFComConvertFactory::TWriter::CreateNode(const TPlan& aPlan, size_t aStep, TMarkNode* aTarget,
                                                        const std::string* aValue) {
  const std::string& step = aPlan.Steps[aStep];
  static const std::string kNoText;
  const std::string& text = aValue ? *aValue : kNoText;
  if (!step.empty() && step[0] == '@') {
    const std::string name = step.substr(1);
    if (xmlValidateNCName(X(name), 0) != 0)
      throw ::qvd::Exception("Nome de atributo inválido: " + name);
    return SetAttribute(aTarget, name, nullptr, text);
  }
  // A plan's names do not change: each is checked once.
  if (!aPlan.ValidNames[aStep]) {
    if (xmlValidateNCName(X(step), 0) != 0)
      throw ::qvd::Exception("Nome de elemento inválido: " + step);
    aPlan.ValidNames[aStep] = true;
  }
  const std::string* ns = aPlan.Namespaces[aStep];
  std::string prefix;
  if (Tree.GetUseNamespacePrefixes() && !ns->empty()) {
    // A namespace the schema declares as its default one is written without prefix.
    prefix = Tree.ObterPrefixoDoNode(aPlan.Paths[aStep], true);
    prefix = prefix == ":" ? std::string() : prefix.substr(0, prefix.size() - 1);
  }
  TMarkNode* element = Marks->New(TMarkNode::cElement);
  element->Name = aPlan.Names[aStep].Name;
  element->NameLength = aPlan.Names[aStep].Length;
  element->Ns = NamespaceFor(aTarget, element, prefix, ns);
  if (aValue) {
    static constexpr std::string_view kOpen = "<![CDATA[";
    static constexpr std::string_view kClose = "]]>";
    if (text.size() >= kOpen.size() + kClose.size() && text.rfind(kOpen, 0) == 0 &&
        text.compare(text.size() - kClose.size(), kClose.size(), kClose) == 0) {
      std::string content = text;
      content.erase(content.find(kOpen), kOpen.size());
      content.erase(content.find(kClose), kClose.size());
      element->Value = TMarkNode::cCData;
      element->SetText(Marks->Keep(content));
    } else if (!text.empty()) {
      element->Value = TMarkNode::cText;
      element->SetText(Marks->Keep(text));
    }
  }
  TMarkTree::Append(aTarget, element);
  if (aPlan.MaybeGroups[aStep] && std::find(GroupNames.begin(), GroupNames.end(), step) != GroupNames.end())
    GroupNodes.push_back(element);
  return element;
}

} // namespace qvd::nfcom
