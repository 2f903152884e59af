// qvd NFCom model: a loaded XSD document with the table of its root's namespace declarations, the list of
// the schemas a build loads, and the names and kinds that steer the schema-driven datasets.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qvd/foundation/qvdDataSet.h"
#include "qvd/nfcom/qvdRIDudAPath.h"
#include "qvd/nfcom/qvdXsdNFComUtils.h"

namespace qvd::nfcom {

/// The input kind of a dataset component.
enum TqvdNFComFileType : int32_t { ftTx2 = 0, ftRec = 1, ftXml = 2, ftDatabase = 3 };

/// The schema's elementFormDefault.
enum TqvdXSDNFComFormDefaultType : int32_t { fdtQualified = 0, fdtUnqualified = 1 };

/// The schema declarations the walk understands, by index (compared exactly).
inline constexpr std::array<std::string_view, 9> XSDDECLARATIONS = {
    "simpleType", "complexType", "sequence",       "choice",   "all",
    "element",    "attribute",   "complexContent", "extension"};

/// The built-in datatypes at which a type walk stops (compared exactly); entry 0 is also the type of a union.
inline constexpr std::array<std::string_view, 44> XSDSIMPLETYPES = {"string",
                                                                    "normalizedString",
                                                                    "token",
                                                                    "base64Binary",
                                                                    "hexBinary",
                                                                    "integer",
                                                                    "positiveInteger",
                                                                    "negativeInteger",
                                                                    "nonNegativeInteger",
                                                                    "nonPositiveInteger",
                                                                    "long",
                                                                    "unsignedLong",
                                                                    "int",
                                                                    "unsignedInt",
                                                                    "short",
                                                                    "unsignedShort",
                                                                    "byte",
                                                                    "unsignedByte",
                                                                    "decimal",
                                                                    "float",
                                                                    "double",
                                                                    "boolean",
                                                                    "duration",
                                                                    "dateTime",
                                                                    "date",
                                                                    "time",
                                                                    "gYear",
                                                                    "gYearMonth",
                                                                    "gMonth",
                                                                    "gMonthDay",
                                                                    "gDay",
                                                                    "Name",
                                                                    "QName",
                                                                    "NCName",
                                                                    "anyURI",
                                                                    "language",
                                                                    "ID",
                                                                    "IDREF",
                                                                    "IDREFS",
                                                                    "ENTITY",
                                                                    "ENTITIES",
                                                                    "NOTATION",
                                                                    "NMTOKEN",
                                                                    "NMTOKENS"};

/// The namespace of XML Schema 1.0, bound to the query prefix xsd.
inline constexpr const char* cqvdXmlSchemaNamespace = "http://www.w3.org/2001/XMLSchema";

/// One XSD document and the table of its root's namespace declarations: one row per declaration, in the
/// order the root element writes them, with NsPrefix "xmlns" or "xmlns:" + prefix (20 characters) and
/// Namespace (255 characters). A root that declares no default namespace gets a first row "xmlns" holding
/// its targetNamespace (null when it has none).
class TqvdRIDudAmlSchema : public TqvdRIDudAPath {
public:
  TqvdRIDudAmlSchema();
  ~TqvdRIDudAmlSchema() override;

  /// Loads the schema text and rebuilds the namespace table; binds the query prefix xsd to the XML Schema
  /// namespace (replacing any earlier AddNameSpace). Throws like TqvdNFComCustomXML::SetXml.
  void SetXml(const std::string& aValue) override;

  /// The Namespace of the row "xmlns:" + aNsPrefix ("xmlns" for an empty prefix), exact match. Throws
  /// EqvdXSDNFComException "Não foi encontrado namespace com o prefixo "%s"" when there is none. Reads the
  /// rows as SetXml wrote them, without moving the table, so builders sharing a schema may ask at once.
  std::string NamespaceByPrefix(const std::string& aNsPrefix) const;
  /// The NsPrefix ("xmlns" or "xmlns:p") of the first row holding aNamespace, exact match. Throws
  /// EqvdXSDNFComException "Não foi encontrado prefixo para o namespace "%s"" when there is none.
  std::string PrefixOfNamespace(const std::string& aNamespace) const;
  /// fdtQualified when the first elementFormDefault attribute of the document is exactly "qualified".
  TqvdXSDNFComFormDefaultType ElementFormDefault() const;
  /// The first targetNamespace attribute of the document, or empty text.
  std::string TargetNamespace() const;

  /// The namespace table (owned by the schema).
  ::qvd::TqvdDataSet& SchemaNamespaces() { return *FSchemaNamespaces; }

  /// The name under which a build knows this schema.
  std::string XmlSchemaName;
  /// Kept for the schema's users; nothing here sets it.
  std::string NsPrefix;

private:
  std::string FirstValue(const std::string& aXPath) const;

  std::unique_ptr<::qvd::TqvdDataSet> FSchemaNamespaces;
  // The rows of the table as SetXml wrote them: prefix and namespace.
  std::vector<std::pair<std::string, std::string>> FNamespaces;
};

/// The schemas a build loads, main schema first; owns them, together with the other lists that share them.
class TqvdRIDudAmlSchemaList {
public:
  /// Appends aSchema and returns its position.
  size_t Add(std::unique_ptr<TqvdRIDudAmlSchema> aSchema);
  /// Appends a schema that other lists hold too (builders of the same files share what was parsed once; they
  /// only read it) and returns its position.
  size_t Share(std::shared_ptr<TqvdRIDudAmlSchema> aSchema);
  /// The schema at aIndex, to be shared; throws std::out_of_range past the end.
  std::shared_ptr<TqvdRIDudAmlSchema> Shared(size_t aIndex) const { return FItems.at(aIndex); }
  size_t Count() const { return FItems.size(); }
  /// The schema at aIndex; throws std::out_of_range past the end.
  TqvdRIDudAmlSchema& GetItems(size_t aIndex) const { return *FItems.at(aIndex); }
  /// Puts aSchema at aIndex, freeing the one it replaces.
  void SetItems(size_t aIndex, std::unique_ptr<TqvdRIDudAmlSchema> aSchema);
  void Clear() { FItems.clear(); }

private:
  std::vector<std::shared_ptr<TqvdRIDudAmlSchema>> FItems;
};

} // namespace qvd::nfcom
