// The DANFE-COM through the control as a host prints it: the control created by name, its print settings set
// through its properties, the document exported to PDF and read back with pdftotext and pdfinfo. What a
// setting holds reaches the page whole, every document of the text is printed, and a schema file edited
// between two prints is seen by the second.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "TqvdTempDir.h"
#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/nfcom/ocx/qvdFiscoraTlb.h"
#include "qvdDatasetSample.h"
#include "qvdFiscogovFixture.h"
#include "qvdTestPki.h"

namespace qvd::nfcom::ocx {

using namespace ::qvd::com;
namespace {

namespace fs = std::filesystem;

const std::string kModelos = std::string(QVD_BINARY_DIR) + "/bin/Templates/Vm10/DanfeCom/";

class qvdFiscoraImprimir : public ::qvd::test::TqvdFiscogovFixture {
protected:
  void SetUp() override {
    TqvdFiscogovFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(RegisterServer(QVD_FISCODATA_PATH));
    ASSERT_NO_FATAL_FAILURE(RegisterServer(QVD_FISCORA_PATH));
    // A schema folder of the test's own, whose files a test may edit.
    fs::create_directories(Esquemas());
    for (const auto& entry : fs::directory_iterator(QVD_ESQUEMAS_DIR))
      fs::copy_file(entry.path(), Esquemas() + entry.path().filename().string());
    WriteFile(FDir.Path() + "teste.rtm", R"(<report name="Teste" pipeline="nfcomProc"><page paper="A4"/>
      <groupHeader height="5" breakOn="nfcomProc.XSDDS_ID" newPage="true">
        <expression x="0" y="0" width="190" height="5" expr="'Chave '+nfcomProc.Id_infNFCom"/>
      </groupHeader>
      <detail height="20">
        <expression x="0" y="0" width="190" height="5" expr="'Assinante '+nfcomProc.xNome_dest"/>
        <expression x="0" y="6" width="190" height="5" expr="nfcomProc.FraseContingencia" wordWrap="true"
          stretch="true"/>
      </detail></report>)");
    FControl = CreateComObject<IqvdFiscora>("Fiscora.qvdFiscora");
    ASSERT_TRUE(FControl);
    // Folders in full and no usage counting: the library would otherwise make them beside the test program.
    const std::pair<HRESULT (IqvdFiscora::*)(BSTR), std::string> texts[] = {
        {&IqvdFiscora::put_DiretorioEsquemas, FDir.Path() + "Esquemas/"},
        {&IqvdFiscora::put_DiretorioLog, FDir.Path() + "Log/"},
        {&IqvdFiscora::put_DiretorioLogErro, FDir.Path() + "LogErro/"},
        {&IqvdFiscora::put_DiretorioTemporario, FDir.Path() + "Temp/"},
        {&IqvdFiscora::put_DiretorioXmlDestinatario, FDir.Path() + "XmlDestinatario/"},
        {&IqvdFiscora::put_ModeloRetrato, FDir.Path() + "teste.rtm"},
    };
    ASSERT_EQ(FControl->put_DiagnosticMode(VARIANT_FALSE), S_OK);
    for (const auto& [put, value] : texts)
      ASSERT_EQ((FControl.Get()->*put)(TqvdBStr(value).Get()), S_OK) << value;
  }
  void TearDown() override {
    FControl.Reset();
    TqvdFiscogovFixture::TearDown();
  }

  std::string Esquemas() const { return FDir.Path() + "Esquemas/1.00/"; }
  static void WriteFile(const std::string& aFile, const std::string& aText) {
    std::ofstream(aFile, std::ios::binary) << aText;
  }

  /// Exports aXml to a new PDF of the test's folder and returns its name; a failure of the member fails the
  /// test with the member's message.
  std::string Exportar(const std::string& aXml) {
    const std::string pdf = FDir.Path() + "danfe" + std::to_string(FExportados++) + ".pdf";
    const HRESULT hr =
        FControl->ExportarNFCom(TqvdBStr(aXml).Get(), TqvdBStr("").Get(), fePDF, TqvdBStr(pdf).Get());
    EXPECT_EQ(hr, S_OK) << TakeErrorDescription();
    return pdf;
  }
  std::string Texto(const std::string& aPdf) {
    ::qvd::test::RunTestProgram({"pdftotext", "-layout", aPdf, "-"}, aPdf + ".txt");
    return std::regex_replace(ReadTestFile(aPdf + ".txt"), std::regex("[ \t]+"), " ");
  }
  int Paginas(const std::string& aPdf) {
    ::qvd::test::RunTestProgram({"pdfinfo", aPdf}, aPdf + ".info");
    std::smatch m;
    const std::string info = ReadTestFile(aPdf + ".info");
    return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
  }

