// Helpers shared by the builder's and the converter's sources (not installed).
#pragma once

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

/// The text before the first "=" (the whole line when there is none).
std::string NameOfLine(const std::string& aLine);
/// The text after the first "=" (empty when there is none).
std::string ValueOfLine(const std::string& aLine);
/// The text before the first "=" (empty when there is none).
std::string NameOfPair(const std::string& aLine);
/// True when aName names an existing regular file.
bool IsExistingFile(const std::string& aName);
/// The value of the first name=value line whose name equals aName without regard to case; empty when none.
std::string ListValue(const TqvdNameValueList& aList, const std::string& aName);
/// Replaces the value of aName's line or appends a line; an empty value removes the line.
void SetListValue(TqvdNameValueList& aList, const std::string& aName, const std::string& aValue);
/// The debug sink of the document model (standard error).
void DebugOutput(const std::string& aText);

} // namespace qvd::nfcom
