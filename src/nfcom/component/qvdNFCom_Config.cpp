/*
 * Moves the component's settings between its properties, an ini file and the engine's e-mail
 * settings, driven by one table of rows instead of code for each setting. Linha turns an entry of
 * the included list into closures that load, save or hand over one property, and Configuracoes
 * builds the table once. Loading follows the rows' reading places, handing over follows their
 * engine places, and saving walks the whole table as listed, inside one update. Secrets change
 * form inside the closures, so the loops never deal with them. LoadConfig and SaveConfig accept
 * either a path, resolved by GetFilePath, or an ini object that stays the caller's.
 */
#include <algorithm>
#include <filesystem>
#include <optional>
#include <type_traits>

#include "qvd/com/qvdComError.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdSecret.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComConsts.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdNFComConfiguracoes.h"

namespace qvd::nfcom {

namespace {

namespace fs = std::filesystem;

// Appended when the caller names no file or names only a folder.
constexpr const char* cArquivoConfig = "NFComConfig.ini";

// The words each kind of value takes in the file. Ler takes the reader's default in the file's words.
namespace tipo {

// Linha uses each kind through the same three names, TValor, Ler and Escrever, so a new kind has
// to offer all of them.
struct Texto {
  using TValor = std::string;
  static TValor Ler(const ::qvd::TqvdIniFile& aIni, const char* aSecao, const char* aChave,
                    const char* aPadrao) {
    return aIni.ReadString(aSecao, aChave, aPadrao);
  }
  static void Escrever(::qvd::TqvdIniFile& aIni, const char* aSecao, const char* aChave,
                       const TValor& aValor) {
    aIni.WriteString(aSecao, aChave, aValor);
  }
};

// A name read as it is and written without its surrounding blanks.
struct Aparado : Texto {
  // Hides the inherited Escrever, while Ler stays that of Texto. Linha calls through the kind's
  // own name, so this one is chosen without any virtual call.
  static void Escrever(::qvd::TqvdIniFile& aIni, const char* aSecao, const char* aChave,
                       const TValor& aValor) {
    aIni.WriteString(aSecao, aChave, Trim(aValor));
  }
};

// A number or a flag, in the file's own routines.
template <class T, T (::qvd::TqvdIniFile::*Leitor)(std::string_view, std::string_view, T) const,
          void (::qvd::TqvdIniFile::*Escritor)(std::string_view, std::string_view, T)>
struct Simples {
  using TValor = T;
  static TValor Ler(const ::qvd::TqvdIniFile& aIni, const char* aSecao, const char* aChave, T aPadrao) {
    // The routine is a template argument, fixed when compiled: Inteiro reads through ReadInteger
    // and Logico through ReadBool.
    return (aIni.*Leitor)(aSecao, aChave, aPadrao);
  }
  static void Escrever(::qvd::TqvdIniFile& aIni, const char* aSecao, const char* aChave, TValor aValor) {
    (aIni.*Escritor)(aSecao, aChave, aValor);
  }
};

using Inteiro = Simples<int32_t, &::qvd::TqvdIniFile::ReadInteger, &::qvd::TqvdIniFile::WriteInteger>;
using Logico = Simples<bool, &::qvd::TqvdIniFile::ReadBool, &::qvd::TqvdIniFile::WriteBool>;

// The file counts 1 = production and 2 = homologation.
struct Ambiente {
  using TValor = TAmbienteKind;
  // The default is in the file's counting too: a 2, read or defaulted, becomes the enumeration's
  // value 1, and Escrever adds the 1 back. Changing one side alone would switch the environment at
  // the next load.
  static TValor Ler(const ::qvd::TqvdIniFile& aIni, const char* aSecao, const char* aChave, int32_t aPadrao) {
    return static_cast<TAmbienteKind>(aIni.ReadInteger(aSecao, aChave, aPadrao) - 1);
  }
  static void Escrever(::qvd::TqvdIniFile& aIni, const char* aSecao, const char* aChave, TValor aValor) {
    aIni.WriteInteger(aSecao, aChave, static_cast<int32_t>(aValor) + 1);
  }
};

// A value of an enumeration, held in the file by its name.
template <class T, std::string (*ParaNome)(T), T (*DoNome)(std::string_view)> struct Nome {
  using TValor = T;
  // The default is a name as well, so a missing key and a written one go through the same
  // conversion.
  static TValor Ler(const ::qvd::TqvdIniFile& aIni, const char* aSecao, const char* aChave,
                    const char* aPadrao) {
    return DoNome(aIni.ReadString(aSecao, aChave, aPadrao));
  }
  static void Escrever(::qvd::TqvdIniFile& aIni, const char* aSecao, const char* aChave, TValor aValor) {
    aIni.WriteString(aSecao, aChave, ParaNome(aValor));
  }
};

using VersaoManual = Nome<TVersaoManualNFCom, VersaoManualToStr, StrToVersaoManual>;
using ModoOperacao = Nome<TModoOperacaoNFCom, ModoOperacaoNFComToString, StrToModoOperacaoNFCom>;
using TipoCertificado = Nome<TCertificadoKind, TipoCertificadoToString, StrToTipoCertificado>;
using ModeloImpressao = Nome<TModeloImpressao, ModeloImpressaoToStr, StrToModeloImpressaoNFCom>;

struct UseTLS {
  using TValor = TUseTLS;
  // Kept apart from Nome because StrToUseTLS also takes the default, which the one-argument
  // converters of Nome have no place for.
  static TValor Ler(const ::qvd::TqvdIniFile& aIni, const char* aSecao, const char* aChave,
                    const char* aPadrao) {
    return StrToUseTLS(aIni.ReadString(aSecao, aChave, aPadrao), aPadrao);
  }
  static void Escrever(::qvd::TqvdIniFile& aIni, const char* aSecao, const char* aChave, TValor aValor) {
    aIni.WriteString(aSecao, aChave, UseTLSToStr(aValor));
  }
};

} // namespace tipo

/// The reader's default of a setting that keeps the property's current value.
struct TAtual {};

// The engine receives texts, flags and, for every other kind of value, a number.
template <class T> auto ParaMotor(const T& aValor) {
  // An enumeration is handed over by its own value, not by the file's: an environment written as 2
  // in the file reaches the engine as 1.
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>)
    return aValor;
  else
    return static_cast<int32_t>(aValor);
}

// Builds one row. The closures capture by value because they outlive this call in a static table,
// but section, key and text default are captured as bare pointers, so they must be literals or
// live as long as the program.
template <class TTipo, class TPadrao, class TObter, class TDefinir, class TMotor>
TqvdNFCom::TConfiguracao Linha(const char* aSecao, const char* aChave, TPadrao aPadrao, TqvdSegredo aSegredo,
                               int aLeitura, TObter aObter, TDefinir aDefinir, int aMotor,
                               TMotor aPropriedade) {
  using TValor = typename TTipo::TValor;
  TqvdNFCom::TConfiguracao linha{aSecao, aChave, aSegredo, aLeitura, aMotor, {}, {}, {}};
  linha.Carregar = [=](TqvdNFCom& aNFCom, const ::qvd::TqvdIniFile& aIni,
                       const TqvdNFCom::TConfiguracao::TLongos& aLongos) {
    TValor valor;
    // A key missing from the file leaves the property as it was, since its current value is the
    // default. This suits kinds whose Ler takes the value itself, such as Inteiro and Logico;
    // Texto and Nome want a written text default.
    if constexpr (std::is_same_v<TPadrao, TAtual>) {
      valor = TTipo::Ler(aIni, aSecao, aChave, aObter(aNFCom));
    } else if constexpr (std::is_same_v<TValor, std::string>) {
      if (aSegredo == TqvdSegredo::ProtegidoLongo) {
        // Only this kind of secret calls aLongos, so the second reader is not opened for a table
        // or a load that never gets here.
        valor = UnprotectSecret(aLongos().ReadLongString(aSecao, aChave, aPadrao));
      } else if (aSegredo == TqvdSegredo::ProtegidoOuEmbaralhado) {
        const gov::IqvdGovUtilsClient utils(aNFCom.GetGovUtils());
        valor = TTipo::Ler(aIni, aSecao, aChave, aPadrao);
        // The engine's scrambled form of older files; a plain value comes back as it is.
        valor = IsProtectedSecret(valor) ? UnprotectSecret(valor) : utils.Decrypt(valor);
      } else {
        valor = TTipo::Ler(aIni, aSecao, aChave, aPadrao);
        if (aSegredo == TqvdSegredo::Protegido)
          valor = UnprotectSecret(valor);
      }
    } else {
      valor = TTipo::Ler(aIni, aSecao, aChave, aPadrao);
    }
    // Everything read ends in the property's setter, with secrets already in clear form.
    aDefinir(aNFCom, valor);
  };
  linha.Salvar = [=](TqvdNFCom& aNFCom, ::qvd::TqvdIniFile& aIni) {
    if constexpr (std::is_same_v<TValor, std::string>) {
      // Every kind of secret is written in the one protected form, whatever form it was read from,
      // so a scrambled or plain value of an older file is replaced at the next save. The return
      // keeps the clear value from being written below.
      if (aSegredo != TqvdSegredo::Claro) {
        TTipo::Escrever(aIni, aSecao, aChave, ProtectSecret(aObter(aNFCom)));
        return;
      }
    }
    TTipo::Escrever(aIni, aSecao, aChave, aObter(aNFCom));
  };
  // A row made with QVD_SEM_MOTOR passes nullptr here and gets no Entregar. Its place is 0, which
  // Ordenadas leaves out, so the empty closure is not called.
  if constexpr (!std::is_null_pointer_v<TMotor>) {
    linha.Entregar = [=](TqvdNFCom& aNFCom, const gov::IEmailSettingsClient& aMotor) {
      aPropriedade(aMotor, ParaMotor<TValor>(aObter(aNFCom)));
    };
  }
  return linha;
}

// The rows sorted by one of their places, those at place 0 left out.
std::vector<const TqvdNFCom::TConfiguracao*> Ordenadas(int TqvdNFCom::TConfiguracao::*aLugar) {
  // Pointers to the rows, not copies. They stay valid because Configuracoes returns a static table
  // that does not change after it is built.
  std::vector<const TqvdNFCom::TConfiguracao*> linhas;
  for (const TqvdNFCom::TConfiguracao& configuracao : TqvdNFCom::Configuracoes())
    if (configuracao.*aLugar > 0)
      linhas.push_back(&configuracao);
  // Places 3, 0 and 1 give the rows at 1 and then 3. The sort does not keep the order of equal
  // places, so rows that depend on each other need different ones.
  std::ranges::sort(linhas, {}, [&](const TqvdNFCom::TConfiguracao* aLinha) { return aLinha->*aLugar; });
  return linhas;
}

// Setters may do more than store a value, so the order of loading is set by each row's Leitura and
// not by its position in the list. Sorted once, at the first load.
const std::vector<const TqvdNFCom::TConfiguracao*>& NaOrdemDeLeitura() {
  static const auto linhas = Ordenadas(&TqvdNFCom::TConfiguracao::Leitura);
  return linhas;
}

// The same selection by the Motor place; rows without an engine property have 0 there and drop
// out.
const std::vector<const TqvdNFCom::TConfiguracao*>& NaOrdemDoMotor() {
  static const auto linhas = Ordenadas(&TqvdNFCom::TConfiguracao::Motor);
  return linhas;
}

} // namespace

