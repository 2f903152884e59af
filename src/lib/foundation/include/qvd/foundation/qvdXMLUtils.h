// qvd foundation: XML documents (libxml2), XPath selection with namespaces, XSD validation, and small
// routines that test, compact, re-indent and search XML text.
//
// Parsing never touches the network, never loads a DTD and never expands entities: a document with a
// DOCTYPE is refused. Nothing here changes the process's current folder; schema includes and imports are
// resolved from each schema file's own folder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qvd/foundation/qvdException.h"

struct _xmlNode;
struct _xmlDoc;

namespace qvd {

/// Sets libxml2 up once per process (parser, built-in schema types, no network for external entities). Every
/// XML member calls it; code that parses with libxml2 directly calls it first.
void InitXmlLibrary();

/// One parsed document and its document-level settings (the selection namespaces). Shared by every object
/// that works on it; it lives until the last holder goes.
class TqvdXmlDocument {
public:
  TqvdXmlDocument() = default;
  ~TqvdXmlDocument();
  TqvdXmlDocument(const TqvdXmlDocument&) = delete;
  TqvdXmlDocument& operator=(const TqvdXmlDocument&) = delete;

  _xmlDoc* Handle() const { return FDoc; }
  /// Replaces the content with aXml. Throws Exception "could not load xml %s [%s]" (reason, source line);
  /// the previous content is then gone (the document is empty).
  void Load(std::string_view aXml);
  /// Replaces the content with aDocument, the tree parsing aXml gives; the object owns and frees it.
  void Adopt(_xmlDoc* aDocument, std::string_view aXml);
  /// The serialised document: the declaration when the text had one, then each top-level node followed by
  /// CR LF; an empty text for an empty document.
  std::string Xml() const;
  /// The same text in pieces of bounded size, for JoinXmlPieces once the tree is gone: a large text then
  /// never stands whole, nor doubles as it grows, beside the tree it is written from.
  std::vector<std::string> XmlPieces() const;

  /// Prefix and URI pairs used by XPath selections.
  std::vector<std::pair<std::string, std::string>> SelectionNamespaces;

private:
  _xmlDoc* FDoc = nullptr;
  bool FHadDeclaration = false;
};

using TqvdXmlDocumentPtr = std::shared_ptr<TqvdXmlDocument>;

/// aXml parsed into a new document, or nothing when it is not one well-formed document.
TqvdXmlDocumentPtr TryLoadXmlDocument(std::string_view aXml);

/// A node of a document; keeps its document alive. An empty node is the "no node" answer.
class TqvdXmlNode {
public:
  TqvdXmlNode() = default;
  TqvdXmlNode(TqvdXmlDocumentPtr aDocument, _xmlNode* aNode)
      : FDocument(std::move(aDocument)), FNode(aNode) {}

  bool IsEmpty() const { return FNode == nullptr; }
  explicit operator bool() const { return FNode != nullptr; }
  _xmlNode* Handle() const { return FNode; }

  /// The node's markup; an element carries the namespace declarations it needs, so the text parses alone.
  std::string Xml() const;
  /// The text content (all descendant text).
  std::string Text() const;
  /// The local name ("" for text nodes).
  std::string LocalName() const;
  /// The namespace URI, "" when none.
  std::string NamespaceURI() const;
  /// The child nodes in document order; an attribute's are its text.
  std::vector<TqvdXmlNode> ChildNodes() const;
  /// True for an element node.
  bool IsElement() const;

private:
  TqvdXmlDocumentPtr FDocument;
  _xmlNode* FNode = nullptr;
};

using TqvdXmlNodeList = std::vector<TqvdXmlNode>;

/// aNode's markup as it stands in aDoc: no declaration, no indentation. aSizeHint: the bytes to reserve
/// first, for a caller that knows roughly how long the text will be (0: the library's default).
/// The pieces as one text, each freed as soon as it is copied.
std::string JoinXmlPieces(std::vector<std::string> aPieces);
std::string XmlNodeMarkup(_xmlDoc* aDoc, _xmlNode* aNode, size_t aSizeHint = 0);

/// The markup of element aNode made to stand alone: copied into a document of its own, whose root then
/// declares the namespaces the element takes from its ancestors; no declaration, no indentation. Nothing when
/// the copy cannot be made. aOwnDocument: the element's document is the caller's alone, seen by no other
/// thread, and the same markup is then written without a copy (its outer namespaces declared on the element
/// while it is written), so that the markup of a large element costs no second tree.
std::optional<std::string> StandaloneElementXml(_xmlNode* aNode, bool aOwnDocument = false);

/// Owns (shares) one document. Not locked: one object is used by one thread at a time.
class TqvdCustomXML {
public:
  /// A new, empty document.
  TqvdCustomXML();
  /// Works on aDocument (shared, not copied).
  explicit TqvdCustomXML(TqvdXmlDocumentPtr aDocument);
  virtual ~TqvdCustomXML() = default;

