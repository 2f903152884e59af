// The SDK's own routines: the component catalogue, the settings holder's template names and the small helpers
// that programs linking the component call directly.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <jpeglib.h>

#include "qvd/nfcom/qvdNFComDANFECom.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvd/nfcom/qvdXsdNFComUtils.h"
#include "qvd/package/qvdDANFEComSettings.h"
#include "qvd/package/qvdFiscopack.h"
#include "qvdNFComFixture.h"
#include "qvdTestPki.h"

namespace qvd::package {
namespace {

using ::qvd::nfcom::test::MessageOf;
using ::qvd::nfcom::test::WriteFile;

TEST(Fiscopack, RegisterPutsTqvdNFComOnItsPageOnce) {
  Register();
  Register();
  const auto& entries = RegisteredComponents();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "TqvdNFCom");
  EXPECT_EQ(entries[0].Page, "Quarvellin NFCom");
  auto first = entries[0].Factory();
  auto second = entries[0].Factory();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first.get(), second.get());
}

TEST(Fiscopack, SomenteNumero) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},     {"0", true},     {"0123456789", true}, {" 1", false},
      {"1 ", false},  {"1.5", false},  {"-1", false},        {"12a", false},
      {"١٢٣", false}, {"１２", false}, {"²", false},         {std::string("1\0", 2), false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(nfcom::SomenteNumero(text), expected) << text;
}

TEST(Fiscopack, PG_DelimitedText) {
  struct TCase {
    std::vector<std::string> list;
    std::string delimiter, quote, expected;
  };
  const std::vector<TCase> cases = {
      {{}, ",", "'", ""},
      {{"a"}, ",", "'", "'a'"},
      {{"a", "b"}, ",", "", "a,b"},
      {{"a", "b"}, ", ", "\"", "\"a\", \"b\""},
      {{"", "b", ""}, ";", "", ";b;"},
      {{"a", "b"}, "", "", "ab"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nfcom::PG_DelimitedText(c.list, c.delimiter, c.quote), c.expected) << c.expected;
}

TEST(Fiscopack, GetValueTagFilho) {
  const std::string xml = "<a><cStat>1</cStat><prot><cStat>100</cStat><xMotivo>ok</xMotivo></prot></a>";
  const std::vector<std::vector<std::string>> cases = {
      {"prot", "cStat", "100"},
      {"prot", "xMotivo", "ok"},
      {"prot", "nada", ""},
      {"nada", "cStat", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nfcom::GetValueTagFilho(c[0], c[1], xml), c[2]) << c[0] << "/" << c[1];
}

TEST(Fiscopack, GetLocalCode) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PR", "41"}, {"AN", "91"}, {"sp", "35"}, {"AC", "12"}, {"XX", ""}, {"", ""}, {"PR ", ""},
  };
  nfcom::test::TqvdNFComEnvironment env;
  nfcom::TqvdNFCom component;
  for (const auto& [uf, code] : cases) {
    component.SetUF(uf);
    EXPECT_EQ(component.GetLocalCode(), code) << uf;
  }
}

// A 2×2 grey JPEG written with libjpeg, so the decoder meets a file it must accept.
void WriteJpeg(const std::string& aFile) {
  FILE* out = std::fopen(aFile.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, out);
  info.image_width = 2;
  info.image_height = 2;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  JSAMPLE row[2] = {0, 255};
  for (int y = 0; y < 2; ++y) {
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(out);
}

TEST(Fiscopack, JPGToBMPAcceptsAJpegAndReportsEveryBadFileAsFalse) {
  nfcom::test::TqvdNFComEnvironment env;
  const std::string good = env.App() + "good.jpg";
  WriteJpeg(good);
  const std::string jpeg = ReadTestFile(good);
  ASSERT_GT(jpeg.size(), 100u);

  TqvdPicture picture;
  ASSERT_TRUE(nfcom::JPGToBMP(good, picture));
  EXPECT_EQ(picture.Width, 2);
  EXPECT_EQ(picture.Height, 2);

  // Each bad file leaves the picture as it was.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"truncated.jpg", jpeg.substr(0, jpeg.size() / 2)},
      {"header-only.jpg", jpeg.substr(0, 4)},
      {"garbage.jpg", std::string(jpeg.substr(0, 2)) + std::string(300, '\xFF')},
      {"not-a-jpeg.jpg", "GIF89a not at all"},
      {"empty.jpg", ""},
  };
  for (const auto& [name, bytes] : bad) {
    WriteFile(env.App() + name, bytes);
    TqvdPicture untouched;
    EXPECT_FALSE(nfcom::JPGToBMP(env.App() + name, untouched)) << name;
    EXPECT_EQ(untouched.Width, 0) << name;
  }
  EXPECT_FALSE(nfcom::JPGToBMP(env.App() + "missing.jpg", picture));
  EXPECT_EQ(picture.Width, 2);
}

