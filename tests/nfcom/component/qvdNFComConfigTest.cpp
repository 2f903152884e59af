// The settings file: where it is looked for, every key of its three sections written and read back, the
// reader's own defaults, secrets written protected, older plain and scrambled values, the failures, and two
// programs saving one file at once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "qvd/com/qvdComError.h"
#include "qvd/foundation/qvdIniFile.h"
#include "qvd/foundation/qvdSecret.h"
#include "qvdNFComFixture.h"

namespace qvd::nfcom {
namespace {

namespace fs = std::filesystem;
using test::MessageOf;
using test::WriteFile;

using qvdNFComConfig = test::TqvdNFComFixture;

const std::string kLongToken(5000, 't');

/// A component whose every stored setting differs from both the in-memory and the reader's defaults.
void FillEverything(TqvdNFCom& aNFCom, const std::string& aApp) {
  aNFCom.SetDiretorioLogErro(aApp + "erros");
  aNFCom.SetDiretorioLog("MeusLogs/");
  aNFCom.SetDiagnosticMode(false);
  aNFCom.SetCNPJ("11222333000181");
  aNFCom.SetNomeCertificado("  CN=EMPRESA TESTE LTDA  ");
  aNFCom.SetArquivoServidoresHom("hom.ini");
  aNFCom.SetArquivoServidoresProd("prod.ini");
  aNFCom.SetAmbiente(akProducao);
  aNFCom.SetValidarEsquemaAntesEnvio(false);
  aNFCom.SetProxy("proxy.local:3128");
  aNFCom.SetUsuarioProxy("usuario.proxy");
  aNFCom.SetSenhaProxy("senha-proxy");
  aNFCom.SetTimeOut(12000);
  aNFCom.SetCaracteresRemoverAcentos("áé");
  aNFCom.SetUF("SP");
  aNFCom.SetMaxSizeLoteEnvio(500);
  aNFCom.SetDiretorioXmlDestinatario("Dest/");
  aNFCom.SetDiretorioEsquemas("Xsd/");
  aNFCom.SetDiretorioTemplates("Modelos/");
  aNFCom.SetPinCode("4321");
  aNFCom.SetModoOperacao(moContingencia);
  aNFCom.SetTipoCertificado(ckSmartCard);
  aNFCom.SetDiretorioTemporario("Tmp/");
  aNFCom.SetCaminhoCertificado("/certs/a1.pfx");
  aNFCom.SetSenhaCertificado("senha-pfx");
  aNFCom.SetAtualizarArquivoServidores(false);
  aNFCom.SetHttpLibs("winhttp,sbb");
  TqvdEmailSettings& m = *aNFCom.GetEmailSettings();
  m.SetAnexarDANFEComPDF(false);
  m.SetServidorSmtp("smtp.x.br");
  m.SetEmailRemetente("de@x.br");
  m.SetEmailDestinatario("para@y.br");
  m.SetAssunto("Assunto ç");
  m.SetMensagem("Mensagem");
  m.SetUsuario("login");
  m.SetSenha("senha-smtp");
  m.SetPorta(465);
  m.SetAutenticacao(true);
  m.SetTimeOut(45000);
  m.SetCC("cc@y.br");
  m.SetCCo("cco@y.br");
  m.SetConteudoHtml(true);
  m.SetUseSecureBlackBox(true);
  m.SetQtdeTentativas(5);
  m.SetUseTLS(utUseImplicitTLS);
  m.SetProvedorOAuth("MICROSOFT");
  m.SetRefreshToken(kLongToken);
  m.SetAccessToken("access-token");
  m.SetExpireIn("3599");
  m.SetUseOAuth2(true);
  m.SetClientId("client-id");
  m.SetClientSecret("client-secret");
  m.SetTenantId("tenant");
  TDANFEComSettings& d = *aNFCom.GetDANFEComSettings();
  d.SetLogotipoEmitente("logo.png");
  d.SetFraseContingencia("CONTINGENCIA");
  d.SetFraseHomologacao("HOMOLOGACAO");
  d.SetModeloRetrato("retrato.rtm");
  d.SetModeloPaisagem("paisagem.rtm");
  d.SetLineDelimiter(";");
  d.SetQtdeCopias(2);
  d.SetModeloImpressao(miPaisagem);
}

void ExpectEverything(TqvdNFCom& aNFCom, const std::string& aApp) {
  EXPECT_EQ(aNFCom.GetDiretorioLogErro(), aApp + "erros/");
  EXPECT_EQ(aNFCom.GetDiretorioLog(), aApp + "MeusLogs/");
  EXPECT_FALSE(aNFCom.GetDiagnosticMode());
  EXPECT_EQ(aNFCom.GetCNPJ(), "11222333000181");
  EXPECT_EQ(aNFCom.GetNomeCertificado(), "CN=EMPRESA TESTE LTDA");
  EXPECT_EQ(aNFCom.GetArquivoServidoresHom(), aApp + "hom.ini");
  EXPECT_EQ(aNFCom.GetArquivoServidoresProd(), aApp + "prod.ini");
  EXPECT_EQ(aNFCom.GetAmbiente(), akProducao);
  EXPECT_FALSE(aNFCom.GetValidarEsquemaAntesEnvio());
  EXPECT_EQ(aNFCom.GetProxy(), "proxy.local:3128");
  EXPECT_EQ(aNFCom.GetUsuarioProxy(), "usuario.proxy");
  EXPECT_EQ(aNFCom.GetSenhaProxy(), "senha-proxy");
  EXPECT_EQ(aNFCom.GetTimeOut(), 12000);
  EXPECT_EQ(aNFCom.GetCaracteresRemoverAcentos(), "áé");
  EXPECT_EQ(aNFCom.GetVersaoManual(), vm10);
  EXPECT_EQ(aNFCom.GetUF(), "SP");
  EXPECT_EQ(aNFCom.GetMaxSizeLoteEnvio(), 500);
  EXPECT_EQ(aNFCom.GetDiretorioXmlDestinatario(), aApp + "Dest/");
  EXPECT_EQ(aNFCom.GetDiretorioEsquemas(), aApp + "Xsd/");
  EXPECT_EQ(aNFCom.GetDiretorioTemplates(), aApp + "Modelos/");
  EXPECT_EQ(aNFCom.GetPinCode(), "4321");
  EXPECT_EQ(aNFCom.GetModoOperacao(), moContingencia);
  EXPECT_EQ(aNFCom.GetTipoCertificado(), ckSmartCard);
  EXPECT_EQ(aNFCom.GetDiretorioTemporario(), aApp + "Tmp/");
  EXPECT_EQ(aNFCom.GetCaminhoCertificado(), "/certs/a1.pfx");
  EXPECT_EQ(aNFCom.GetSenhaCertificado(), "senha-pfx");
  EXPECT_FALSE(aNFCom.GetAtualizarArquivoServidores());
  EXPECT_EQ(aNFCom.GetHttpLibs(), "winhttp,sbb");
  const TqvdEmailSettings& m = *aNFCom.GetEmailSettings();
  EXPECT_FALSE(m.GetAnexarDANFEComPDF());
  EXPECT_EQ(m.GetServidorSmtp(), "smtp.x.br");
  EXPECT_EQ(m.GetEmailRemetente(), "de@x.br");
  EXPECT_EQ(m.GetEmailDestinatario(), "para@y.br");
  EXPECT_EQ(m.GetAssunto(), "Assunto ç");
  EXPECT_EQ(m.GetMensagem(), "Mensagem");
  EXPECT_EQ(m.GetUsuario(), "login");
  EXPECT_EQ(m.GetSenha(), "senha-smtp");
  EXPECT_EQ(m.GetPorta(), 465);
  EXPECT_TRUE(m.GetAutenticacao());
  EXPECT_EQ(m.GetTimeOut(), 45000);
  EXPECT_EQ(m.GetCC(), "cc@y.br");
  EXPECT_EQ(m.GetCCo(), "cco@y.br");
  EXPECT_TRUE(m.GetConteudoHtml());
  EXPECT_TRUE(m.GetUseSecureBlackBox());
  EXPECT_EQ(m.GetQtdeTentativas(), 5);
  EXPECT_EQ(m.GetUseTLS(), utUseImplicitTLS);
  EXPECT_EQ(m.GetProvedorOAuth(), "MICROSOFT");
  EXPECT_EQ(m.GetRefreshToken(), kLongToken);
  EXPECT_EQ(m.GetAccessToken(), "access-token");
  EXPECT_EQ(m.GetExpireIn(), "3599");
  EXPECT_TRUE(m.GetUseOAuth2());
  EXPECT_EQ(m.GetClientId(), "client-id");
  EXPECT_EQ(m.GetClientSecret(), "client-secret");
  EXPECT_EQ(m.GetTenantId(), "tenant");
  const TDANFEComSettings& d = *aNFCom.GetDANFEComSettings();
  EXPECT_EQ(d.GetLogotipoEmitente(), "logo.png");
  EXPECT_EQ(d.GetFraseContingencia(), "CONTINGENCIA");
  EXPECT_EQ(d.GetFraseHomologacao(), "HOMOLOGACAO");
  EXPECT_EQ(d.GetModeloRetrato(), "retrato.rtm");
  EXPECT_EQ(d.GetModeloPaisagem(), "paisagem.rtm");
  EXPECT_EQ(d.GetLineDelimiter(), ";");
  EXPECT_EQ(d.GetQtdeCopias(), 2);
  EXPECT_EQ(d.GetModeloImpressao(), miPaisagem);
}

TEST_F(qvdNFComConfig, EveryKeyWrittenAndReadBackWithSecretsProtected) {
  FillEverything(*FNFCom, FEnv.App());
  std::vector<std::string> progress;
  FNFCom->OnProgress = [&](const std::string& aMessage) { progress.push_back(aMessage); };
  FNFCom->SaveConfig("");
  const std::string file = FEnv.App() + "NFComConfig.ini";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(progress, (std::vector<std::string>{
                          "SaveConfig: Salvando as configurações do componente no arquivo " + file,
                          "SaveConfig: As configurações foram armazenadas em: " + file}));

  const ::qvd::TqvdIniFile ini(file);
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"NFCOM", "MAIL", "DANFECOM"}));
  EXPECT_EQ(ini.ReadSection("NFCOM"), (std::vector<std::string>{"UF",
                                                                "CNPJ",
                                                                "DiagnosticMode",
                                                                "NomeCertificado",
                                                                "ArquivoServidoresHom",
                                                                "ArquivoServidoresProd",
                                                                "TipoCertificado",
                                                                "DiretorioEsquemas",
                                                                "DiretorioTemplates",
                                                                "DiretorioLog",
                                                                "DiretorioTemporario",
                                                                "DiretorioLogErro",
                                                                "Ambiente",
                                                                "ValidarEsquemaAntesEnvio",
                                                                "PINCODE",
                                                                "VersaoManual",
                                                                "MaxSizeLoteEnvio",
                                                                "DiretorioXmlDestinatario",
                                                                "TimeOut",
                                                                "UsuarioProxy",
                                                                "SenhaProxy",
                                                                "Proxy",
                                                                "ModoOperacao",
                                                                "CaracteresRemoverAcentos",
                                                                "CaminhoCertificado",
                                                                "SenhaCertificado",
                                                                "AtualizarArquivoServidores",
                                                                "HttpLibs"}));
  EXPECT_EQ(ini.ReadSection("MAIL"), (std::vector<std::string>{"AnexarDaNFEComPDF",
                                                               "Servidor",
                                                               "EmailRemetente",
                                                               "EmailDestinatario",
                                                               "CCo",
                                                               "CC",
                                                               "Assunto",
                                                               "Mensagem",
                                                               "Usuario",
                                                               "Senha",
                                                               "Porta",
                                                               "Autenticacao",
                                                               "Timeout",
                                                               "ConteudoHtml",
                                                               "UseSecureBlackBox",
                                                               "QtdeTentativas",
                                                               "UseTLS",
                                                               "ProvedorOAuth",
                                                               "RefreshToken",
                                                               "AccessToken",
                                                               "ExpireIn",
                                                               "UseOAuth2",
                                                               "ClientId",
                                                               "ClientSecret",
                                                               "TenantId"}));
  EXPECT_EQ(
      ini.ReadSection("DANFECOM"),
      (std::vector<std::string>{"LogotipoEmitente", "FraseContingencia", "FraseHomologacao", "ModeloRetrato",
                                "ModeloPaisagem", "LineDelimiter", "QtdeCopias", "ModeloImpressao"}));
  // Values in the file's own words.
  EXPECT_EQ(ini.ReadString("NFCOM", "Ambiente", ""), "1");
  EXPECT_EQ(ini.ReadString("NFCOM", "TipoCertificado", ""), "SMARTCARD");
  EXPECT_EQ(ini.ReadString("NFCOM", "ModoOperacao", ""), "CONTINGENCIA");
  EXPECT_EQ(ini.ReadString("NFCOM", "NomeCertificado", ""), "CN=EMPRESA TESTE LTDA");
  EXPECT_EQ(ini.ReadString("NFCOM", "DiretorioEsquemas", ""), "Xsd/"); // as set, not expanded
  EXPECT_EQ(ini.ReadString("NFCOM", "DiagnosticMode", ""), "0");
  EXPECT_EQ(ini.ReadString("MAIL", "UseTLS", ""), "UseImplicitTLS");
  EXPECT_EQ(ini.ReadString("DANFECOM", "ModeloImpressao", ""), "Paisagem");
  const std::string text = ReadTestFile(file);
  for (const char* secret :
       {"4321", "senha-proxy", "senha-pfx", "senha-smtp", "access-token", "client-secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(text.find(kLongToken.substr(0, 100)), std::string::npos);
  for (const char* key : {"PINCODE", "SenhaProxy", "SenhaCertificado"})
    EXPECT_TRUE(IsProtectedSecret(ini.ReadString("NFCOM", key, ""))) << key;
  for (const char* key : {"Senha", "AccessToken", "ClientSecret"})
    EXPECT_TRUE(IsProtectedSecret(ini.ReadString("MAIL", key, ""))) << key;
  EXPECT_TRUE(IsProtectedSecret(ini.ReadLongString("MAIL", "RefreshToken", "")));

  TqvdNFCom loaded;
  progress.clear();
  loaded.OnProgress = [&](const std::string& aMessage) { progress.push_back(aMessage); };
  loaded.LoadConfig("");
  ExpectEverything(loaded, FEnv.App());
  EXPECT_EQ(progress,
            (std::vector<std::string>{"LoadConfig: Configurando o componente NFCom, arquivo " + file,
                                      "LoadConfig: Componente NFCom configurado."}));
  // Loading set the exception log's folder of the process.
  EXPECT_EQ(GetGLOBAL_DiretorioLogErro(), FEnv.App() + "erros/");
}

TEST_F(qvdNFComConfig, ReaderDefaultsForAFileWithOnlyUF) {
  WriteFile(FEnv.App() + "so-uf.ini", "[NFCOM]\r\nUF=SP\r\n");
  FNFCom->GetDANFEComSettings()->SetLineDelimiter("|");
  FNFCom->LoadConfig("so-uf.ini");
  EXPECT_EQ(FNFCom->GetUF(), "SP");
  EXPECT_EQ(FNFCom->GetAmbiente(), akHomologacao);
  EXPECT_TRUE(FNFCom->GetValidarEsquemaAntesEnvio());
  EXPECT_EQ(FNFCom->GetDiretorioEsquemas(), FEnv.App() + "DiretorioEsquemas/");
  EXPECT_EQ(FNFCom->GetDiretorioTemplates(), FEnv.App() + "DiretorioTemplates/");
  EXPECT_EQ(FNFCom->GetDiretorioXmlDestinatario(), FEnv.App() + "DiretorioXmlDestinatario/");
  EXPECT_EQ(FNFCom->GetDiretorioLog(), FEnv.App() + "Log/");
  EXPECT_EQ(FNFCom->GetArquivoServidoresHom(), FEnv.App() + "NFComServidoresHom.ini");
  EXPECT_EQ(FNFCom->GetArquivoServidoresProd(), FEnv.App() + "NFComServidoresProd.ini");
  EXPECT_EQ(FNFCom->GetProxy(), "Proxy");
  EXPECT_EQ(FNFCom->GetUsuarioProxy(), "UsuarioProxy");
  EXPECT_EQ(FNFCom->GetSenhaProxy(), "");
  EXPECT_EQ(FNFCom->GetTipoCertificado(), ckFile);
  EXPECT_EQ(FNFCom->GetMaxSizeLoteEnvio(), 2048);
  EXPECT_EQ(FNFCom->GetCaracteresRemoverAcentos(), TqvdNFCom::cCaracteresRemoverAcentos);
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
    TqvdNFCom nfcom;
    nfcom.LoadConfig("um.ini");
    EXPECT_TRUE(c.Holds(nfcom));
  }
}

