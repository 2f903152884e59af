// Helpers shared by the builder's and the converter's sources (not installed).
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>
#include <string_view>

#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdNFComGovUtils.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset.h"

namespace qvd::nfcom {

// Top-level declarations by kind and the complex types at any depth, read once per loaded document.
struct TqvdNFComCustomXsdDataset::TSchemaIndex {
  const _xmlDoc* Doc = nullptr;
  std::string TargetNamespace;
  bool Qualified = false;
  std::unordered_map<std::string, _xmlNode*> SimpleTypes;
  std::unordered_map<std::string, _xmlNode*> ComplexTypes;
  std::unordered_map<std::string, _xmlNode*> Elements;
  // Every complexType with a name, in document order, for the many-to-many test.
  std::unordered_map<std::string, std::vector<_xmlNode*>> NamedComplexTypes;
  // Every element declaration with a name, in document order, for the start-node check.
  std::unordered_map<std::string, _xmlNode*> AnyElements;
};

// What SetListValue did to its list: the line at Index replaced, appended (Index is the old size) or erased;
// nothing when Index is negative.
struct TqvdListChange {
  int List = 0;
  int Index = -1;
  bool Erased = false;
  std::string Line;
};

// What one walk over the schemas made, step by step: the building steps it took at the outermost level, each
// with the builder's state it reads (datasets and schemas by position), and the state the walk left. Taking
// the same steps again makes the same fresh datasets, with the same events, without walking the schemas.
struct TqvdNFComCustomXsdDataset::TWalkStep {
  enum TKind { kNewDataset, kField, kDecimalPlaces, kClose, kRelateNode, kRelateXPath };
  int Kind = kField;
  int Owner = -1;
  int Current = -1;
  int Principal = -1;
  int Schema = -1;
  std::string XpathStartNode;
  int DataSet = -1;
  std::string Name, Type, XPath;
  // A value field's name from the mapping table (empty: none there), and the name the field was given.
  std::string Mapped, FieldName;
  // A field's XPath list, which the fields a replay makes read without a copy of their own.
  std::vector<std::string> XPaths;
  bool Bidirecional = false;
  int Size = 0;
  std::optional<TqvdDecimalPlaces> Places;
  // The namespace lists as a relation changed them (lists: prefixes, XPaths, used namespaces).
  std::vector<TqvdListChange> Changes;
};

struct TqvdNFComCustomXsdDataset::TWalk {
  std::vector<TWalkStep> Steps;
  // False when the walk took a path whose changes are not building steps (a many-to-many pair).
  bool Reusable = true;
  bool PrincipalAbstract = false;
  TWalkStep End;
  std::string StartNode, NsPrefix;
  bool EndParsing = false;
  int32_t AnonDatasetsCount = 0;
  int32_t LogIndentLevel = 0;
  // The lengths the namespace lists reached, so that a replay grows each of them once.
  size_t ListSizes[3] = {0, 0, 0};
  // The namespace lists as the walk left them, which replayed builds read without a copy of their own.
  TqvdNameValueList Lists[3];
  // The fields the walk made in each dataset (by position), so that a replay makes room for them at once.
  std::vector<size_t> FieldCounts;
};

// Counts the building steps in progress, so that only the outermost one is recorded.
struct TqvdWalkNesting {
  int& Level;
  explicit TqvdWalkNesting(int& aLevel) : Level(++aLevel) {}
  ~TqvdWalkNesting() { --Level; }
  TqvdWalkNesting(const TqvdWalkNesting&) = delete;
  TqvdWalkNesting& operator=(const TqvdWalkNesting&) = delete;
};

/// The text before the first "=" (the whole line when there is none).
std::string NameOfLine(const std::string& aLine);
/// The text after the first "=" (empty when there is none).
std::string ValueOfLine(const std::string& aLine);
std::string_view ValueOfLineView(std::string_view aLine);
/// The text before the first "=" (empty when there is none).
std::string NameOfPair(const std::string& aLine);
std::string_view NameOfPairView(std::string_view aLine);
/// True when aName names an existing regular file.
bool IsExistingFile(const std::string& aName);
/// The value of the first name=value line whose name equals aName without regard to case; empty when none.
std::string ListValue(const TqvdNameValueList& aList, const std::string& aName);
/// Replaces the value of aName's line or appends a line; an empty value removes the line.
TqvdListChange SetListValue(TqvdNameValueList& aList, const std::string& aName, const std::string& aValue);
/// The debug sink of the document model (standard error).
void DebugOutput(const std::string& aText);

} // namespace qvd::nfcom