  /// Always empty: no operation sets it.
  virtual std::string GetFileName() const { return fFileName; }
  virtual std::string GetXml() const;
  /// Loads aValue; throws Exception "could not load xml %s [%s]" when it is not one well-formed document.
  virtual void SetXml(const std::string& aValue);
  /// Sets the selection namespaces from declarations such as "xmlns:a='uri' xmlns:b=\"uri2\"" (each call
  /// replaces the previous set, for every object on the document). Throws Exception on another form.
  virtual void AddNameSpace(const std::string& aNS);

  const TqvdXmlDocumentPtr& XMLDOMDocument() const { return fXML; }
  void SetXMLDOMDocument(TqvdXmlDocumentPtr aDocument) { fXML = std::move(aDocument); }

private:
  std::string fFileName;

protected:
  TqvdXmlDocumentPtr fXML;
};

/// XPath 1.0 selection over the document.
class TqvdXPath : public TqvdCustomXML {
public:
  using TqvdCustomXML::TqvdCustomXML;

  /// Selects the first node of aXPath; it becomes SelectedNode. True when a node was found.
  /// Throws Exception for a malformed expression or one that does not give nodes.
  virtual bool SelectSingleNode(const std::string& aXPath);
  /// Selects every node of aXPath; the list becomes SelectedNodes. True when it holds a node.
  virtual bool SelectNodes(const std::string& aXPath);
  /// The last child of the document node (the root element after any prolog), or an empty node.
  virtual TqvdXmlNode GetNode() const;

  virtual const TqvdXmlNode& GetSelectedNode() const { return FSelectedNode; }
  virtual void SetSelectedNode(TqvdXmlNode aNode) { FSelectedNode = std::move(aNode); }
  virtual const TqvdXmlNodeList& GetSelectedNodes() const { return FSelectedNodes; }
  virtual void SetSelectedNodes(TqvdXmlNodeList aNodes) { FSelectedNodes = std::move(aNodes); }

  /// A new object on this object's document (shared); selections are not copied.
  std::unique_ptr<TqvdXPath> Prototype() const;

  /// The nodes of aXPath, in which $aName stands for the text aValue (so a caller's text can never change
  /// the expression). Throws like SelectNodes.
  TqvdXmlNodeList SelectWithValue(const std::string& aXPath, const std::string& aName,
                                  const std::string& aValue) const;

private:
  TqvdXmlNode FSelectedNode;
  TqvdXmlNodeList FSelectedNodes;
};

/// One validation error.
struct TqvdXmlError {
  std::string Reason;
  int Line = 0;
};

/// XSD validation of the document against the schemas added (or, with none added, the schemas the document
/// names in xsi:schemaLocation / xsi:noNamespaceSchemaLocation, found relative to the schema folder).
/// Every error is collected. Instances are independent: two validators may run on two threads at once.
class TqvdSchemaValidator : public TqvdCustomXML {
public:
  TqvdSchemaValidator();
  /// Works on aDocument (the CreateAttached road).
  explicit TqvdSchemaValidator(TqvdXmlDocumentPtr aDocument);
  ~TqvdSchemaValidator() override;