TEST(Fiscopack, AplicarQuebraDeLinhaNeedsAnExistingDatasetAndChangesNothingWithoutDelimiter) {
  nfcom::TqvdNFComDANFECom bridge(nullptr, nullptr);
  bridge.SetVersaoManual(nfcom::vm10);
  EXPECT_THROW(bridge.AplicarQuebraDeLinha("nada", "xObs"), nfcom::EqvdXSDNFComException);

  // Before any print run the bridge has no line delimiter: the text stays as it is (and the loop ends).
  auto owned = std::make_unique<nfcom::TQvdXSDNFComClientDataSet>("obs");
  auto* obs = owned.get();
  auto handle = std::make_unique<nfcom::TQvdNFComHandleField>(*obs, "XSDDS_ID");
  handle->SetDataSetLink(obs);
  obs->AttachField(std::move(handle));
  obs->AttachField(std::make_unique<nfcom::TqvdXSDNFComStringField>(*obs, "xObs", 60));
  obs->CreateDataSet();
  bridge.GetDados()->GetDataSetList().Add(std::move(owned));
  for (const char* text : {"a|b", "|"}) {
    obs->Append();
    obs->FieldByName("xObs").SetAsString(text);
    obs->Post();
  }
  bridge.AplicarQuebraDeLinha("obs", "xObs");
  obs->First();
  EXPECT_EQ(obs->FieldByName("xObs").AsString(), "a|b");
  EXPECT_THROW(bridge.AplicarQuebraDeLinha("obs", "nada"), std::exception);
}

// The real engine, registered in a private registry, for the routines that go through a utilities object.
class FiscopackEngine : public nfcom::test::TqvdNFComFixture {};

TEST_F(FiscopackEngine, GetNotaSelectsTheIndexedInfNFComOfItsParent) {
  const std::string inf = R"(<infNFCom Id="NFCom1" versao="1.00"><ide><cUF>41</cUF></ide></infNFCom>)";
  const std::string one = R"(<NFCom xmlns="http://www.portalfiscal.inf.br/nfcom">)" + inf + "</NFCom>";
  const std::string lot = "<lote>" + one + one + "</lote>";
  const std::string two = R"(<NFCom xmlns="http://www.portalfiscal.inf.br/nfcom">)" + inf + inf + "</NFCom>";
  struct TCase {
    int32_t index;
    std::string xml;
    bool found;
  };
  for (const TCase& c : std::vector<TCase>{{0, one, true},
                                           {1, one, false},
                                           {0, lot, true},
                                           {1, lot, false},
                                           {1, two, true},
                                           {2, two, false},
                                           {-1, one, false}}) {
    const std::string nota = nfcom::GetNota(c.index, c.xml);
    EXPECT_EQ(!nota.empty(), c.found) << c.index << " " << c.xml;
    if (c.found) {
      EXPECT_NE(nota.find("<cUF>41</cUF>"), std::string::npos) << nota;
      EXPECT_EQ(nota.rfind("<infNFCom", 0), 0u) << nota;
    }
  }
}

bool EndsWith(const std::string& aText, const std::string& anEnd) {
  return aText.size() >= anEnd.size() && aText.compare(aText.size() - anEnd.size(), anEnd.size(), anEnd) == 0;
}

TEST_F(FiscopackEngine, TemplateNamesDefaultToTheInstalledTemplatesAndKeepWhatWasSet) {
  TDANFEComSettings fresh;
  const std::string retrato = fresh.GetModeloRetrato();
  EXPECT_EQ(retrato.front(), '/') << retrato;
  EXPECT_TRUE(EndsWith(retrato, "/Templates/Vm10/DanfeCom/retrato.rtm")) << retrato;
  const std::string paisagem = fresh.GetModeloPaisagem();
  EXPECT_EQ(paisagem.substr(0, paisagem.size() - 12), retrato.substr(0, retrato.size() - 11));
  EXPECT_TRUE(EndsWith(paisagem, "/Templates/Vm10/DanfeCom/paisagem.rtm")) << paisagem;
  // The stored fields now hold the defaults.
  EXPECT_EQ(fresh.nfcom::TDANFEComSettings::GetModeloRetrato(), retrato);

  // A name set before the first call stays; only the empty one receives its default.
  TDANFEComSettings set;
  set.SetModeloRetrato("meu/retrato.rtm");
  EXPECT_EQ(set.GetModeloPaisagem(), paisagem);
  EXPECT_EQ(set.nfcom::TDANFEComSettings::GetModeloRetrato(), "meu/retrato.rtm");
  EXPECT_TRUE(EndsWith(set.GetModeloRetrato(), "/meu/retrato.rtm"));

  // A fresh holder with a stored name returns it expanded: the utilities object is made on the way.
  TDANFEComSettings absolute;
  absolute.SetModeloPaisagem("/modelos/p.rtm");
  EXPECT_EQ(absolute.GetModeloPaisagem(), "/modelos/p.rtm");
  EXPECT_EQ(&absolute.GetGovUtils(), &absolute.GetGovUtils());
}

