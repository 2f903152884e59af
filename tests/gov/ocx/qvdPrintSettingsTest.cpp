#include <dlfcn.h>
#include <gtest/gtest.h>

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

} // namespace
} // namespace qvd::test
