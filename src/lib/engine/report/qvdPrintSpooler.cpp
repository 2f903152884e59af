#include <cups/cups.h>

#include "qvd/engine/qvdPrintRB.h"
#include "qvd/foundation/qvdFreeWith.h"

namespace qvd {

namespace {

// cupsFreeDests needs the count of the array, so this owner carries it.
struct TDestsDeleter {
  int Count = 0;
  void operator()(cups_dest_t* aDests) const { cupsFreeDests(Count, aDests); }
};

class TqvdCupsSpooler : public TqvdPrintSpooler {
public:
  std::vector<std::string> Printers() override {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::unique_ptr<cups_dest_t, TDestsDeleter> owner(dests, TDestsDeleter{count});
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
      names.emplace_back(dests[i].name);
    return names;
  }

  std::vector<std::string> PaperNames(const std::string& aPrinter) override {
    cups_dest_t* dest =
        cupsGetNamedDest(CUPS_HTTP_DEFAULT, aPrinter.empty() ? nullptr : aPrinter.c_str(), nullptr);
    if (!dest)
      dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    std::unique_ptr<cups_dest_t, TDestsDeleter> owner(dest, TDestsDeleter{dest ? 1 : 0});
    std::vector<std::string> names;
    if (!dest)
      return names;
    std::unique_ptr<cups_dinfo_t, TqvdFreeWith<cupsFreeDestInfo>> info(
        cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest));
    if (!info)
      return names;
    const int count = cupsGetDestMediaCount(CUPS_HTTP_DEFAULT, dest, info.get(), 0);
    for (int i = 0; i < count; ++i) {
      cups_size_t size;
      if (cupsGetDestMediaByIndex(CUPS_HTTP_DEFAULT, dest, info.get(), i, 0, &size))
        names.emplace_back(size.media);
    }
    return names;
  }

  void PrintFile(const std::string& aPrinter, const std::string& aPdfFile, const std::string& aTitle,
                 int32_t aCopies, const std::string& aPaperName, TqvdImprimirFrenteVerso aDuplex) override {
    // A name the scheduler does not know selects the default queue, as no name does.
    cups_dest_t* dest =
        aPrinter.empty() ? nullptr : cupsGetNamedDest(CUPS_HTTP_DEFAULT, aPrinter.c_str(), nullptr);
    if (!dest)
      dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    std::unique_ptr<cups_dest_t, TDestsDeleter> owner(dest, TDestsDeleter{dest ? 1 : 0});
    if (!dest)
      throw EqvdPrintRBException("Não há impressora instalada ou spooler de impressão está desativado.");
    const std::string printer = dest->name;
    cups_option_t* options = nullptr;
    int count = 0;
    count = cupsAddOption("copies", std::to_string(aCopies < 1 ? 1 : aCopies).c_str(), count, &options);
    if (!aPaperName.empty())
      count = cupsAddOption("media", aPaperName.c_str(), count, &options);
    count = cupsAddOption("sides",
                          aDuplex == fvVertical     ? "two-sided-long-edge"
                          : aDuplex == fvHorizontal ? "two-sided-short-edge"
                                                    : "one-sided",
                          count, &options);
    const int job =
        cupsPrintFile2(CUPS_HTTP_DEFAULT, printer.c_str(), aPdfFile.c_str(), aTitle.c_str(), count, options);
    cupsFreeOptions(count, options);
    if (job == 0)
      throw EqvdPrintRBException::CreateFmt("Falha ao enviar o relatório para a impressora %s: %s",
                                            {printer, cupsLastErrorString()});
  }
};

} // namespace

std::shared_ptr<TqvdPrintSpooler> CupsPrintSpooler() {
  return std::make_shared<TqvdCupsSpooler>();
}

} // namespace qvd
