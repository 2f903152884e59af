/*
 * Makes a uniquely named folder under TMPDIR, or /tmp without it, through mkdtemp, and deletes it
 * recursively, ignoring errors, at destruction.
 */
#include "TqvdTempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "qvd/foundation/qvdStrUtils.h"

namespace qvd {

TqvdTempDir::TqvdTempDir() {
  std::string pattern = GetEnvOr("TMPDIR", "/tmp") + "/qvdtest-XXXXXX";
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  FPath = pattern + "/";
}

TqvdTempDir::~TqvdTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

} // namespace qvd
