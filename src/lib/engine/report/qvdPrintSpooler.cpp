// libcups is loaded the first time the spooler is asked something, not with the report engine: it brings
// TLS, Kerberos, Avahi and D-Bus along, mapped for every PDF or HTML export that never reaches a printer.
// Without it no queue is found, as when no scheduler answers.
#include <cups/cups.h>

#include "qvd/engine/qvdPrintRB.h"
#include "qvd/foundation/qvdFreeWith.h"
#include "qvdLazyLibrary.h"

namespace {

QVD_LAZY_LIBRARY(Libcups, "libcups.so.2")

} // namespace

#define QVD_CUPS_FORWARD(...) QVD_LAZY_FORWARD(Libcups, __VA_ARGS__)

extern "C" {

// Each forward is defined under the CUPS name, so the code below calls it like the real function.
// The last argument is the answer when the library cannot be loaded: no destinations, null
// pointers and job 0, which the callers already treat as "no printer" or "failed". cupsAddOption
// then hands back the count it was given, so the option count stays right.
QVD_CUPS_FORWARD(int, cupsGetDests2, (http_t * aHttp, cups_dest_t** aDests), (aHttp, aDests), 0)
QVD_CUPS_FORWARD(void, cupsFreeDests, (int aCount, cups_dest_t* aDests), (aCount, aDests), void())
QVD_CUPS_FORWARD(cups_dest_t*, cupsGetNamedDest, (http_t * aHttp, const char* aName, const char* aInstance),
                 (aHttp, aName, aInstance), nullptr)
QVD_CUPS_FORWARD(cups_dinfo_t*, cupsCopyDestInfo, (http_t * aHttp, cups_dest_t* aDest), (aHttp, aDest),
                 nullptr)
QVD_CUPS_FORWARD(void, cupsFreeDestInfo, (cups_dinfo_t * aInfo), (aInfo), void())
QVD_CUPS_FORWARD(int, cupsGetDestMediaCount,
                 (http_t * aHttp, cups_dest_t* aDest, cups_dinfo_t* aInfo, unsigned aFlags),
                 (aHttp, aDest, aInfo, aFlags), 0)
QVD_CUPS_FORWARD(int, cupsGetDestMediaByIndex,
                 (http_t * aHttp, cups_dest_t* aDest, cups_dinfo_t* aInfo, int aIndex, unsigned aFlags,
                  cups_size_t* aSize),
                 (aHttp, aDest, aInfo, aIndex, aFlags, aSize), 0)
QVD_CUPS_FORWARD(int, cupsAddOption,
                 (const char* aName, const char* aValue, int aCount, cups_option_t** aOptions),
                 (aName, aValue, aCount, aOptions), aCount)
QVD_CUPS_FORWARD(void, cupsFreeOptions, (int aCount, cups_option_t* aOptions), (aCount, aOptions), void())
QVD_CUPS_FORWARD(int, cupsPrintFile2,
                 (http_t * aHttp, const char* aName, const char* aFile, const char* aTitle, int aCount,
                  cups_option_t* aOptions),
                 (aHttp, aName, aFile, aTitle, aCount, aOptions), 0)
QVD_CUPS_FORWARD(const char*, cupsLastErrorString, (void), (), "libcups não pôde ser carregada")

} // extern "C"

namespace qvd {

namespace {

// cupsFreeDests needs the count of the array, so this owner carries it.
struct TDestsDeleter {
  int Count = 0;
  void operator()(cups_dest_t* aDests) const { cupsFreeDests(Count, aDests); }
};

// Holds no state: each call asks CUPS afresh, so queues added or removed in the meantime are
// noticed.
class TqvdCupsSpooler : public TqvdPrintSpooler {
public:
  std::vector<std::string> Printers() override {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // The array is freed when the method returns, which is why the names are copied into strings.
    std::unique_ptr<cups_dest_t, TDestsDeleter> owner(dests, TDestsDeleter{count});
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
      names.emplace_back(dests[i].name);
    return names;
  }

  std::vector<std::string> PaperNames(const std::string& aPrinter) override {
    // A null name asks CUPS for the default queue. A name it doesn't know falls back to the same
    // queue below, so the papers listed match the queue that PrintFile would choose.
    cups_dest_t* dest =
        cupsGetNamedDest(CUPS_HTTP_DEFAULT, aPrinter.empty() ? nullptr : aPrinter.c_str(), nullptr);
    if (!dest)
      dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    // A single destination is freed like an array of one. With a null pointer the deleter does not
    // run at all.
    std::unique_ptr<cups_dest_t, TDestsDeleter> owner(dest, TDestsDeleter{dest ? 1 : 0});
    std::vector<std::string> names;
    if (!dest)
      return names;
    // Declared after owner and therefore released before the destination it describes.
    std::unique_ptr<cups_dinfo_t, TqvdFreeWith<cupsFreeDestInfo>> info(
        cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest));
    if (!info)
      return names;
    const int count = cupsGetDestMediaCount(CUPS_HTTP_DEFAULT, dest, info.get(), 0);
    // An entry CUPS cannot describe is skipped, so the list may be shorter than count.
    // ApplyAdvancedParams compares the requested paper with these names, and PrintFile later sends
    // the accepted one as "media".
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
    // Fewer than one copy is sent as one. cupsAddOption copies both strings, so the temporary may
    // vanish, and it returns the new count, which must be carried into the next call.
    count = cupsAddOption("copies", std::to_string(aCopies < 1 ? 1 : aCopies).c_str(), count, &options);
    // Without this option the choice of medium is left to the queue.
    if (!aPaperName.empty())
      count = cupsAddOption("media", aPaperName.c_str(), count, &options);
    // fvVertical turns the sheet on its long edge and fvHorizontal on its short edge; any other
    // value prints one side.
    count = cupsAddOption("sides",
                          aDuplex == fvVertical     ? "two-sided-long-edge"
                          : aDuplex == fvHorizontal ? "two-sided-short-edge"
                                                    : "one-sided",
                          count, &options);
    const int job =
        cupsPrintFile2(CUPS_HTTP_DEFAULT, printer.c_str(), aPdfFile.c_str(), aTitle.c_str(), count, options);
    // Freed before the result is examined, so the exception below leaks nothing. CUPS numbers its
    // jobs from 1, and 0 means the job was not accepted.
    cupsFreeOptions(count, options);
    if (job == 0)
      throw EqvdPrintRBException::CreateFmt("Falha ao enviar o relatório para a impressora %s: %s",
                                            {printer, cupsLastErrorString()});
  }
};

} // namespace

// Every call returns a new object, which costs little: libcups is touched only when a method is
// used.
std::shared_ptr<TqvdPrintSpooler> CupsPrintSpooler() {
  return std::make_shared<TqvdCupsSpooler>();
}

} // namespace qvd