  TqvdTempDir FDir;
  int FExportados = 0;
  TqvdComPtr<IqvdFiscora> FControl;
};

TEST_F(qvdFiscoraImprimir, APhraseWithLineBreaksPrintsWholeAndAddsNoSetting) {
  // Each second line names a setting the run writes after the phrase: read as a line of its own it would
  // win over the run's own value (the export would land in another file, or in none).
  const std::string desvio = FDir.Path() + "desviado.pdf";
  const struct {
    const char* Nome;
    std::string Frase;
    std::vector<std::string> Linhas;
  } casos[] = {
      {"CR LF", "Primeira linha\r\nSalvarComo=" + desvio, {"Primeira linha", "SalvarComo=" + desvio}},
      {"LF", "Primeira linha\nFormatoExportacao=2", {"Primeira linha", "FormatoExportacao=2"}},
      {"CR", "Primeira linha\rImprimirTarjaCancelada=1", {"Primeira linha", "ImprimirTarjaCancelada=1"}},
      {"aspas e barra", "\"Entre aspas\" \\ barra\nfim", {"\"Entre aspas\" \\ barra", "fim"}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.Nome);
    ASSERT_EQ(FControl->put_FraseContingencia(TqvdBStr(caso.Frase).Get()), S_OK);
    const std::string pdf = Exportar(::qvd::dataset::test::SampleNFCom());
    EXPECT_FALSE(fs::exists(desvio));
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(ReadTestFile(pdf).rfind("%PDF", 0), 0u) << "a PDF, not the HTML of FormatoExportacao=2";
    const std::string text = Texto(pdf);
    size_t at = 0;
    for (const std::string& linha : caso.Linhas) {
      at = text.find(linha + "\n", at);
      EXPECT_NE(at, std::string::npos) << linha << " in\n" << text;
    }
  }
}

TEST_F(qvdFiscoraImprimir, DocumentsWithTheSameKeyPrintOneRecordEach) {
  // Two bare documents one after the other with one key (a document given twice, or with a corrected
  // subscriber): each is a record of its own, printed on its own page by each shipped template.
  const std::string um = ::qvd::dataset::test::SampleNFCom();
  const std::string outro =
      std::regex_replace(um, std::regex("<xNome>Cliente Teste</xNome>"), "<xNome>Outro Assinante</xNome>");
  ASSERT_NE(outro, um);
  const std::pair<std::string, const char*> textos[] = {{um + outro, "Outro Assinante"},
                                                        {um + um, "Cliente Teste"}};
  for (const char* modelo : {"retrato.rtm", "paisagem.rtm"}) {
    for (const auto& [texto, segundo] : textos) {
      SCOPED_TRACE(std::string(modelo) + ": " + segundo);
      const std::string pdf = FDir.Path() + "dois" + std::to_string(FExportados++) + ".pdf";
      ASSERT_EQ(FControl->ExportarNFCom(TqvdBStr(texto).Get(), TqvdBStr(kModelos + modelo).Get(), fePDF,
                                        TqvdBStr(pdf).Get()),
                S_OK)
          << TakeErrorDescription();
      EXPECT_EQ(Paginas(pdf), 2);
      const std::string text = Texto(pdf);
      const size_t quebra = text.find('\f');
      ASSERT_NE(quebra, std::string::npos) << text;
      EXPECT_LT(text.find("Cliente Teste"), quebra) << text;
      EXPECT_NE(text.find(segundo, quebra), std::string::npos) << text;
    }
  }
}

TEST_F(qvdFiscoraImprimir, AnIncludedSchemaEditedBetweenTwoPrintsIsRead) {
  // The print data's schema includes the one that declares the document's types: cut short there, it can
  // build no print data, and whole again, it prints again.
  const std::string tipos = Esquemas() + "nfcomTiposBasico_v1.00.xsd";
  const std::string original = ReadTestFile(tipos);
  const std::string xml = ::qvd::dataset::test::SampleNFCom();
  EXPECT_NE(Texto(Exportar(xml)).find("Assinante Cliente Teste\n"), std::string::npos);
  WriteFile(tipos, original.substr(0, original.size() / 2));
  const std::string pdf = FDir.Path() + "cortado.pdf";
  EXPECT_NE(FControl->ExportarNFCom(TqvdBStr(xml).Get(), TqvdBStr("").Get(), fePDF, TqvdBStr(pdf).Get()),
            S_OK);
  EXPECT_NE(TakeErrorDescription(), "");
  EXPECT_FALSE(fs::exists(pdf));
  WriteFile(tipos, original);
  EXPECT_NE(Texto(Exportar(xml)).find("Assinante Cliente Teste\n"), std::string::npos);
}

} // namespace
} // namespace qvd::nfcom::ocx
