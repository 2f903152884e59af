// The component's spine: a new object's state, the folder rule, the state codes, the print parameter block,
// the holders, the events, the reference lookup and the skeleton that every public operation runs in.
#include <gtest/gtest.h>

#include <filesystem>

#include "qvd/com/qvdComError.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/nfcom/qvdNFComConsts.h"
#include "qvd/nfcom/qvdNFComTemplates.h"
#include "qvdNFComFixture.h"

namespace qvd::nfcom {
namespace {

namespace fs = std::filesystem;
using test::MessageOf;
using test::TqvdNFComEnvironment;

// Checks the component from its initial state up to the frame in which its operations run. Most
// tests first build an environment with its own program folder and then the component, so that
// default paths, logs and counters land there and the environment outlives the object. Later tests
// use a fixture to reach the engine behind the component, and a subclass that makes Operacao and
// Passo callable from outside. Where counters are read back, the clock is fixed first, since the
// date decides the name of the file they go to.
TEST(qvdNFCom, NewComponentState) {
  TqvdNFComEnvironment env;
  TqvdNFCom nfcom;
  EXPECT_EQ(nfcom.GetAmbiente(), akHomologacao);
  EXPECT_EQ(nfcom.GetMaxSizeLoteEnvio(), 2048);
  EXPECT_TRUE(nfcom.GetDiagnosticMode());
  EXPECT_FALSE(nfcom.GetValidarEsquemaAntesEnvio());
  EXPECT_TRUE(nfcom.GetAtualizarArquivoServidores());
  EXPECT_EQ(nfcom.GetTipoCertificado(), ckMemory);
  EXPECT_EQ(nfcom.GetHttpLibs(), "");
  EXPECT_EQ(nfcom.GetModoOperacao(), moNormal);
  EXPECT_EQ(nfcom.GetVersaoManual(), vm10);
  EXPECT_EQ(nfcom.GetTimeOut(), 0);
  EXPECT_EQ(nfcom.GetArquivoServidoresHom(), "");
  EXPECT_EQ(nfcom.GetArquivoServidoresProd(), "");
  EXPECT_STREQ(nfcom.GetVersao(), "2.1.4.21");
  // Counted in UTF-16 units because accented letters take more than one byte in UTF-8, so the size
  // of the returned string would not be the number of characters.
  EXPECT_EQ(com::Utf8ToUtf16(nfcom.GetCaracteresRemoverAcentos()).size(), 50u);
  EXPECT_TRUE(nfcom.GetErrosValidador().empty());
  // The 27 states plus a last entry, AN. That entry is listed here but ObterCodigoUF does not
  // accept it.
  ASSERT_EQ(nfcom.GetLocalList().size(), 28u);
  EXPECT_EQ(nfcom.GetLocalList().front(), "AC=12");
  EXPECT_EQ(nfcom.GetLocalList()[15], "PR=41");
  EXPECT_EQ(nfcom.GetLocalList().back(), "AN=91");
  ASSERT_NE(nfcom.GetDANFEComSettings(), nullptr);
  EXPECT_EQ(nfcom.GetDANFEComSettings()->GetQtdeCopias(), 1);
  TqvdEmailSettings* mail = nfcom.GetEmailSettings();
  ASSERT_NE(mail, nullptr);
  // A second call must hand out the same object, otherwise settings made through the first pointer
  // would be lost.
  EXPECT_EQ(nfcom.GetEmailSettings(), mail);
  // Nothing was created in the program folder by construction.
  EXPECT_FALSE(fs::exists(env.App() + "Log"));
}

// Each folder getter: its default, whether it gains a trailing "/", whether it is created, and whether the
// expanded path is written back (then a later change of the program folder no longer moves it).
TEST(qvdNFCom, FolderRule) {
  // Member pointers let a single loop drive all six folders. The flags are independent: only
  // DiretorioLog is written back, while DiretorioLogErro and DiretorioTemporario are the ones that
  // add the separator themselves.
  struct TCase {
    const char* Name;
    std::string (TqvdNFCom::*Get)();
    void (TqvdNFCom::*Set)(const std::string&);
    const char* Default;
    bool Slash, Created, WrittenBack;
  } cases[] = {
      {"DiretorioLog", &TqvdNFCom::GetDiretorioLog, &TqvdNFCom::SetDiretorioLog, "Log/", false, true, true},
      {"DiretorioLogErro", &TqvdNFCom::GetDiretorioLogErro, &TqvdNFCom::SetDiretorioLogErro, "LogErro/", true,
       true, false},
      {"DiretorioTemporario", &TqvdNFCom::GetDiretorioTemporario, &TqvdNFCom::SetDiretorioTemporario, "Temp/",
       true, true, false},
      {"DiretorioXmlDestinatario", &TqvdNFCom::GetDiretorioXmlDestinatario,
       &TqvdNFCom::SetDiretorioXmlDestinatario, "XmlDestinatario/", false, true, false},
      {"DiretorioEsquemas", &TqvdNFCom::GetDiretorioEsquemas, &TqvdNFCom::SetDiretorioEsquemas, "Esquemas/",
       false, false, false},
      {"DiretorioTemplates", &TqvdNFCom::GetDiretorioTemplates, &TqvdNFCom::SetDiretorioTemplates,
       "Templates/", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new environment and component for each row, so that a folder created or a path written
    // back by one row cannot influence the next.
    TqvdNFComEnvironment env;
    TqvdNFCom nfcom;
    EXPECT_EQ((nfcom.*c.Get)(), env.App() + c.Default);
    // Must follow the getter call above, because asking for the path is what creates the folder.
    EXPECT_EQ(fs::is_directory(env.App() + c.Default), c.Created);

    TqvdTempDir other;
    // Moves the program folder after the first read. A getter that stored its expanded path still
    // answers with the old folder; the others expand their relative default again and follow the
    // move.
    SetAppDirForTesting(other.Path());
    EXPECT_EQ((nfcom.*c.Get)(), (c.WrittenBack ? env.App() : other.Path()) + c.Default);
    // The temporary folder ends with this pass, so the program folder is put back before going on.
    SetAppDirForTesting(env.App());

    // An absolute folder that does not exist yet, written without its trailing separator.
    const std::string absolute = env.App() + "fora/" + c.Name;
    (nfcom.*c.Set)(absolute);
    // On this first read the folder is not there yet, so only the getters with Slash set return a
    // closing "/". For DiretorioLog the answer is ".../fora/DiretorioLog".
    EXPECT_EQ((nfcom.*c.Get)(), c.Slash ? absolute + "/" : absolute);
    EXPECT_EQ(fs::is_directory(absolute), c.Created);
    // Once it exists, expansion itself adds the separator.
    if (c.Created) {
      // The first read created the folder, so DiretorioLog now answers ".../fora/DiretorioLog/".
      // Callers that append a file name depend on this difference.
      EXPECT_EQ((nfcom.*c.Get)(), absolute + "/");
    }
  }
}

TEST(qvdNFCom, DiretorioLogErroMovesTheExceptionLogOfTheProcess) {
  TqvdNFComEnvironment env;
  TqvdNFCom nfcom;
  // Neither of the two levels exists, so the setter has to create the parent as well.
  const std::string folder = env.App() + "erros/aqui";
  nfcom.SetDiretorioLogErro(folder);
  // The setter alone updates the process-wide folder, closing separator included; no getter has
  // been called.
  EXPECT_EQ(GetGLOBAL_DiretorioLogErro(), folder + "/");
  EXPECT_TRUE(fs::is_directory(folder));
  // Constructing the exception is enough to write its line to the log; it is never thrown here.
  EqvdNFComCheckParamsException raised("uma mensagem");
  EXPECT_NE(
      ReadTestFile(folder + "/NFCom_exception.log").find("EqvdNFComCheckParamsException : uma mensagem"),
      std::string::npos);
}

TEST(qvdNFCom, SchemaFolderWithVersionAndMappingFile) {
  TqvdNFComEnvironment env;
  TqvdNFCom nfcom;
  EXPECT_EQ(nfcom.DiretorioEsquemasCompleto(), env.App() + "Esquemas/1.00/");
  EXPECT_EQ(nfcom.GetMappingFile(), env.App() + "Esquemas/1.00/Mapping.txt");
  nfcom.SetDiretorioEsquemas(env.App() + "xsd");
  // The version is appended directly to the expanded folder. While "xsd" does not exist it gets no
  // separator, so "xsd" + "1.00/" gives "xsd1.00/".
  EXPECT_EQ(nfcom.GetMappingFile(), env.App() + "xsd1.00/Mapping.txt");
  fs::create_directory(env.App() + "xsd");
  // Now that the folder exists, expansion returns "xsd/" and the same setting leads to
  // "xsd/1.00/". The path is worked out on each call, not remembered.
  EXPECT_EQ(nfcom.GetMappingFile(), env.App() + "xsd/1.00/Mapping.txt");
  // The code as text: "2" for the initial akHomologacao and "1" for akProducao.
  EXPECT_EQ(nfcom.GetTipoAmbiente(), "2");
  nfcom.SetAmbiente(akProducao);
  EXPECT_EQ(nfcom.GetTipoAmbiente(), "1");
}

TEST(qvdNFCom, ObterCodigoUFFindsTheTwentySevenStatesInAnyCase) {
  TqvdNFComEnvironment env;
  // A Monday in the second week of June 2024, which gives the counter file its name,
  // 2024-06-2.ini.
  const auto at = FromDateTime(EncodeDateTime(2024, 6, 3, 10));
  SetNowForTesting([at] { return at; });
  TqvdNFCom nfcom;
  struct TCase {
    const char* UF;
    int32_t Code;
  } found[] = {{"pr", 41}, {"PR", 41}, {"sP", 35}, {"AC", 12}, {"to", 17}, {"df", 53}};
  for (const auto& c : found)
    EXPECT_EQ(nfcom.ObterCodigoUF(c.UF), c.Code) << c.UF;
  // AN is in the local list and still refused; " PR" shows that blanks are not trimmed, though
  // case is ignored.
  for (const char* uf : {"AN", "", "XX", " PR"}) {
    // The log grows from pass to pass, so its size is noted to look only at what this call adds.
    const size_t before = env.ExceptionLog().size();
    EXPECT_EQ(MessageOf<EqvdNFComException>([&] { nfcom.ObterCodigoUF(uf); }),
              std::string("UF ") + uf + " não encontrada.");
    // Raised, then raised again as a new exception: the message reaches the log twice.
    const std::string added = env.ExceptionLog().substr(before);
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 2) << added;
  }
  // 6 successful and 4 failed calls make 10: a call is counted whatever its outcome, and a failure
  // adds one more count under the name of its exception class.
  EXPECT_EQ(ReadTestFile(env.App() + "Log/diagnosticmode/nfcom/2024-06-2.ini"),
            "[DIAGNOSTIC]\r\nObterCodigoUF=10\r\nObterCodigoUF.EqvdNFComException=4\r\n");
}

TEST(qvdNFCom, PrintParameterBlockFillsThePhrasesAndHasTenLines) {
  TqvdNFComEnvironment env;
  TqvdNFCom nfcom;
  TDANFEComSettings& danfe = *nfcom.GetDANFEComSettings();
  danfe.SetModeloRetrato("Templates/retrato.rtm");
  danfe.SetModeloImpressao(miPaisagem);
  danfe.SetQtdeCopias(3);
  nfcom.LoadConfiguracoesImpressao();
  // Order matters as much as content. A relative model path is expanded against the program
  // folder, while an empty one stays empty instead of turning into the folder itself.
  EXPECT_EQ(nfcom.GetPrintSettings(),
            (std::vector<std::string>{"MappingFile=" + env.App() + "Esquemas/1.00/Mapping.txt",
                                      "ModeloRetrato=" + env.App() + "Templates/retrato.rtm",
                                      "ModeloPaisagem=", "VersaoManual=1.00", "QtdeCopias=3",
                                      "FraseContingencia=EMITIDO EM CONTINGÊNCIA Pendente de autorização.",
                                      "FraseHomologacao=SEM VALOR FISCAL", "ModeloImpressao=Paisagem",
                                      "LogotipoEmitente=", "Linedelimiter=|"}));
  // Both phrases were empty before the load. The standard texts go not only into the block but
  // also back into the settings object.
  EXPECT_EQ(danfe.GetFraseHomologacao(), FRASEHOMOLOGACAO);
  EXPECT_EQ(danfe.GetFraseContingencia(), FRASECONTINGENCIA);
  danfe.SetFraseHomologacao("TESTE");
  nfcom.LoadConfiguracoesImpressao();
  // The block is rebuilt on each load; appending would give 20 lines here.
  EXPECT_EQ(nfcom.GetPrintSettings().size(), 10u);
  // A phrase already set is kept; the standard text replaces only an empty one.
  EXPECT_EQ(nfcom.GetPrintSettings()[6], "FraseHomologacao=TESTE");
}

TEST(qvdNFCom, DANFEComSettingsSetterFreesTheReplacedHolder) {
  // Reports its own destruction through a flag of the test. The component holds it as a
  // TDANFEComSettings, so this works only because the base destructor is virtual.
  struct TWatched : TDANFEComSettings {
    explicit TWatched(bool& aFreed) : Freed(aFreed) {}
    ~TWatched() override { Freed = true; }
    bool& Freed;
  };
  TqvdNFComEnvironment env;
  // Declared outside the inner block because the destructors write to them when the component
  // ends.
  bool firstFreed = false, secondFreed = false;
  {
    TqvdNFCom nfcom;
    auto* first = new TWatched(firstFreed);
    // The component takes ownership here, so the test never deletes the holder.
    nfcom.SetDANFEComSettings(first);
    nfcom.SetDANFEComSettings(first); // the held holder again: nothing happens
    EXPECT_FALSE(firstFreed);
    EXPECT_EQ(nfcom.GetDANFEComSettings(), first);
    nfcom.SetDANFEComSettings(new TWatched(secondFreed));
    EXPECT_TRUE(firstFreed);
    // Null is refused before the held object is touched: the second holder is still alive
    // afterwards, and the component is never left without settings.
    EXPECT_THROW(nfcom.SetDANFEComSettings(nullptr), EqvdNFComException);
    EXPECT_FALSE(secondFreed);
  }
  // Leaving the block destroyed the component, and with it the holder it owned.
  EXPECT_TRUE(secondFreed);
}

TEST(qvdNFCom, UnknownTemplateNameIsReportedAsRequested) {
  TqvdNFComEnvironment env;
  TqvdNFCom nfcom;
  // Inside the test body the unqualified name is the free function, so the method is compared with
  // the lookup it must agree with.
  EXPECT_EQ(nfcom.LoadTemplate("envioSinc.SOAP"), LoadTemplate("enviosinc.soap"));
  // Where the free function returns an empty text, the method raises. The message repeats the name
  // untouched, with its leading blank and its capitals.
  for (const char* name : {" envioSinc.soap", "EnvioSinc"})
    EXPECT_EQ(MessageOf<EqvdNFComArquivoNaoEncontradoException>([&] { nfcom.LoadTemplate(name); }),
              std::string("Arquivo de template não encontrado: ") + name);
}

TEST(qvdNFCom, CopiaArquivoNeverOverwritesAndNeverComplains) {
  TqvdNFComEnvironment env;
  const std::string a = env.App() + "a.txt", b = env.App() + "b.txt";
  test::WriteFile(a, "primeiro");
  TqvdNFCom::CopiaArquivo(a, b);
  EXPECT_EQ(ReadTestFile(b), "primeiro");
  test::WriteFile(a, "segundo");
  // An existing target is left as it is and the caller gets no sign of it, so code that needs the
  // new content cannot rely on this call.
  EXPECT_NO_THROW(TqvdNFCom::CopiaArquivo(a, b));
  EXPECT_EQ(ReadTestFile(b), "primeiro");
  // A missing source is passed over in silence too, and no empty target is left behind.
  EXPECT_NO_THROW(TqvdNFCom::CopiaArquivo(env.App() + "falta.txt", env.App() + "c.txt"));
  EXPECT_FALSE(fs::exists(env.App() + "c.txt"));
}

// ---- through the real engine ----

using qvdNFComEngine = test::TqvdNFComFixture;

TEST_F(qvdNFComEngine, ReferenceInfoOfDocumentsAndEvents) {
  const std::string sample = ReadTestFile(QVD_SHARED_DIR "/samples/nfcom/nfcom-unsigned-rich-homolog.xml");
  // The result is the complete Id attribute, with its "NFCom" prefix.
  EXPECT_EQ(FNFCom->GetReferenceInfo(sample, false), "NFCom41250311222333000181620010000001231012345679");
  // The flag chooses the element searched for: with true, a document without an infEvento fails
  // even though its infNFCom has an Id.
  EXPECT_EQ(MessageOf<EqvdRIDudAMLInvalidoException>([&] { FNFCom->GetReferenceInfo(sample, true); }),
            "Campo Id do Evento não encontrado.");
  const std::string evento = "<eventoNFCom xmlns=\"http://www.portalfiscal.inf.br/nfcom\"><infEvento "
                             "Id=\"ID1101113526\"><tpAmb>2</tpAmb></infEvento></eventoNFCom>";
  EXPECT_EQ(FNFCom->GetReferenceInfo(evento, true), "ID1101113526");
  // The first infNFCom decides, even when a later one has an Id.
  const std::string semId = "<a><infNFCom versao=\"1.00\"/><infNFCom Id=\"NFCom2\"/></a>";
  EXPECT_EQ(MessageOf<EqvdRIDudAMLInvalidoException>([&] { FNFCom->GetReferenceInfo(semId, false); }),
            "Campo Id não encontrado na NFCom");
  // Text that is not well-formed fails in the parser and surfaces as a COM error, not as the
  // exception for a missing Id.
  EXPECT_THROW(FNFCom->GetReferenceInfo("<a>", false), com::EOleException);
}

TEST_F(qvdNFComEngine, EngineLogFilesReachOnLog) {
  std::vector<std::string> seen;
  FNFCom->OnLog = [&](const std::string& aSufix, const std::string& aId, const std::string& aFilename) {
    seen = {aSufix, aId, aFilename};
  };
  const std::string folder = FNFCom->GetDiretorioLog();
  // Calls the engine directly, as the component's own steps are not needed to trigger the event.
  // The empty fourth argument leaves the file name to the engine. The temporary strings live until
  // the end of the full statement, which covers the call.
  com::OleCheck(FNFCom->GetGovUtils()->Log(com::TqvdBStr("<x/>").Get(), com::TqvdBStr("ped-sta").Get(),
                                           com::TqvdBStr("123").Get(), com::TqvdBStr("").Get(),
                                           com::TqvdBStr(folder).Get()));
  // Stops the test if the handler never ran, since the indexes below would then reach into an
  // empty vector.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "ped-sta");
  EXPECT_EQ(seen[1], "123");
  // The name of the log written, without its folder.
  EXPECT_EQ(seen[2].find('/'), std::string::npos) << seen[2];
  EXPECT_TRUE(fs::exists(folder + seen[2])) << seen[2];
  // The suffix has 16 characters: "-123" is 4, "-ped-sta" is 8 and ".xml" is 4. The id comes
  // before the suffix.
  EXPECT_EQ(seen[2].substr(seen[2].size() - 16), "-123-ped-sta.xml");
  // Without a handler the log is still written, and nothing else happens.
  FNFCom->OnLog = nullptr;
  // A given file name is used as it stands, without id or suffix added, and the text is closed
  // with a line break.
  com::OleCheck(FNFCom->GetGovUtils()->Log(com::TqvdBStr("<y/>").Get(), com::TqvdBStr("sta").Get(),
                                           com::TqvdBStr("").Get(), com::TqvdBStr("sta.xml").Get(),
                                           com::TqvdBStr(folder).Get()));
  EXPECT_EQ(ReadTestFile(folder + "sta.xml"), "<y/>\r\n");
}

// ---- the skeleton of the public operations ----

class TOperacoes : public TqvdNFCom {
public:
  using TqvdNFCom::Operacao;
  using TqvdNFCom::Passo;
};

// Runs Operacao with small lambdas in place of real steps, so that the frame itself is tested:
// order, progress messages, counting and the handling of failures.
class qvdNFComOperacao : public testing::Test {
protected:
  void SetUp() override {
    const auto at = FromDateTime(EncodeDateTime(2024, 6, 3, 10));
    SetNowForTesting([at] { return at; });
    FNFCom.OnProgress = [this](const std::string& aMessage) { FProgress.push_back(aMessage); };
  }
  // The file name follows from the date set in SetUp; changing one means changing the other.
  std::string Counted() { return ReadTestFile(FEnv.App() + "Log/diagnosticmode/nfcom/2024-06-2.ini"); }

