// The XML reader: an NFCom document into the dataset tree, by the XPaths of its nodes.
#include <libxml/tree.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/foundation/qvdLibXmlText.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdXmlReadTree.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset_Readers.h"

namespace qvd::nfcom {

namespace {

std::string LocalName(const xmlNode* aNode) {
  return Str(aNode->name);
}

// The walk reads either tree through these questions. libxml2's: an attribute is a node whose children are
// its value's text.
struct TLibXmlNodes {
  using TNode = xmlNode*;
  static constexpr TNode cNone = nullptr;
  TNode Children(TNode aNode) const { return aNode->children; }
  TNode Next(TNode aNode) const { return aNode->next; }
  TNode Attributes(TNode aNode) const {
    return aNode->type == XML_ELEMENT_NODE ? reinterpret_cast<TNode>(aNode->properties) : nullptr;
  }
  bool IsElement(TNode aNode) const { return aNode->type == XML_ELEMENT_NODE; }
  bool IsText(TNode aNode) const { return aNode->type == XML_TEXT_NODE; }
  bool IsCData(TNode aNode) const { return aNode->type == XML_CDATA_SECTION_NODE; }
  std::string Name(TNode aNode) const { return Str(aNode->name); }
  // Nothing to read: no child, no attribute.
  bool Empty(TNode aNode) const { return !aNode->children && !Attributes(aNode); }
  // Exactly one child, neither an element nor an attribute.
  static bool Leaf(const xmlNode* aNode) {
    const xmlNode* child = aNode ? aNode->children : nullptr;
    return child && !child->next && child->type != XML_ELEMENT_NODE && child->type != XML_ATTRIBUTE_NODE;
  }
  bool LeafIsCData(TNode aNode) const { return aNode->children->type == XML_CDATA_SECTION_NODE; }
  std::string TextOf(TNode aNode) const {
    // A leaf's one text child is its whole content.
    if (const xmlNode* only = aNode->children;
        only && !only->next && (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE))
      return Str(only->content);
    xmlChar* content = xmlNodeGetContent(aNode);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
  }
};

// The read tree, made to hold the nodes libxml2's does.
struct TReadTreeNodes {
  using TTree = ::qvd::TqvdXmlReadTree;
  using TNode = uint32_t;
  static constexpr TNode cNone = TTree::cNone;
  const TTree& Tree;
  TTree::TKind Kind(TNode aNode) const { return Tree.Node(aNode).Kind; }
  TNode Children(TNode aNode) const { return Tree.Node(aNode).Children; }
  TNode Next(TNode aNode) const { return Tree.Node(aNode).Next; }
  TNode Attributes(TNode aNode) const { return Tree.Node(aNode).Attributes; }
  bool IsElement(TNode aNode) const { return Kind(aNode) == TTree::TKind::Element; }
  bool IsText(TNode aNode) const { return Kind(aNode) == TTree::TKind::Text; }
  bool IsCData(TNode aNode) const { return Kind(aNode) == TTree::TKind::CData; }
  std::string Name(TNode aNode) const { return std::string(Tree.Name(Tree.Node(aNode))); }
  bool Empty(TNode aNode) const { return Children(aNode) == cNone && Attributes(aNode) == cNone; }
  bool Leaf(TNode aNode) const {
    const TNode child = Children(aNode);
    return child != cNone && Next(child) == cNone && !IsElement(child) &&
           Kind(child) != TTree::TKind::Attribute;
  }
  bool LeafIsCData(TNode aNode) const { return IsCData(Children(aNode)); }
  std::string TextOf(TNode aNode) const {
    if (const TNode only = Children(aNode);
        only != cNone && Next(only) == cNone && (IsText(only) || IsCData(only)))
      return std::string(Tree.Text(Tree.Node(only)));
    std::string text;
    AppendContent(aNode, text);
    return text;
  }
  // The text and CDATA below aNode in document order, as libxml2 gives a node's content.
  void AppendContent(TNode aNode, std::string& aText) const {
    for (TNode child = Children(aNode); child != cNone; child = Next(child))
      if (IsElement(child))
        AppendContent(child, aText);
      else if (IsText(child) || IsCData(child))
        aText.append(Tree.Text(Tree.Node(child)));
  }
};

} // namespace

// The lookups of one load, built from the tree as it stands: the first dataset in list order for an XPath
// (datasets with an XPath) or a name (datasets without one), and per dataset its fields by folded XPath.
struct TQvdNFComConvertXMLToDataSet::TIndex {
  struct TFields {
    bool Plain = true; // every field has the XML face: the index answers as FindFieldByXPath would
    std::unordered_map<std::string, ::qvd::TqvdField*> ByExactXPath;
    std::unordered_map<std::string, ::qvd::TqvdField*> ByXPath; // folded, made on the first miss
  };
  std::unordered_map<std::string, int32_t> ByXPath;
  std::unordered_map<std::string, int32_t> ByName;
  std::unordered_map<const TQvdXSDNFComClientDataSet*, TFields> Fields;

