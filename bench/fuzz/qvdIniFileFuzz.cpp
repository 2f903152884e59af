// A settings file as found on disk: every section and key read back, ordinary and long reads, numbers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "qvd/foundation/qvdIniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static const std::string file = "/tmp/qvdIniFileFuzz-" + std::to_string(::getpid()) + ".ini";
  if (FILE* out = std::fopen(file.c_str(), "wb")) {
    std::fwrite(aData, 1, aSize, out);
    std::fclose(out);
  }
  try {
    qvd::TqvdIniFile ini(file);
    for (const std::string& section : ini.ReadSections())
      for (const std::string& key : ini.ReadSection(section)) {
        ini.ReadString(section, key, "");
        ini.ReadLongString(section, key, "");
        ini.ReadInteger(section, key, 0);
        ini.ValueExists(section, key);
      }
  } catch (const std::exception&) {
  }
  return 0;
}