// Files written by older versions hold the ANSI code page; files written now are UTF-8.
TEST_F(qvdNFComConfig, AnsiFilesLoadAndNewFilesAreUtf8) {
  WriteFile(FEnv.App() + "ansi.ini", "[MAIL]\r\nAssunto=Emiss\xE3o da NFCom\r\n");
  FNFCom->LoadConfig("ansi.ini");
  EXPECT_EQ(FNFCom->GetEmailSettings()->GetAssunto(), "Emissão da NFCom");
  FNFCom->SaveConfig("novo.ini");
  EXPECT_NE(ReadTestFile(FEnv.App() + "novo.ini").find("Assunto=Emissão da NFCom\r\n"), std::string::npos);
}

TEST_F(qvdNFComConfig, PinScrambledByTheEngineStillLoads) {
  com::TqvdBStr scrambled;
  com::OleCheck(FNFCom->GetGovUtils()->Encrypt(com::TqvdBStr("8642").Get(), scrambled.Out()));
  ASSERT_NE(scrambled.Utf8(), "8642");
  WriteFile(FEnv.App() + "pin.ini", "[NFCOM]\nPINCODE=" + scrambled.Utf8() + "\n");
  FNFCom->LoadConfig("pin.ini");
  EXPECT_EQ(FNFCom->GetPinCode(), "8642");
}