  // A repeating group (an anonymous dataset) has no element in the document: its members stand directly in
  // the parent element. A member's XPath as the document spells it (parent XPath + "/" + member) leads to
  // the chain of group datasets that hold it, outermost first; each group knows its members in schema order.
  struct TGroup {
    TQvdXSDNFComClientDataSet* DataSet = nullptr;
    std::vector<std::string> Members;
    std::vector<bool> Repeating; // the member has records of its own (a nested group or repeating element)
  };
  std::vector<TGroup> Groups;
  std::unordered_map<std::string, std::vector<size_t>> GroupChains;
  std::unordered_set<std::string> GroupParents;
  void AddGroups(TqvdXsdNFComDatasetList& aList);
};

// A group open while the children of one element are read: the member position last read into its record.
struct TQvdNFComConvertXMLToDataSet::TOpenGroup {
  size_t Group;
  size_t Position;
};

namespace {

bool IsAnonymousStep(std::string_view aStep) {
  return aStep.rfind("_Anon", 0) == 0;
}

std::string_view LastStep(std::string_view aXPath) {
  const size_t slash = aXPath.rfind('/');
  return slash == std::string_view::npos ? aXPath : aXPath.substr(slash + 1);
}

} // namespace

void TQvdNFComConvertXMLToDataSet::TIndex::AddGroups(TqvdXsdNFComDatasetList& aList) {
  std::unordered_map<std::string, size_t> byXPath;
  for (int32_t i = 0; i < aList.Count(); ++i) {
    TQvdXSDNFComClientDataSet& ds = aList.GetItems(i);
    if (!IsAnonymousStep(ds.Name()) || ds.GetXPath().empty() || !IsAnonymousStep(LastStep(ds.GetXPath())))
      continue;
    TGroup group;
    group.DataSet = &ds;
    const std::string prefix = ds.GetXPath() + "/";
    for (const TQvdXSDNFComClientDataSet::TXmlField& entry : ds.XmlFields()) {
      if (!entry.Xml || entry.Handle || entry.Xml->XPaths().empty() ||
          entry.Xml->XPaths()[0].rfind(prefix, 0) != 0)
        continue;
      const std::string& path = entry.Xml->XPaths()[0];
      const std::string member = path.substr(prefix.size(), path.find('/', prefix.size()) - prefix.size());
      if (std::find(group.Members.begin(), group.Members.end(), member) != group.Members.end())
        continue;
      group.Members.push_back(member);
      group.Repeating.push_back(ByXPath.count(prefix + member) > 0);
    }
    byXPath.emplace(ds.GetXPath(), Groups.size());
    Groups.push_back(std::move(group));
  }
  if (Groups.empty())
    return;
  // A member's plain XPath that the tree also knows (as an XPath or the start of one) belongs there, not to
  // the group.
  auto known = [&](const std::string& aPath) {
    auto leads = [&](const std::string& aOther) {
      return aOther.size() >= aPath.size() && aOther.compare(0, aPath.size(), aPath) == 0 &&
             (aOther.size() == aPath.size() || aOther[aPath.size()] == '/');
    };
    for (int32_t i = 0; i < aList.Count(); ++i) {
      TQvdXSDNFComClientDataSet& ds = aList.GetItems(i);
      if (leads(ds.GetXPath()))
        return true;
      for (const TQvdXSDNFComClientDataSet::TXmlField& field : ds.XmlFields())
        if (field.Xml)
          for (const std::string& path : field.Xml->XPaths())
            if (leads(path))
              return true;
    }
    return false;
  };
  for (size_t g = 0; g < Groups.size(); ++g) {
    // The element the group stands in: its XPath without the trailing group steps.
    std::string parent = Groups[g].DataSet->GetXPath();
    std::vector<size_t> chain;
    while (IsAnonymousStep(LastStep(parent))) {
      auto hit = byXPath.find(parent);
      if (hit == byXPath.end())
        break;
      chain.insert(chain.begin(), hit->second);
      const size_t slash = parent.rfind('/');
      parent = slash == std::string::npos ? std::string() : parent.substr(0, slash);
    }
    if (!IsAnonymousStep(LastStep(parent)) && !parent.empty())
      for (const std::string& member : Groups[g].Members) {
        const std::string key = parent + "/" + member;
        if (IsAnonymousStep(member) || known(key))
          continue;
        if (GroupChains.emplace(key, chain).second)
          GroupParents.insert(parent);
      }
  }
}

TQvdNFComConvertXMLToDataSet::TQvdNFComConvertXMLToDataSet(TqvdNFComCustomXsdDataset* aCustomXsdDataset)
    : TqvdNFComConvertFactory(aCustomXsdDataset), FXml(std::make_unique<TqvdRIDudAPath>()) {}

TQvdNFComConvertXMLToDataSet::~TQvdNFComConvertXMLToDataSet() = default;

TqvdRIDudAPath& TQvdNFComConvertXMLToDataSet::GetXml() const {
  if (FRead) {
    FXml->SetXml(FLoadedText);
    FRead.reset();
  }
  return *FXml;
}

void TQvdNFComConvertXMLToDataSet::SetXml(std::unique_ptr<TqvdRIDudAPath> aValue) {
  FXml = aValue ? std::move(aValue) : std::make_unique<TqvdRIDudAPath>();
  FRead.reset();
  FLoaded = false;
}

void TQvdNFComConvertXMLToDataSet::SetXml(std::unique_ptr<::qvd::TqvdXmlReadTree> aValue,
                                          const std::string& aText) {
  SetXml(std::unique_ptr<TqvdRIDudAPath>());
  if (aValue)
    TqvdNFComCustomXML::DropIndentationFrom(*aValue);
  FRead = std::move(aValue);
  FLoadedText = aText;
  FLoaded = true;
}

void TQvdNFComConvertXMLToDataSet::SetXml(std::unique_ptr<TqvdRIDudAPath> aValue, const std::string& aText) {
  SetXml(std::move(aValue));
  FLoadedText = aText;
  FLoaded = true;
}

void TQvdNFComConvertXMLToDataSet::Load(const std::string& aText) {
  // The component hands the same text again before every use (AsXML after a load): the document it already
  // holds is that text, unchanged by reading it.
  if (FLoaded && aText == FLoadedText)
    return;
  FLoaded = false;
  FRead.reset();
  // An empty text is an empty document, not a parse error: PopulaDataSet reports it, and writing XML from a
  // tree that never loaded anything works.
  if (aText.empty())
    FXml = std::make_unique<TqvdRIDudAPath>();
  else
    FXml->SetXml(aText);
  FLoadedText = aText;
  FLoaded = true;
}

void TQvdNFComConvertXMLToDataSet::SetFileName(const std::string& aValue) {
  TqvdNFComConvertFactory::SetFileName(aValue);
  if (aValue.empty())
    return;
  Load(GetGovUtils().LoadFromFile(aValue));
}

void TQvdNFComConvertXMLToDataSet::SetFileContent(const std::string& aValue) {
  TqvdNFComConvertFactory::SetFileContent(aValue);
  Load(aValue);
}

void TQvdNFComConvertXMLToDataSet::PopulaDataSet() {
  TqvdNFComCustomXsdDataset* tree = GetCustomXsdDataSet();
  if (!tree || tree->GetDataSetList().Count() == 0)
    throw EqvdXSDNFComException("Dataset ainda não foi criado");
  xmlDoc* doc = FRead ? nullptr : FXml->XMLDOMDocument()->Handle();
  xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
  if (!root && !FRead)
    throw EqvdXSDNFComException("XML está vazio.");
  const std::string rootName = FRead ? std::string(FRead->Name(FRead->Node(FRead->Root()))) : LocalName(root);
  // A root that differs only in letter case would pass a folded comparison and then match no dataset, loading
  // nothing: the names must agree exactly.
  TQvdXSDNFComClientDataSet* principal = tree->GetDsPrincipal();
  if (!principal || rootName != principal->Name())
    throw EqvdXSDEmptyParent("Estrutura do XML não corresponde à estrutura da lista de datasets gerada");

  FIndex = std::make_unique<TIndex>();
  TqvdXsdNFComDatasetList& list = tree->GetDataSetList();
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TQvdXSDNFComClientDataSet& ds = list.GetItems(i);
    if (ds.GetXPath().empty())
      FIndex->ByName.emplace(ds.Name(), i);
    else
      FIndex->ByXPath.emplace(ds.GetXPath(), i);
  }
  FIndex->AddGroups(list);
  struct TReset {
    std::unique_ptr<TIndex>& Index;
    ~TReset() { Index.reset(); }
  } reset{FIndex};
  if (FRead)
    Walk(TReadTreeNodes{*FRead}, FRead->Root(), rootName);
  else
    Walk(TLibXmlNodes{}, root, rootName);
}

