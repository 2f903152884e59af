#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "qvd/com/qvdRegistry.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdFiscogovFixture.h"

namespace qvd::test {
namespace {

using namespace qvd::gov;
using namespace qvd::com;

const char* cItensJson =
    R"([{"Name":"Itens","Items":[[{"Name":"xProd","Value":"Serviço \"A\"","Size":0,"Type":"string"}]]}])";

// The settings object as a host reaches it: through the engine object the runtime creates.
class qvdPrintSettings : public ::qvd::test::TqvdFiscogovFixture {
protected:
  void SetUp() override {
    TqvdFiscogovFixture::SetUp();
    if (HasFatalFailure())
      return;
    FEngine = CreateComObject<IqvdGovX>("Fiscogov.qvdGovX");
    ASSERT_EQ(FEngine->get_PrintSettings(FSettings.Out()), S_OK);
    ASSERT_TRUE(FSettings);
  }
  void TearDown() override {
    FSettings.Reset();
    FEngine.Reset();
    TqvdFiscogovFixture::TearDown();
  }
  std::string Text(HRESULT (IPrintSettings::*aGet)(BSTR*)) {
    TqvdBStr value;
    EXPECT_EQ((FSettings.Get()->*aGet)(value.Out()), S_OK);
    return value.Utf8();
  }

  TqvdComPtr<IqvdGovX> FEngine;
  TqvdComPtr<IPrintSettings> FSettings;
};

TEST_F(qvdPrintSettings, FreshValuesAndTheSameObjectEveryTime) {
  TqvdComPtr<IPrintSettings> again;
  ASSERT_EQ(FEngine->get_PrintSettings(again.Out()), S_OK);
  EXPECT_EQ(again.Get(), FSettings.Get());
  int32_t value = -1;
  ASSERT_EQ(FSettings->get_Copies(&value), S_OK);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(FSettings->get_ReportFormat(&value), S_OK);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(FSettings->get_ReportDuplex(&value), S_OK);
  EXPECT_EQ(value, 0);
  for (auto get : {&IPrintSettings::get_RTMFile, &IPrintSettings::get_PrinterName,
                   &IPrintSettings::get_SaveAs, &IPrintSettings::get_XML, &IPrintSettings::get_Params,
                   &IPrintSettings::get_DataSources, &IPrintSettings::get_Logo})
    EXPECT_EQ(Text(get), "");
}

TEST_F(qvdPrintSettings, ValuesReadBackAsWritten) {
  struct TCase {
    HRESULT (IPrintSettings::*Put)(BSTR);
    HRESULT (IPrintSettings::*Get)(BSTR*);
    const char* Value;
  };
  const TCase cases[] = {
      {&IPrintSettings::put_RTMFile, &IPrintSettings::get_RTMFile, "/modelos/DANFECOM.rtm"},
      {&IPrintSettings::put_PrinterName, &IPrintSettings::get_PrinterName, "Laser Ação"},
      {&IPrintSettings::put_SaveAs, &IPrintSettings::get_SaveAs, "/saida/nota.pdf"},
      {&IPrintSettings::put_XML, &IPrintSettings::get_XML, "<nfcomProc>ç</nfcomProc>"},
      {&IPrintSettings::put_Params, &IPrintSettings::get_Params, "Barcode=x\r\nQtdeCopias=2\r\n"},
      {&IPrintSettings::put_Logo, &IPrintSettings::get_Logo, "/logos/empresa.png"}};
  for (const auto& c : cases) {
    TqvdBStr value(c.Value);
    ASSERT_EQ((FSettings.Get()->*c.Put)(value.Get()), S_OK);
    EXPECT_EQ(Text(c.Get), c.Value);
  }
  int32_t value = 0;
  ASSERT_EQ(FSettings->put_ReportDuplex(2), S_OK);
  ASSERT_EQ(FSettings->get_ReportDuplex(&value), S_OK);
  EXPECT_EQ(value, 2);
  ASSERT_EQ(FSettings->put_ReportFormat(0x103), S_OK); // the low 8 bits are the ordinal
  ASSERT_EQ(FSettings->get_ReportFormat(&value), S_OK);
  EXPECT_EQ(value, 3);
  ASSERT_EQ(FSettings->put_Copies(3), S_OK);
  ASSERT_EQ(FSettings->get_Copies(&value), S_OK);
  EXPECT_EQ(value, 3);
}

