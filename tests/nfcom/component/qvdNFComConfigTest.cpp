// The settings file: where it is looked for, every setting of its table written and read back, the
// reader's own defaults, secrets written protected, older plain and scrambled values, the failures, and two
// programs saving one file at once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "qvd/com/qvdComError.h"
#include "qvd/foundation/qvdIniFile.h"
#include "qvd/foundation/qvdSecret.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvdNFComConfiguracoes.h"
#include "qvdNFComFixture.h"

namespace qvd::nfcom {
namespace {

namespace fs = std::filesystem;
using test::MessageOf;
using test::WriteFile;

using qvdNFComConfig = test::TqvdNFComFixture;

// The values a setting of each kind takes in the round trip. Two rounds give every setting two values, so
// that one which happens to equal a default in one round is told apart in the other; texts and numbers also
// differ from row to row, so that a value landing in another setting shows.
namespace tipo {

struct Texto {
  // The value is built from the key, so SenhaProxy gives a-SenhaProxy/ in round 0 and
  // b-SenhaProxy/ in round 1. A ProtegidoLongo row gets 5000 more characters after the slash.
  static std::string Valor(std::string_view aChave, TqvdSegredo aSegredo, int aLeitura, int aRodada) {
    (void)aLeitura;
    // The closing slash: a folder's getter makes the folder and adds a slash when it exists, so a value that
    // already ends in one reads the same before and after.
    std::string valor = (aRodada == 0 ? "a-" : "b-") + std::string(aChave) + "/";
    // Tokens run longer than an ordinary read of the file returns.
    if (aSegredo == TqvdSegredo::ProtegidoLongo)
      valor += std::string(5000, 't');
    return valor;
  }
  // Tells what a reload should give for a saved value; ordinary texts come back as they were. Each
  // kind has this pair of functions, and Linha calls them without knowing the kind.
  static std::string Lido(const std::string& aValor) { return aValor; }
};

// A name saved without its surrounding blanks.
struct Aparado {
  // The blanks are still there in the component that saves and are dropped on the way to the file,
  // so the two components differ here by design.
  static std::string Valor(std::string_view aChave, TqvdSegredo aSegredo, int aLeitura, int aRodada) {
    return "  " + Texto::Valor(aChave, aSegredo, aLeitura, aRodada) + "  ";
  }
  // Trims the saved component's value, because the loaded one is expected to hold the name without
  // blanks.
  static std::string Lido(const std::string& aValor) { return Trim(aValor); }
};

struct Inteiro {
  static int32_t Valor(std::string_view, TqvdSegredo, int aLeitura, int aRodada) {
    // A row with Leitura 12 gets 4012 in round 0 and 7012 in round 1. Since Leitura is unique, no
    // two rows share a number within a round, and small places in the load keep clear of defaults
    // such as 2048 and 30000.
    return 4000 + 3000 * aRodada + aLeitura;
  }
  static int32_t Lido(int32_t aValor) { return aValor; }
};

// For kinds with few values: Primeiro is used in round 0 and Segundo in round 1. The order
// matters, because the main test compares the file of round 0 with literal words such as
// SMARTCARD, CONTINGENCIA and Paisagem; swapping a pair breaks those checks.
template <class T, T Primeiro, T Segundo> struct Dois {
  static T Valor(std::string_view, TqvdSegredo, int, int aRodada) {
    return aRodada == 0 ? Primeiro : Segundo;
  }
  static T Lido(T aValor) { return aValor; }
};

using Logico = Dois<bool, false, true>;
using Ambiente = Dois<TAmbienteKind, akProducao, akHomologacao>;
using VersaoManual = Dois<TVersaoManualNFCom, vm10, vm10>; // the one version there is
using ModoOperacao = Dois<TModoOperacaoNFCom, moContingencia, moNormal>;
using TipoCertificado = Dois<TCertificadoKind, ckSmartCard, ckMemory>;
using UseTLS = Dois<TUseTLS, utUseImplicitTLS, utUseExplicitTLS>;
using ModeloImpressao = Dois<TModeloImpressao, miPaisagem, miRetrato>;

} // namespace tipo

/// One row of the settings table as the round trip sees it: its key, and its value put in and compared.
struct TLinha {
  // A bare pointer that the closures copy as well, so the text must outlive the list, as a string
  // literal does.
  const char* Chave;
  std::function<void(TqvdNFCom&, int aRodada)> Preencher;
  // Compares what aLido returns with what aSalvo returns, after the kind's Lido has been applied
  // to the latter.
  std::function<void(TqvdNFCom& aSalvo, TqvdNFCom& aLido)> Conferir;
};

// TTipo supplies the values, aObter and aDefinir reach the setting. The value type follows from
// TTipo, so a kind that does not fit the setter fails to compile.
template <class TTipo, class TObter, class TDefinir>
TLinha Linha(const char* aChave, TqvdSegredo aSegredo, int aLeitura, TObter aObter, TDefinir aDefinir) {
  // Both closures capture by value because they live on in the static list after this call has
  // returned.
  return {aChave,
          [=](TqvdNFCom& aNFCom, int aRodada) {
            aDefinir(aNFCom, TTipo::Valor(aChave, aSegredo, aLeitura, aRodada));
          },
          [=](TqvdNFCom& aSalvo, TqvdNFCom& aLido) {
            // The expected value is read from the saved component, not computed again with Valor.
            // A test can therefore overwrite some settings after FillEverything and still compare
            // the whole table.
            EXPECT_EQ(aObter(aLido), TTipo::Lido(aObter(aSalvo))) << aChave;
          }};
}

// Builds the rows from the same table that the component uses: the .def file is included with
// QVD_CONFIGURACAO defined to produce one Linha per row. A setting added to the table joins the
// round trip without a change here.
const std::vector<TLinha>& Linhas() {
// Expands to two lambdas with a comma between them and so fills two arguments of Linha at once.
// For the field UF they call GetUF and SetUF.
#define QVD_OBJETO_Componente(Campo)                                                                         \
  [](TqvdNFCom& aNFCom) { return aNFCom.Get##Campo(); },                                                     \
      [](TqvdNFCom& aNFCom, const auto& aValor) { aNFCom.Set##Campo(aValor); }
// The parameters must match the columns of the table in number and order. Secao, Padrao and Motor
// are accepted but not used in this expansion; Objeto selects the macro that supplies the getter
// and setter.
#define QVD_CONFIGURACAO(Secao, Chave, Objeto, Campo, Tipo, Padrao, Segredo, Leitura, Motor)                 \
  Linha<tipo::Tipo>(Chave, TqvdSegredo::Segredo, Leitura, QVD_OBJETO_##Objeto(Campo)),
  // Built on the first call and kept, so the returned reference stays valid for the whole run.
  static const std::vector<TLinha> linhas{
#include "qvdNFComConfiguracoes.def"
  };
#undef QVD_CONFIGURACAO
#undef QVD_OBJETO_Componente
  return linhas;
}

/// A component whose every stored setting takes its value of the round.
void FillEverything(TqvdNFCom& aNFCom, int aRodada) {
  for (const TLinha& linha : Linhas())
    linha.Preencher(aNFCom, aRodada);
}

// The order of the arguments matters: the kind's change, such as trimming, is applied to aSalvo
// alone. Neither is const, since the getters are called on a plain reference and a folder's getter
// may create the folder.
void ExpectEverything(TqvdNFCom& aSalvo, TqvdNFCom& aLido) {
  for (const TLinha& linha : Linhas())
    linha.Conferir(aSalvo, aLido);
}

/// The keys of a section in the order the table writes them.
std::vector<std::string> KeysOf(std::string_view aSecao) {
  std::vector<std::string> chaves;
  for (const TqvdNFCom::TConfiguracao& configuracao : TqvdNFCom::Configuracoes())
    if (configuracao.Secao == aSecao)
      chaves.emplace_back(configuracao.Chave);
  return chaves;
}

TEST(qvdNFComConfigTable, TheTestSeesTheComponentsRows) {
  const auto& configuracoes = TqvdNFCom::Configuracoes();
  // Fatal, because the loop indexes both lists with one counter.
  ASSERT_EQ(Linhas().size(), configuracoes.size());
  for (size_t i = 0; i < configuracoes.size(); ++i)
    EXPECT_STREQ(Linhas()[i].Chave, configuracoes[i].Chave);
}

TEST(qvdNFComConfigTable, PlacesInTheLoadAndTheEngineHandOverAreUnique) {
  // Inserting a number that is already present returns false in second, which is how a duplicate
  // is found and reported under its key.
  std::set<int> leituras, motores;
  for (const TqvdNFCom::TConfiguracao& configuracao : TqvdNFCom::Configuracoes()) {
    SCOPED_TRACE(configuracao.Chave);
    // A row without a place in the load would never be read.
    EXPECT_GT(configuracao.Leitura, 0);
    EXPECT_TRUE(leituras.insert(configuracao.Leitura).second);
    EXPECT_GE(configuracao.Motor, 0);
    // Zero may stand in several rows, so it is left out of the uniqueness check; places above it
    // must differ.
    if (configuracao.Motor > 0) {
      EXPECT_TRUE(motores.insert(configuracao.Motor).second);
    }
  }
}

TEST_F(qvdNFComConfig, EveryKeyWrittenAndReadBackWithSecretsProtected) {
  // Round 0 comes first because the literal checks on the file below are written for its values.
  FillEverything(*FNFCom, 0);
  // Values whose reading back the table cannot judge by itself: folders expanded beside the program, a name
  // trimmed, texts beyond ASCII.
  FNFCom->SetDiretorioLogErro(FEnv.App() + "erros");
  // Relative folders are stored as given and expanded beside the program by the getter: MeusLogs/
  // is read back as the program's folder followed by MeusLogs/.
  FNFCom->SetDiretorioLog("MeusLogs/");
  FNFCom->SetNomeCertificado("  CN=EMPRESA TESTE LTDA  ");
  FNFCom->SetArquivoServidoresHom("hom.ini");
  FNFCom->SetDiretorioEsquemas("Xsd/");
  FNFCom->SetCaracteresRemoverAcentos("áé");
  FNFCom->GetEmailSettings()->SetAssunto("Assunto ç");
  std::vector<std::string> progress;
  FNFCom->OnProgress = [&](const std::string& aMessage) { progress.push_back(aMessage); };
  // An empty name stands for NFComConfig.ini in the program's folder.
  FNFCom->SaveConfig("");
  const std::string file = FEnv.App() + "NFComConfig.ini";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(progress, (std::vector<std::string>{
                          "SaveConfig: Salvando as configurações do componente no arquivo " + file,
                          "SaveConfig: As configurações foram armazenadas em: " + file}));

  // Read with a plain ini reader, so the file is judged by itself and not through LoadConfig,
  // which could hide a mistake made the same way in both directions.
  const ::qvd::TqvdIniFile ini(file);
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"NFCOM", "MAIL", "DANFECOM"}));
  // ReadSection returns the keys in file order, so this comparison covers missing keys, extra keys
  // and their order.
  for (const char* secao : {"NFCOM", "MAIL", "DANFECOM"})
    EXPECT_EQ(ini.ReadSection(secao), KeysOf(secao)) << secao;
  // Literal names anchor the order; the comparison above takes its expectation from the table and
  // would follow any change made there.
  EXPECT_EQ(ini.ReadSection("NFCOM").front(), "UF");
  EXPECT_EQ(ini.ReadSection("MAIL").front(), "AnexarDaNFEComPDF");
  // Values in the file's own words.
  EXPECT_EQ(ini.ReadString("NFCOM", "Ambiente", ""), "1");
  EXPECT_EQ(ini.ReadString("NFCOM", "TipoCertificado", ""), "SMARTCARD");
  EXPECT_EQ(ini.ReadString("NFCOM", "ModoOperacao", ""), "CONTINGENCIA");
  EXPECT_EQ(ini.ReadString("NFCOM", "NomeCertificado", ""), "CN=EMPRESA TESTE LTDA");
  EXPECT_EQ(ini.ReadString("NFCOM", "DiretorioEsquemas", ""), "Xsd/"); // as set, not expanded
  EXPECT_EQ(ini.ReadString("NFCOM", "DiagnosticMode", ""), "0");
  EXPECT_EQ(ini.ReadString("MAIL", "UseTLS", ""), "UseImplicitTLS");
  EXPECT_EQ(ini.ReadString("DANFECOM", "ModeloImpressao", ""), "Paisagem");
  // The raw text is searched as well, so a secret written under a wrong key or section would still
  // be found.
  const std::string text = ReadTestFile(file);
  for (const TqvdNFCom::TConfiguracao& configuracao : TqvdNFCom::Configuracoes()) {
    if (configuracao.Segredo == TqvdSegredo::Claro)
      continue;
    SCOPED_TRACE(configuracao.Chave);
    // Rebuilds the value that round 0 put in. This works as long as no protected setting is
    // overwritten after FillEverything.
    const std::string segredo =
        tipo::Texto::Valor(configuracao.Chave, configuracao.Segredo, configuracao.Leitura, 0);
    EXPECT_EQ(text.find(segredo), std::string::npos);
    // Long tokens need ReadLongString, since an ordinary read returns less than the whole
    // protected text.
    EXPECT_TRUE(IsProtectedSecret(configuracao.Segredo == TqvdSegredo::ProtegidoLongo
                                      ? ini.ReadLongString(configuracao.Secao, configuracao.Chave, "")
                                      : ini.ReadString(configuracao.Secao, configuracao.Chave, "")));
  }

  // A fresh component, so a value that matches can have come from the file alone or from a
  // default, and the second round rules out the default.
  TqvdNFCom loaded;
  progress.clear();
  loaded.OnProgress = [&](const std::string& aMessage) { progress.push_back(aMessage); };
  loaded.LoadConfig("");
  ExpectEverything(*FNFCom, loaded);
  EXPECT_EQ(loaded.GetDiretorioLogErro(), FEnv.App() + "erros/");
  EXPECT_EQ(loaded.GetDiretorioLog(), FEnv.App() + "MeusLogs/");
  EXPECT_EQ(loaded.GetNomeCertificado(), "CN=EMPRESA TESTE LTDA");
  EXPECT_EQ(loaded.GetArquivoServidoresHom(), FEnv.App() + "hom.ini");
  EXPECT_EQ(loaded.GetDiretorioEsquemas(), FEnv.App() + "Xsd/");
  EXPECT_EQ(loaded.GetCaracteresRemoverAcentos(), "áé");
  EXPECT_EQ(loaded.GetEmailSettings()->GetAssunto(), "Assunto ç");
  // The 5000 repeated characters and the prefix together exceed 5000, so a token cut at that
  // length would fail here.
  EXPECT_GT(loaded.GetEmailSettings()->GetRefreshToken().size(), 5000u);
  EXPECT_EQ(progress,
            (std::vector<std::string>{"LoadConfig: Configurando o componente NFCom, arquivo " + file,
                                      "LoadConfig: Componente NFCom configurado."}));
  // Loading set the exception log's folder of the process.
  EXPECT_EQ(GetGLOBAL_DiretorioLogErro(), FEnv.App() + "erros/");

  // The other value of every kind.
  FillEverything(*FNFCom, 1);
  FNFCom->SaveConfig("");
  TqvdNFCom again;
  again.LoadConfig("");
  ExpectEverything(*FNFCom, again);
}

TEST_F(qvdNFComConfig, ReaderDefaultsForAFileWithOnlyUF) {
  // With a single key present, each value checked below except UF is what the load falls back on.
  WriteFile(FEnv.App() + "so-uf.ini", "[NFCOM]\r\nUF=SP\r\n");
  // Given a value beforehand to show that a missing entry resets the property to the empty
  // default; it is not left as it was.
  FNFCom->GetDANFEComSettings()->SetLineDelimiter("|");
  FNFCom->LoadConfig("so-uf.ini");
  EXPECT_EQ(FNFCom->GetUF(), "SP");
  EXPECT_EQ(FNFCom->GetAmbiente(), akHomologacao);
  EXPECT_TRUE(FNFCom->GetValidarEsquemaAntesEnvio());
  // For several texts the default is the name of the key itself, so a missing DiretorioEsquemas
  // becomes a folder of that name beside the program, and Proxy and UsuarioProxy below return
  // their own names.
  EXPECT_EQ(FNFCom->GetDiretorioEsquemas(), FEnv.App() + "DiretorioEsquemas/");
  EXPECT_EQ(FNFCom->GetDiretorioTemplates(), FEnv.App() + "DiretorioTemplates/");
  EXPECT_EQ(FNFCom->GetDiretorioXmlDestinatario(), FEnv.App() + "DiretorioXmlDestinatario/");
  EXPECT_EQ(FNFCom->GetDiretorioLog(), FEnv.App() + "Log/");
  EXPECT_EQ(FNFCom->GetArquivoServidoresHom(), FEnv.App() + "NFComServidoresHom.ini");
  EXPECT_EQ(FNFCom->GetArquivoServidoresProd(), FEnv.App() + "NFComServidoresProd.ini");
  EXPECT_EQ(FNFCom->GetProxy(), "Proxy");
  EXPECT_EQ(FNFCom->GetUsuarioProxy(), "UsuarioProxy");
  // Unlike the proxy's address and user, the password falls back to empty.
  EXPECT_EQ(FNFCom->GetSenhaProxy(), "");
  EXPECT_EQ(FNFCom->GetTipoCertificado(), ckFile);
  EXPECT_EQ(FNFCom->GetMaxSizeLoteEnvio(), 2048);
  EXPECT_EQ(FNFCom->GetCaracteresRemoverAcentos(), TqvdNFCom::cCaracteresRemoverAcentos);
  // Here the load keeps what the property held, in contrast to LineDelimiter, which is reset.
  EXPECT_TRUE(FNFCom->GetDiagnosticMode()); // the property's value before the load
  EXPECT_TRUE(FNFCom->GetAtualizarArquivoServidores());
  const TqvdEmailSettings& m = *FNFCom->GetEmailSettings();
  EXPECT_EQ(m.GetTimeOut(), 30000);
  EXPECT_EQ(m.GetQtdeTentativas(), 3);
  EXPECT_EQ(m.GetUseTLS(), utUseRequireTLS);
  EXPECT_TRUE(m.GetAnexarDANFEComPDF());
  const TDANFEComSettings& d = *FNFCom->GetDANFEComSettings();
  EXPECT_EQ(d.GetQtdeCopias(), 1);
  EXPECT_EQ(d.GetModeloImpressao(), miRetrato);
  EXPECT_EQ(d.GetLineDelimiter(), "");
  EXPECT_EQ(d.GetFraseHomologacao(), "SEM VALOR FISCAL");
}

TEST_F(qvdNFComConfig, ConversionsOfSingleEntries) {
  // The rows show the conversion rules. Ambiente is stored one higher than the enumerator: 0 gives
  // -1 and 3 gives 2, with no range check, while text that is no number gives the default. Words
  // are matched without regard to case, and the unknown ones shown here fall back to the default.
  // A switch is on for a number other than zero, as 7 shows.
  struct TCase {
    const char* Entry;
    std::function<bool(TqvdNFCom&)> Holds;
  } cases[] = {
      {"[NFCOM]\nAmbiente=1", [](TqvdNFCom& n) { return n.GetAmbiente() == akProducao; }},
      {"[NFCOM]\nAmbiente=0", [](TqvdNFCom& n) { return n.GetAmbiente() == static_cast<TAmbienteKind>(-1); }},
      {"[NFCOM]\nAmbiente=3", [](TqvdNFCom& n) { return n.GetAmbiente() == static_cast<TAmbienteKind>(2); }},
      {"[NFCOM]\nAmbiente=x", [](TqvdNFCom& n) { return n.GetAmbiente() == akHomologacao; }},
      {"[NFCOM]\nTipoCertificado=smartcard",
       [](TqvdNFCom& n) { return n.GetTipoCertificado() == ckSmartCard; }},
      {"[NFCOM]\nTipoCertificado=Memory", [](TqvdNFCom& n) { return n.GetTipoCertificado() == ckMemory; }},
      {"[NFCOM]\nTipoCertificado=cartao", [](TqvdNFCom& n) { return n.GetTipoCertificado() == ckFile; }},
      {"[NFCOM]\nModoOperacao=contingencia",
       [](TqvdNFCom& n) { return n.GetModoOperacao() == moContingencia; }},
      {"[NFCOM]\nModoOperacao=outro", [](TqvdNFCom& n) { return n.GetModoOperacao() == moNormal; }},
      {"[NFCOM]\nDiagnosticMode=7", [](TqvdNFCom& n) { return n.GetDiagnosticMode(); }},
      {"[NFCOM]\nValidarEsquemaAntesEnvio=0", [](TqvdNFCom& n) { return !n.GetValidarEsquemaAntesEnvio(); }},
      {"[MAIL]\nUseTLS=useimplicittls",
       [](TqvdNFCom& n) { return n.GetEmailSettings()->GetUseTLS() == utUseImplicitTLS; }},
      {"[MAIL]\nTimeOut=abc", [](TqvdNFCom& n) { return n.GetEmailSettings()->GetTimeOut() == 30000; }},
      {"[DANFECOM]\nModeloImpressao=PAISAGEM",
       [](TqvdNFCom& n) { return n.GetDANFEComSettings()->GetModeloImpressao() == miPaisagem; }},
      {"[DANFECOM]\nModeloImpressao=deitado",
       [](TqvdNFCom& n) { return n.GetDANFEComSettings()->GetModeloImpressao() == miRetrato; }},
      // Values held in the clear by older files load unchanged.
      {"[NFCOM]\nSenhaProxy=texto puro", [](TqvdNFCom& n) { return n.GetSenhaProxy() == "texto puro"; }},
      {"[NFCOM]\nPincode=1234", [](TqvdNFCom& n) { return n.GetPinCode() == "1234"; }},
      {"[MAIL]\nClientSecret=segredo",
       [](TqvdNFCom& n) { return n.GetEmailSettings()->GetClientSecret() == "segredo"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Entry);
    WriteFile(FEnv.App() + "um.ini", c.Entry);
    // A new component for each entry, so nothing loaded by an earlier row can satisfy a later one.
    TqvdNFCom nfcom;
    nfcom.LoadConfig("um.ini");
    EXPECT_TRUE(c.Holds(nfcom));
  }
}

// Files written by older versions hold the ANSI code page; files written now are UTF-8.
TEST_F(qvdNFComConfig, AnsiFilesLoadAndNewFilesAreUtf8) {
  // The byte E3 is ã in the Windows code page, and followed by an o it is not valid UTF-8. The
  // letter o also ends the hex escape; a hexadecimal digit in its place would be taken into it.
  WriteFile(FEnv.App() + "ansi.ini", "[MAIL]\r\nAssunto=Emiss\xE3o da NFCom\r\n");
  FNFCom->LoadConfig("ansi.ini");
  EXPECT_EQ(FNFCom->GetEmailSettings()->GetAssunto(), "Emissão da NFCom");
  FNFCom->SaveConfig("novo.ini");
  // Checks the line ending too: the file is saved with CRLF.
  EXPECT_NE(ReadTestFile(FEnv.App() + "novo.ini").find("Assunto=Emissão da NFCom\r\n"), std::string::npos);
}

TEST_F(qvdNFComConfig, PinScrambledByTheEngineStillLoads) {
  com::TqvdBStr scrambled;
  com::OleCheck(FNFCom->GetGovUtils()->Encrypt(com::TqvdBStr("8642").Get(), scrambled.Out()));
  // If the engine returned the PIN unchanged, the load would pass as a plain value and prove
  // nothing about unscrambling.
  ASSERT_NE(scrambled.Utf8(), "8642");
  // The key is in capitals here and written Pincode in the conversion test; both have to load, so
  // the lookup ignores case.
  WriteFile(FEnv.App() + "pin.ini", "[NFCOM]\nPINCODE=" + scrambled.Utf8() + "\n");
  FNFCom->LoadConfig("pin.ini");
  EXPECT_EQ(FNFCom->GetPinCode(), "8642");
}

TEST_F(qvdNFComConfig, RejectedEntryStopsTheLoadWhereItIs) {
  // The order of loading is not the order of the file's keys as saved: UF is the first key
  // written, yet it is read after VersaoManual. The rows' Leitura sets the place in the load.
  WriteFile(FEnv.App() + "v2.ini", "[NFCOM]\nCNPJ=11222333000181\nVersaoManual=2.00\nUF=RJ\n");
  // A known value from before, to tell a setting that was not reached from one that was cleared.
  FNFCom->SetUF("MG");
  EXPECT_EQ(
      MessageOf<EqvdNFComLoadConfigException>([&] { FNFCom->LoadConfig("v2.ini"); }),
      "Não foi possível carregar as configurações no Componente. Versão do Manual informada: 2.00 não é "
      "suportada. \rUtilize: 1.00");
  // A failed load is not rolled back: what was read before the rejected entry stays in the
  // component.
  EXPECT_EQ(FNFCom->GetCNPJ(), "11222333000181"); // read before the version
  EXPECT_EQ(FNFCom->GetUF(), "MG");               // read after it: unchanged

  WriteFile(FEnv.App() + "tls.ini", "[MAIL]\nUseTLS=TLS\n");
  EXPECT_EQ(
      MessageOf<EqvdNFComLoadConfigException>([&] { FNFCom->LoadConfig("tls.ini"); }),
      "Não foi possível carregar as configurações no Componente. UseTLS informado: TLS não é suportado. "
      "\rUtilize: NoTLSSupport, UseImplicitTLS, UseRequireTLS ou UseExplicitTLS");
  // A protected value that no longer decrypts (another user's key): its message carries no secret.
  WriteFile(FEnv.App() + "chave.ini", "[NFCOM]\nSenhaCertificado=" + ProtectSecret("segredo-antigo") + "\n");
  ::setenv("QVD_SECRET_KEY_FILE", (FEnv.App() + "outra.key").c_str(), 1);
  const std::string message =
      MessageOf<EqvdNFComLoadConfigException>([&] { FNFCom->LoadConfig("chave.ini"); });
  // rfind with position 0 tests for a prefix. The rest of the message comes from the decryption
  // failure and is left open.
  EXPECT_EQ(message.rfind("Não foi possível carregar as configurações no Componente. ", 0), 0u) << message;
  EXPECT_EQ(message.find("segredo-antigo"), std::string::npos);
}

TEST_F(qvdNFComConfig, WhereTheFileIsLookedFor) {
  fs::create_directories(FEnv.App() + "conf");
  WriteFile(FEnv.App() + "conf/NFComConfig.ini", "[NFCOM]\nUF=AM\n");
  WriteFile(FEnv.App() + "outro.ini", "[NFCOM]\nUF=BA\n");
  // Path is the name that GetFilePath should return, and an empty UF marks a file that does not
  // exist and is not loaded. A folder may be given with a slash, a backslash or neither. A path
  // that does not exist gives way to a file of the same name beside the program, as
  // /lugar/nenhum/outro.ini does; without such a file an absolute path stays as it is.
  struct TCase {
    std::string Name, Path, UF;
  } cases[] = {
      {"", FEnv.App() + "NFComConfig.ini", ""},
      {"conf", FEnv.App() + "conf/NFComConfig.ini", "AM"},
      {FEnv.App() + "conf/", FEnv.App() + "conf/NFComConfig.ini", "AM"},
      {FEnv.App() + "conf", FEnv.App() + "conf/NFComConfig.ini", "AM"},
      {"conf\\", FEnv.App() + "conf/NFComConfig.ini", "AM"},
      {"outro.ini", FEnv.App() + "outro.ini", "BA"},
      {"/lugar/nenhum/outro.ini", FEnv.App() + "outro.ini", "BA"}, // found beside the program by its name
      {"/lugar/nenhum/x.ini", "/lugar/nenhum/x.ini", ""},
      {"sub/novo.ini", FEnv.App() + "sub/novo.ini", ""}, // never the current folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FNFCom->GetFilePath(c.Name), c.Path);
    // Loading is tried just for the rows whose file exists; it shows that LoadConfig resolves the
    // name in the same way as GetFilePath.
    if (!c.UF.empty()) {
      FNFCom->LoadConfig(c.Name);
      EXPECT_EQ(FNFCom->GetUF(), c.UF);
    }
  }
}

TEST_F(qvdNFComConfig, FailuresOfLoadAndSave) {
  const auto at = FromDateTime(EncodeDateTime(2024, 6, 3, 10));
  // The clock is held still because the name of the diagnostic file read below contains the date.
  SetNowForTesting([at] { return at; });
  EXPECT_EQ(MessageOf<EqvdNFComArquivoNaoEncontradoException>([&] { FNFCom->LoadConfig("falta.ini"); }),
            "Arquivo ini de configuração não foi encontrado em " + FEnv.App() + "falta.ini");
  // A null pointer selects the overload that takes an ini object, which has to refuse it with its
  // own message.
  EXPECT_EQ(MessageOf<EqvdNFComLoadConfigException>([&] { FNFCom->LoadConfig(nullptr); }),
            "Tstrings não está instanciado para realizar LoadConfig");
  EXPECT_EQ(MessageOf<EqvdNFComSaveConfigException>([&] { FNFCom->SaveConfig(nullptr); }),
            "Tstrings não está instanciado para realizar SaveConfig");
  // Set so that the failing save has a password it could leak into the message or the exception
  // log.
  FNFCom->SetSenhaCertificado("nao-vaza");
  const std::string message =
      MessageOf<EqvdNFComSaveConfigException>([&] { FNFCom->SaveConfig("/pasta/que/nao/existe/c.ini"); });
  EXPECT_EQ(message.rfind("Não foi possível salvar as configurações. ", 0), 0u) << message;
  EXPECT_EQ(message.find("nao-vaza"), std::string::npos);
  // The two failed saves, the null object and the missing folder, share one class and add up to 2
  // under SaveConfigContent. The two failed loads have different classes and get one line each.
  EXPECT_EQ(ReadTestFile(FEnv.App() + "Log/diagnosticmode/nfcom/2024-06-2.ini"),
            "[DIAGNOSTIC]\r\nLoadConfig.EqvdNFComArquivoNaoEncontradoException=1\r\n"
            "LoadConfig.EqvdNFComLoadConfigException=1\r\nSaveConfigContent=1\r\n"
            "SaveConfigContent.EqvdNFComSaveConfigException=2\r\nSaveConfig=1\r\n");
  // The log is checked apart from the message, because text could reach it by another way.
  EXPECT_EQ(FEnv.ExceptionLog().find("nao-vaza"), std::string::npos);
}

TEST_F(qvdNFComConfig, LoadAndSaveThroughAnIniObject) {
  FillEverything(*FNFCom, 1);
  ::qvd::TqvdIniFile ini(FEnv.App() + "objeto.ini");
  // A foreign section, to show that saving changes the component's own sections and leaves the
  // rest of the object alone.
  ini.WriteString("OUTRA", "Chave", "fica");
  std::vector<std::string> progress;
  FNFCom->OnProgress = [&](const std::string& aMessage) { progress.push_back(aMessage); };
  FNFCom->SaveConfig(&ini);
  EXPECT_EQ(ini.ReadString("OUTRA", "Chave", ""), "fica");
  TqvdNFCom loaded;
  // Both components report to the same vector, so the list below also fixes that the save's lines
  // come before the load's.
  loaded.OnProgress = FNFCom->OnProgress;
  // Reads from the very object that was saved to, so the round trip does not depend on finding a
  // file by name.
  loaded.LoadConfig(&ini);
  ExpectEverything(*FNFCom, loaded);
  EXPECT_EQ(progress,
            (std::vector<std::string>{"SaveConfig: Salvando as configurações do componente no TStrings",
                                      "SaveConfig: Configuracoes atualizadas com sucesso",
                                      "LoadConfig: Configurando o componente NFCom, a partir do conteudo",
                                      "LoadConfig: Componente NFCom configurado."}));
}

TEST_F(qvdNFComConfig, TwoProcessesSavingOneFileLeaveOneWholeSet) {
  // Two companies' programs save their own settings to one file at the same moment, again and again; each
  // read afterwards finds one company's whole set, and the section neither of them owns.
  struct TEmpresa {
    const char* CNPJ;
    const char* Caminho;
    const char* Senha;
    const char* UF;
  };
  // The companies differ in all four fields, so a file mixed from both sets cannot pass for
  // either.
  const TEmpresa empresas[] = {{"11222333000181", "/certs/empresa-a.pfx", "senha-a", "PR"},
                               {"44555666000199", "/certs/empresa-b.pfx", "senha-b", "SP"}};
  const std::string arquivo = FEnv.App() + "compartilhado.ini";
  WriteFile(arquivo, "[OUTRO]\nChave=de outro programa\n");
  ProtectSecret("x"); // the per-user key exists before either program needs it
  constexpr int kRodadas = 6;
  // Two programs with 12 saves each over 6 rounds make 144 saves, in the hope of many overlaps.
  constexpr int kGravacoes = 12;
  for (int rodada = 0; rodada < kRodadas; ++rodada) {
    // The pipe serves as a starting signal: nothing is written to it, and both children wait in
    // read until its last write end is closed.
    int largada[2];
    ASSERT_EQ(::pipe(largada), 0);
    std::vector<pid_t> programas;
    for (const TEmpresa& empresa : empresas) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child first closes its own copy of the write end. While a copy stays open anywhere,
      // read does not see the end of the pipe and would wait for good.
      if (pid == 0) {
        ::close(largada[1]);
        char nada;
        (void)!::read(largada[0], &nada, 1); // both start when the parent closes its end
        int status = 0;
        // Nothing may escape from here, or the child would go on running the test program's own
        // code. A failure becomes exit status 1, and _exit leaves without the exit handlers and
        // buffered output inherited from the parent.
        try {
          TqvdNFCom nfcom;
          nfcom.SetDiagnosticMode(false);
          nfcom.SetCNPJ(empresa.CNPJ);
          nfcom.SetCaminhoCertificado(empresa.Caminho);
          nfcom.SetSenhaCertificado(empresa.Senha);
          nfcom.SetUF(empresa.UF);
          for (int i = 0; i < kGravacoes; ++i)
            nfcom.SaveConfig(arquivo);
        } catch (...) {
          status = 1;
        }
        ::_exit(status);
      }
      // Reached by the parent alone, since the child has already left through _exit.
      programas.push_back(pid);
    }
    ::close(largada[0]);
    ::close(largada[1]);
    // Waiting must come after the parent has closed its write end; the other way round the
    // children would wait for the signal and the parent for them.
    for (const pid_t pid : programas) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // A child ended by a signal fails WIFEXITED, so a crash is told apart from a clean exit with
      // status 0.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    TqvdNFCom lido;
    lido.LoadConfig(arquivo);
    // Either company may have saved last, so the CNPJ found decides whose set the rest must match.
    // A CNPJ of neither selects the second company, and the first comparison then fails.
    const TEmpresa& esperada = lido.GetCNPJ() == empresas[0].CNPJ ? empresas[0] : empresas[1];
    SCOPED_TRACE("rodada " + std::to_string(rodada));
    EXPECT_EQ(lido.GetCNPJ(), esperada.CNPJ);
    EXPECT_EQ(lido.GetCaminhoCertificado(), esperada.Caminho);
    // Also shows that the protected password belongs to the same set and can be decrypted by a
    // process other than the one that wrote it.
    EXPECT_EQ(lido.GetSenhaCertificado(), esperada.Senha);
    EXPECT_EQ(lido.GetUF(), esperada.UF);
    // The foreign section has to survive all the saves, so each save must carry over what it does
    // not own.
    EXPECT_EQ(::qvd::TqvdIniFile(arquivo).ReadString("OUTRO", "Chave", ""), "de outro programa");
  }
}

} // namespace
} // namespace qvd::nfcom
