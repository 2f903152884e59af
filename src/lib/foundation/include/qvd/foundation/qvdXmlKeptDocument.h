// qvd foundation: a thread's own trees. A tree handed from the code that built it to the next schema
// validation of the same text on the same thread, so that a document signed and then validated is parsed
// once; and the last text read for questions, so that several questions in a row parse it once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvd/foundation/qvdLibXmlPtr.h"
#include "qvd/foundation/qvdXMLUtils.h"

namespace qvd {

/// Parses aText as UTF-8 whatever it declares (no network, no DTD or entity loading, nothing reported) with
/// this thread's parser and its name dictionary, the quickest tree to build; the document must be freed on
/// this thread. Null when the text is not one well-formed document.
TqvdXmlDocPtr ParseOnThisThread(std::string_view aText);

/// A document for this thread alone, its tree built by ParseOnThisThread (smaller and quicker than the
/// ordinary one); a text that does not load, or brings a DTD, is loaded the ordinary way, which throws its
/// refusal and message.
TqvdXmlDocumentPtr LoadOnThisThread(std::string_view aText);

/// The tree LoadOnThisThread gives for aText, for questions that only read it: the thread keeps the last two
/// (a large text's excepted), so questions in a row about one text, or by turns about two, parse it once.
/// With aPlainOnly, null instead for a text that ParseOnThisThread does not turn into a document without a
/// DTD.
TqvdXmlDocumentPtr KeptTreeOnThisThread(const std::string& aText, bool aPlainOnly = false);

/// Leaves aDocument, built on this thread (ParseOnThisThread) and holding exactly what parsing aText gives,
/// to this thread's next schema validation of exactly aText, which then uses it instead of parsing, and to
/// the questions by local name about aText (HeldTreeByLocalName) until then and after. One per thread: the
/// next one replaces it, and a validation of any other text lets it go. The tree of a large text
/// (cqvdLargeText) is not kept: it is freed at once, and so is any document kept before.
void KeepForValidation(std::string aText, TqvdXmlDocPtr aDocument);

/// The document kept for exactly aText on this thread and not yet validated, else the tree
/// KeptTreeOnThisThread holds of it without a DTD, which leaves the trees kept for questions; else null. A
/// document handed out stays for questions by local name only; without one, the slot is empty afterwards.
TqvdXmlDocumentPtr TakeKeptForValidation(std::string_view aText);

/// The tree this thread already holds of exactly aText (KeptTreeOnThisThread's, else the one kept for
/// validation, validated or not), for questions by local name: the text of the elements of a name and the
/// values of an attribute of theirs, which every tree of the text answers alike. Null when it holds none;
/// nothing is parsed.
TqvdXmlDocumentPtr HeldTreeByLocalName(const std::string& aText);

/// Whether aXPath asks for the values of an attribute of the elements of a local name
/// (//*[local-name()="name"]/@attribute, or of the k-th of them): a question HeldTreeByLocalName's tree
/// answers.
bool AsksAttributeByLocalName(std::string_view aXPath);

/// What ReadOnThisThread hands on, in document order: what the tree of the text would hold, without the tree.
/// Names and texts live only for the call; a name, prefix or namespace that is absent is "".
class TqvdXmlEvents {
public:
  struct TNamespace {
    const char* Prefix;
    const char* Uri;
  };
  struct TAttribute {
    const char* LocalName;
    const char* Prefix;
    const char* Uri;
    std::string Value;
  };

  virtual ~TqvdXmlEvents() = default;
  virtual void StartElement(const char* /*aLocalName*/, const char* /*aPrefix*/, const char* /*aUri*/,
                            const std::vector<TNamespace>& /*aNamespaces*/,
                            const std::vector<TAttribute>& /*aAttributes*/) {}
  virtual void EndElement() {}
  /// Text and CDATA content, possibly in several pieces for one node.
  virtual void Characters(std::string_view /*aText*/, bool /*aCData*/) {}
  virtual void Comment(std::string_view /*aText*/) {}
  virtual void ProcessingInstruction(const char* /*aTarget*/, const char* /*aData*/) {}

