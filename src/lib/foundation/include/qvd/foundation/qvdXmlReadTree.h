// qvd foundation: a document as a reader of its content sees it, built by one pass of this thread's parser
// instead of a libxml2 tree. A document of thousands of items makes a libxml2 tree of hundreds of thousands
// of heap pieces, each made and later freed; this one lives in a few large blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvd {

/// The nodes libxml2's tree of the same text holds, in the same order and with the same text: elements by
/// local name, their attributes each with one text child holding its value (references replaced), text and
/// CDATA with adjacent pieces of one kind joined as libxml2 joins them, comments and processing instructions
/// as nodes without name or text.
class TqvdXmlReadTree {
public:
  enum class TKind : uint8_t { Element, Attribute, Text, CData, Other };
  static constexpr uint32_t cNone = UINT32_MAX;

  struct TNode {
    uint32_t Children = cNone;   // first child (an attribute's is its value)
    uint32_t Next = cNone;       // next sibling (next attribute, for an attribute)
    uint32_t Attributes = cNone; // first attribute of an element
    uint32_t Last = cNone;       // last child, while the tree is built
    uint32_t TextAt = 0, TextSize = 0;
    uint32_t NameAt = 0, NameSize = 0;
    TKind Kind = TKind::Other;
    bool XmlNamespace = false; // an attribute of the xml: namespace (xml:space, xml:lang)
  };

  /// The tree of aText parsed as ParseOnThisThread parses it; null when that gives no document, or one with
  /// a DTD, or one with an entity reference kept as a node (only a DTD declares such entities).
  static std::unique_ptr<TqvdXmlReadTree> ReadOnThisThread(std::string_view aText);

  /// The root element, or cNone.
  uint32_t Root() const { return FRoot; }
  const TNode& Node(uint32_t aIndex) const { return FNodes[aIndex]; }
  std::string_view Name(const TNode& aNode) const { return {FNames.data() + aNode.NameAt, aNode.NameSize}; }
  std::string_view Text(const TNode& aNode) const { return {FText.data() + aNode.TextAt, aNode.TextSize}; }
  /// Takes aChild, whose previous sibling is aPrevious (cNone for the first child), out of aParent's
  /// children.
  void Unlink(uint32_t aParent, uint32_t aPrevious, uint32_t aChild);

private:
  struct TBuilder;
  std::vector<TNode> FNodes;
  std::string FNames;
  std::string FText;
  uint32_t FRoot = cNone;
};

} // namespace qvd