TEST_F(qvdPrintSettings, DataSourcesRoundTripAndABadTextKeepsTheList) {
  TqvdBStr json(cItensJson);
  ASSERT_EQ(FSettings->put_DataSources(json.Get()), S_OK);
  EXPECT_EQ(
      Text(&IPrintSettings::get_DataSources),
      R"([{"Name":"Itens","Items":[[{"Name":"xProd","Value":"Serviço \"A\"","Size":0,"Type":"string"}]]}])");
  TqvdBStr bad("[{\"Name\":\"Itens\"}]");
  EXPECT_EQ(static_cast<uint32_t>(FSettings->put_DataSources(bad.Get())), 0x8000FFFFu);
  EXPECT_NE(Text(&IPrintSettings::get_DataSources), "");
  TqvdBStr empty("");
  ASSERT_EQ(FSettings->put_DataSources(empty.Get()), S_OK);
  EXPECT_EQ(Text(&IPrintSettings::get_DataSources), "");
}

TEST_F(qvdPrintSettings, AnInstanceWithoutEngineFailsEveryMember) {
  auto loose = CreateComObject<IPrintSettings>("Fiscogov.PrintSettings");
  ASSERT_TRUE(loose);
  int32_t value = 0;
  EXPECT_EQ(static_cast<uint32_t>(loose->get_Copies(&value)), 0x8000FFFFu);
  TqvdBStr text("x");
  EXPECT_EQ(static_cast<uint32_t>(loose->put_RTMFile(text.Get())), 0x8000FFFFu);

  // Kept past its engine object: it fails instead of reaching a printer that is gone.
  FEngine.Reset();
  EXPECT_EQ(static_cast<uint32_t>(FSettings->get_Copies(&value)), 0x8000FFFFu);
}

// Which of the shared libraries named (by the start of their file names) this process has mapped.
std::string MappedOf(std::initializer_list<const char*> aNames) {
  std::ifstream in("/proc/self/maps");
  std::stringstream maps;
  maps << in.rdbuf();
  std::string found;
  for (const char* name : aNames)
    if (maps.str().find(std::string("/") + name) != std::string::npos)
      found += std::string(found.empty() ? "" : " ") + name;
  return found;
}

// Making the objects, signing and validating map none of the report engine's libraries, nor libcurl: the
// first report member maps the report's. Checked in a process of its own, whatever the other tests of this
// program loaded before.
TEST_F(qvdPrintSettings, ReportLibrariesAreMappedByTheFirstReportMember) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto report = {"libFiscogovReport.so", "libcairo.so", "libpango-1.0.so", "libqrencode.so"};
#ifdef QVD_SANITIZE_UNDEFINED
  // The sanitizer's dynamic-type check on each call through the printer refers to the printer classes' type
  // information, which is emitted with the report engine's code: that build links the engine, and so its
  // libraries, into the library itself, and only the module (and libcurl) is left to be mapped later.
  const auto unmapped = {"libFiscogovReport.so", "libcurl.so"};
#else
  const auto unmapped = {"libFiscogovReport.so", "libcairo.so", "libpango-1.0.so", "libqrencode.so",
                         "libcurl.so"};
#endif
  EXPECT_EXIT(
      {
        auto utils = CreateComObject<IqvdGovUtils>("Fiscogov.qvdGovUtils");
        TqvdBStr result;
        utils->ValidateSchema(TqvdBStr("<NFCom xmlns=\"http://www.portalfiscal.inf.br/nfcom\"/>").Get(),
                              TqvdBStr("http://www.portalfiscal.inf.br/nfcom").Get(),
                              TqvdBStr(QVD_SHARED_DIR "/schemas/nfcom/nfcom_v1.00.xsd").Get(), result.Out());
        FEngine->SignXml(TqvdBStr("<a/>").Get(), result.Out());
        const std::string before = MappedOf(unmapped);
        int32_t copies = 0;
        const HRESULT read = FSettings->get_Copies(&copies);
        const std::string after = MappedOf(report);
        std::fprintf(stderr, "before [%s], after [%s], Copies %d\n", before.c_str(), after.c_str(), copies);
        const bool all = after == "libFiscogovReport.so libcairo.so libpango-1.0.so libqrencode.so";
        std::exit(before.empty() && read == S_OK && copies == 1 && all ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace qvd::test
