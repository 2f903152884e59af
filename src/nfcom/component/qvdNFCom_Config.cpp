#include <filesystem>

#include "qvd/com/qvdComError.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdSecret.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComConsts.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdNFComGovCalls.h"

namespace qvd::nfcom {

namespace {

namespace fs = std::filesystem;

constexpr const char* cArquivoConfig = "NFComConfig.ini";

} // namespace

std::string TqvdNFCom::GetFilePath(const std::string& aName) const {
  if (aName.empty())
    return GetActualDir() + cArquivoConfig;
  const std::string nome = NormalizeSeparators(aName);
  const std::string expandido = ExpandPath(nome);
  if (qvdFileExists(expandido))
    return expandido;
  if (qvdDirectoryExists(expandido))
    return IncludeTrailingPathDelimiter(expandido) + cArquivoConfig;
  const std::string aoLadoDoPrograma = GetActualDir() + fs::path(nome).filename().string();
  if (qvdFileExists(aoLadoDoPrograma))
    return aoLadoDoPrograma;
  // A relative name is the host program's, never the current folder's.
  return expandido;
}

void TqvdNFCom::LoadConfig(const std::string& aConfigFile) {
  const std::string caminho = GetFilePath(aConfigFile);
  if (!qvdFileExists(caminho)) {
    SendTelemetryException("LoadConfig", "EqvdNFComArquivoNaoEncontradoException",
                           "Arquivo ini de configuração não foi encontrado.");
    throw EqvdNFComArquivoNaoEncontradoException::CreateFmt(
        "Arquivo ini de configuração não foi encontrado em %s", {caminho});
  }
  ::qvd::TqvdIniFile ini(caminho);
  DoOnProgressFmt("LoadConfig: Configurando o componente NFCom, arquivo %s", {caminho});
  CarregaConfiguracoes(ini);
  // Counted after the load, so that the loaded DiagnosticMode and DiretorioLog already apply.
  SendTelemetryPing("LoadConfig");
}

void TqvdNFCom::LoadConfig(::qvd::TqvdIniFile* aIniContent) {
  if (!aIniContent) {
    const char* mensagem = "Tstrings não está instanciado para realizar LoadConfig";
    SendTelemetryException("LoadConfig", "EqvdNFComLoadConfigException", mensagem);
    throw EqvdNFComLoadConfigException(mensagem);
  }
  DoOnProgress("LoadConfig: Configurando o componente NFCom, a partir do conteudo");
  CarregaConfiguracoes(*aIniContent);
  SendTelemetryPing("LoadConfigContent");
}

void TqvdNFCom::SaveConfig(const std::string& aConfigFile) {
  SendTelemetryPing("SaveConfig");
  const std::string caminho = GetFilePath(aConfigFile);
  ::qvd::TqvdIniFile ini(caminho);
  DoOnProgressFmt("SaveConfig: Salvando as configurações do componente no arquivo %s", {caminho});
  SalvaConfiguracoes(ini);
  DoOnProgress("SaveConfig: As configurações foram armazenadas em: " + caminho);
}

void TqvdNFCom::SaveConfig(::qvd::TqvdIniFile* aIniContent) {
  SendTelemetryPing("SaveConfigContent");
  if (!aIniContent) {
    const char* mensagem = "Tstrings não está instanciado para realizar SaveConfig";
    SendTelemetryException("SaveConfigContent", "EqvdNFComSaveConfigException", mensagem);
    throw EqvdNFComSaveConfigException(mensagem);
  }
  DoOnProgress("SaveConfig: Salvando as configurações do componente no TStrings");
  SalvaConfiguracoes(*aIniContent);
  DoOnProgress("SaveConfig: Configuracoes atualizadas com sucesso");
}

void TqvdNFCom::CarregaConfiguracoes(::qvd::TqvdIniFile& aIni) {
  try {
    const char* s = C_NFComSECTION;
    SetDiretorioLogErro(aIni.ReadString(s, "DiretorioLogErro", ""));
    SetDiretorioLog(aIni.ReadString(s, "DiretorioLog", "Log/"));
    SetDiagnosticMode(aIni.ReadBool(s, "DiagnosticMode", FDiagnosticMode));
    SetCNPJ(aIni.ReadString(s, "CNPJ", ""));
    SetNomeCertificado(aIni.ReadString(s, "NomeCertificado", ""));
    SetArquivoServidoresHom(aIni.ReadString(s, "ArquivoServidoresHom", "NFComServidoresHom.ini"));
    SetArquivoServidoresProd(aIni.ReadString(s, "ArquivoServidoresProd", "NFComServidoresProd.ini"));
    // The file counts 1 = production and 2 = homologation.
    SetAmbiente(static_cast<TAmbienteKind>(aIni.ReadInteger(s, "Ambiente", 2) - 1));
    SetValidarEsquemaAntesEnvio(aIni.ReadBool(s, "ValidarEsquemaAntesEnvio", true));
    SetProxy(aIni.ReadString(s, "Proxy", "Proxy"));
    SetUsuarioProxy(aIni.ReadString(s, "UsuarioProxy", "UsuarioProxy"));
    SetSenhaProxy(UnprotectSecret(aIni.ReadString(s, "SenhaProxy", "")));
    SetTimeOut(aIni.ReadInteger(s, "TimeOut", 0));
    SetCaracteresRemoverAcentos(aIni.ReadString(s, "CaracteresRemoverAcentos", cCaracteresRemoverAcentos));
    SetVersaoManual(StrToVersaoManual(aIni.ReadString(s, "VersaoManual", "1.00")));
    SetUF(aIni.ReadString(s, "UF", "PR"));
    SetMaxSizeLoteEnvio(aIni.ReadInteger(s, "MaxSizeLoteEnvio", 2048));
    SetDiretorioXmlDestinatario(aIni.ReadString(s, "DiretorioXmlDestinatario", "DiretorioXmlDestinatario/"));
    SetDiretorioEsquemas(aIni.ReadString(s, "DiretorioEsquemas", "DiretorioEsquemas/"));
    SetDiretorioTemplates(aIni.ReadString(s, "DiretorioTemplates", "DiretorioTemplates/"));
    gov::IqvdGovUtils* utils = GetGovUtils();
    const std::string pin = aIni.ReadString(s, "Pincode", "");
    if (IsProtectedSecret(pin)) {
      SetPinCode(UnprotectSecret(pin));
    } else {
      // The engine's scrambled form of older files; a plain value comes back as it is.
      SetPinCode(govcall::Decrypt(utils, pin));
    }
    SetModoOperacao(StrToModoOperacaoNFCom(aIni.ReadString(s, "ModoOperacao", "")));
    SetTipoCertificado(StrToTipoCertificado(aIni.ReadString(s, "TipoCertificado", "FILE")));
    SetDiretorioTemporario(aIni.ReadString(s, "DiretorioTemporario", ""));
    SetCaminhoCertificado(aIni.ReadString(s, "CaminhoCertificado", ""));
    SetSenhaCertificado(UnprotectSecret(aIni.ReadString(s, "SenhaCertificado", "")));
    SetAtualizarArquivoServidores(aIni.ReadBool(s, "AtualizarArquivoServidores", true));
    SetHttpLibs(aIni.ReadString(s, "HttpLibs", ""));

    const char* m = C_EMAILSECTION;
    TqvdEmailSettings& mail = *GetEmailSettings();
    // The tokens may be longer than an ordinary read returns.
    const TqvdIniFile longos(aIni.FileName());
    mail.SetAnexarDANFEComPDF(aIni.ReadBool(m, "AnexarDaNFEComPDF", true));
    mail.SetServidorSmtp(aIni.ReadString(m, "Servidor", ""));
    mail.SetEmailRemetente(aIni.ReadString(m, "EmailRemetente", ""));
    mail.SetEmailDestinatario(aIni.ReadString(m, "EmailDestinatario", ""));
    mail.SetAssunto(aIni.ReadString(m, "Assunto", ""));
    mail.SetMensagem(aIni.ReadString(m, "Mensagem", ""));
    mail.SetUsuario(aIni.ReadString(m, "Usuario", ""));
    mail.SetSenha(UnprotectSecret(aIni.ReadString(m, "Senha", "")));
    mail.SetPorta(aIni.ReadInteger(m, "Porta", 0));
    mail.SetAutenticacao(aIni.ReadBool(m, "Autenticacao", false));
    mail.SetTimeOut(aIni.ReadInteger(m, "TimeOut", C_EMAILTIMEOUT));
    mail.SetCC(aIni.ReadString(m, "CC", ""));
    mail.SetCCo(aIni.ReadString(m, "CCo", ""));
    mail.SetConteudoHtml(aIni.ReadBool(m, "ConteudoHtml", false));
    mail.SetUseSecureBlackBox(aIni.ReadBool(m, "UseSecureBlackBox", false));
    mail.SetQtdeTentativas(aIni.ReadInteger(m, "QtdeTentativas", 3));
    mail.SetUseTLS(StrToUseTLS(aIni.ReadString(m, "UseTLS", "UseRequireTLS"), "UseRequireTLS"));
    mail.SetProvedorOAuth(aIni.ReadString(m, "ProvedorOAuth", ""));
    mail.SetRefreshToken(UnprotectSecret(longos.ReadWideString(m, "RefreshToken", "")));
    mail.SetAccessToken(UnprotectSecret(longos.ReadWideString(m, "AccessToken", "")));
    mail.SetExpireIn(aIni.ReadString(m, "ExpireIn", ""));
    mail.SetUseOAuth2(aIni.ReadBool(m, "UseOAuth2", false));
    mail.SetClientId(aIni.ReadString(m, "ClientId", ""));
    mail.SetClientSecret(UnprotectSecret(aIni.ReadString(m, "ClientSecret", "")));
    mail.SetTenantId(aIni.ReadString(m, "TenantId", ""));

    const char* d = C_DANFEComSECTION;
    TDANFEComSettings& danfe = *FDANFEComSettings;
    danfe.SetLogotipoEmitente(aIni.ReadString(d, "LogotipoEmitente", ""));
    danfe.SetFraseContingencia(aIni.ReadString(d, "FraseContingencia", FRASECONTINGENCIA));
    danfe.SetFraseHomologacao(aIni.ReadString(d, "FraseHomologacao", FRASEHOMOLOGACAO));
    danfe.SetModeloRetrato(aIni.ReadString(d, "ModeloRetrato", ""));
    danfe.SetModeloPaisagem(aIni.ReadString(d, "ModeloPaisagem", ""));
    danfe.SetLineDelimiter(aIni.ReadString(d, "LineDelimiter", ""));
    danfe.SetQtdeCopias(aIni.ReadInteger(d, "QtdeCopias", 1));
    danfe.SetModeloImpressao(StrToModeloImpressaoNFCom(aIni.ReadString(d, "ModeloImpressao", "Retrato")));

    DoOnProgress("LoadConfig: Componente NFCom configurado.");
  } catch (const std::exception& e) {
    throw EqvdNFComLoadConfigException::CreateFmt(
        "Não foi possível carregar as configurações no Componente. %s", {std::string(e.what())});
  }
}

void TqvdNFCom::SalvaConfiguracoes(::qvd::TqvdIniFile& aIni) {
  try {
    // The whole set replaces the file at once, under a lock that other programs respect: written key by key,
    // two programs saving at the same moment left one company's CNPJ beside the other's certificate.
    ::qvd::TqvdIniFile::TUpdate atualizacao(aIni);
    const char* s = C_NFComSECTION;
    aIni.WriteString(s, "UF", FUF);
    aIni.WriteString(s, "CNPJ", FCNPJ);
    aIni.WriteBool(s, "DiagnosticMode", FDiagnosticMode);
    aIni.WriteString(s, "NomeCertificado", Trim(FNomeCertificado));
    aIni.WriteString(s, "ArquivoServidoresHom", FArquivoServidoresHom);
    aIni.WriteString(s, "ArquivoServidoresProd", FArquivoServidoresProd);
    aIni.WriteString(s, "TipoCertificado", TipoCertificadoToString(FTipoCertificado));
    aIni.WriteString(s, "DiretorioEsquemas", FDiretorioEsquemas);
    aIni.WriteString(s, "DiretorioTemplates", FDiretorioTemplates);
    aIni.WriteString(s, "DiretorioLog", FDiretorioLog);
    aIni.WriteString(s, "DiretorioTemporario", FDiretorioTemporario);
    aIni.WriteString(s, "DiretorioLogErro", FDiretorioLogErro);
    aIni.WriteInteger(s, "Ambiente", static_cast<int32_t>(FAmbiente) + 1);
    aIni.WriteBool(s, "ValidarEsquemaAntesEnvio", FValidarEsquemaAntesEnvio);
    aIni.WriteString(s, "PINCODE", ProtectSecret(FPincode));
    aIni.WriteString(s, "VersaoManual", VersaoManualToStr(FVersaoManual));
    aIni.WriteInteger(s, "MaxSizeLoteEnvio", FMaxSizeLoteEnvio);
    aIni.WriteString(s, "DiretorioXmlDestinatario", FDiretorioXmlDestinatario);
    aIni.WriteInteger(s, "TimeOut", FTimeOut);
    aIni.WriteString(s, "UsuarioProxy", FUsuarioProxy);
    aIni.WriteString(s, "SenhaProxy", ProtectSecret(FSenhaProxy));
    aIni.WriteString(s, "Proxy", FProxy);
    aIni.WriteString(s, "ModoOperacao", ModoOperacaoNFComToString(FModoOperacao));
    aIni.WriteString(s, "CaracteresRemoverAcentos", FCaracteresRemoverAcentos);
    aIni.WriteString(s, "CaminhoCertificado", FCaminhoCertificado);
    aIni.WriteString(s, "SenhaCertificado", ProtectSecret(FSenhaCertificado));
    aIni.WriteBool(s, "AtualizarArquivoServidores", FAtualizarArquivoServidores);
    aIni.WriteString(s, "HttpLibs", FHttpLibs);

    const char* m = C_EMAILSECTION;
    const TqvdEmailSettings& mail = *GetEmailSettings();
    aIni.WriteBool(m, "AnexarDaNFEComPDF", mail.GetAnexarDANFEComPDF());
    aIni.WriteString(m, "Servidor", mail.GetServidorSmtp());
    aIni.WriteString(m, "EmailRemetente", mail.GetEmailRemetente());
    aIni.WriteString(m, "EmailDestinatario", mail.GetEmailDestinatario());
    aIni.WriteString(m, "CCo", mail.GetCCo());
    aIni.WriteString(m, "CC", mail.GetCC());
    aIni.WriteString(m, "Assunto", mail.GetAssunto());
    aIni.WriteString(m, "Mensagem", mail.GetMensagem());
    aIni.WriteString(m, "Usuario", mail.GetUsuario());
    aIni.WriteString(m, "Senha", ProtectSecret(mail.GetSenha()));
    aIni.WriteInteger(m, "Porta", mail.GetPorta());
    aIni.WriteBool(m, "Autenticacao", mail.GetAutenticacao());
    aIni.WriteInteger(m, "Timeout", mail.GetTimeOut());
    aIni.WriteBool(m, "ConteudoHtml", mail.GetConteudoHtml());
    aIni.WriteBool(m, "UseSecureBlackBox", mail.GetUseSecureBlackBox());
    aIni.WriteInteger(m, "QtdeTentativas", mail.GetQtdeTentativas());
    aIni.WriteString(m, "UseTLS", UseTLSToStr(mail.GetUseTLS()));
    aIni.WriteString(m, "ProvedorOAuth", mail.GetProvedorOAuth());
    aIni.WriteString(m, "RefreshToken", ProtectSecret(mail.GetRefreshToken()));
    aIni.WriteString(m, "AccessToken", ProtectSecret(mail.GetAccessToken()));
    aIni.WriteString(m, "ExpireIn", mail.GetExpireIn());
    aIni.WriteBool(m, "UseOAuth2", mail.GetUseOAuth2());
    aIni.WriteString(m, "ClientId", mail.GetClientId());
    aIni.WriteString(m, "ClientSecret", ProtectSecret(mail.GetClientSecret()));
    aIni.WriteString(m, "TenantId", mail.GetTenantId());

    const char* d = C_DANFEComSECTION;
    const TDANFEComSettings& danfe = *FDANFEComSettings;
    aIni.WriteString(d, "LogotipoEmitente", danfe.GetLogotipoEmitente());
    aIni.WriteString(d, "FraseContingencia", danfe.GetFraseContingencia());
    aIni.WriteString(d, "FraseHomologacao", danfe.GetFraseHomologacao());
    aIni.WriteString(d, "ModeloRetrato", danfe.GetModeloRetrato());
    aIni.WriteString(d, "ModeloPaisagem", danfe.GetModeloPaisagem());
    aIni.WriteString(d, "LineDelimiter", danfe.GetLineDelimiter());
    aIni.WriteInteger(d, "QtdeCopias", danfe.GetQtdeCopias());
    aIni.WriteString(d, "ModeloImpressao", ModeloImpressaoToStr(danfe.GetModeloImpressao()));
    atualizacao.Commit();
  } catch (const std::exception& e) {
    SendTelemetryException("SaveConfigContent", "EqvdNFComSaveConfigException",
                           "Não foi possível salvar as configurações. ");
    throw EqvdNFComSaveConfigException::CreateFmt("Não foi possível salvar as configurações. %s",
                                                  {std::string(e.what())});
  }
}

} // namespace qvd::nfcom
