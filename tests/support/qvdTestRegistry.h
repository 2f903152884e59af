// A private class registry for one test: QVD_COM_REGISTRY points at a file in a temporary folder, removed
// after.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include "TqvdTempDir.h"

namespace qvd::test {

class TqvdTestRegistry {
public:
  TqvdTestRegistry()
      : FDir(FTemp.Path().substr(0, FTemp.Path().size() - 1)), FFile(FTemp.File("com-registry.ini")) {
    ::setenv("QVD_COM_REGISTRY", FFile.c_str(), 1);
  }
  ~TqvdTestRegistry() { ::unsetenv("QVD_COM_REGISTRY"); }
  TqvdTestRegistry(const TqvdTestRegistry&) = delete;
  TqvdTestRegistry& operator=(const TqvdTestRegistry&) = delete;

  const std::string& File() const { return FFile; }
  /// The folder, without a trailing "/".
  const std::string& Dir() const { return FDir; }

private:
  TqvdTempDir FTemp;
  std::string FDir;
  std::string FFile;
};

/// One of our server libraries, loaded as the runtime loads a server: for the rest of the program, never
/// closed. A library unloaded between tests would take with it the only references to its process-wide
/// state (the XML and TLS libraries' caches), which a leak check then counts as lost.
inline void* LoadServerLibrary(const char* aPath) {
  return ::dlopen(aPath, RTLD_NOW | RTLD_LOCAL);
}

} // namespace qvd::test
