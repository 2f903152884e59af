// The conversions through the dataset library (registered beside the engine, reached by class id), the
// classification of its messages, the adapter's settings, and the certificate and updater operations.
#include <dlfcn.h>

#include <filesystem>

#include "qvdDatasetSample.h"
#include "qvdNFComFixture.h"

namespace qvd::nfcom::test {
namespace {

/// The real engine and the dataset library, both registered; the component's schema folder is the build's.
class NFComConversoes : public TqvdNFComFixture {
protected:
  // The base fixture comes first because it makes FNFCom, which is configured below. A failed
  // ASSERT here ends SetUp, and the test's body is then not run.
  void SetUp() override {
    TqvdNFComFixture::SetUp();
    FDataLibrary = ::qvd::test::LoadServerLibrary(QVD_FISCODATA_PATH);
    ASSERT_NE(FDataLibrary, nullptr) << ::dlerror();
    // The library is reached as a COM server: its exported registration function enters its
    // classes, so that the component can create the dataset object by class id. Without this call
    // each conversion would fail at creation.
    auto doRegister = reinterpret_cast<com::HRESULT (*)()>(::dlsym(FDataLibrary, "DllRegisterServer"));
    ASSERT_NE(doRegister, nullptr);
    ASSERT_EQ(doRegister(), com::S_OK);
    // The component receives the folder above the build's schema directory, not that directory
    // itself.
    FNFCom->SetDiretorioEsquemas(std::filesystem::path(QVD_ESQUEMAS_DIR).parent_path().string());
    // The lambda writes to a member of the fixture, so the component must not report progress
    // after the fixture is gone; TearDown releases it first.
    FNFCom->OnProgress = [this](const std::string& aLine) { FProgress.push_back(aLine); };
  }
  void TearDown() override {
    // The component goes before the base class cleans up, so whatever it still holds is released
    // while the fixture's environment exists.
    FNFCom.reset();
    TqvdNFComFixture::TearDown();
  }

