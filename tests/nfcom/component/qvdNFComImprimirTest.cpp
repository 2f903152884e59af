// The DANFE-COM as the subscriber gets it: documents authorised by the local authority, printed through the
// component with the project's portrait and landscape templates, read back with pdftotext, pdfinfo and
// zbarimg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComException.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdNFComRoadFixture.h"
#include "qvdTestCups.h"
#include "qvdTestPki.h"

namespace qvd::nfcom {
namespace {

namespace fs = std::filesystem;
using test::kSampleKey;
using test::MessageOf;
using test::WriteFile;

// The trailing slash matters here and in kSaida, since file names are appended to both directly.
const std::string kModelos = std::string(QVD_BINARY_DIR) + "/bin/Templates/Vm10/DanfeCom/";
// Pictures of page 1 stay here for a person to look at.
const std::string kSaida = std::string(QVD_BINARY_DIR) + "/tests/nfcom/component/danfecom/";

// Runs a tool with its output collected in aOut and returns that file's content. The exit status
// reaches only a caller that passes aStatus; the others judge by the text alone.
std::string Executa(const std::vector<std::string>& aArgs, const std::string& aOut, int* aStatus = nullptr) {
  const int status = ::qvd::test::RunTestProgram(aArgs, aOut);
  if (aStatus)
    *aStatus = status;
  return ReadTestFile(aOut);
}

// pdftotext's text with runs of blanks made one, so a test reads what a person reads.
std::string Texto(const std::string& aPdf) {
  // The "-" sends the text to standard output, which ends up in a .txt beside the PDF; -layout
  // keeps columns side by side as on the page.
  std::string text = Executa({"pdftotext", "-layout", aPdf, "-"}, aPdf + ".txt");
  // Only blanks and tabs are merged. Line breaks and form feeds stay, and the page check of the
  // long document relies on the form feeds.
  return std::regex_replace(text, std::regex("[ \t]+"), " ");
}

// The page count from pdfinfo's "Pages:" line, or -1 without such a line, so an unreadable PDF
// cannot pass for one with the expected number of pages.
int Paginas(const std::string& aPdf) {
  const std::string info = Executa({"pdfinfo", aPdf}, aPdf + ".info");
  std::smatch m;
  return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
}

// The access key as the page shows it, in blocks of four: 41250311... becomes "4125 0311 ...". The
// first block gets no blank before it, and substr lets a last block be shorter.
std::string ChaveEmGrupos(const std::string& aChave) {
  std::string out;
  for (size_t i = 0; i < aChave.size(); i += 4)
    out += (i ? " " : "") + aChave.substr(i, 4);
  return out;
}

// The text between the first aOpen and the next aClose after it. A missing mark and an empty
// element both give an empty string, so a caller that needs the value has to check for that.
std::string Entre(const std::string& aText, const std::string& aOpen, const std::string& aClose) {
  const size_t a = aText.find(aOpen);
  if (a == std::string::npos)
    return {};
  const size_t b = aText.find(aClose, a + aOpen.size());
  return b == std::string::npos ? std::string() : aText.substr(a + aOpen.size(), b - a - aOpen.size());
}

// The sample with aItens items (numbered, each named "Servico NNNN") in place of its one item.
std::string ComItens(std::string aXml, int aItens) {
  const size_t a = aXml.find("<det nItem=\"1\">");
  // The 6 is the length of "</det>", so the piece taken out includes its closing tag.
  const size_t b = aXml.find("</det>") + 6;
  const std::string det = aXml.substr(a, b - a);
  std::string all;
  for (int i = 1; i <= aItens; ++i) {
    char nome[32];
    // Four digits keep the names apart in a text search: unpadded, "Servico 45" would also be
    // found inside "Servico 450".
    std::snprintf(nome, sizeof nome, "Servico %04d", i);
    std::string one =
        std::regex_replace(det, std::regex("nItem=\"1\""), "nItem=\"" + std::to_string(i) + "\"");
    one = std::regex_replace(one, std::regex("<xProd>teste</xProd>"),
                             std::string("<xProd>") + nome + "</xProd>");
    all += one;
  }
  // Only the item's span is exchanged. The document's totals keep the values of the single item,
  // so they do not add up to the new item list.
  return aXml.replace(a, b - a, all);
}

// Adds the project's two templates to the road fixture, along with the steps the tests share:
// obtaining an authorised XML, exporting it and drawing page 1.
class qvdNFComImprimir : public test::TqvdNFComRoadFixture {
protected:
  void SetUp() override {
    // The base comes first because the settings below are made on its FNFCom.
    test::TqvdNFComRoadFixture::SetUp();
    fs::create_directories(kSaida);
    FNFCom->GetDANFEComSettings()->SetModeloRetrato(kModelos + "retrato.rtm");
    FNFCom->GetDANFEComSettings()->SetModeloPaisagem(kModelos + "paisagem.rtm");
  }