TQvdXSDNFComClientDataSet* TQvdNFComConvertXMLToDataSet::DatasetNode(const std::string& aNodeName,
                                                                     const std::string& aNodeXPath) {
  TqvdXsdNFComDatasetList& list = GetCustomXsdDataSet()->GetDataSetList();
  if (!FIndex) {
    for (int32_t i = 0; i < list.Count(); ++i) {
      TQvdXSDNFComClientDataSet& ds = list.GetItems(i);
      if (ds.GetXPath().empty() ? ds.Name() == aNodeName : ds.GetXPath() == aNodeXPath)
        return &ds;
    }
    return nullptr;
  }
  auto byXPath = FIndex->ByXPath.find(aNodeXPath);
  auto byName = FIndex->ByName.find(aNodeName);
  int32_t best = -1;
  if (byXPath != FIndex->ByXPath.end())
    best = byXPath->second;
  if (byName != FIndex->ByName.end() && (best < 0 || byName->second < best))
    best = byName->second;
  return best < 0 ? nullptr : &list.GetItems(best);
}

::qvd::TqvdField* TQvdNFComConvertXMLToDataSet::FieldOf(TQvdXSDNFComClientDataSet& aDataSet,
                                                        const std::string& aXPath) {
  if (!FIndex)
    return aDataSet.FindFieldByXPath(aXPath);
  auto [entry, made] = FIndex->Fields.try_emplace(&aDataSet);
  TIndex::TFields& fields = entry->second;
  if (made)
    for (const TQvdXSDNFComClientDataSet::TXmlField& entry : aDataSet.XmlFields()) {
      if (entry.Handle)
        continue;
      if (!entry.Xml) {
        fields.Plain = false;
        break;
      }
      for (const std::string& path : entry.Xml->XPaths())
        fields.ByExactXPath.emplace(path, entry.Field);
    }
  if (!fields.Plain)
    return aDataSet.FindFieldByXPath(aXPath);
  // A document spells the XPaths as the schema does; only another spelling needs the folded lookup.
  if (auto exact = fields.ByExactXPath.find(aXPath); exact != fields.ByExactXPath.end())
    return exact->second;
  if (fields.ByXPath.empty())
    for (const TQvdXSDNFComClientDataSet::TXmlField& entry : aDataSet.XmlFields())
      if (entry.Xml && !entry.Handle)
        for (const std::string& path : entry.Xml->XPaths())
          fields.ByXPath.emplace(Win1252UpperCase(path), entry.Field);
  auto hit = fields.ByXPath.find(Win1252UpperCase(aXPath));
  return hit == fields.ByXPath.end() ? nullptr : hit->second;
}

