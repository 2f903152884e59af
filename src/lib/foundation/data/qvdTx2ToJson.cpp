#include "qvd/foundation/qvdTx2ToJson.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "qvd/foundation/qvdJsonToTx2.h"

namespace qvd {
namespace {

std::string Trim(std::string_view aText) {
  const size_t first = aText.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return {};
  const size_t last = aText.find_last_not_of(" \t\r\n");
  return std::string(aText.substr(first, last - first + 1));
}

std::vector<std::string_view> SplitLines(std::string_view aText) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] != '\r' && aText[i] != '\n')
      continue;
    lines.push_back(aText.substr(start, i - start));
    if (aText[i] == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n')
      ++i;
    start = i + 1;
  }
  if (start < aText.size())
    lines.push_back(aText.substr(start));
  return lines;
}

} // namespace

std::string Tx2ToJson(std::string_view aTx2) {
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  // Only the innermost open object grows, so the pointers to its ancestors stay valid.
  std::vector<nlohmann::ordered_json*> open{&root};
  for (std::string_view line : SplitLines(aTx2)) {
    if (IsTx2CommandKey(line)) {
      nlohmann::ordered_json& block = (*open.back())[std::string(line)];
      if (!block.is_array())
        block = nlohmann::ordered_json::array();
      block.push_back(nlohmann::ordered_json::object());
      open.push_back(&block.back());
    } else if (Tx2UpperCase(line.substr(0, 6)) == "SALVAR") {
      if (open.size() > 1)
        open.pop_back();
    } else if (const size_t equal = line.find('='); equal != std::string_view::npos) {
      std::string value = Trim(line.substr(equal + 1));
      std::erase(value, '\t');
      (*open.back())[std::string(line.substr(0, equal))] = value;
    }
  }
  return root.dump();
}

} // namespace qvd