TEST_F(qvdNFComConfig, RejectedEntryStopsTheLoadWhereItIs) {
  WriteFile(FEnv.App() + "v2.ini", "[NFCOM]\nCNPJ=11222333000181\nVersaoManual=2.00\nUF=RJ\n");
  FNFCom->SetUF("MG");
  EXPECT_EQ(
      MessageOf<EqvdNFComLoadConfigException>([&] { FNFCom->LoadConfig("v2.ini"); }),
      "Não foi possível carregar as configurações no Componente. Versão do Manual informada: 2.00 não é "
      "suportada. \rUtilize: 1.00");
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
  EXPECT_EQ(message.rfind("Não foi possível carregar as configurações no Componente. ", 0), 0u) << message;
  EXPECT_EQ(message.find("segredo-antigo"), std::string::npos);
}

TEST_F(qvdNFComConfig, WhereTheFileIsLookedFor) {
  fs::create_directories(FEnv.App() + "conf");
  WriteFile(FEnv.App() + "conf/NFComConfig.ini", "[NFCOM]\nUF=AM\n");
  WriteFile(FEnv.App() + "outro.ini", "[NFCOM]\nUF=BA\n");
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
    if (!c.UF.empty()) {
      FNFCom->LoadConfig(c.Name);
      EXPECT_EQ(FNFCom->GetUF(), c.UF);
    }
  }
}