// A component that has printed once: its bridge keeps that run's line delimiter and its print data,
// configured and emptied, for the program to load documents into.
class FiscopackQuebraDeLinha : public FiscopackEngine {
protected:
  void SetUp() override {
    FiscopackEngine::SetUp();
    FNFCom->SetDiretorioEsquemas(std::string(QVD_BINARY_DIR) + "/bin/Esquemas/");
    FNFCom->GetDANFEComSettings()->SetModeloRetrato(kRetrato);
  }

  // The sample with its fiscal note and its two complementary lines replaced.
  static std::string Sample(const std::string& aFisco, const std::string& aCpl1, const std::string& aCpl2) {
    std::string xml =
        ReadTestFile(std::string(QVD_SHARED_DIR) + "/samples/nfcom/nfcom-unsigned-rich-homolog.xml");
    for (const auto& [from, to] :
         {std::pair{std::string("teste total da NFCom"), aFisco},
          std::pair{std::string("Informacao 1"), aCpl1}, std::pair{std::string("Informacao 2"), aCpl2}})
      xml.replace(xml.find(from), from.size(), to);
    return xml;
  }

  static std::string Texto(const std::string& aPdf) {
    ::qvd::test::RunTestProgram({"pdftotext", "-layout", aPdf, "-"}, aPdf + ".txt");
    return ReadTestFile(aPdf + ".txt");
  }

  // Prints aXmls[0] with aDelimitador through the component (returns the PDF's text in aTexto), then loads
  // every document into the print data the way the bridge does.
  nfcom::TqvdNFComDANFECom& Carregar(const std::string& aDelimitador, const std::vector<std::string>& aXmls,
                                     std::string* aTexto = nullptr) {
    FNFCom->GetDANFEComSettings()->SetLineDelimiter(aDelimitador);
    const std::string pdf = FEnv.App() + "danfe.pdf";
    FNFCom->ExportarNFCom(aXmls.at(0), "", nfcom::fePDF, pdf);
    if (aTexto)
      *aTexto = Texto(pdf);
    nfcom::TqvdNFComDANFECom& bridge = FNFCom->GetNFComDANFECom();
    for (const std::string& xml : aXmls)
      bridge.GetDados()->LoadFromXMLContent(R"(<nfcomProc xmlns="http://www.portalfiscal.inf.br/nfcom">)" +
                                            xml.substr(xml.find("<NFCom")) + "</nfcomProc>");
    return bridge;
  }

  // Every stored value of a field, whatever row the master shows.
  static std::vector<std::string> Valores(nfcom::TqvdNFComDANFECom& aBridge, const std::string& aDataSet,
                                          const std::string& aCampo) {
    const TqvdDataSet& dataSet = aBridge.GetDados()->DataSetByName(aDataSet).DataSet();
    size_t campo = 0;
    while (dataSet.Fields(campo).FieldName() != aCampo)
      ++campo;
    // Every stored row has its handle (XSDDS_ID, the first field).
    std::vector<std::string> valores;
    for (size_t row = 0; dataSet.RecordValue(row, 0); ++row)
      valores.push_back(dataSet.RecordValue(row, campo).value_or("(null)"));
    return valores;
  }

  const std::string kRetrato = std::string(QVD_BINARY_DIR) + "/bin/Templates/Vm10/DanfeCom/retrato.rtm";
};

