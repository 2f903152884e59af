// A fresh temporary folder for one test, removed with everything in it when the object goes.
#pragma once

#include <string>

namespace qvd {

class TqvdTempDir {
public:
  TqvdTempDir();
  ~TqvdTempDir();
  TqvdTempDir(const TqvdTempDir&) = delete;
  TqvdTempDir& operator=(const TqvdTempDir&) = delete;

  /// The folder, with a trailing "/".
  const std::string& Path() const { return FPath; }
  /// A file of the folder.
  std::string File(const std::string& aName) const { return FPath + aName; }

private:
  std::string FPath;
};

} // namespace qvd