bool TQvdNFComConvertXMLToDataSet::NodeFolha(_xmlNode* aNode) const {
  return TLibXmlNodes::Leaf(aNode);
}

void TQvdNFComConvertXMLToDataSet::SetarCampos(_xmlNode* aNode, const std::string& aNodeXPath) {
  if (aNode)
    Walk(TLibXmlNodes{}, aNode, aNodeXPath);
}

template <class TNodes>
void TQvdNFComConvertXMLToDataSet::Walk(const TNodes& aNodes, typename TNodes::TNode aNode,
                                        const std::string& aNodeXPath) {
  if (aNodes.Empty(aNode))
    return;
  const auto attributes = aNodes.Attributes(aNode);
  constexpr auto cNone = TNodes::cNone;

  if (TQvdXSDNFComClientDataSet* ds = DatasetNode(aNodes.Name(aNode), aNodeXPath)) {
    TQvdXSDNFComClientDataSet* saved = FDsAtual;
    FDsAtual = ds;
    ds->Append();
    for (auto a = attributes; a != cNone; a = aNodes.Next(a))
      Walk(aNodes, a, aNodeXPath + "/@" + aNodes.Name(a));
    ReadChildren(aNodes, aNode, aNodeXPath, true);
    ds->Post();
    FDsAtual = saved;
    return;
  }

  if (aNodes.Leaf(aNode)) {
    if (FDsAtual)
      if (::qvd::TqvdField* field = FieldOf(*FDsAtual, aNodeXPath)) {
        field->SetAsString(aNodes.TextOf(aNode));
        if (aNodes.LeafIsCData(aNode))
          field->SetAsString("<![CDATA[" + field->AsString() + "]]>");
      }
    return;
  }

  ReadChildren(aNodes, aNode, aNodeXPath, false);
  for (auto a = attributes; a != cNone; a = aNodes.Next(a))
    if (FDsAtual)
      if (::qvd::TqvdField* field = FieldOf(*FDsAtual, aNodeXPath + "/@" + aNodes.Name(a)))
        field->SetAsString(aNodes.TextOf(a));
}

