// Test and benchmark helper: fills a dataset tree from an XML document through the datasets' handlers, the
// way a host fills one part by part.
#pragma once

#include <libxml/tree.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "qvd/nfcom/qvdXsdNFComCustomDataset.h"
#include "qvdTestHelpers.h"

namespace qvd::nfcom::test {

inline std::string S(const xmlChar* aText) {
  return aText ? reinterpret_cast<const char*>(aText) : "";
}

// Writes only fields that hold a value, as the document component does.
inline void OnlyFilledFields(TQvdXSDNFComClientDataSet& aDataSet) {
  for (const TQvdXSDNFComClientDataSet::TXmlField& entry : aDataSet.XmlFields())
    if (!entry.Handle && !entry.Link && entry.Xml)
      entry.Xml->SetGenerateFieldInXML(!entry.Field->AsString().empty());
}

// Fills the tree from an XML document through the datasets' handlers: each element that has a dataset opens
// a row (Incluir) and saves it (Salvar) after its content; values go to the field of their XPath.
class TSampleFiller {
public:
  explicit TSampleFiller(TqvdNFComCustomXsdDataset& aBuilder) : FBuilder(aBuilder) {}

  void Fill(xmlNode* aRoot) { Element(aRoot, S(aRoot->name), nullptr); }

private:
  TQvdXSDNFComClientDataSet* DataSetOf(const std::string& aPath) {
    if (aPath == FBuilder.GetDsPrincipal()->Name())
      return FBuilder.GetDsPrincipal();
    return FBuilder.GetDataSetByXPath(aPath);
  }
  void Set(TQvdXSDNFComClientDataSet& aDs, const std::string& aPath, const std::string& aValue) {
    ::qvd::TqvdField* field = aDs.FindFieldByXPath(aPath);
    if (!field)
      throw std::runtime_error("no field for " + aPath);
    TQvdXSDNFComClientDataSetHandler(aDs).Campo(field->FieldName()).SetAsString(aValue);
  }
  void Element(xmlNode* aNode, const std::string& aPath, TQvdXSDNFComClientDataSet* aCurrent) {
    TQvdXSDNFComClientDataSet* own = DataSetOf(aPath);
    TQvdXSDNFComClientDataSet* current = own ? own : aCurrent;
    if (!current)
      throw std::runtime_error("no dataset for " + aPath);
    if (own)
      TQvdXSDNFComClientDataSetHandler(*own).Incluir();
    for (xmlAttr* attr = aNode->properties; attr; attr = attr->next) {
      xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr));
      Set(*current, aPath + "/@" + S(attr->name), S(value));
      xmlFree(value);
    }
    bool hasElements = false;
    for (xmlNode* child = aNode->children; child; child = child->next)
      if (child->type == XML_ELEMENT_NODE) {
        hasElements = true;
        Element(child, aPath + "/" + S(child->name), current);
      }
    if (!hasElements && aNode->properties == nullptr) {
      xmlChar* value = xmlNodeGetContent(aNode);
      Set(*current, aPath, S(value));
      xmlFree(value);
    }
    if (own)
      TQvdXSDNFComClientDataSetHandler(*own).Salvar();
  }

  TqvdNFComCustomXsdDataset& FBuilder;
};

} // namespace qvd::nfcom::test