// The list is included inside the initialiser, where each entry expands to one call of Linha and a
// comma. The lambdas are written inside a member function, which lets them name the component's
// private fields. The macros are undefined again right after, as they only make sense here.
const std::vector<TqvdNFCom::TConfiguracao>& TqvdNFCom::Configuracoes() {
// Whose property a row names: the component's own (saved from its field, loaded through its setter, which
// may do more) or one of its two settings holders.
#define QVD_OBJETO_Componente(Campo)                                                                         \
  [](TqvdNFCom& aNFCom) -> decltype(auto) { return (aNFCom.F##Campo); },                                     \
      [](TqvdNFCom& aNFCom, const auto& aValor) { aNFCom.Set##Campo(aValor); }
#define QVD_ATUAL                                                                                            \
  TAtual {}
// One macro argument that turns into two arguments of Linha, the place and the setter on the
// engine; QVD_SEM_MOTOR fills the same two positions.
#define QVD_MOTOR(Lugar, Propriedade)                                                                        \
  Lugar, [](const gov::IEmailSettingsClient& aMotor, const auto& aValor) { aMotor.Set##Propriedade(aValor); }
#define QVD_SEM_MOTOR 0, nullptr
// Objeto picks the accessor macro by name, and that macro supplies both the getter and the setter.
// For a Componente row with a Campo called X, saving reads FX and loading calls SetX.
#define QVD_CONFIGURACAO(Secao, Chave, Objeto, Campo, Tipo, Padrao, Segredo, Leitura, Motor)                 \
  Linha<tipo::Tipo>(Secao, Chave, Padrao, TqvdSegredo::Segredo, Leitura, QVD_OBJETO_##Objeto(Campo), Motor),
  static const std::vector<TConfiguracao> linhas{
#include "qvdNFComConfiguracoes.def"
  };
#undef QVD_CONFIGURACAO
#undef QVD_SEM_MOTOR
#undef QVD_MOTOR
#undef QVD_ATUAL
#undef QVD_OBJETO_Componente
  return linhas;
}

// Tries in turn the path as given, the default file inside it when it is a folder, and a file of
// the same name in the program's folder. When none exists the expanded path is returned all the
// same, so the caller decides whether a missing file is an error.
std::string TqvdNFCom::GetFilePath(const std::string& aName) const {
  if (aName.empty())
    return GetActualDir() + cArquivoConfig;
  const std::string nome = NormalizeSeparators(aName);
  const std::string expandido = ExpandPath(nome);
  if (qvdFileExists(expandido))
    return expandido;
  if (qvdDirectoryExists(expandido))
    return IncludeTrailingPathDelimiter(expandido) + cArquivoConfig;
  // Only the last part of the name is kept: for conf/loja.ini, when that is not found, loja.ini is
  // looked for in the program's folder.
  const std::string aoLadoDoPrograma = GetActualDir() + fs::path(nome).filename().string();
  if (qvdFileExists(aoLadoDoPrograma))
    return aoLadoDoPrograma;
  // A relative name is the host program's, never the current folder's.
  return expandido;
}

void TqvdNFCom::LoadConfig(const std::string& aConfigFile) {
  const std::string caminho = GetFilePath(aConfigFile);
  if (!qvdFileExists(caminho)) {
    // The telemetry text leaves the path out; only the exception, which stays with the host, names
    // it.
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

// The content is used during the call only and is not kept. A null pointer is reported and refused
// before any property changes.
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
  // Resolved just as in LoadConfig, so a save under a name goes to the file that a load under that
  // name would read. The file need not exist yet.
  const std::string caminho = GetFilePath(aConfigFile);
  ::qvd::TqvdIniFile ini(caminho);
  DoOnProgressFmt("SaveConfig: Salvando as configurações do componente no arquivo %s", {caminho});
  SalvaConfiguracoes(ini);
  DoOnProgress("SaveConfig: As configurações foram armazenadas em: " + caminho);
}

void TqvdNFCom::SaveConfig(::qvd::TqvdIniFile* aIniContent) {
  // Counted before the check, so a refused call counts as well, whereas LoadConfig counts only
  // loads that succeeded.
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
    std::optional<TqvdIniFile> longos;
    // Opens the file a second time at the first long secret and reuses that reader for the others.
    // It refers to locals of this method, so a row must not keep it beyond the load.
    const TConfiguracao::TLongos abrirLongos = [&]() -> const ::qvd::TqvdIniFile& {
      if (!longos)
        longos.emplace(aIni.FileName());
      return *longos;
    };
    // Each value takes effect as its row runs. A failure half way leaves the earlier rows applied,
    // so an exception does not mean that the component is unchanged.
    for (const TConfiguracao* configuracao : NaOrdemDeLeitura())
      configuracao->Carregar(*this, aIni, abrirLongos);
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
    // Walks the whole table, including rows with reading place 0, which are therefore saved but
    // never loaded.
    for (const TConfiguracao& configuracao : Configuracoes())
      configuracao.Salvar(*this, aIni);
    // An exception in any row skips this line, so a partly written set is not committed.
    atualizacao.Commit();
  } catch (const std::exception& e) {
    // The cause is left out of the telemetry and goes only into the exception below.
    SendTelemetryException("SaveConfigContent", "EqvdNFComSaveConfigException",
                           "Não foi possível salvar as configurações. ");
    throw EqvdNFComSaveConfigException::CreateFmt("Não foi possível salvar as configurações. %s",
                                                  {std::string(e.what())});
  }
}

// Hands over the properties' current values, not those of the file, in the order of the Motor
// places. A row with a place above 0 must therefore have been given an engine property.
void TqvdNFCom::EntregarEmailAoMotor(const gov::IEmailSettingsClient& aMotor) {
  for (const TConfiguracao* configuracao : NaOrdemDoMotor())
    configuracao->Entregar(*this, aMotor);
}

} // namespace qvd::nfcom
