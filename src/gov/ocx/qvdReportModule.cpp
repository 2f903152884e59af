/*
 * Creates an engine object's report printer on first use, loading the report module from the
 * library's own folder and calling its factory function. The module entry is shared by the
 * process, while each slot keeps its own printer.
 */
#include "qvdReportModule.h"

#include <dlfcn.h>

#include <filesystem>

#include "qvd/engine/qvdReportExceptions.h"

namespace qvd::gov {
namespace {

// Loaded once for the process and never unloaded: printers made by it may live as long as the process.
TqvdNewGovPrint ReportModuleEntry() {
  static std::mutex lock;
  static TqvdNewGovPrint entry = nullptr;
  std::lock_guard guard(lock);
  if (entry)
    return entry;
  // Looking up this function's own address yields the path of the library containing it, whatever
  // the working directory.
  Dl_info self{};
  if (!::dladdr(reinterpret_cast<void*>(&ReportModuleEntry), &self) || !self.dli_fname)
    throw EqvdPrintRBException("O módulo de relatórios não foi encontrado: a biblioteca não sabe onde está.");
  const std::string file = (std::filesystem::path(self.dli_fname).parent_path() / cReportModuleFile).string();
  // RTLD_NOW makes unresolved functions fail here, not in the middle of a report.
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module)
    throw EqvdPrintRBException::CreateFmt("O módulo de relatórios %s não pôde ser carregado: %s",
                                          {file, std::string(::dlerror())});
  entry = reinterpret_cast<TqvdNewGovPrint>(::dlsym(module, cReportModuleEntry));
  if (!entry)
    throw EqvdPrintRBException::CreateFmt("O módulo de relatórios %s não pôde ser carregado: %s",
                                          {file, std::string("falta a função ") + cReportModuleEntry});
  return entry;
}

} // namespace

TqvdCustomGovPrint& TqvdGovPrintSlot::Get() {
  std::lock_guard guard(FLock);
  if (!FPrint) {
    // Held locally until FSetup returns: if that throws, the printer is freed and the next call
    // starts again.
    std::unique_ptr<TqvdCustomGovPrint> print(ReportModuleEntry()());
    if (FSetup)
      FSetup(*print);
    FPrint = std::move(print);
  }
  return *FPrint;
}

} // namespace qvd::gov