  void* FDataLibrary = nullptr;
  std::vector<std::string> FProgress;
};

/// The class the classification raises for aMessage.
std::string ClassifiedAs(const std::string& aMessage) {
  // Catching the base class by reference keeps the real object, so ClassName gives the derived
  // class. The text must pass through unchanged, whichever class was chosen.
  try {
    TqvdNFCom::TrataExcecaoDataset(std::runtime_error(aMessage));
  } catch (const EqvdNFComException& e) {
    EXPECT_EQ(std::string(e.what()), aMessage);
    return e.ClassName();
  }
  // Reached only if the classification returns normally. No row expects this text, so such a case
  // fails by comparison.
  return "nothing raised";
}

TEST(NFComTrataExcecaoDataset, MessagesSelectTheirClassInTableOrder) {
  // The first row shows why order matters: it also holds "Campo" and "não encontrado", the words
  // of the field error, but the initialisation text wins. The last row matches no text and falls
  // back to EqvdNFComDataSetException.
  const struct {
    std::string Message;
    std::string Class;
  } cases[] = {
      {"Erro na inicialização dos datasets. Campo x não encontrado", "EqvdNFComDataSetCreateException"},
      {"O arquivo TX2 \"a.tx2\" não foi encontrado.", "EqvdNFComDataSetTX2ConteudoInvalidoException"},
      {"erro na carga do arquivo tx2: OPERAÇÃO DESCONHECIDA", "EqvdNFComDataSetTX2ConteudoInvalidoException"},
      {"Comando inválido: XYZ", "EqvdNFComDataSetTX2ConteudoInvalidoException"},
      {"Campo \"xNome\" não encontrado", "EqvdNFComDataSetCampoNaoEncontradoException"},
      {"Não é permitido incluir mais de uma NFCom", "EqvdNFComDataSetIncluirException"},
      {"Inclusão não permitida. O Dataset está aberto, salve-o antes de continuar.",
       "EqvdNFComDataSetIncluirException"},
      {"Edição não permitida. Abra o dataset principal para edição antes de continuar.",
       "EqvdNFComDataSetEditarException"},
      {"Lista de datasets não criada. Utilize o método CreateDataSets.",
       "EqvdNFComDataSetNaoEncontradoException"},
      {"Parte \"det.x.y\" não foi encontrada", "EqvdNFComDataSetNaoEncontradoException"},
      // Row 6 answers before row 7 when both texts are there.
      {"Erro na carga do arquivo TX2: dataset X não é um conjunto de datasets válido.",
       "EqvdNFComDataSetNaoEncontradoException"},
      {"Erro na carga do arquivo TX2: Y não é um conjunto de datasets válido.",
       "EqvdNFComDataSetNaoEncontradoException"},
      // The blanks belong to the texts: without them nothing matches.
      {"O arquivo TX2não foi encontrado", "EqvdNFComDataSetException"},
      {"Parte não foi encontrada", "EqvdNFComDataSetNaoEncontradoException"},
      {"Partenão foi encontrada", "EqvdNFComDataSetException"},
      {"qualquer outra falha", "EqvdNFComDataSetException"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClassifiedAs(c.Message), c.Class) << c.Message;
}

TEST_F(NFComConversoes, Tx2BecomesTheBatchThroughTheDatasetLibrary) {
  const std::string lote = FNFCom->ConverterTx2ParaXml(dataset::test::TSampleSteps().Tx2("7"));
  // Both sides are put in canonical form, so the comparison is about content and not about how the
  // XML is written. The "7" goes into both the TX2 and the expected batch.
  EXPECT_EQ(Canonical(lote), Canonical(dataset::test::ExpectedBatch("7")));
  const std::string mapping = FNFCom->GetMappingFile();
  // The mapping file is reported before the dataset component is created, so a failed creation
  // still leaves the path used in the progress.
  EXPECT_EQ(FProgress,
            (std::vector<std::string>{"ConverterTx2ParaXml: MappingFileName = " + mapping,
                                      "ConverterTx2ParaXml: Instanciando o componente NFComDataSet",
                                      "ConverterTx2ParaXml: Iniciando conversão",
                                      "ConverterTx2ParaXml: Conversão finalizada"}));
  // The datasets are made again for every conversion: a second batch holds only its own document.
  const std::string again = FNFCom->ConverterTx2ParaXml(dataset::test::TSampleSteps().Tx2("8"));
  // If the datasets of the first conversion were reused, its document would still be in this batch
  // and the comparison would fail.
  EXPECT_EQ(Canonical(again), Canonical(dataset::test::ExpectedBatch("8")));
}

TEST_F(NFComConversoes, Tx2FailuresArriveInTheirClasses) {
  // The empty argument is refused before the first progress line, as the next check confirms.
  EXPECT_EQ(MessageOf<EqvdNFComCheckParamsException>([&] { FNFCom->ConverterTx2ParaXml(""); }),
            "Favor informar o caminho ou o conteúdo do TX2 a ser convertido");
  EXPECT_TRUE(FProgress.empty());
  const std::string missing = FEnv.App() + "nada.tx2";
  // A single line that names no existing file is treated as a path, so the failure is about the
  // missing file and not about unknown commands.
  EXPECT_EQ(
      MessageOf<EqvdNFComDataSetTX2ConteudoInvalidoException>([&] { FNFCom->ConverterTx2ParaXml(missing); }),
      "O arquivo TX2 \"" + missing + "\" não foi encontrado.");
  // This text is taken as content, and the conversion fails at a field that does not exist. Only
  // the class and a non-empty message are checked, not the wording.
  EXPECT_NE(MessageOf<EqvdNFComDataSetException>(
                [&] { FNFCom->ConverterTx2ParaXml("INCLUIR\r\nINCLUIRNFCOM\r\ncampoInexistente=1\r\n"); }),
            "");
  // The failure is also written to the exception log, under the class it was given and not only
  // under the dataset library's message.
  EXPECT_NE(FEnv.ExceptionLog().find("EqvdNFComDataSetTX2ConteudoInvalidoException"), std::string::npos);
}

TEST_F(NFComConversoes, JsonFailuresArePlainWithTheirTx2WordsReplaced) {
  // Not a file: the text itself is the JSON.
  std::string message;
  // The handler for the component's own class stands first, so a failure of that class is reported
  // instead of passing as a plain one. If nothing is thrown, message stays empty and the
  // comparison below fails.
  try {
    FNFCom->ConverterJsonParaTx2("{isto não é json");
  } catch (const EqvdNFComException&) {
    ADD_FAILURE() << "a plain failure was expected";
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "Erro ao gerar XML por Json: Json inválido");
  // A JSON file whose TX2 names no known command: the dataset library's message, its TX2 words replaced.
  WriteFile(FEnv.App() + "nota.json", "{}");
  try {
    FNFCom->ConverterJsonParaXml(FEnv.App() + "nota.json");
    // Needed here, unlike in the first block: message still holds the earlier text, which has the
    // same prefix and no TX2 in it, so a conversion that raised nothing would pass the checks
    // below.
    ADD_FAILURE() << "no failure";
  } catch (const EqvdNFComException& e) {
    ADD_FAILURE() << "a plain failure was expected: " << e.what();
  } catch (const std::exception& e) {
    message = e.what();
  }
  // Searching backwards from position 0 can only match at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(message.rfind("Erro ao gerar XML por Json: ", 0), 0u) << message;
  EXPECT_EQ(message.find("TX2"), std::string::npos) << message;
  EXPECT_EQ(message.find("tx2"), std::string::npos) << message;
}

TEST_F(NFComConversoes, AdapterTakesTheLibraryDefaultsOnceAndPushesItsOwn) {
  TFiscodata adapter;
  // The getters answer on an adapter that has been given nothing and has not created its datasets.
  EXPECT_EQ(adapter.GetConfigSection(), "XMLENVIO");
  EXPECT_EQ(adapter.GetVersao(), "1.00");
  TFiscodata fresh;
  // The mapping file and the batch number are set before CreateDatasets, the call that passes the
  // adapter's settings to the library.
  fresh.SetMappingFileName(FNFCom->GetMappingFile());
  fresh.SetIdLote("55");
  fresh.GetDatasetControl().CreateDatasets();
  // The section and version never given came from the library, which knows them as XMLENVIO and 1.00.
  EXPECT_EQ(fresh.GetConfigSection(), "XMLENVIO");
  EXPECT_EQ(fresh.GetVersao(), "1.00");
  fresh.GetDatasetControl().Include();
  // The new record already holds "55" without any field having been written, so the batch number
  // reached the library as a setting.
  EXPECT_EQ(fresh.GetDatasetControl().GetFieldAsString("idLote"), "55");
  EXPECT_TRUE(fresh.GetDatasetControl().FieldExists("cUF"));
  EXPECT_FALSE(fresh.GetDatasetControl().FieldExists("cUF_ide"));
  // At this level the library's error is still an EOleException; the component's own classes come
  // only from the classification tested above.
  EXPECT_EQ(MessageOf<com::EOleException>([&] { fresh.GetDatasetControl().GetFieldAsString("naoExiste"); }),
            "Campo \"naoExiste\" não encontrado");
}

TEST_F(NFComConversoes, AdapterRetriesTheCreationOfAnUnregisteredLibrary) {
  ::qvd::test::TqvdTestRegistry empty; // a registry where nothing is registered
  TFiscodata adapter;
  EXPECT_NE(MessageOf<com::EOleException>([&] { adapter.GetDatasetControl().CreateDatasets(); }), "");
  // The second call must fail like the first. Had the adapter marked itself as created despite the
  // failure, this call would raise nothing and give an empty message.
  EXPECT_NE(MessageOf<com::EOleException>([&] { adapter.GetDatasetControl().CreateDatasets(); }), "");
}

// ---- certificates and the updater

class NFComAtualizador : public TqvdNFCom {
public:
  // Stands in for the request to the local updater: it records the arguments and returns Resposta,
  // so the tests need no updater running.
  std::string RequestAutoUpdaterLocal(const std::string& aVersao, const std::string& aDocumento,
                                      const std::string& aContent, const std::string& aMethod,
                                      const std::string& aURL, int32_t aTimeout, int32_t aPid) override {
    // The process id changes with each run, so only whether it is this process's own is recorded:
    // "1" if so. That keeps the expected line constant.
    Pedidos.push_back(aVersao + "|" + aDocumento + "|" + aMethod + "|" + aURL + "|" +
                      std::to_string(aTimeout) + "|" + std::to_string(aPid == ::getpid()));
    Conteudos.push_back(aContent);
    return Resposta;
  }
  std::vector<std::string> Pedidos, Conteudos;
  // AtualizarVersao takes its result from this answer: "ok" gives true, an empty text gives false.
  std::string Resposta = "ok";
};

class NFComUtilitarios : public ::testing::Test {
protected:
  // Creates what the updater looks for before it sends anything, so a test can remove one item and
  // see exactly that check fail.
  void SetUp() override {
    std::filesystem::create_directories(FEnv.App() + "Esquemas");
    std::filesystem::create_directories(FEnv.App() + "Templates");
    WriteFile(FEnv.App() + "NFComServidoresHom.ini", "[x]\n");
    WriteFile(FEnv.App() + "NFComServidoresProd.ini", "[x]\n");
    // The names are relative; the messages show them completed with the application folder, where
    // the files were written.
    FNFCom.SetArquivoServidoresHom("NFComServidoresHom.ini");
    FNFCom.SetArquivoServidoresProd("NFComServidoresProd.ini");
  }
  // Declared before FNFCom, so the environment is built first and destroyed last, and the
  // component lives entirely within it.
  TqvdNFComEnvironment FEnv;
  NFComAtualizador FNFCom;
};

TEST_F(NFComUtilitarios, VersionChecksComeBeforeAnyRequest) {
  // An empty message marks the valid version, which must lead to one request. The others need four
  // parts made of digits: "1.2.-3.4" has four, but the sign spoils one. A single blank counts as
  // not filled in.
  const struct {
    std::string Versao;
    std::string Mensagem;
  } cases[] = {{"1.2.3.4", ""},
               {" ", "Favor preencher o parâmetro aVersao"},
               {"1.2.3", "Parâmetro aVersao com valor inválido."},
               {"1.2.3.4.5", "Parâmetro aVersao com valor inválido."},
               {"1.2.x.4", "Parâmetro aVersao com valor inválido."},
               {"1.2.-3.4", "Parâmetro aVersao com valor inválido."}};
  for (const auto& c : cases) {
    // The same component serves every row, so the requests of the one before must not be counted
    // again.
    FNFCom.Pedidos.clear();
    EXPECT_EQ(MessageOf<EqvdNFComAutoUpdaterException>([&] { FNFCom.AtualizarVersao(c.Versao, 0); }),
              c.Mensagem)
        << c.Versao;
    EXPECT_EQ(FNFCom.Pedidos.size(), c.Mensagem.empty() ? 1u : 0u) << c.Versao;
  }
}

TEST_F(NFComUtilitarios, MissingFilesAndFoldersOfTheEnvironmentStopTheRequest) {
  // Only the servers file of the selected environment is checked: without homologation's file,
  // production passes and homologation fails.
  std::filesystem::remove(FEnv.App() + "NFComServidoresHom.ini");
  FNFCom.SetAmbiente(akProducao);
  EXPECT_EQ(MessageOf([&] { FNFCom.AtualizarVersao("1.0.0.0", 0); }),
            ""); // homologation's file is not needed
  FNFCom.SetAmbiente(akHomologacao);
  EXPECT_EQ(MessageOf<EqvdNFComAutoUpdaterException>([&] { FNFCom.AtualizarVersao("1.0.0.0", 0); }),
            "Caminho do arquivo de servidor de Homologação inválido. " + FEnv.App() +
                "NFComServidoresHom.ini");
  // The file is put back because its check would otherwise fail again and hide the one for the
  // Templates folder.
  WriteFile(FEnv.App() + "NFComServidoresHom.ini", "[x]\n");
  std::filesystem::remove(FEnv.App() + "Templates");
  EXPECT_NE(MessageOf<EqvdNFComAutoUpdaterException>([&] {
              FNFCom.AtualizarVersao("1.0.0.0", 0);
            }).rfind("Caminho da pasta Templates inválido. ", 0),
            std::string::npos);
}

TEST_F(NFComUtilitarios, RequestCarriesTheFoldersAndTheOptions) {
  // Only the schema folder is set at first, so the first content has no pastaTemplates line; it
  // appears after SetDiretorioTemplates.
  FNFCom.SetDiretorioEsquemas("Esquemas");
  EXPECT_TRUE(FNFCom.AtualizarVersao("2.1.4.22", 0));
  ASSERT_EQ(FNFCom.Pedidos.size(), 1u);
  EXPECT_EQ(FNFCom.Pedidos[0], "2.1.4.22|NFCOM|GET|http://127.0.0.1:3210/|1000000000|1");
  EXPECT_EQ(FNFCom.Conteudos[0],
            "pastaEsquemas=Esquemas\r\npastaInis=" + FEnv.App() +
                "\r\nreiniciarAplicacao=0\r\nnaoAtualizarRTMs=0\r\nnaoMostrarProgresso=0\r\n");
  // Each option is one bit, and combining them with "|" turns all three lines from 0 to 1.
  const TAutoUpdaterNFComOptions all = AutoUpdaterOptionBit(auNFComReiniciarAplicacao) |
                                       AutoUpdaterOptionBit(auNFComNaoAtualizarRTMs) |
                                       AutoUpdaterOptionBit(auNFComNaoMostrarProgresso);
  FNFCom.SetDiretorioTemplates("Templates");
  FNFCom.Resposta.clear();
  EXPECT_FALSE(FNFCom.AtualizarVersao("2.1.4.22", all));
  // Index 1 is the second request; its content was recorded although the empty answer made the
  // call return false.
  EXPECT_EQ(FNFCom.Conteudos[1],
            "pastaEsquemas=Esquemas\r\npastaTemplates=Templates\r\npastaInis=" + FEnv.App() +
                "\r\nreiniciarAplicacao=1\r\nnaoAtualizarRTMs=1\r\nnaoMostrarProgresso=1\r\n");
}

TEST_F(NFComUtilitarios, CertificateArgumentsAreCheckedFirst) {
  std::vector<std::string> progress;
  FNFCom.OnProgress = [&](const std::string& aLine) { progress.push_back(aLine); };
  EXPECT_EQ(MessageOf<EqvdNFComCheckParamsException>([&] { FNFCom.ListarCertificados(nullptr); }),
            "A lista do certificado não foi instanciada. ");
  // The progress line is sent before the list is checked, so it is there even though the call
  // fails.
  EXPECT_EQ(progress, (std::vector<std::string>{"ListarCertificados: Listando certificados"}));
  EXPECT_EQ(MessageOf<EqvdNFComCheckParamsException>([&] { FNFCom.RemoverCertificado(""); }),
            "Favor informar o nome do certificado");
}

} // namespace
} // namespace qvd::nfcom::test