  /// Ends the reading here: ReadOnThisThread then answers false.
  void Stop();

private:
  friend bool ReadOnThisThread(std::string_view, TqvdXmlEvents&);
  void* FParser = nullptr;
  bool FStopped = false;
};

/// Fed the events of a reading of aText (ReadOnThisThread), tells whether the document element is written in
/// the text exactly as libxml2 writes its tree (xmlNodeDump, no indenting), and where its pieces lie: what
/// is cut from such a text is what the tree would write. Processing instructions inside it and attribute
/// values beyond ASCII count as written otherwise (their writing depends on what the text does not tell).
class TqvdXmlAsWritten {
public:
  explicit TqvdXmlAsWritten(std::string_view aText) : FText(aText) {}

  void StartElement(const char* aLocalName, const char* aPrefix,
                    const std::vector<TqvdXmlEvents::TNamespace>& aNamespaces,
                    const std::vector<TqvdXmlEvents::TAttribute>& aAttributes);
  void EndElement();
  void Characters(std::string_view aText, bool aCData);
  void Comment(std::string_view aText);
  void ProcessingInstruction();

  /// Whether all read so far is written as libxml2 writes it.
  bool Same() const { return FSame; }
  /// How far the text has been matched: past the last piece read.
  size_t At() const { return FAt; }
  /// Where the start tag of the last element begun lies.
  size_t LastStart() const { return FLastStart; }
  /// Where the document element starts.
  size_t Start() const { return FStart; }
  /// How many elements are open.
  size_t Depth() const { return FOpen.size(); }

private:
  struct TOpen {
    std::string Name;
    bool StartOpen = true; // its start tag not yet ended: "/>" if nothing comes inside
  };
  void EndStartTag();
  void Compare(std::string_view aPiece);
  /// aText as the writer escapes it in a text node, or in an attribute value with aAttribute.
  void CompareEscaped(std::string_view aText, bool aAttribute);
  /// One piece written in parts: matched whole, else the match stays where the piece began.
  template <class TParts> void CompareWhole(TParts&& aParts) {
    const size_t start = FAt;
    aParts();
    if (!FSame)
      FAt = start;
  }

  std::string_view FText;
  std::vector<TOpen> FOpen;
  bool FSame = true;
  bool FLastCData = false;
  size_t FAt = std::string_view::npos;
  size_t FStart = std::string_view::npos;
  size_t FLastStart = std::string_view::npos;
};

/// Fed the elements of a piece of a reading (ReadOnThisThread) from its first element on, tells whether each
/// takes its namespaces only from declarations inside the piece: then the piece's markup, cut from the text,
/// needs no declaration added to stand on its own.
class TqvdXmlNamespacesWithin {
public:
  /// An element of the piece begins; whether its name is in no namespace, in "xml" or in one declared inside
  /// the piece, and its attributes in no namespace or in "xml".
  bool Enter(const char* aPrefix, const char* aUri, const std::vector<TqvdXmlEvents::TNamespace>& aNamespaces,
             const std::vector<TqvdXmlEvents::TAttribute>& aAttributes);
  /// The element last entered ends.
  void Leave();

private:
  std::vector<std::string> FDeclared; // the prefixes declared inside the piece, down to where the reading is
  std::vector<size_t> FDeclaredAt;
};

/// A text node's content as libxml2 writes it: "<", ">", "&" and carriage returns escaped.
std::string XmlTextAsWritten(std::string_view aText);

/// For an XPath of the form //*[local-name()="name"]/@attribute, the values of that attribute (no namespace)
/// of every element of that local name that has it, in document order, read from aXml without a tree.
/// Nothing for any other expression, or a text that does not read (ReadOnThisThread).
std::optional<std::vector<std::string>> AttributeValuesAsRead(std::string_view aXml, std::string_view aXPath);

/// Where the document element's start tag begins after a prolog of blanks, declarations, processing
/// instructions and comments; npos when such a prolog does not end.
size_t DocumentElementStart(std::string_view aText);

/// Reads aText as ParseOnThisThread parses it, handing its content to aEvents instead of building a tree (a
/// large text's tree is many times the text). True when the text is one well-formed document without a DTD,
/// every prefix declared, read to its end: aEvents then saw exactly what the tree would hold.
bool ReadOnThisThread(std::string_view aText, TqvdXmlEvents& aEvents);

} // namespace qvd
