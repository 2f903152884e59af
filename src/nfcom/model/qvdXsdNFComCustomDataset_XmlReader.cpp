// The XML reader: an NFCom document into the dataset tree, by the XPaths of its nodes.
#include <libxml/tree.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/foundation/qvdLibXmlText.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset_Readers.h"

namespace qvd::nfcom {

namespace {

std::string LocalName(const xmlNode* aNode) {
  return Str(aNode->name);
}

std::string TextOf(const xmlNode* aNode) {
  // A leaf's one text child is its whole content.
  if (const xmlNode* only = aNode->children;
      only && !only->next && (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE))
    return Str(only->content);
  xmlChar* content = xmlNodeGetContent(aNode);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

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

void TQvdNFComConvertXMLToDataSet::SetXml(std::unique_ptr<TqvdRIDudAPath> aValue) {
  FXml = aValue ? std::move(aValue) : std::make_unique<TqvdRIDudAPath>();
  FLoaded = false;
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
  xmlDoc* doc = FXml->XMLDOMDocument()->Handle();
  xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
  if (!root)
    throw EqvdXSDNFComException("XML está vazio.");
  // A root that differs only in letter case would pass a folded comparison and then match no dataset, loading
  // nothing: the names must agree exactly.
  TQvdXSDNFComClientDataSet* principal = tree->GetDsPrincipal();
  if (!principal || LocalName(root) != principal->Name())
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
  SetarCampos(root, LocalName(root));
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
  const xmlNode* child = aNode ? aNode->children : nullptr;
  return child && !child->next && child->type != XML_ELEMENT_NODE && child->type != XML_ATTRIBUTE_NODE;
}

void TQvdNFComConvertXMLToDataSet::SetarCampos(_xmlNode* aNode, const std::string& aNodeXPath) {
  if (!aNode)
    return;
  const bool isElement = aNode->type == XML_ELEMENT_NODE;
  xmlAttr* attributes = isElement ? aNode->properties : nullptr;
  if (!aNode->children && !attributes)
    return;

  if (TQvdXSDNFComClientDataSet* ds = DatasetNode(LocalName(aNode), aNodeXPath)) {
    TQvdXSDNFComClientDataSet* saved = FDsAtual;
    FDsAtual = ds;
    ds->Append();
    for (xmlAttr* a = attributes; a; a = a->next)
      SetarCampos(reinterpret_cast<xmlNode*>(a),
                  aNodeXPath + "/@" + LocalName(reinterpret_cast<xmlNode*>(a)));
    ReadChildren(aNode, aNodeXPath, true);
    ds->Post();
    FDsAtual = saved;
    return;
  }

  if (NodeFolha(aNode)) {
    if (FDsAtual)
      if (::qvd::TqvdField* field = FieldOf(*FDsAtual, aNodeXPath)) {
        field->SetAsString(TextOf(aNode));
        if (aNode->children->type == XML_CDATA_SECTION_NODE)
          field->SetAsString("<![CDATA[" + field->AsString() + "]]>");
      }
    return;
  }

  ReadChildren(aNode, aNodeXPath, false);
  for (xmlAttr* a = attributes; a; a = a->next)
    if (FDsAtual)
      if (::qvd::TqvdField* field =
              FieldOf(*FDsAtual, aNodeXPath + "/@" + LocalName(reinterpret_cast<xmlNode*>(a))))
        field->SetAsString(TextOf(reinterpret_cast<xmlNode*>(a)));
}

void TQvdNFComConvertXMLToDataSet::ReadChildren(_xmlNode* aNode, const std::string& aNodeXPath,
                                                bool aRecord) {
  const bool grouped = FIndex && FIndex->GroupParents.count(aNodeXPath) > 0;
  std::vector<TOpenGroup> open;
  // One buffer for the children's XPaths.
  std::string path = aNodeXPath;
  if (!path.empty())
    path += '/';
  const size_t base = path.size();
  for (xmlNode* child = aNode->children; child; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      if (!aRecord) {
        // A text node has no children: nothing to read.
        continue;
      }
      // A repeating leaf (a dataset of its own) keeps CDATA content as a plain leaf does, instead of losing
      // it.
      if (FDsAtual)
        if (::qvd::TqvdField* field = FieldOf(*FDsAtual, aNodeXPath))
          field->SetAsString(child->type == XML_TEXT_NODE ? TextOf(aNode)
                                                          : "<![CDATA[" + TextOf(aNode) + "]]>");
      continue;
    }
    path.resize(base);
    if (child->name)
      path.append(Str(child->name));
    // An empty element leaves no trace, not even a record of the group it would belong to.
    if (!grouped || child->type != XML_ELEMENT_NODE || (!child->children && !child->properties)) {
      SetarCampos(child, path);
      continue;
    }
    auto chain = FIndex->GroupChains.find(path);
    if (chain == FIndex->GroupChains.end()) {
      CloseGroups(open, 0);
      SetarCampos(child, path);
      continue;
    }
    EnterGroups(open, chain->second, LocalName(child));
    TQvdXSDNFComClientDataSet* saved = FDsAtual;
    TQvdXSDNFComClientDataSet* group = FIndex->Groups[chain->second.back()].DataSet;
    FDsAtual = group;
    SetarCampos(child, group->GetXPath() + "/" + LocalName(child));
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