template <class TNodes>
void TQvdNFComConvertXMLToDataSet::ReadChildren(const TNodes& aNodes, typename TNodes::TNode aNode,
                                                const std::string& aNodeXPath, bool aRecord) {
  const bool grouped = FIndex && FIndex->GroupParents.count(aNodeXPath) > 0;
  std::vector<TOpenGroup> open;
  // One buffer for the children's XPaths.
  std::string path = aNodeXPath;
  if (!path.empty())
    path += '/';
  const size_t base = path.size();
  for (auto child = aNodes.Children(aNode); child != TNodes::cNone; child = aNodes.Next(child)) {
    if (aNodes.IsText(child) || aNodes.IsCData(child)) {
      if (!aRecord) {
        // A text node has no children: nothing to read.
        continue;
      }
      // A repeating leaf (a dataset of its own) keeps CDATA content as a plain leaf does, instead of losing
      // it.
      if (FDsAtual)
        if (::qvd::TqvdField* field = FieldOf(*FDsAtual, aNodeXPath))
          field->SetAsString(aNodes.IsText(child) ? aNodes.TextOf(aNode)
                                                  : "<![CDATA[" + aNodes.TextOf(aNode) + "]]>");
      continue;
    }
    path.resize(base);
    path.append(aNodes.Name(child));
    // An empty element leaves no trace, not even a record of the group it would belong to.
    if (!grouped || !aNodes.IsElement(child) || aNodes.Empty(child)) {
      Walk(aNodes, child, path);
      continue;
    }
    auto chain = FIndex->GroupChains.find(path);
    if (chain == FIndex->GroupChains.end()) {
      CloseGroups(open, 0);
      Walk(aNodes, child, path);
      continue;
    }
    const std::string member = aNodes.Name(child);
    EnterGroups(open, chain->second, member);
    TQvdXSDNFComClientDataSet* saved = FDsAtual;
    TQvdXSDNFComClientDataSet* group = FIndex->Groups[chain->second.back()].DataSet;
    FDsAtual = group;
    Walk(aNodes, child, group->GetXPath() + "/" + member);
    FDsAtual = saved;
  }
  CloseGroups(open, 0);
}

// A member that comes again, or before the member last read, begins the next occurrence of its group; one
// that repeats by itself (a nested group, a repeating element) stays in the occurrence it is in.
void TQvdNFComConvertXMLToDataSet::EnterGroups(std::vector<TOpenGroup>& aOpen,
                                               const std::vector<size_t>& aChain,
                                               const std::string& aMember) {
  for (size_t level = 0; level < aChain.size(); ++level) {
    const TIndex::TGroup& group = FIndex->Groups[aChain[level]];
    const std::string member =
        level + 1 < aChain.size()
            ? std::string(LastStep(FIndex->Groups[aChain[level + 1]].DataSet->GetXPath()))
            : aMember;
    const auto at = std::find(group.Members.begin(), group.Members.end(), member);
    const size_t position = static_cast<size_t>(at - group.Members.begin());
    const bool repeating = at != group.Members.end() && group.Repeating[position];
    if (level < aOpen.size() && aOpen[level].Group == aChain[level] &&
        (position > aOpen[level].Position || (position == aOpen[level].Position && repeating))) {
      aOpen[level].Position = position;
      continue;
    }
    CloseGroups(aOpen, level);
    group.DataSet->Append();
    aOpen.push_back({aChain[level], position});
  }
}

void TQvdNFComConvertXMLToDataSet::CloseGroups(std::vector<TOpenGroup>& aOpen, size_t aFrom) {
  while (aOpen.size() > aFrom) {
    FIndex->Groups[aOpen.back().Group].DataSet->Post();
    aOpen.pop_back();
  }
}

} // namespace qvd::nfcom
