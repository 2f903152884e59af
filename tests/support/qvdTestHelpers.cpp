#include "qvdTestHelpers.h"

#include <fstream>
#include <iterator>

namespace qvd {

std::string ReadTestFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ReadSample(const std::string& aName) {
  return ReadTestFile(std::string(QVD_SHARED_DIR) + "/samples/" + aName);
}

} // namespace qvd
