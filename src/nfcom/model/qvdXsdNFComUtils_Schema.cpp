/*
 * Reads an XML Schema document and answers questions about its namespaces and form defaults.
 * SetXml fills two parallel stores, the FSchemaNamespaces table and the FNamespaces list, and both
 * prefix lookups search the list, so they reflect the last document set. The other queries run an
 * XPath through FirstValue. The schema list at the end holds its items by shared ownership.
 */
#include "qvd/nfcom/qvdXsdNFComUtils_Schema.h"

#include <libxml/tree.h>

#include "qvd/foundation/qvdLibXmlText.h"

namespace qvd::nfcom {

namespace {

constexpr int cNsPrefixSize = 20;
constexpr int cNamespaceSize = 255;

// The document element when it is the schema element of XML Schema, else null.
xmlNode* SchemaRoot(const ::qvd::TqvdXmlDocumentPtr& aDocument) {
  xmlNode* root = aDocument->Handle() ? xmlDocGetRootElement(aDocument->Handle()) : nullptr;
  if (!root || !root->ns || !root->ns->href ||
      std::string_view(Str(root->ns->href)) != cqvdXmlSchemaNamespace ||
      std::string_view(Str(root->name)) != "schema")
    return nullptr;
  return root;
}

} // namespace

TqvdRIDudAmlSchema::TqvdRIDudAmlSchema() : FSchemaNamespaces(std::make_unique<::qvd::TqvdDataSet>()) {
  FSchemaNamespaces->AddField("NsPrefix", ::qvd::TqvdFieldType::ftString, cNsPrefixSize);
  FSchemaNamespaces->AddField("Namespace", ::qvd::TqvdFieldType::ftString, cNamespaceSize);
  FSchemaNamespaces->CreateDataSet();
}

TqvdRIDudAmlSchema::~TqvdRIDudAmlSchema() = default;

void TqvdRIDudAmlSchema::SetXml(const std::string& aValue) {
  TqvdRIDudAPath::SetXml(aValue);
  ::qvd::TqvdDataSet& table = *FSchemaNamespaces;
  table.EmptyDataSet();
  FNamespaces.clear();
  // Binds the xsd prefix for XPath queries on the new document, whatever prefix the document
  // itself uses for XML Schema.
  AddNameSpace(std::string("xmlns:xsd=\"") + cqvdXmlSchemaNamespace + "\"");
  xmlNode* root = SchemaRoot(XMLDOMDocument());
  auto append = [&](const std::string& aPrefix, const xmlChar* aNamespace) {
    table.Append();
    table.FieldByName("NsPrefix").SetAsString(aPrefix);
    if (aNamespace)
      table.FieldByName("Namespace").SetAsString(Str(aNamespace));
    table.Post();
    // The pair is read back from the posted record, so the list holds exactly what the table's
    // sized fields hold.
    FNamespaces.emplace_back(table.FieldByName("NsPrefix").AsString(),
                             table.FieldByName("Namespace").AsString());
  };
  bool declaresDefault = false;
  for (xmlNs* ns = root ? root->nsDef : nullptr; ns; ns = ns->next)
    declaresDefault = declaresDefault || !ns->prefix;
  // Without a default declaration the target namespace stands in for it, as the first row. A root
  // with targetNamespace urn:x and only xmlns:tns="urn:x" gives xmlns and then xmlns:tns, both for
  // urn:x. When the root is no schema, the single row xmlns has no namespace. xmlGetProp returns a
  // copy, hence the xmlFree.
  if (!declaresDefault) {
    xmlChar* target = root ? xmlGetProp(root, X("targetNamespace")) : nullptr;
    append("xmlns", target);
    xmlFree(target);
  }
  // The root's own declarations, in the order it writes them (libxml2's namespace axis lists them reversed).
  for (xmlNs* ns = root ? root->nsDef : nullptr; ns; ns = ns->next)
    append(ns->prefix ? std::string("xmlns:") + Str(ns->prefix) : std::string("xmlns"), ns->href);
  table.First();
}

std::string TqvdRIDudAmlSchema::NamespaceByPrefix(const std::string& aNsPrefix) const {
  const std::string key = aNsPrefix.empty() ? std::string("xmlns") : "xmlns:" + aNsPrefix;
  for (const auto& [prefix, ns] : FNamespaces)
    if (prefix == key)
      return ns;
  throw EqvdXSDNFComException::CreateFmt("Não foi encontrado namespace com o prefixo \"%s\"", {aNsPrefix});
}

// Returns the stored name, such as xmlns:tns, while NamespaceByPrefix takes the bare tns. The
// first match wins, so a namespace that is also the default may come back as xmlns.
std::string TqvdRIDudAmlSchema::PrefixOfNamespace(const std::string& aNamespace) const {
  for (const auto& [prefix, ns] : FNamespaces)
    if (ns == aNamespace)
      return prefix;
  throw EqvdXSDNFComException::CreateFmt("Não foi encontrado prefixo para o namespace \"%s\"", {aNamespace});
}

std::string TqvdRIDudAmlSchema::FirstValue(const std::string& aXPath) const {
  auto probe = Probe();
  return probe->SelectSingleNode(aXPath) ? probe->GetSelectedNode().Text() : std::string();
}

// A missing attribute gives an empty text and so counts as unqualified, which is the default of
// XML Schema.
TqvdXSDNFComFormDefaultType TqvdRIDudAmlSchema::ElementFormDefault() const {
  return FirstValue("//@elementFormDefault") == "qualified" ? fdtQualified : fdtUnqualified;
}

std::string TqvdRIDudAmlSchema::TargetNamespace() const {
  return FirstValue("//@targetNamespace");
}

size_t TqvdRIDudAmlSchemaList::Add(std::unique_ptr<TqvdRIDudAmlSchema> aSchema) {
  return Share(std::move(aSchema));
}

size_t TqvdRIDudAmlSchemaList::Share(std::shared_ptr<TqvdRIDudAmlSchema> aSchema) {
  FItems.push_back(std::move(aSchema));
  return FItems.size() - 1;
}

// The index must exist already, or at() throws std::out_of_range. Replacing an entry releases only
// the list's share, so a schema also held elsewhere lives on.
void TqvdRIDudAmlSchemaList::SetItems(size_t aIndex, std::unique_ptr<TqvdRIDudAmlSchema> aSchema) {
  FItems.at(aIndex) = std::move(aSchema);
}

} // namespace qvd::nfcom
