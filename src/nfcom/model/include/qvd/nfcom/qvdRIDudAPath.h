// qvd NFCom model: the XML document of the document model and its XPath selection, over the foundation's
// XML layer (libxml2: no network, no DTD, no entity expansion; a DOCTYPE is refused).
//
// Text nodes that hold only blanks, tabs and line breaks beside other nodes are dropped when a text is
// loaded, except inside an element with xml:space="preserve" (until an inner xml:space="default"): an
// indented document then reads like a compact one, for every user of these classes. A blank text that is an
// element's whole content is its value and stays.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/foundation/qvdXmlReadTree.h"

namespace qvd::nfcom {

/// Holds one XML document and its text.
class TqvdNFComCustomXML : public ::qvd::TqvdCustomXML {
public:
  TqvdNFComCustomXML() = default;
  ~TqvdNFComCustomXML() override = default;

  /// Parses aValue as the new content, dropping the blank text nodes of indentation (above). Throws
  /// ::qvd::Exception "could not load xml %s [%s]" (reason, source line) when it is not one well-formed
  /// document.
  void SetXml(const std::string& aValue) override;

  /// True when SetXml followed by GetXml would give aXml back byte for byte, judged from the text alone for
  /// the form libxml2 writes a tree in: one root followed by CR LF; no reference but &amp; &lt; &gt;, no
  /// CDATA section, comment, declaration or processing instruction; names without prefix and at most one
  /// xmlns per tag; and blank text only as an element's whole content. A holder of such text can skip the
  /// parse and the writing.
  static bool ReadsBackUnchanged(std::string_view aXml);

  /// Drops from aTree the blank text nodes SetXml drops from its tree (above).
  static void DropIndentationFrom(::qvd::TqvdXmlReadTree& aTree);

protected:
  /// Drops the blank text nodes of indentation (above) from the content.
  void DropIndentation();
};

/// The document with XPath 1.0 selection; prefixes come from AddNameSpace. An XPath error throws
/// ::qvd::Exception with the parser's reason.
class TqvdRIDudAPath : public TqvdNFComCustomXML {
public:
  TqvdRIDudAPath();
  ~TqvdRIDudAPath() override;

  /// Loads as TqvdNFComCustomXML does; the selections are emptied first (their nodes go with the content).
  void SetXml(const std::string& aValue) override;
  /// As SetXml, the tree built by this thread's parser (ParseOnThisThread), smaller and quicker to build: for
  /// a document made, read and freed on this thread alone.
  void SetXmlOnThisThread(const std::string& aValue);

  /// The first node aXPath selects becomes SelectedNode (an empty node when none); True when one was found.
  virtual bool SelectSingleNode(const std::string& aXPath);
  /// Every node aXPath selects becomes SelectedNodes (an empty list when none); True when there is one.
  virtual bool SelectNodes(const std::string& aXPath);
  /// The last child node of the document (the root element when nothing follows it), or an empty node.
  virtual ::qvd::TqvdXmlNode GetNode() const;

  virtual const ::qvd::TqvdXmlNode& GetSelectedNode() const;
  virtual void SetSelectedNode(::qvd::TqvdXmlNode aNode);
  virtual const ::qvd::TqvdXmlNodeList& GetSelectedNodes() const;
  virtual void SetSelectedNodes(::qvd::TqvdXmlNodeList aNodes);

protected:
  /// A selector of its own on this document, for queries that must not replace the selections.
  std::unique_ptr<::qvd::TqvdXPath> Probe() const;

private:
  // The selector works on the document made with this object; it is never swapped for another.
  using TqvdNFComCustomXML::SetXMLDOMDocument;

  std::unique_ptr<::qvd::TqvdXPath> FSelector;
};

} // namespace qvd::nfcom
