// The dataset library driven by name from the command-line host, as a script in any language would drive
// it: the sample filled part by part and field by field, the same from TX2, and an amount's round trip.
#include <gtest/gtest.h>

#include "qvdTestHelpers.h"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "TqvdTempDir.h"
#include "qvdDatasetSample.h"
#include "qvdTestRegistry.h"

namespace qvd::dataset {
namespace {

using namespace ::qvd::dataset::test;

using TRun = ::qvd::TqvdHostRun;

// Builds small scripts as text, pipes them through the host program and compares exit status,
// output and error text with the sample's expected batch. The fixture registers both libraries in
// the test's own registry folder, and later runs get the same folder, which is how the host finds
// the class by name. A typical script is the prologue plus a test's own statements, so whatever is
// checked has to be printed by the script or show up in its error text.
TRun RunHost(const std::string& aArgs, const std::string& aScript, const std::string& aDir) {
  return ::qvd::RunHostScript(QVD_HOST_PATH, aArgs, aScript, aDir);
}

/// A script text literal.
std::string Quoted(const std::string& aText) {
  // Puts a backslash before quotes and backslashes, so a"b becomes "a\"b". Line breaks pass
  // through unchanged, so the text has to fit on one script line.
  std::string out = "\"";
  for (char c : aText) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

// Registration happens before each test and has to succeed for both libraries; the fatal assertion
// in SetUp keeps the test body from running otherwise.
class qvdFiscodataHost : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* library : {QVD_FISCOGOV_PATH, QVD_FISCODATA_PATH}) {
      TRun reg = RunHost(std::string("--register '") + library + "'", "", FRegistry.Dir());
      ASSERT_EQ(reg.Status, 0) << reg.Err;
    }
  }
  TRun Run(const std::string& aScript) { return RunHost("-", aScript, FRegistry.Dir()); }

  /// Creates the control and its datasets.
  std::string Prologue() const {
    // The properties come before CreateDatasets because it builds the datasets from the mapping
    // file named here. The text ends with a line break, so callers append whole statements to it
    // directly.
    return "ds = create Fiscodata.Fiscodata\n"
           "ds.DiretorioLogErro = " +
           Quoted(FLogs.Path()) + "\nds.MappingFileName = " + Quoted(kMapping) +
           "\nds.ConfigSection = \"XMLENVIO\"\nds.IdLote = \"1\"\ncall ds.CreateDatasets()\n";
  }

  ::qvd::test::TqvdTestRegistry FRegistry;
  TqvdTempDir FLogs;
};

// Turns each sample step into one script call, keeping their order, since a part must be open
// before its fields are set and is saved after them.
TEST_F(qvdFiscodataHost, SampleFilledPartByPartByName) {
  std::string script = Prologue() + "call ds.Include()\n";
  for (const TStep& step : TSampleSteps().Steps()) {
    switch (step.Kind) {
    case TStep::skOpen:
      script += "call ds.IncludePart(" + Quoted(step.Name) + ")\n";
      break;
    case TStep::skSet:
      script += "call ds.SetFieldAsString(" + Quoted(step.Name) + ", " + Quoted(step.Value) + ")\n";
      break;
    case TStep::skClose:
      script += "call ds.SavePart(" + Quoted(step.Name) + ")\n";
      break;
    }
  }
  script += "call ds.Save()\nprint ds.GetFieldAsString(\"Id\")\nprint ds.LoteNFCom()\n";
  TRun run = Run(script);
  ASSERT_EQ(run.Status, 0) << run.Err;
  // The first output line is the Id and the rest is the batch. Without a line break, find gives
  // npos and npos + 1 wraps to 0, so both checks fail on the full output instead of substr
  // throwing.
  const size_t lineEnd = run.Out.find('\n');
  EXPECT_EQ(run.Out.substr(0, lineEnd), "NFCom41250311222333000181620010000001231012345679");
  EXPECT_EQ(Canonical(run.Out.substr(lineEnd + 1)), Canonical(ExpectedBatch("1")));
}

TEST_F(qvdFiscodataHost, SampleFromTx2ByName) {
  const std::string file = FLogs.Path() + "/lote.tx2";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // host opens it.
  std::ofstream(file, std::ios::binary) << TSampleSteps().Tx2("1");
  TRun run = Run(Prologue() + "print ds.LoadFromTx2(" + Quoted(file) + ")\n");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(Canonical(run.Out), Canonical(ExpectedBatch("1")));
}

// A script that never sets IdLote edits the batch it loaded, without First, and gets back the batch it loaded
// (its idLote included) with the amount it changed.
TEST_F(qvdFiscodataHost, LoadedBatchEditedByNameKeepsItsIdLote) {
  const std::string file = FLogs.Path() + "/lote.tx2";
  std::ofstream(file, std::ios::binary) << TSampleSteps().Tx2("7");
  TRun run =
      Run("ds = create Fiscodata.Fiscodata\nds.DiretorioLogErro = " + Quoted(FLogs.Path()) +
          "\nds.MappingFileName = " + Quoted(kMapping) + "\ncall ds.CreateDatasets()\n" +
          "loaded = ds.LoadFromTx2(" + Quoted(file) + ")\ncall ds.Edit()\ncall ds.EditPart(\"NFCom\")\n" +
          "call ds.SetFieldAsFloat(\"vNF\", 99.9)\ncall ds.SavePart(\"NFCom\")\ncall ds.Save()\n" +
          "print ds.LoteNFCom()\n");
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::string expected = ExpectedBatch("7");
  // The searched element is 17 characters long, hence the count. If the sample's amount changes,
  // find gives npos and replace throws instead of comparing against an unedited batch.
  expected.replace(expected.find("<vNF>111.54</vNF>"), 17, "<vNF>99.90</vNF>");
  EXPECT_EQ(Canonical(run.Out), Canonical(expected));
}

// Sends an amount through text and number and back, then ends on an unknown field. The three
// prints before the failure must still appear in the output, while the status becomes 1.
TEST_F(qvdFiscodataHost, AmountRoundTripAndFailures) {
  const std::string script = Prologue() + "call ds.Include()\ncall ds.IncludePart(\"NFCom\")\n"
                                          "call ds.SetFieldAsFloat(\"vNF\", 1234567.89)\n"
                                          "print ds.GetFieldAsString(\"vNF\")\n"
                                          "value = ds.GetFieldAsFloat(\"vNF\")\n"
                                          "call ds.SetFieldAsFloat(\"vProd_total\", value)\n"
                                          "print ds.GetFieldAsString(\"vProd_total\")\n"
                                          "print ds.FieldExists(\"vNF\")\n"
                                          "print ds.GetFieldAsString(\"semCampo\")\n";
  TRun run = Run(script);
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "1234567.89\n1234567.89\nTrue\n");
  // The failure names the last line of the script.
  const std::string last = std::to_string(std::count(script.begin(), script.end(), '\n'));
  // With six prologue lines and nine more here, the expected prefix is "<stdin>:15: error
  // 0x8000FFFF: ". Searching backwards from position 0 makes this a starts-with test.
  EXPECT_EQ(run.Err.rfind("<stdin>:" + last + ": error 0x8000FFFF: ", 0), 0u) << run.Err;
  EXPECT_NE(run.Err.find("Campo \"semCampo\" não encontrado"), std::string::npos) << run.Err;
}

} // namespace
} // namespace qvd::dataset