TEST_F(qvdNFComConfig, FailuresOfLoadAndSave) {
  const auto at = FromDateTime(EncodeDateTime(2024, 6, 3, 10));
  SetNowForTesting([at] { return at; });
  EXPECT_EQ(MessageOf<EqvdNFComArquivoNaoEncontradoException>([&] { FNFCom->LoadConfig("falta.ini"); }),
            "Arquivo ini de configuração não foi encontrado em " + FEnv.App() + "falta.ini");
  EXPECT_EQ(MessageOf<EqvdNFComLoadConfigException>([&] { FNFCom->LoadConfig(nullptr); }),
            "Tstrings não está instanciado para realizar LoadConfig");
  EXPECT_EQ(MessageOf<EqvdNFComSaveConfigException>([&] { FNFCom->SaveConfig(nullptr); }),
            "Tstrings não está instanciado para realizar SaveConfig");
  FNFCom->SetSenhaCertificado("nao-vaza");
  const std::string message =
      MessageOf<EqvdNFComSaveConfigException>([&] { FNFCom->SaveConfig("/pasta/que/nao/existe/c.ini"); });
  EXPECT_EQ(message.rfind("Não foi possível salvar as configurações. ", 0), 0u) << message;
  EXPECT_EQ(message.find("nao-vaza"), std::string::npos);
  EXPECT_EQ(ReadTestFile(FEnv.App() + "Log/diagnosticmode/nfcom/2024-06-2.ini"),
            "[DIAGNOSTIC]\r\nLoadConfig.EqvdNFComArquivoNaoEncontradoException=1\r\n"
            "LoadConfig.EqvdNFComLoadConfigException=1\r\nSaveConfigContent=1\r\n"
            "SaveConfigContent.EqvdNFComSaveConfigException=2\r\nSaveConfig=1\r\n");
  EXPECT_EQ(FEnv.ExceptionLog().find("nao-vaza"), std::string::npos);
}