TEST_F(FiscopackQuebraDeLinha, BreaksOnlyTheNamedFieldAtEveryDelimiterOfTheLastRun) {
  struct {
    std::string Delimitador, Valor, Esperado;
  } cases[] = {
      {"#nl#", "um#NL#dois#nl#tres#Nl#", "um\r\ndois\r\ntres\r\n"}, // any case, each one, the last too
      {"|", "|a||b", "\r\na\r\n\r\nb"},
      {"ç", "maçã Çx", "ma\r\nã \r\nx"}, // accented letters fold like the others
      {"aa", "aaab", "\r\nab"},          // left to right, never overlapping
      {"#nl#", "sem quebra", "sem quebra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Delimitador + " " + c.Valor);
    std::string texto;
    nfcom::TqvdNFComDANFECom& bridge = Carregar(c.Delimitador, {Sample(c.Valor, c.Valor, "outra")}, &texto);
    // The print itself shows the text as it stands.
    EXPECT_NE(texto.find(c.Valor), std::string::npos) << texto;
    bridge.AplicarQuebraDeLinha("INFCPL", "infCpl");
    EXPECT_EQ(Valores(bridge, "infCpl", "infCpl"), (std::vector<std::string>{c.Esperado, "outra"}));
    EXPECT_EQ(Valores(bridge, "nfcomProc", "infAdFisco"), std::vector<std::string>{c.Valor});
    // What is broken holds no delimiter any more.
    bridge.AplicarQuebraDeLinha("infCpl", "infCpl");
    EXPECT_EQ(Valores(bridge, "infCpl", "infCpl")[0], c.Esperado);
  }
}

TEST_F(FiscopackQuebraDeLinha, WorksOnTheRowsTheHandlerShowsAndNamesWhatIsMissing) {
  nfcom::TqvdNFComDANFECom& bridge = FNFCom->GetNFComDANFECom();
  FNFCom->ExportarNFCom(Sample("f", "a", "b"), "", nfcom::fePDF, FEnv.App() + "danfe.pdf");
  // The run empties its print data.
  EXPECT_EQ(MessageOf([&] { bridge.AplicarQuebraDeLinha("infCpl", "infCpl"); }),
            "DataSet infCpl não foi encontrado");

  // Two documents: the detail rows are those of the current document, the last one loaded.
  Carregar("|", {Sample("f", "um|dois", "x"), Sample("f", "tres|quatro", "y")});
  bridge.AplicarQuebraDeLinha("infCpl", "infCpl");
  EXPECT_EQ(Valores(bridge, "infCpl", "infCpl"),
            (std::vector<std::string>{"um|dois", "x", "tres\r\nquatro", "y"}));
  bridge.GetDados()->DataSetByName("nfcomProc").First();
  bridge.AplicarQuebraDeLinha("infCpl", "infCpl");
  EXPECT_EQ(Valores(bridge, "infCpl", "infCpl"),
            (std::vector<std::string>{"um\r\ndois", "x", "tres\r\nquatro", "y"}));

  EXPECT_THROW(bridge.AplicarQuebraDeLinha("infCpl", "nada"), std::exception);
  EXPECT_EQ(MessageOf([&] { bridge.AplicarQuebraDeLinha("nada", "infCpl"); }),
            "DataSet nada não foi encontrado");
}

// A program's bridge that breaks the complementary lines of each document once it is read, before the report
// receives its data.
class TPonteComQuebra : public nfcom::TqvdNFComDANFECom {
public:
  using nfcom::TqvdNFComDANFECom::TqvdNFComDANFECom;

protected:
  void NFComProcBeforePost(nfcom::TQvdXSDNFComClientDataSet& aDataSet) override {
    nfcom::TqvdNFComDANFECom::NFComProcBeforePost(aDataSet);
    AplicarQuebraDeLinha("infCpl", "infCpl");
  }
};

TEST_F(FiscopackQuebraDeLinha, BrokenTextPrintsAsSeparateLines) {
  TPonteComQuebra bridge(FNFCom->GetGov(), FNFCom->GetGovUtils());
  const std::string pdf = FEnv.App() + "quebrado.pdf";
  bridge.SetParams("MappingFile=" + std::string(QVD_BINARY_DIR) + "/bin/Esquemas/1.00/Mapping.txt\r\n" +
                   "ModeloRetrato=" + kRetrato + "\r\nVersaoManual=1.00\r\nQtdeCopias=1\r\n" +
                   "Linedelimiter=#nl#\r\nFormatoExportacao=1\r\nSalvarComo=" + pdf + "\r\n");
  bridge.SetXML(Sample("fisco#nl#nota", "um#NL#dois", "tres#nl#quatro"));
  bridge.Exportar();
  const std::string texto = Texto(pdf);
  EXPECT_NE(texto.find("INFORMAÇÕES COMPLEMENTARES\n\n um\n dois\n tres\n quatro\n"), std::string::npos)
      << texto;
  // Only the field named: the fiscal note prints as it stands.
  EXPECT_NE(texto.find("fisco#nl#nota"), std::string::npos);
}

} // namespace
} // namespace qvd::package
