/*
 * Prints a sample document through the engine object to a CUPS scheduler created by the test, then
 * checks the PDFs that come out. The fixture obtains the engine and its settings object, Print
 * fills the settings and runs the report, and PrintedText turns a queue's output file back into
 * text. The single test takes one scheduler through a sequence whose steps build on each other:
 * completed jobs add up per queue, a later job replaces the earlier output, and Params keeps its
 * value until it is set again. Stopping the scheduler therefore comes last.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdFiscogovFixture.h"
#include "qvdTestCups.h"

namespace qvd::test {
namespace {

using namespace qvd::gov;
using namespace qvd::com;

const std::string cTemplate = QVD_SOURCE_DIR "/tests/lib/engine/data/NotaAmostra.rtm";
const char* cIssuer = "Telecomunicações Piloto & Cia";
const char* cData = R"([{"Name":"Nota","Items":[[
  {"Name":"Emitente","Value":"Telecomunicações Piloto & Cia","Size":0,"Type":"string"},
  {"Name":"Numero","Value":"000.987.654","Size":0,"Type":"string"},
  {"Name":"dhEmi","Value":"2024-03-05T08:30:00-03:00","Size":0,"Type":"string"},
  {"Name":"vTotal","Value":"4321,09","Size":0,"Type":"string"},
  {"Name":"infCpl","Value":"Fatura de março","Size":0,"Type":"string"}]]},
 {"Name":"Itens","Items":[
  [{"Name":"nItem","Value":"1","Size":0,"Type":"string"},
   {"Name":"xProd","Value":"Internet fibra 500 Mbps","Size":0,"Type":"string"},
   {"Name":"vProd","Value":"4321,09","Size":0,"Type":"string"}]]}])";

// Captures standard output only and drops the exit status, so a command that fails silently looks
// like one that printed nothing.
std::string Shell(const std::string& aCommand) {
  std::string output;
  FILE* pipe = popen(aCommand.c_str(), "r");
  if (!pipe)
    return output;
  std::array<char, 4096> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
    output.append(buffer.data(), n);
  pclose(pipe);
  return output;
}

// Resumes after the whole match, so overlapping matches count once: "aa" in "aaa" gives 1. aWhat
// must not be empty, or the search would find the same position forever.
size_t Occurrences(const std::string& aText, const std::string& aWhat) {
  size_t count = 0;
  for (size_t at = aText.find(aWhat); at != std::string::npos; at = aText.find(aWhat, at + aWhat.size()))
    ++count;
  return count;
}

// PrintReport of the engine object, as a host calls it, against a CUPS scheduler of the test's own.
class qvdPrintReportCups : public TqvdFiscogovFixture {
protected:
  void SetUp() override {
    if (TqvdTestScheduler::CupsdPath().empty())
      GTEST_SKIP() << "cupsd is not installed (Debian package cups): printing through a real CUPS scheduler "
                      "is not tested";
    TqvdFiscogovFixture::SetUp();
    // An ASSERT that fails in the base SetUp leaves only that function, so this check is what
    // keeps the engine from being created without its environment.
    if (HasFatalFailure())
      return;
    FEngine = CreateComObject<IqvdGovX>("Fiscogov.qvdGovX");
    ASSERT_EQ(FEngine->get_PrintSettings(FSettings.Out()), S_OK);
  }
  void TearDown() override {
    // Both references go before the base fixture tears down what the objects were created from.
    FSettings.Reset();
    FEngine.Reset();
    TqvdFiscogovFixture::TearDown();
  }

  // The error text of a failed run, or an empty text when the job was queued.
  std::string Print(const std::string& aPrinter, int32_t aCopies) {
    // Sets four properties on each call but not Params, so whatever the test last wrote there
    // applies to the next job.
    EXPECT_EQ(FSettings->put_RTMFile(TqvdBStr(cTemplate).Get()), S_OK);
    EXPECT_EQ(FSettings->put_DataSources(TqvdBStr(cData).Get()), S_OK);
    EXPECT_EQ(FSettings->put_PrinterName(TqvdBStr(aPrinter).Get()), S_OK);
    EXPECT_EQ(FSettings->put_Copies(aCopies), S_OK);
    return FEngine->PrintReport() == S_OK ? std::string() : com::TakeErrorDescription();
  }

  // The text of the file a queue wrote, read back from its PDF.
  static std::string PrintedText(const TqvdTestScheduler& aScheduler, const std::string& aQueue) {
    const std::string file = aScheduler.OutputFile(aQueue);
    EXPECT_TRUE(std::filesystem::exists(file)) << aQueue;
    EXPECT_EQ(Shell("head -c 5 '" + file + "'"), "%PDF-") << aQueue;
    // Merging the error output puts a complaint of pdftotext into the returned text, where a
    // failed expectation shows it.
    return Shell("pdftotext '" + file + "' - 2>&1");
  }

  TqvdComPtr<IqvdGovX> FEngine;
  TqvdComPtr<IPrintSettings> FSettings;
};

TEST_F(qvdPrintReportCups, JobsReachTheNamedOrTheDefaultQueueAndAStoppedSchedulerIsNoPrinter) {
  TqvdTestScheduler scheduler({"Fila", "Outra"});

  ASSERT_EQ(Print("Fila", 2), "");
  ASSERT_TRUE(scheduler.WaitForCompletedJobs("Fila", 1)) << scheduler.Log();
  std::string text = PrintedText(scheduler, "Fila");
  EXPECT_EQ(Occurrences(text, cIssuer), 2u) << "one per copy:\n" << text;
  // Counts are for one copy and are doubled below for the two copies printed. The amount has 2
  // because vTotal and vProd both hold 4321,09, so 4.321,09 must occur four times in all.
  const std::pair<const char*, size_t> perCopy[] = {{"Número: 000.987.654", 1},
                                                    {"Emissão: 05/03/2024 08:30", 1},
                                                    {"Internet fibra 500 Mbps", 1},
                                                    {"Fatura de março", 1},
                                                    {"4.321,09", 2}};
  for (const auto& [value, count] : perCopy)
    EXPECT_EQ(Occurrences(text, value), 2 * count) << value;
  EXPECT_NE(Shell("pdfinfo '" + scheduler.OutputFile("Fila") + "'").find("Pages:           2"),
            std::string::npos);

  // A queue named in the list gets the job; a name that is not in the list selects the default queue.
  ASSERT_EQ(Print("Outra", 1), "");
  ASSERT_TRUE(scheduler.WaitForCompletedJobs("Outra", 1)) << scheduler.Log();
  EXPECT_EQ(Occurrences(PrintedText(scheduler, "Outra"), cIssuer), 1u);
  ASSERT_EQ(Print("Impressora Que Nao Existe", 1), "");
  // The count covers the queue's whole life: the two-copy run was job 1 for Fila, so this one is
  // job 2.
  ASSERT_TRUE(scheduler.WaitForCompletedJobs("Fila", 2)) << scheduler.Log();
  EXPECT_EQ(Occurrences(PrintedText(scheduler, "Fila"), cIssuer), 1u) << "the second job replaced the first";

  // The queue's papers are the ones its driver offers, under the scheduler's names.
  FSettings->put_Params(TqvdBStr("ParamsAvancados=PaperName=na_letter_8.5x11in").Get());
  ASSERT_EQ(Print("Outra", 1), "");
  ASSERT_TRUE(scheduler.WaitForCompletedJobs("Outra", 2)) << scheduler.Log();
  // PDF sizes are in points, 72 to the inch: 8.5 x 72 = 612 and 11 x 72 = 792.
  EXPECT_NE(Shell("pdfinfo '" + scheduler.OutputFile("Outra") + "'").find("612 x 792 pts"),
            std::string::npos);
  FSettings->put_Params(TqvdBStr("ParamsAvancados=PaperName=Formulario Continuo").Get());
  EXPECT_EQ(Print("Outra", 1), "O papel \"Formulario Continuo\" não consta na configuração da impressora.");
  // Without this the refused paper name would still be set for the last Print, which expects the
  // message about the missing printer instead.
  FSettings->put_Params(TqvdBStr("").Get());

  scheduler.Stop();
  EXPECT_EQ(Print("Fila", 1), "Não há impressora instalada ou spooler de impressão está desativado.");
}

} // namespace
} // namespace qvd::test