  virtual std::string GetSchemaFolder() const { return FSchemaFolder; }
  /// aValue (relative to the application folder when relative) must be a folder, else EqvdException
  /// "Invalid Schema Folder %s. Directory doesn´t exist."; the absolute path is stored.
  virtual void SetSchemaFolder(const std::string& aValue);
  /// Loads the schema file for the target namespace aURI (a relative name is taken from the schema folder,
  /// else from the application folder). Throws Exception with the parser's messages when it does not load.
  virtual void AddSchema(const std::string& aURI, const std::string& aFileName);
  /// Validates and returns every error, in order.
  virtual std::vector<TqvdXmlError> GetAllErrors();
  /// The reasons of all errors joined with no separator; empty when valid.
  virtual std::string Validate();
  /// Validates; appends one line per error to aSList when given (the list is not cleared).
  virtual void BuildErrorList(std::vector<std::string>* aSList);
  /// Prepares the schema set (kept for the original's call sequence; validation does it too).
  virtual void CheckSchema();
  /// Whether aXml passes the schemas given (AddSchema) as it is read, without building its tree (many times a
  /// large text). False also for anything this reading cannot judge: GetAllErrors on its tree then answers.
  bool ValidAsRead(std::string_view aXml);

private:
  struct TSchemaSet;
  std::string FSchemaFolder;
  std::vector<std::pair<std::string, std::string>> FSchemas; // namespace, absolute file
  std::unique_ptr<TSchemaSet> FCompiled;
  std::string ResolveSchemaFile(const std::string& aFileName) const;
};

/// Validates aXml against the schemas it names, found in aSchemaDirectory. Safe on several threads at once:
/// compiled schema sets are shared, each call collects its own errors. aErrors receives every error, one per
/// line with CR LF (also when this throws). At least one error throws EqvdException "O arquivo contém 1 ou
/// mais erros de validação de esquema %s" (first error).
void ValidateSchemaByDirectory(const std::string& aXml, const std::string& aSchemaDirectory,
                               std::string& aErrors);
/// As ValidateSchemaByDirectory against aXsdFileName for namespace aURI (its folder is the schema folder).
/// A missing file throws EqvdFileNotFoundException "Arquivo de esquema: %s não encontrado." first; errors
/// throw EqvdException "O arquivo contém 1 ou mais erros no de validação de esquema %s".
void ValidateSchema(const std::string& aXml, const std::string& aURI, const std::string& aXsdFileName,
                    std::string& aErrors);

/// True when aText parses as one XML document. Never throws.
bool IsValidXml(std::string_view aText);
/// Every "<br>" becomes LF.
void XmlFixBrTag(std::string& aText);
/// Each line (CR, LF or CR LF) trimmed of blanks and control characters; a non-empty line that does not
/// start with "<" gets one leading blank; each line followed by CR LF.
std::string UnindentXml(std::string_view aText);
/// UnindentXml, then every LF, CR and TAB removed.
std::string CompressXML(std::string_view aText);
/// CompressXML, one tag per line; re-serialised when it parses, else returned as it is.
std::string ReformatXml(std::string_view aText);
/// Plain text search (no parsing): the text between the first "<tag>" and the first "</tag>"; empty when
/// either is missing or the closing tag comes first.
std::string GetValueTag(std::string_view aTag, std::string_view aXml);
/// GetValueTag(aTag, GetValueTag(aParentTag, aXml)).
std::string GetValueTagFilho(std::string_view aParentTag, std::string_view aTag, std::string_view aXml);
/// The text of the aIndex-th (from 0) element whose local name is aTag, searched inside the first element
/// whose local name is aParentTag when that exists (else in the whole document); empty when not found or
/// aIndex < 0. Throws Exception "could not load xml ..." when aXml does not parse.
std::string GetElementTextByLocalName(const std::string& aTag, const std::string& aXml,
                                      const std::string& aParentTag, int aIndex);
/// GetElementTextByLocalName of a text that IsValidXml accepts; nullopt for any other, from the one parse
/// that answers both questions.
std::optional<std::string> ValidXmlElementTextByLocalName(const std::string& aTag, const std::string& aXml,
                                                          const std::string& aParentTag, int aIndex);

} // namespace qvd
