// A private class registry for one test: QVD_COM_REGISTRY points at a file in a temporary folder, removed
// after.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace qvd::test {

class TqvdTestRegistry {
public:
  TqvdTestRegistry() {
    char pattern[] = "/tmp/qvd-registry-XXXXXX";
    FDir = ::mkdtemp(pattern) ? pattern : std::string();
    FFile = FDir + "/com-registry.ini";
    ::setenv("QVD_COM_REGISTRY", FFile.c_str(), 1);
  }
  ~TqvdTestRegistry() {
    ::unsetenv("QVD_COM_REGISTRY");
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
  }
  TqvdTestRegistry(const TqvdTestRegistry&) = delete;
  TqvdTestRegistry& operator=(const TqvdTestRegistry&) = delete;

  const std::string& File() const { return FFile; }
  const std::string& Dir() const { return FDir; }

private:
  std::string FDir;
  std::string FFile;
};

} // namespace qvd::test