  // The sample signed, sent and authorised: the recipient XML as stored.
  std::string Autorizado() {
    // Signs and sends in one step. A refusal is recorded with the authority's answer, but the
    // method still goes on to read the recipient file.
    const std::string answer = FNFCom->EnviarNFCom(FNFCom->AssinarNFCom(test::SampleInfNFCom()));
    EXPECT_NE(answer.find("<cStat>100</cStat>"), std::string::npos) << answer;
    return ReadTestFile(RecipientFile());
  }

  // Exports aXml into the test's own folder and returns the path. The empty second argument names
  // no template, so the one configured for aModelo is used. The chosen model stays set on the
  // component, which is why each call sets it again.
  std::string Exportar(const std::string& aXml, const std::string& aNome,
                       TModeloImpressao aModelo = miRetrato, TFormatoExportacaoNFCom aFormato = fePDF) {
    FNFCom->GetDANFEComSettings()->SetModeloImpressao(aModelo);
    const std::string file = FEnv.App() + aNome;
    FNFCom->ExportarNFCom(aXml, "", aFormato, file);
    return file;
  }

  // Page 1 as a picture in the output folder; returns its path.
  std::string Pagina1(const std::string& aPdf, const std::string& aNome) {
    // pdftoppm adds ".png" itself and -singlefile keeps the page number out of the name, so the
    // tool gets the base without an extension and the returned path adds it.
    const std::string base = kSaida + aNome;
    Executa({"pdftoppm", "-r", "110", "-png", "-f", "1", "-l", "1", "-singlefile", aPdf, base},
            base + ".log");
    return base + ".png";
  }
};

TEST_F(qvdNFComImprimir, AnAuthorisedDocumentShowsEveryBlockWithEachTemplate) {
  const std::string xml = Autorizado();
  const std::string nProt = Entre(xml, "<nProt>", "</nProt>");
  const std::string qr = Entre(xml, "<qrCodNFCom>", "</qrCodNFCom>");
  ASSERT_FALSE(nProt.empty());
  ASSERT_FALSE(qr.empty());
  // The QR text is taken raw from the XML. Undoing the escaped ampersands and removing a CDATA
  // wrapper gives the plain text that a scanner reads from the picture.
  std::string qrTexto = std::regex_replace(qr, std::regex("&amp;"), "&");
  qrTexto = std::regex_replace(qrTexto, std::regex("^<!\\[CDATA\\[|\\]\\]>$"), "");

  for (const auto& [modelo, nome] : {std::pair{miRetrato, "retrato"}, std::pair{miPaisagem, "paisagem"}}) {
    SCOPED_TRACE(nome);
    const std::string pdf = Exportar(xml, std::string(nome) + ".pdf", modelo);
    const std::string text = Texto(pdf);
    // The parts are in printed form, not as the XML has them: the CNPJ with its punctuation, the
    // key in blocks of four, amounts such as 1.234,10 with a decimal comma.
    for (const std::string& part :
         {std::string("Empresa Teste Ltda"), std::string("11.222.333/0001-81"), std::string("Cliente Teste"),
          ChaveEmGrupos(kSampleKey), nProt, std::string("teste"), std::string("1.234,10"),
          std::string("111,54"), std::string("Informacao 1"), std::string("Informacao 2"),
          std::string("SEM VALOR FISCAL"), std::string("Documento Auxiliar da Nota Fiscal Fatura"),
          std::string("Página 1 de 1")})
      EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    // A document authorised in normal emission must carry neither of these notices.
    EXPECT_EQ(text.find("CONTINGÊNCIA"), std::string::npos);
    EXPECT_EQ(text.find("CANCELADA"), std::string::npos);
    const std::string png = Pagina1(pdf, nome);
    int status = -1;
    // With --raw and -q, zbarimg writes just the decoded data, one line per symbol. Comparing the
    // whole output therefore also shows that no second code was read from the page.
    const std::string lido = Executa({"zbarimg", "-q", "--raw", "--nodbus", png}, png + ".qr", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lido, qrTexto + "\n");
  }
}

TEST_F(qvdNFComImprimir, DocumentsOneAfterTheOtherEachShowTheirOwnQrCode) {
  const std::string xml = Autorizado();
  // The second document gets its own QR text by replacing the key throughout the XML. Were the key
  // not in the QR text, both documents would carry the same code and the test could not tell them
  // apart.
  ASSERT_NE(Entre(xml, "<qrCodNFCom>", "</qrCodNFCom>").find(kSampleKey), std::string::npos);
  // A second recipient XML of another subscriber and key (the print checks no signature).
  const std::string outraChave = "41250311222333000181620010000001241012345670";
  std::string outro =
      std::regex_replace(xml, std::regex("<xNome>Cliente Teste</xNome>"), "<xNome>Outro Assinante</xNome>");
  outro = std::regex_replace(outro, std::regex(kSampleKey), outraChave);

  // Two complete XMLs joined in one string are printed in one run, each on a page of its own.
  const std::string pdf = Exportar(xml + outro, "dois.pdf");
  ASSERT_EQ(Paginas(pdf), 2);
  const std::string text = Texto(pdf);
  EXPECT_LT(text.find("Cliente Teste"), text.find("Outro Assinante")) << text;
  for (const auto& [pagina, chave] : {std::pair{1, kSampleKey}, std::pair{2, outraChave}}) {
    const std::string png = kSaida + "dois" + std::to_string(pagina);
    // The same number as first and last page draws just that page, so the code read below can only
    // come from this document.
    Executa({"pdftoppm", "-r", "110", "-png", "-f", std::to_string(pagina), "-l", std::to_string(pagina),
             "-singlefile", pdf, png},
            png + ".log");
    const std::string lido = Executa({"zbarimg", "-q", "--raw", "--nodbus", png + ".png"}, png + ".qr");
    // Looking for the key behind "chNFCom=" ties it to the QR address's own parameter.
    EXPECT_NE(lido.find("chNFCom=" + chave), std::string::npos) << pagina << ": " << lido;
  }
}

TEST_F(qvdNFComImprimir, NoticesFollowTheDocumentAndTheOperation) {
  // A bare document in production, then in contingency: printed without a protocol.
  std::string producao =
      std::regex_replace(test::Sample(), std::regex("<tpAmb>2</tpAmb>"), "<tpAmb>1</tpAmb>");
  // Made from the production text, so this case differs from the one before it only in tpEmis.
  const std::string contingencia =
      std::regex_replace(producao, std::regex("<tpEmis>1</tpEmis>"), "<tpEmis>2</tpEmis>");
  // Each flag says whether its notice must appear. The comparisons below use it as the expected
  // result, so an unwanted notice fails just as a missing one does.
  struct {
    std::string Xml;
    bool Homologacao, Contingencia;
  } cases[] = {{test::Sample(), true, false}, {producao, false, false}, {contingencia, false, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    // The counter goes up after the trace above has taken its value, so a failure's trace number
    // matches the number in the PDF's name.
    const std::string text = Texto(Exportar(c.Xml, "aviso" + std::to_string(n++) + ".pdf"));
    EXPECT_EQ(text.find("SEM VALOR FISCAL") != std::string::npos, c.Homologacao) << text;
    // The protocol box holds the phrase in contingency.
    EXPECT_EQ(text.find("EMITIDO EM CONTINGÊNCIA Pendente de autorização.") != std::string::npos,
              c.Contingencia)
        << text;
    EXPECT_NE(text.find("Cliente Teste"), std::string::npos);
  }
}

TEST_F(qvdNFComImprimir, NineHundredItemsFlowOverPagesWithTheirCount) {
  const std::string pdf = Exportar(ComItens(test::Sample(), 900), "itens900.pdf");
  const int pages = Paginas(pdf);
  // This also stops the test on the -1 of an unreadable PDF, which would leave the loop below with
  // nothing to check.
  ASSERT_GT(pages, 5);
  const std::string text = Texto(pdf);
  for (int p = 1; p <= pages; ++p)
    EXPECT_NE(text.find("Página " + std::to_string(p) + " de " + std::to_string(pages)), std::string::npos)
        << p;
  // With 20 pages, for example, "Página 21" must not appear.
  EXPECT_EQ(text.find("Página " + std::to_string(pages + 1)), std::string::npos);
  // The first, a middle and the last item, to notice rows lost at either end or at a page break.
  for (const char* item : {"Servico 0001", "Servico 0450", "Servico 0900"})
    EXPECT_NE(text.find(item), std::string::npos) << item;
  // The totals come after the last item, on the last page.
  const size_t lastPage = text.rfind('\f', text.size() - 2);
  // pdftotext ends each page with a form feed, so lastPage is searched from before the final one:
  // in "A\fB\f" it finds index 1, just ahead of page B. The search for the totals starts at the
  // last item, which skips an earlier occurrence of the words.
  EXPECT_GT(text.find("TOTAL DA NOTA", text.find("Servico 0900")),
            lastPage == std::string::npos ? 0 : lastPage);
}

TEST_F(qvdNFComImprimir, ThePrintDataOfOneRunNeverReachesTheNext) {
  // The component keeps its print data between runs: rows of a long document, the phrases of another
  // environment and a preview's phrase must all be gone from the run after them.
  std::string producao =
      std::regex_replace(test::Sample(), std::regex("<tpAmb>2</tpAmb>"), "<tpAmb>1</tpAmb>");
  // More than one page proves that the first run really had many rows to leave behind.
  ASSERT_GT(Paginas(Exportar(ComItens(test::Sample(), 200), "longo.pdf")), 1);
  const std::string pdf = Exportar(producao, "depois.pdf");
  EXPECT_EQ(Paginas(pdf), 1);
  const std::string text = Texto(pdf);
  EXPECT_EQ(text.find("Servico 0200"), std::string::npos);
  EXPECT_EQ(text.find("SEM VALOR FISCAL"), std::string::npos);
  EXPECT_NE(text.find("Cliente Teste"), std::string::npos);
  // Back to the test environment: the phrase has to return, so it follows each document and not
  // the run before it.
  EXPECT_NE(Texto(Exportar(test::Sample(), "homologacao.pdf")).find("SEM VALOR FISCAL"), std::string::npos);
}

TEST_F(qvdNFComImprimir, AChangedMappingFileIsReadAgain) {
  // A schema folder of our own whose mapping file the test edits between two prints.
  const std::string origem = std::string(QVD_BINARY_DIR) + "/bin/Esquemas/1.00/";
  const std::string pasta = FEnv.App() + "Esquemas/";
  fs::create_directories(pasta + "1.00");
  // Everything but the mapping is linked, so the test edits a copy and leaves the build's schemas
  // alone. The targets are made canonical because a relative one would be resolved from the link's
  // own folder.
  for (const auto& entry : fs::directory_iterator(origem))
    if (entry.path().filename() != "Mapping.txt")
      fs::create_symlink(fs::canonical(entry.path()), pasta + "1.00/" + entry.path().filename().string());
  const std::string mapping = ReadTestFile(origem + "Mapping.txt");
  WriteFile(pasta + "1.00/Mapping.txt", mapping);
  FNFCom->SetDiretorioEsquemas(pasta);
  // This print makes the component read the unchanged mapping, so that there is something to go
  // stale.
  EXPECT_NE(Texto(Exportar(test::Sample(), "antes.pdf")).find("Cliente Teste"), std::string::npos);

  // The edit starts at this section and takes out the first matching line after it, leaving the
  // sections before it as they were. The pattern accepts both kinds of line ending.
  const size_t danfe = mapping.find("[DANFECOM]");
  ASSERT_NE(danfe, std::string::npos);
  WriteFile(pasta + "1.00/Mapping.txt",
            mapping.substr(0, danfe) + std::regex_replace(mapping.substr(danfe),
                                                          std::regex("XSDElementName=nfcomProc\r?\n"), "",
                                                          std::regex_constants::format_first_only));
  // A mapping kept from the first print would still work here; the error shows that the edited
  // file was read.
  EXPECT_EQ(MessageOf<EqvdNFComReportException>([&] { Exportar(test::Sample(), "depois.pdf"); }),
            "XSDElementName não configurado.");
  // With the line back the print works again, so neither the edit nor the failed run leaves
  // anything behind.
  WriteFile(pasta + "1.00/Mapping.txt", mapping);
  EXPECT_NE(Texto(Exportar(test::Sample(), "de-novo.pdf")).find("Cliente Teste"), std::string::npos);
}

TEST_F(qvdNFComImprimir, EachRunLogsTheFailuresItMeetsOnce) {
  // A fresh component's first run and a later one, each over a schema folder without its mapping file: the
  // run meets the missing file once, and the log has its line and the report's, no more.
  const std::string pasta = FEnv.App() + "SemMapping/";
  fs::create_directories(pasta + "1.00");
  FNFCom->SetDiretorioEsquemas(pasta);
  for (int run = 0; run < 2; ++run) {
    // The log grows over both runs, so each run is judged only by what was added after this
    // length.
    const size_t before = FEnv.ExceptionLog().size();
    EXPECT_EQ(MessageOf<EqvdNFComReportException>([&] { Exportar(test::Sample(), "sem.pdf"); }),
              "MappingFile não configurado ou arquivo inexistente.");
    const std::string added = FEnv.ExceptionLog().substr(before);
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 2) << run << "\n" << added;
  }
}

TEST_F(qvdNFComImprimir, APrintedDanfeComReachesTheNamedQueueWithItsCopies) {
  if (::qvd::test::TqvdTestScheduler::CupsdPath().empty())
    GTEST_SKIP() << "cupsd is not installed (Debian package cups): printing through a real CUPS scheduler is "
                    "not tested";
  const std::string xml = Autorizado();
  ::qvd::test::TqvdTestScheduler scheduler({"Padrao", "Balcao"});
  // Copies are set on the component, while the queue is named in the call below. "Padrao" exists
  // to show that the job did not go elsewhere.
  FNFCom->GetDANFEComSettings()->SetQtdeCopias(2);
  FNFCom->ImprimirNFCom(xml, "", "Balcao");
  // The scheduler works on its own after the call returns, so the output can be read only once the
  // job is complete. Both copies are expected within this one job.
  ASSERT_TRUE(scheduler.WaitForCompletedJobs("Balcao", 1)) << scheduler.Log();
  EXPECT_FALSE(fs::exists(scheduler.OutputFile("Padrao")));

  const std::string pdf = scheduler.OutputFile("Balcao");
  EXPECT_EQ(ReadTestFile(pdf).substr(0, 5), "%PDF-");
  EXPECT_EQ(Paginas(pdf), 2) << "one page per copy";
  // Each copy holds what one exported page holds.
  const std::string text = Texto(pdf);
  // The copies setting is still 2 here. The counts below fit only if an export ignores it and
  // writes a single copy.
  const std::string umaCopia = Texto(Exportar(xml, "uma-copia.pdf"));
  for (const std::string& part : {ChaveEmGrupos(kSampleKey), std::string("Empresa Teste Ltda"),
                                  std::string("11.222.333/0001-81"), Entre(xml, "<nProt>", "</nProt>")}) {
    // Without this check a part missing from both texts would pass below, as 0 equals 2 times 0.
    EXPECT_GT(test::Count(umaCopia, part), 0u) << part;
    EXPECT_EQ(test::Count(text, part), 2 * test::Count(umaCopia, part)) << part << "\n" << text;
  }
}

TEST_F(qvdNFComImprimir, HtmlExportCarriesItsPictures) {
  // The logo's path is set before the file exists, so the export that supplies the picture has to
  // succeed without it.
  FNFCom->GetDANFEComSettings()->SetLogotipoEmitente(FEnv.App() + "logo.png");
  // A small logo drawn by the tools at hand: page 1 of an earlier export.
  const std::string pdf = Exportar(test::Sample(), "logo.pdf");
  // pdftoppm turns the base name "logo" into logo.png, the very path configured above.
  Executa({"pdftoppm", "-r", "20", "-png", "-f", "1", "-l", "1", "-singlefile", pdf, FEnv.App() + "logo"},
          FEnv.App() + "logo.log");
  ASSERT_TRUE(fs::exists(FEnv.App() + "logo.png"));
  const std::string html = Exportar(test::Sample(), "danfe.html", miRetrato, feHTML);
  const std::string page = ReadTestFile(html);
  EXPECT_NE(page.find("Cliente Teste"), std::string::npos);
  size_t pictures = 0;
  // The export puts its pictures in "img" beside the page. Each one must be referred to by that
  // relative path, so that page and folder can be moved together.
  for (const auto& entry : fs::directory_iterator(FEnv.App() + "img")) {
    ++pictures;
    EXPECT_NE(page.find("img/" + entry.path().filename().string()), std::string::npos);
  }
  EXPECT_GE(pictures, 2u); // the logo and the QR code
}

TEST_F(qvdNFComImprimir, PreviewRunsTheViewerWithThePhraseOfTheRun) {
  const std::string viewer = FEnv.App() + "viewer.sh";
  // The script stands in for a viewer: it copies the file it is given to visto.pdf, where the test
  // can read what would have been shown.
  WriteFile(viewer, "#!/bin/sh\ncp \"$1\" '" + FEnv.App() + "visto.pdf'\n");
  fs::permissions(viewer, fs::perms::owner_all);
  ::setenv("QVD_REPORT_VIEWER", viewer.c_str(), 1);
  const char* display = std::getenv("DISPLAY");
  // Copied into a string because the setenv below may invalidate the pointer from getenv.
  const std::string saved = display ? display : "";
  ::setenv("DISPLAY", ":99", 1);
  std::string producao =
      std::regex_replace(test::Sample(), std::regex("<tpAmb>2</tpAmb>"), "<tpAmb>1</tpAmb>");

  FNFCom->VisualizarNFCom(producao, "");
  std::string text = Texto(FEnv.App() + "visto.pdf");
  EXPECT_NE(text.find("Cliente Teste"), std::string::npos);
  EXPECT_EQ(text.find("SEM VALOR FISCAL"), std::string::npos);
  EXPECT_EQ(text.find("PREVISÃO DE DANFCom"), std::string::npos);

  // The same document through the preview call overwrites visto.pdf. Only the preview's phrase
  // should be new.
  FNFCom->PreverNFCom(producao, "");
  text = Texto(FEnv.App() + "visto.pdf");
  EXPECT_NE(text.find("PREVISÃO DE DANFCom"), std::string::npos) << text;

  ::unsetenv("QVD_REPORT_VIEWER");
  // A variable that was unset and one that was empty are treated alike: both end up unset.
  if (saved.empty())
    ::unsetenv("DISPLAY");
  else
    ::setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(qvdNFComImprimir, LongValuesReachThePageWhole) {
  // Longer than the print-only fields' declared 100 characters and than a plain dataset text.
  std::string frase, complemento;
  // The phrase comes to 242 characters and the complement to 1908, each closed by a mark that is
  // lost if the value is cut anywhere.
  for (int i = 0; i < 30; ++i)
    frase += "frase" + std::to_string(i) + " ";
  for (int i = 0; i < 250; ++i)
    complemento += "info" + std::to_string(i) + " ";
  frase += "FIM-DA-FRASE";
  complemento += "FIM-DO-COMPLEMENTO";
  // The sample is a test-environment document, so this phrase is the one its print uses.
  FNFCom->GetDANFEComSettings()->SetFraseHomologacao(frase);
  const std::string xml = std::regex_replace(test::Sample(), std::regex("<infCpl>Informacao 2</infCpl>"),
                                             "<infCpl>" + complemento + "</infCpl>");
  // A template of the test's own, with wrapping and stretching on, so that the page's layout does
  // not cut the values. It is passed to the export directly and takes the place of the configured
  // ones.
  const std::string rtm = FEnv.App() + "longo.rtm";
  WriteFile(rtm, R"(<report name="Longo" pipeline="nfcomProc"><page paper="A4"/>
    <detail height="10">
      <expression x="0" y="0" width="190" height="5" expr="nfcomProc.FraseHomologacao" wordWrap="true" stretch="true"/>
      <subreport name="Info" pipeline="infCpl" x="0" y="6" width="190">
        <detail height="5"><field x="0" y="0" width="190" height="5" pipeline="infCpl" field="infCpl"
          wordWrap="true" stretch="true"/></detail>
      </subreport>
    </detail></report>)");
  const std::string pdf = FEnv.App() + "longo.pdf";
  FNFCom->ExportarNFCom(xml, rtm, fePDF, pdf);
  std::string text = Texto(pdf);
  // Long values wrap on the page and Texto keeps the line breaks; making them blanks lets a match
  // span two lines.
  text = std::regex_replace(text, std::regex("\\s+"), " ");
  EXPECT_NE(text.find("frase29 FIM-DA-FRASE"), std::string::npos) << text;
  EXPECT_NE(text.find("info249 FIM-DO-COMPLEMENTO"), std::string::npos) << text;
}

// A declaration inside the document's text (here in a CDATA section) is taken out before the document is
// cut, as the print has always done, also now that a document with none there is cut where it stands.
TEST_F(qvdNFComImprimir, ADeclarationInsideTheDocumentIsTakenOutOfItsText) {
  const std::string rtm = FEnv.App() + "complemento.rtm";
  WriteFile(rtm, R"(<report name="Complemento" pipeline="nfcomProc"><page paper="A4"/>
    <detail height="10">
      <subreport name="Info" pipeline="infCpl" x="0" y="0" width="190">
        <detail height="5"><field x="0" y="0" width="190" height="5" pipeline="infCpl" field="infCpl"/></detail>
      </subreport>
    </detail></report>)");
  // The declaration goes in any letter case and with or without an encoding. A processing
  // instruction whose name merely begins with "xml" stays, as does plain text.
  const struct {
    const char* Complemento;
    const char* Impresso;
  } casos[] = {
      {"<![CDATA[antes<?xml version=\"1.0\"?>depois]]>", "antesdepois"},
      {"<![CDATA[antes<?XML VERSION=\"1.0\" encoding=\"utf-8\"?>depois]]>", "antesdepois"},
      {"<![CDATA[antes<?xml-stylesheet?>depois]]>", "antes<?xml-stylesheet?>depois"},
      {"antes e depois", "antes e depois"},
  };
  for (const auto& caso : casos) {
    const std::string xml = std::regex_replace(test::Sample(), std::regex("<infCpl>Informacao 2</infCpl>"),
                                               std::string("<infCpl>") + caso.Complemento + "</infCpl>");
    const std::string pdf = FEnv.App() + "complemento.pdf";
    FNFCom->ExportarNFCom(xml, rtm, fePDF, pdf);
    EXPECT_NE(Texto(pdf).find(caso.Impresso), std::string::npos) << caso.Complemento << "\n" << Texto(pdf);
  }
}

TEST_F(qvdNFComImprimir, BadInputFailsWithTheReportClass) {
  const std::string sample = test::Sample();
  // Half a document, a foreign root element and blanks only: each gets past the parameter check
  // and fails in the report.
  struct {
    std::string Xml, Message;
  } cases[] = {
      {sample.substr(0, sample.size() / 2), "Conteúdo do XML é inválido"},
      {"<nada/>", "Conteúdo do XML é inválido"},
      {"   ", "XML para impressão do DaNFCom está vazio."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf<EqvdNFComReportException>([&] { Exportar(c.Xml, "ruim.pdf"); }), c.Message) << c.Xml;
  // A wholly empty XML is stopped earlier, by the parameter check, and so has another exception
  // class than the blanks above.
  EXPECT_EQ(MessageOf<EqvdNFComCheckParamsException>([&] { Exportar("", "ruim.pdf"); }),
            "Favor preencher o campo aXMLDestinatario");
  // With a sound XML and both templates cleared, the missing templates are the only thing left to
  // fail on.
  FNFCom->GetDANFEComSettings()->SetModeloRetrato("");
  FNFCom->GetDANFEComSettings()->SetModeloPaisagem("");
  EXPECT_EQ(MessageOf<EqvdNFComReportException>([&] { Exportar(sample, "ruim.pdf"); }),
            "Modelos paisagem e retrato não configurados. Favor configurar ao menos um dos dois.");
  // Every failing export above used this name, so one check shows that none of them left a file.
  EXPECT_FALSE(fs::exists(FEnv.App() + "ruim.pdf"));
}

TEST_F(qvdNFComImprimir, APrintStartedFromItsOwnProgressEventFailsClearly) {
  std::string inner;
  // The handler runs inside the outer export, so the nested call meets a print in progress. Its
  // message fills inner, and a repeat of the progress line then starts no further attempt.
  FNFCom->OnProgress = [&](const std::string& aLine) {
    if (aLine == "ExportarNFCom: Iniciando exportação do NFCom" && inner.empty())
      inner = MessageOf<EqvdNFComReportException>([&] { Exportar(test::Sample(), "dentro.pdf"); });
  };
  const std::string pdf = Exportar(test::Sample(), "fora.pdf");
  EXPECT_NE(inner.find("já existe uma impressão em andamento"), std::string::npos) << inner;
  EXPECT_FALSE(fs::exists(FEnv.App() + "dentro.pdf"));
  // The refused nested call must not spoil the outer run, which still delivers its document.
  EXPECT_NE(Texto(pdf).find("Cliente Teste"), std::string::npos);
  // The guard ends with the run: the next one prints.
  FNFCom->OnProgress = nullptr;
  EXPECT_NE(Texto(Exportar(test::Sample(), "depois.pdf")).find("Cliente Teste"), std::string::npos);
}

} // namespace
} // namespace qvd::nfcom
