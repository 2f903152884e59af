// Test helper: the authority's sample as the steps a host takes to fill it through the dataset control (open
// a part, set a field, post the part), the same steps as TX2 text, and the batch the control must give back.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qvd/foundation/qvdIniFile.h"
#include "qvdTestHelpers.h"

namespace qvd::dataset::test {

inline const std::string kSamplePath =
    std::string(QVD_SHARED_DIR) + "/samples/nfcom/nfcom-unsigned-rich-homolog.xml";
inline const std::string kMapping = std::string(QVD_ESQUEMAS_DIR) + "/Mapping.txt";
inline const std::string kNFComNs = "http://www.portalfiscal.inf.br/nfcom";

/// The sample's NFCom element, as text.
inline std::string SampleNFCom() {
  const std::string sample = ReadTestFile(kSamplePath);
  const size_t start = sample.find("<NFCom");
  return sample.substr(start);
}

/// The batch the control must produce for the sample with batch number aIdLote.
inline std::string ExpectedBatch(const std::string& aIdLote) {
  return "<enviNFCom xmlns=\"" + kNFComNs + "\" versao=\"1.00\"><idLote>" + aIdLote + "</idLote>" +
         SampleNFCom() + "</enviNFCom>";
}

struct TStep {
  enum TKind { skOpen, skSet, skClose } Kind;
  std::string Name;
  std::string Value;
};

/// The sample as steps, with the names of the control's mapping. The computed fields (Id, cDV) are left to
/// the control; the item's ICMS group is given once through the virtual fields (CST, vBC...), which the
/// control spreads into the group its CST selects.
class TSampleSteps {
public:
  TSampleSteps() : FMapping(kMapping) {
    for (const auto& [name, xpath] : FMapping.ReadSectionValues("enviNFCom"))
      FNames[xpath] = name;
  }

  std::vector<TStep> Steps() {
    std::vector<TStep> steps;
    xmlDoc* doc = xmlReadFile(kSamplePath.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    if (!doc)
      throw std::runtime_error("sample not readable");
    Walk(xmlDocGetRootElement(doc), "enviNFCom/NFCom", steps);
    xmlFreeDoc(doc);
    return steps;
  }

  /// The batch as TX2 text: the batch row (versao, idLote), then each record with the mapping's commands,
  /// its own fields first and its child records after them (a field line goes to the last command's dataset).
  std::string Tx2(const std::string& aIdLote) {
    const std::vector<TStep> steps = Steps();
    size_t at = 0;
    return "INCLUIR\r\nversao=1.00\r\nidLote=" + aIdLote + "\r\n" + Tx2Record(steps, at) + "SALVAR\r\n";
  }

  /// The batch as the JSON a host hands to the JSON conversion: a member "incluir" whose one object holds the
  /// batch row (its command word alone, so the batch's own INCLUIR/SALVAR lines), then "NFCom" with the
  /// record; each record's fields as text members first, then one array per kind of child record, named
  /// after its part, so every line lands in the block of its own record.
  std::string Json(const std::string& aIdLote) {
    const std::vector<TStep> steps = Steps();
    size_t at = 0;
    const std::string nfcom = steps[at].Name;
    nlohmann::ordered_json root;
    root["incluir"] = nlohmann::ordered_json::array({{{"versao", "1.00"}, {"idLote", aIdLote}}});
    root[nfcom] = nlohmann::ordered_json::array({JsonRecord(steps, at)});
    return root.dump(2);
  }

private:
  static std::string S(const xmlChar* aText) { return aText ? reinterpret_cast<const char*>(aText) : ""; }

  std::string Command(const std::string& aPart, const char* aAction) const {
    return FMapping.ReadString("comandos", aPart + aAction, "") + "\r\n";
  }

  /// The record that opens at aSteps[aAt], through its close.
  std::string Tx2Record(const std::vector<TStep>& aSteps, size_t& aAt) const {
    const std::string part = aSteps[aAt++].Name;
    std::string own;
    std::string children;
    while (aSteps[aAt].Kind != TStep::skClose) {
      if (aSteps[aAt].Kind == TStep::skOpen) {
        children += Tx2Record(aSteps, aAt);
        continue;
      }
      own += aSteps[aAt].Name + "=" + aSteps[aAt].Value + "\r\n";
      ++aAt;
    }
    ++aAt;
    return Command(part, ".Insert") + own + children + Command(part, ".Post");
  }

  /// The record that opens at aSteps[aAt], through its close, as one JSON object.
  nlohmann::ordered_json JsonRecord(const std::vector<TStep>& aSteps, size_t& aAt) const {
    ++aAt;
    nlohmann::ordered_json own = nlohmann::ordered_json::object();
    std::vector<std::pair<std::string, nlohmann::ordered_json>> children;
    while (aSteps[aAt].Kind != TStep::skClose) {
      if (aSteps[aAt].Kind == TStep::skOpen) {
        const std::string part = aSteps[aAt].Name;
        if (children.empty() || children.back().first != part)
          children.emplace_back(part, nlohmann::ordered_json::array());
        children.back().second.push_back(JsonRecord(aSteps, aAt));
        continue;
      }
      own[aSteps[aAt].Name] = aSteps[aAt].Value;
      ++aAt;
    }
    ++aAt;
    for (auto& [part, records] : children)
      own[part] = std::move(records);
    return own;
  }

  std::string NameOf(const std::string& aPath) const {
    auto found = FNames.find(aPath);
    if (found == FNames.end())
      throw std::runtime_error("no field for " + aPath);
    return found->second;
  }

  void Walk(xmlNode* aNode, const std::string& aPath, std::vector<TStep>& aSteps) {
    static const std::map<std::string, std::string> kParts = {
        {"enviNFCom/NFCom", "NFCom"},
        {"enviNFCom/NFCom/infNFCom/det", "det"},
        {"enviNFCom/NFCom/infNFCom/det/imposto/ICMSUFDest", "ICMSUFDest"},
        {"enviNFCom/NFCom/infNFCom/det/gProcRef/gProc", "gProc"},
        {"enviNFCom/NFCom/infNFCom/autXML", "autXML"},
        {"enviNFCom/NFCom/infNFCom/infAdic/infCpl", "infCpl"}};
    auto part = kParts.find(aPath);
    if (part != kParts.end())
      aSteps.push_back({TStep::skOpen, part->second, {}});
    for (xmlAttr* attr = aNode->properties; attr; attr = attr->next) {
      const std::string name = S(attr->name);
      if (name == "Id")
        continue;
      xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr));
      aSteps.push_back({TStep::skSet, NameOf(aPath + "/@" + name), S(value)});
      xmlFree(value);
    }
    bool leaf = true;
    for (xmlNode* child = aNode->children; child; child = child->next)
      if (child->type == XML_ELEMENT_NODE) {
        leaf = false;
        Walk(child, aPath + "/" + S(child->name), aSteps);
      }
    if (leaf && aPath != "enviNFCom/NFCom/infNFCom/ide/cDV") {
      xmlChar* value = xmlNodeGetContent(aNode);
      const std::string icms = "enviNFCom/NFCom/infNFCom/det/imposto/ICMS00/";
      const std::string name = aPath.rfind(icms, 0) == 0 ? aPath.substr(icms.size()) : NameOf(aPath);
      aSteps.push_back({TStep::skSet, name, S(value)});
      xmlFree(value);
    }
    if (part != kParts.end())
      aSteps.push_back({TStep::skClose, part->second, {}});
  }

  ::qvd::TqvdIniFile FMapping;
  std::map<std::string, std::string> FNames;
};

} // namespace qvd::dataset::test
