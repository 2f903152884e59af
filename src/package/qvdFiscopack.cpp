/*
 * Keeps one process-wide list of component classes behind a mutex; Register adds TqvdNFCom through
 * RegisterComponent, and RegisteredComponents hands the list out.
 */
#include "qvd/package/qvdFiscopack.h"

#include <algorithm>
#include <mutex>

namespace qvd::package {

namespace {

// A function-local static is built on first use, so registering also works from another file's
// static initializer.
std::mutex& CatalogueLock() {
  static std::mutex lock;
  return lock;
}

std::vector<TqvdComponentEntry>& Catalogue() {
  static std::vector<TqvdComponentEntry> entries;
  return entries;
}

} // namespace

const std::vector<TqvdComponentEntry>& RegisteredComponents() {
  std::lock_guard guard(CatalogueLock());
  return Catalogue();
}

void RegisterComponent(TqvdComponentEntry anEntry) {
  std::lock_guard guard(CatalogueLock());
  auto& entries = Catalogue();
  // Names compare exactly, case included; a match is overwritten in place and keeps its position.
  const auto same = std::find_if(entries.begin(), entries.end(),
                                 [&](const TqvdComponentEntry& e) { return e.Name == anEntry.Name; });
  if (same != entries.end())
    *same = std::move(anEntry);
  else
    entries.push_back(std::move(anEntry));
}

void Register() {
  RegisterComponent(
      {"TqvdNFCom", "Quarvellin NFCom", [] { return std::make_unique<::qvd::nfcom::TqvdNFCom>(); }});
}

} // namespace qvd::package