TEST_F(qvdNFComConfig, LoadAndSaveThroughAnIniObject) {
  FillEverything(*FNFCom, FEnv.App());
  ::qvd::TqvdIniFile ini(FEnv.App() + "objeto.ini");
  ini.WriteString("OUTRA", "Chave", "fica");
  std::vector<std::string> progress;
  FNFCom->OnProgress = [&](const std::string& aMessage) { progress.push_back(aMessage); };
  FNFCom->SaveConfig(&ini);
  EXPECT_EQ(ini.ReadString("OUTRA", "Chave", ""), "fica");
  TqvdNFCom loaded;
  loaded.OnProgress = FNFCom->OnProgress;
  loaded.LoadConfig(&ini);
  ExpectEverything(loaded, FEnv.App());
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
  const TEmpresa empresas[] = {{"11222333000181", "/certs/empresa-a.pfx", "senha-a", "PR"},
                               {"44555666000199", "/certs/empresa-b.pfx", "senha-b", "SP"}};
  const std::string arquivo = FEnv.App() + "compartilhado.ini";
  WriteFile(arquivo, "[OUTRO]\nChave=de outro programa\n");
  ProtectSecret("x"); // the per-user key exists before either program needs it
  constexpr int kRodadas = 6;
  constexpr int kGravacoes = 12;
  for (int rodada = 0; rodada < kRodadas; ++rodada) {
    int largada[2];
    ASSERT_EQ(::pipe(largada), 0);
    std::vector<pid_t> programas;
    for (const TEmpresa& empresa : empresas) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(largada[1]);
        char nada;
        (void)!::read(largada[0], &nada, 1); // both start when the parent closes its end
        int status = 0;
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
      programas.push_back(pid);
    }
    ::close(largada[0]);
    ::close(largada[1]);
    for (const pid_t pid : programas) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    TqvdNFCom lido;
    lido.LoadConfig(arquivo);
    const TEmpresa& esperada = lido.GetCNPJ() == empresas[0].CNPJ ? empresas[0] : empresas[1];
    SCOPED_TRACE("rodada " + std::to_string(rodada));
    EXPECT_EQ(lido.GetCNPJ(), esperada.CNPJ);
    EXPECT_EQ(lido.GetCaminhoCertificado(), esperada.Caminho);
    EXPECT_EQ(lido.GetSenhaCertificado(), esperada.Senha);
    EXPECT_EQ(lido.GetUF(), esperada.UF);
    EXPECT_EQ(::qvd::TqvdIniFile(arquivo).ReadString("OUTRO", "Chave", ""), "de outro programa");
  }
}

} // namespace
} // namespace qvd::nfcom
