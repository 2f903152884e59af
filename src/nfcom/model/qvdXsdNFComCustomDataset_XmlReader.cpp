// The XML reader: an NFCom document into the dataset tree, by the XPaths of its nodes.
#include <libxml/tree.h>

#include <unordered_map>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset_Readers.h"

namespace qvd::nfcom {

namespace {

std::string LocalName(const xmlNode* aNode) {
  return aNode->name ? reinterpret_cast<const char*>(aNode->name) : "";
}

std::string TextOf(const xmlNode* aNode) {
  xmlChar* content = xmlNodeGetContent(aNode);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

std::string Step(const std::string& aXPath, const std::string& aStep) {
  return aXPath.empty() ? aStep : aXPath + "/" + aStep;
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
};

TQvdNFComConvertXMLToDataSet::TQvdNFComConvertXMLToDataSet(TqvdNFComCustomXsdDataset* aCustomXsdDataset)
    : TqvdNFComConvertFactory(aCustomXsdDataset), FXml(std::make_unique<TqvdRIDudAPath>()) {}

TQvdNFComConvertXMLToDataSet::~TQvdNFComConvertXMLToDataSet() = default;

void TQvdNFComConvertXMLToDataSet::SetXml(std::unique_ptr<TqvdRIDudAPath> aValue) {
  FXml = aValue ? std::move(aValue) : std::make_unique<TqvdRIDudAPath>();
  FLoaded = false;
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
  ::qvd::com::TqvdBStr text;
  ::qvd::com::OleCheck(GetGovUtils().LoadFromFile(::qvd::com::TqvdBStr(aValue).Get(), text.Out()));
  Load(text.Utf8());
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
    for (size_t i = 0; i < aDataSet.FieldCount() && fields.Plain; ++i) {
      ::qvd::TqvdField& field = aDataSet.Fields(i);
      if (dynamic_cast<TQvdNFComHandleField*>(&field))
        continue;
      auto* xml = dynamic_cast<IqvdXSDNFComField*>(&field);
      if (!xml)
        fields.Plain = false;
      else
        for (const std::string& path : xml->GetXPath())
          fields.ByExactXPath.emplace(path, &field);
    }
  if (!fields.Plain)
    return aDataSet.FindFieldByXPath(aXPath);
  // A document spells the XPaths as the schema does; only another spelling needs the folded lookup.
  if (auto exact = fields.ByExactXPath.find(aXPath); exact != fields.ByExactXPath.end())
    return exact->second;
  if (fields.ByXPath.empty())
    for (size_t i = 0; i < aDataSet.FieldCount(); ++i)
      if (auto* xml = dynamic_cast<IqvdXSDNFComField*>(&aDataSet.Fields(i));
          xml && !dynamic_cast<TQvdNFComHandleField*>(&aDataSet.Fields(i)))
        for (const std::string& path : xml->GetXPath())
          fields.ByXPath.emplace(Win1252UpperCase(path), &aDataSet.Fields(i));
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
    for (xmlNode* child = aNode->children; child; child = child->next) {
      if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
        // A repeating leaf (a dataset of its own) keeps CDATA content as a plain leaf does, instead of losing
        // it.
        if (FDsAtual)
          if (::qvd::TqvdField* field = FieldOf(*FDsAtual, aNodeXPath))
            field->SetAsString(child->type == XML_TEXT_NODE ? TextOf(aNode)
                                                            : "<![CDATA[" + TextOf(aNode) + "]]>");
      } else {
        SetarCampos(child, Step(aNodeXPath, LocalName(child)));
      }
    }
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

  for (xmlNode* child = aNode->children; child; child = child->next)
    SetarCampos(child, Step(aNodeXPath, LocalName(child)));
  for (xmlAttr* a = attributes; a; a = a->next)
    if (FDsAtual)
      if (::qvd::TqvdField* field =
              FieldOf(*FDsAtual, aNodeXPath + "/@" + LocalName(reinterpret_cast<xmlNode*>(a))))
        field->SetAsString(TextOf(reinterpret_cast<xmlNode*>(a)));
}

} // namespace qvd::nfcom
