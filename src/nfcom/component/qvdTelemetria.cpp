/*
 * Counts how often each action is used, in one INI file per week of the month, and delivers the
 * counts of earlier weeks as JSON. Evento does the work: it makes sure the folder exists, derives
 * the current file's name and, while that file is still missing, sends the older files if an
 * address is set and deletes them before it writes the first count. A failed delivery throws
 * before the deletion and before the new file is created, so the next event tries again. One
 * shared instance, guarded by a lock, is created on demand and dropped by Liberar.
 */
#include "qvd/nfcom/qvdTelemetria.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "qvd/foundation/qvdBase64.h"
#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdFormat.h"
#include "qvd/foundation/qvdIniFile.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdTextFiles.h"
#include "qvd/nfcom/qvdNFComException.h"
#include "qvd/transport/qvdCurlTransfer.h"

namespace qvd::nfcom {

namespace {

namespace fs = std::filesystem;

constexpr const char* cSecao = "DIAGNOSTIC";
constexpr const char* cCaminhoColeta = "/v2/batch";

std::mutex& InstanciaLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<TqvdTelemetria>& InstanciaAtual() {
  static std::shared_ptr<TqvdTelemetria> instance;
  return instance;
}

std::string JsonTexto(const std::string& aTexto) {
  // The replace handler turns invalid UTF-8 into the replacement character where the default would
  // throw; the result already carries its quotes.
  return nlohmann::json(aTexto).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The count goes out as the file holds it; only a value that is not a decimal integer is quoted, so that a
// damaged file still gives valid JSON.
std::string JsonTotal(const std::string& aTotal) {
  // "12" and "-12" pass as numbers; "", "-" and "1a" are quoted.
  size_t i = !aTotal.empty() && aTotal[0] == '-' ? 1 : 0;
  bool numero = i < aTotal.size();
  for (; i < aTotal.size() && numero; ++i)
    numero = aTotal[i] >= '0' && aTotal[i] <= '9';
  return numero ? aTotal : JsonTexto(aTotal);
}

// "*.ini" as the file system of the original matched it: without regard to case.
bool TerminaEmIni(const std::string& aNome) {
  return aNome.size() >= 4 && SameText(std::string_view(aNome).substr(aNome.size() - 4), ".ini");
}

void CriarPasta(const std::string& aPasta) {
  std::error_code ec;
  if (fs::is_directory(aPasta, ec))
    return;
  // A second attempt covers another process creating part of the chain at the same moment.
  if (!fs::create_directories(aPasta, ec) && !fs::is_directory(aPasta)) {
    ec.clear();
    if (!fs::create_directories(aPasta, ec) && !fs::is_directory(aPasta))
      throw EqvdException::CreateFmt("Não foi possível criar o diretório %s: %s", {aPasta, ec.message()});
  }
}

void EnviarPeriodo(const std::string& aEndereco, const std::string& aJson) {
  std::string url = aEndereco;
  while (!url.empty() && url.back() == '/')
    url.pop_back();
  http::TqvdCurlRequest request;
  request.Method = "POST";
  request.Url = url + cCaminhoColeta;
  request.Headers = {"Content-Type: text/plain"};
  request.Body = Base64Encode(aJson);
  const http::TqvdCurlResponse response = http::Perform(request);
  if (response.Status < 200 || response.Status > 299)
    throw EqvdException::CreateFmt("O serviço de telemetria respondeu com o status HTTP %d.",
                                   {static_cast<int64_t>(response.Status)});
}

// Step 4: the files of the earlier periods leave the folder, sent when an address is set.
void EnviarPeriodosAnteriores(const std::string& aPasta, const std::string& aCnpjEM,
                              const std::string& aDocumento, const std::string& aVersao) {
  // The names are collected first because removing files while the folder is being iterated leaves
  // it unspecified what the iterator still returns.
  std::vector<std::string> arquivos;
  for (const auto& entry : fs::directory_iterator(aPasta)) {
    std::error_code ec;
    if (!entry.is_directory(ec) && TerminaEmIni(entry.path().filename().string()))
      arquivos.push_back(entry.path().string());
  }
  const std::string endereco = EnderecoTelemetria();
  for (const auto& arquivo : arquivos) {
    std::error_code ec;
    if (!fs::exists(arquivo, ec))
      continue;
    bool temAcoes = false;
    const std::string json =
        JsonTelemetria(aDocumento, aVersao, aCnpjEM, SplitLines(LoadTextFile(arquivo)), temAcoes);
    // Files without actions, and every file when no address is set, are deleted unsent. A throw
    // here keeps this file and the ones after it for a later event.
    if (temAcoes && !endereco.empty())
      EnviarPeriodo(endereco, json);
    // False without an error code means the file was already gone, which counts as done.
    if (!fs::remove(arquivo, ec) && ec)
      throw EqvdException::CreateFmt("Não foi possível excluir o arquivo %s: %s", {arquivo, ec.message()});
  }
}

} // namespace

std::shared_ptr<TqvdTelemetria> TqvdTelemetria::Instance() {
  std::lock_guard lock(InstanciaLock());
  auto& instance = InstanciaAtual();
  if (!instance)
    instance = std::make_shared<TqvdTelemetria>();
  return instance;
}

void TqvdTelemetria::Liberar() {
  // Declared before the lock, so it is destroyed after the unlock: if this is the last reference,
  // the object's destructor runs outside the lock.
  std::shared_ptr<TqvdTelemetria> released;
  std::lock_guard lock(InstanciaLock());
  released.swap(InstanciaAtual());
}

void TqvdTelemetria::Evento(const std::string& aDiretorio, const std::string& aCnpjEM,
                            const std::string& aDocumento, const std::string& aAcao,
                            const std::string& aVersao) {
  if (aDiretorio.empty())
    return;
  CriarPasta(aDiretorio);
  std::string pasta = aDiretorio;
  if (pasta.back() != '/')
    pasta += '/';
  const std::string arquivo = pasta + NomeArquivoPeriodo(NowAsDateTime());
  std::error_code ec;
  // Must run before the count is written: once the file exists, later events of the week skip the
  // sweep.
  if (!fs::exists(arquivo, ec))
    EnviarPeriodosAnteriores(pasta, aCnpjEM, aDocumento, aVersao);
  TqvdIniFile ini(arquivo);
  ini.WriteInteger(cSecao, aAcao, ini.ReadInteger(cSecao, aAcao, 0) + 1);
}

std::string EnderecoTelemetria() {
  return GetEnvOr("QVD_NFCOM_TELEMETRIA_URL", "");
}

// Weeks start on Sunday, and the first may be short. In a month beginning on Wednesday primeiro is
// 4, so day 4 gives (3 + 4 + 6) / 7 = 1 and day 5 gives 14 / 7 = 2. The result runs from 1 to 6.
int SemanaDoMes(int aAno, int aMes, int aDia) {
  const int primeiro = DecodeDateTime(EncodeDateTime(aAno, aMes, 1)).DayOfWeek + 1; // Sunday = 1
  return (primeiro - 1 + aDia + 6) / 7;
}

std::string NomeArquivoPeriodo(double aDataHora) {
  const TqvdDateTimeParts parts = DecodeDateTime(aDataHora);
  return Format("%.4d-%.2d-%d.ini",
                {parts.Year, parts.Month, SemanaDoMes(parts.Year, parts.Month, parts.Day)});
}

std::string JsonTelemetria(const std::string& aDocumento, const std::string& aVersao,
                           const std::string& aCnpjEM, const std::vector<std::string>& aLinhas,
                           bool& aTemAcoes) {
  std::string acoes;
  aTemAcoes = false;
  for (const auto& linha : aLinhas) {
    // Splits at the first '='; a line without one, such as the section header, is dropped.
    // "Envio=3" becomes { "descricao":"Envio", "total":3 }.
    const size_t igual = linha.find('=');
    if (igual == std::string::npos)
      continue;
    if (aTemAcoes)
      acoes += ',';
    aTemAcoes = true;
    acoes += "{ \"descricao\":" + JsonTexto(linha.substr(0, igual)) +
             ", \"total\":" + JsonTotal(linha.substr(igual + 1)) + " }";
  }
  return "{\"componente\":" + JsonTexto(aDocumento) + ",\"versao\":" + JsonTexto(aVersao) +
         ",\"cnpjEmitente\":" + JsonTexto(aCnpjEM) + ",\"acoes\":[" + acoes + "]}";
}

} // namespace qvd::nfcom
