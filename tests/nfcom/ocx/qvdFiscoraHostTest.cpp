// The control driven by name from the command-line host, as a script in any language would drive it: every
// property read by name, the enumerations written and read back, and a TX2 conversion whose progress events
// the host shows while the member runs.
#include <gtest/gtest.h>

#include "qvdTestHelpers.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "TqvdTempDir.h"
#include "qvd/nfcom/ocx/qvdFiscoraTlb.h"
#include "qvdDatasetSample.h"
#include "qvdTestRegistry.h"

namespace qvd::nfcom::ocx {
namespace {

using TRun = ::qvd::TqvdHostRun;

TRun RunHost(const std::string& aArgs, const std::string& aScript, const std::string& aDir) {
  return ::qvd::RunHostScript(QVD_HOST_PATH, aArgs, aScript, aDir);
}

class qvdFiscoraHost : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* library : {QVD_FISCOGOV_PATH, QVD_FISCODATA_PATH, QVD_FISCORA_PATH}) {
      TRun reg = RunHost(std::string("--register '") + library + "'", "", FRegistry.Dir());
      ASSERT_EQ(reg.Status, 0) << reg.Err;
    }
  }
  TRun Run(const std::string& aScript) { return RunHost("-", aScript, FRegistry.Dir()); }
  std::string Prologue() const {
    // Folders in full and no usage counting: the library would otherwise make them beside the host program.
    std::string prologue = "nf = create Fiscora.qvdFiscora\nnf.DiagnosticMode = false\n";
    for (const char* folder :
         {"DiretorioLogErro", "DiretorioLog", "DiretorioTemporario", "DiretorioXmlDestinatario"})
      prologue += "nf." + std::string(folder) + " = \"" + FDir.Path() + folder + "/\"\n";
    return prologue;
  }

  ::qvd::test::TqvdTestRegistry FRegistry;
  TqvdTempDir FDir;
};

TEST_F(qvdFiscoraHost, EveryPropertyIsReadByName) {
  std::string script = Prologue();
  size_t properties = 0;
  for (const TqvdMemberInfo& member : IqvdFiscora::MemberTable())
    if (member.Kind == TqvdMemberKind::mkGet) {
      script += "print nf." + std::string(member.Name) + "\n";
      ++properties;
    }
  TRun run = Run(script);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(static_cast<size_t>(std::count(run.Out.begin(), run.Out.end(), '\n')), properties) << run.Out;
  EXPECT_NE(run.Out.find("2.1.4.21\n"), std::string::npos);
}

TEST_F(qvdFiscoraHost, EnumerationValuesRoundTripByName) {
  const struct {
    const char* Property;
    std::vector<int> Values;
  } cases[] = {{"Ambiente", {1, 2}},        {"ModoOperacao", {0, 1}},
               {"VersaoManual", {0}},       {"TipoCertificado", {0, 1, 2, 3, 4}},
               {"ModeloImpressao", {1, 2}}, {"EmailUseTLS", {0, 1, 2, 3}}};
  std::string script = Prologue();
  std::string expected;
  for (const auto& c : cases)
    for (int value : c.Values) {
      script +=
          "nf." + std::string(c.Property) + " = " + std::to_string(value) + "\nprint nf." + c.Property + "\n";
      expected += std::to_string(value) + "\n";
    }
  TRun run = Run(script);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, expected);
}

TEST_F(qvdFiscoraHost, Tx2ConversionShowsItsProgressEvents) {
  const std::string tx2 = FDir.Path() + "nota.tx2";
  std::ofstream(tx2, std::ios::binary) << dataset::test::TSampleSteps().Tx2("9");
  const std::string esquemas = std::filesystem::path(QVD_ESQUEMAS_DIR).parent_path().string();
  TRun run =
      Run(Prologue() + "events nf \"{4C1535CB-EC57-4A27-A7D5-5935C5F28F84}\"\nnf.DiretorioEsquemas = \"" +
          esquemas + "\"\nlote = nf.ConverterTx2ParaXml(\"" + tx2 + "\")\nprint \"fim\"\nprint lote\n");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("event 901: ConverterTx2ParaXml: MappingFileName = " + esquemas), std::string::npos)
      << run.Out;
  const size_t last = run.Out.find("event 901: ConverterTx2ParaXml: Conversão finalizada\nfim\n");
  ASSERT_NE(last, std::string::npos) << run.Out;
  const std::string lote = run.Out.substr(run.Out.find("fim\n") + 4);
  EXPECT_EQ(dataset::test::Canonical(lote), dataset::test::Canonical(dataset::test::ExpectedBatch("9")));
}

} // namespace
} // namespace qvd::nfcom::ocx
