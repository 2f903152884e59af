// What the benchmarks that reach the engine library share: the library registered in a private class
// registry, and a document grown to many items from the authority's sample.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "qvd/com/qvdComBase.h"
#include "qvdTestRegistry.h"

namespace qvd::bench {

/// The engine library (QVD_FISCOGOV_PATH) loaded and registered in a registry of its own for the whole run,
/// so that the runtime creates its objects as it does for a host.
class TqvdBenchEngine {
public:
  TqvdBenchEngine() {
    FLibrary = ::dlopen(QVD_FISCOGOV_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!FLibrary)
      throw std::runtime_error(::dlerror());
    auto doRegister = reinterpret_cast<com::HRESULT (*)()>(::dlsym(FLibrary, "DllRegisterServer"));
    if (!doRegister || doRegister() != com::S_OK)
      throw std::runtime_error("engine registration failed");
  }
  TqvdBenchEngine(const TqvdBenchEngine&) = delete;
  TqvdBenchEngine& operator=(const TqvdBenchEngine&) = delete;

private:
  test::TqvdTestRegistry FRegistry;
  void* FLibrary = nullptr;
};

/// aText with its first aOpen..aClose block written aCount times, aItem becoming aNumbered in each copy with
/// its "%" replaced by the copy's number (1, 2, ...).
inline std::string RepeatBlock(const std::string& aText, const std::string& aOpen, const std::string& aClose,
                               const std::string& aItem, const std::string& aNumbered, int aCount) {
  const size_t start = aText.find(aOpen);
  const size_t end = aText.find(aClose, start) + aClose.size();
  const std::string block = aText.substr(start, end - start);
  std::string items;
  for (int i = 1; i <= aCount; ++i) {
    std::string numbered = aNumbered;
    numbered.replace(numbered.find('%'), 1, std::to_string(i));
    std::string copy = block;
    copy.replace(copy.find(aItem), aItem.size(), numbered);
    items += copy;
  }
  return aText.substr(0, start) + items + aText.substr(end);
}

/// An NFCom XML text (the whole document or its infNFCom) with its first item repeated up to aItems items.
inline std::string RepeatItem(const std::string& aXml, int aItems) {
  return RepeatBlock(aXml, "<det nItem=\"1\">", "</det>", "nItem=\"1\"", "nItem=\"%\"", aItems);
}

} // namespace qvd::bench
