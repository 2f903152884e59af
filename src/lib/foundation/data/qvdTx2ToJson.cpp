/*
 * Turns TX2 text into compact JSON in one pass, using a stack of open objects: a command line
 * nests a new object, SALVAR closes the innermost, and key=value lines fill it.
 */
#include "qvd/foundation/qvdTx2ToJson.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "qvd/foundation/qvdJsonToTx2.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace qvd {

std::string Tx2ToJson(std::string_view aTx2) {
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  // Only the innermost open object grows, so the pointers to its ancestors stay valid.
  std::vector<nlohmann::ordered_json*> open{&root};
  for (const std::string& line : SplitLines(aTx2)) {
    if (IsTx2CommandKey(line)) {
      nlohmann::ordered_json& block = (*open.back())[std::string(line)];
      // A repeated command under one parent extends the same array; a plain value already under
      // that key is replaced.
      if (!block.is_array())
        block = nlohmann::ordered_json::array();
      block.push_back(nlohmann::ordered_json::object());
      open.push_back(&block.back());
    } else if (AnsiUpperCase(line.substr(0, 6)) == "SALVAR") {
      // The root is never popped, so a surplus SALVAR is ignored.
      if (open.size() > 1)
        open.pop_back();
    } else if (const size_t equal = line.find('='); equal != std::string_view::npos) {
      // Only the first '=' splits, so A=b=c stores "b=c" under A.
      std::string value(TrimChars(std::string_view(line).substr(equal + 1), " \t\r\n"));
      std::erase(value, '\t');
      (*open.back())[std::string(line.substr(0, equal))] = value;
    }
  }
  // dump() throws if a string is not valid UTF-8.
  return root.dump();
}

} // namespace qvd