  // Declared before the component so that it is built first and destroyed last: the component
  // needs its folders for its whole life.
  TqvdNFComEnvironment FEnv;
  TOperacoes FNFCom;
  std::vector<std::string> FProgress;
};

TEST_F(qvdNFComOperacao, MainStepsRunAfterTheChecksAndReportTheirSteps) {
  const TqvdOperacao op{"StatusDoServicoNFCom"};
  std::vector<std::string> order;
  // The return value of the main steps passes through unchanged, and its type decides the type of
  // the call.
  const int result = FNFCom.Operacao(
      op, [&] { order.push_back("checks"); },
      [&] {
        order.push_back("main");
        FNFCom.Passo(op, "Iniciando consulta de status");
        FNFCom.Passo(op, "Consulta finalizada");
        return 7;
      });
  EXPECT_EQ(result, 7);
  EXPECT_EQ(order, (std::vector<std::string>{"checks", "main"}));
  EXPECT_EQ(FProgress, (std::vector<std::string>{"StatusDoServicoNFCom: Iniciando consulta de status",
                                                 "StatusDoServicoNFCom: Consulta finalizada"}));
  // One call counts once, however many steps it reports.
  EXPECT_EQ(Counted(), "[DIAGNOSTIC]\r\nStatusDoServicoNFCom=1\r\n");
  // Counted under another name where the operation's Part says so.
  FNFCom.Operacao({"ConsultarCadastroNFCom", "ConsultaCadastro"}, [] {});
  EXPECT_EQ(Counted(), "[DIAGNOSTIC]\r\nStatusDoServicoNFCom=1\r\nConsultaCadastro=1\r\n");
}

TEST_F(qvdNFComOperacao, FailuresAreCountedThenRaisedAsTheOperationSays) {
  // Unchanged: the very class and message.
  EXPECT_EQ(MessageOf<EqvdNFComCheckParamsException>([&] {
              // With only a name given, the failure passes through with its class and message
              // intact.
              FNFCom.Operacao({"A"}, [] { throw EqvdNFComCheckParamsException("parametro ruim"); });
            }),
            "parametro ruim");
  // The operation's own class, with the cause's message (a COM failure here).
  EXPECT_EQ(MessageOf<EqvdNFComEnviarNFComException>([&] {
              // Two classes are involved: the caller sees the one named in the template argument,
              // while the counter records the class of the cause, EOleException.
              FNFCom.Operacao<EqvdNFComEnviarNFComException>({"B", nullptr, nullptr, rlPropriaClasse}, [] {
                throw com::EOleException(com::E_FAIL, "falha do engine");
              });
            }),
            "falha do engine");
  // A fixed class counted, and the failure dropped.
  EXPECT_EQ(FNFCom.Operacao({"C", nullptr, "EqvdFixa", rlDescartar},
                            []() -> std::string { throw std::runtime_error("sumiu"); }),
            "");
  // A failed check keeps its class and is not counted as a failure.
  EXPECT_THROW(FNFCom.Operacao(
                   {"D"}, [] { throw EqvdNFComCheckConfigException("O campo UF está vazio."); },
                   [] { ADD_FAILURE() << "main steps ran after a failed check"; }),
               EqvdNFComCheckConfigException);
  // A failed action leaves two lines, the call and the failure. C shows the fixed name instead of
  // the class really thrown. D has only its call, because the failure came from the checks and not
  // from the main steps.
  EXPECT_EQ(Counted(),
            "[DIAGNOSTIC]\r\nA=1\r\nA.EqvdNFComCheckParamsException=1\r\nB=1\r\nB.EOleException=1\r\n"
            "C=1\r\nC.EqvdFixa=1\r\nD=1\r\n");
}

TEST_F(qvdNFComOperacao, WithoutDiagnosticModeNothingIsCounted) {
  // Has to come before the first operation, as counting is on by default.
  FNFCom.SetDiagnosticMode(false);
  FNFCom.Operacao({"A"}, [] {});
  EXPECT_FALSE(fs::exists(FEnv.App() + "Log/diagnosticmode"));
  // The component does not even hold a counter object when counting is off.
  EXPECT_FALSE(FNFCom.Telemetry());
}

} // namespace
} // namespace qvd::nfcom
