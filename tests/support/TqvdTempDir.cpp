#include "TqvdTempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qvd {

TqvdTempDir::TqvdTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvdtest-XXXXXX";
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  FPath = pattern + "/";
}

TqvdTempDir::~TqvdTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

} // namespace qvd
