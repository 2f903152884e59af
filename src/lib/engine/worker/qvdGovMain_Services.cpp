// TqvdGovMain: JSON/TX2 conversion, resource installation and the local updater request.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "qvd/engine/qvdGovMain.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdFileUtils.h"
#include "qvd/foundation/qvdJsonToTx2.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdTx2ToJson.h"
#include "qvd/foundation/qvdUnzip.h"
#include "qvd/transport/qvdCurlTransfer.h"
#include "qvd/transport/qvdDownload.h"

namespace qvd {
namespace {

namespace fs = std::filesystem;

// A folder only this process can enter: a download never lands on a name another user could have prepared.
class TPrivateFolder {
public:
  TPrivateFolder() {
    std::string pattern = IncludeTrailingPathDelimiter(GetTempDir()) + "qvdResource-XXXXXX";
    if (!::mkdtemp(pattern.data()))
      throw EqvdException::CreateFmt("Não foi possível criar a pasta temporária em %s.", {GetTempDir()});
    FPath = pattern + "/";
  }
  ~TPrivateFolder() {
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  TPrivateFolder(const TPrivateFolder&) = delete;
  TPrivateFolder& operator=(const TPrivateFolder&) = delete;
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

// Copies aSource over aTarget through a temporary file in the target's folder and a rename, so the target is
// either the old file or the whole new one, never a half-written mix. An existing target keeps its mode.
bool InstallFile(const std::string& aSource, const std::string& aTarget) {
  struct stat info {};
  if (::stat(aSource.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return false;
  std::string bytes;
  return ReadFileBytes(aSource, bytes) == TqvdReadFile::rfOk &&
         WriteFileAtomic(aTarget, bytes, TqvdFileMode::KeptOrNew(0666));
}

// What follows the last path delimiter or drive colon.
std::string FileNamePart(const std::string& aPath) {
  const size_t cut = aPath.find_last_of("/\\:");
  return cut == std::string::npos ? aPath : aPath.substr(cut + 1);
}

// ---- the local updater request ---------------------------------------------------------------------------

// The updater runs on this machine; its address comes from the caller, so anything else is refused rather
// than handing the query (product, version, process) to a remote host.
bool IsLoopbackUrl(const std::string& aUrl) {
  const auto url = http::ParseUrl(aUrl);
  if (!url)
    return false;
  const std::string s = LowerCase(url->Scheme), h = LowerCase(url->Host);
  if (s != "http" && s != "https")
    return false;
  if (h == "localhost" || h == "[::1]")
    return true;
  // 127.0.0.0/8 in dotted form only: curl has already rejected other spellings or kept them as names.
  int parts = 0;
  size_t at = 0;
  while (at <= h.size()) {
    size_t dot = h.find('.', at);
    if (dot == std::string::npos)
      dot = h.size();
    const std::string part = h.substr(at, dot - at);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(part) > 255)
      return false;
    if (parts == 0 && part != "127")
      return false;
    ++parts;
    at = dot + 1;
  }
  return parts == 4;
}

void CheckLoopback(const std::string& aUrl) {
  if (!IsLoopbackUrl(aUrl))
    throw EqvdException::CreateFmt(
        "Endereço %s recusado: o serviço de atualização deve estar nesta máquina (127.0.0.1).", {aUrl});
}

} // namespace

std::string TqvdGovMain::JsonToTx2Linear(const std::string& aJSONContent) const {
  return qvd::JsonToTx2Linear(aJSONContent);
}

std::string TqvdGovMain::JsonToTx2(const std::string& aJSONContent) const {
  return qvd::JsonToTx2(aJSONContent);
}

std::string TqvdGovMain::Tx2ToJson(const std::string& aTx2Content) const {
  return qvd::Tx2ToJson(aTx2Content);
}

void TqvdGovMain::UpdateResource(const std::string& aUrlResource,
                                 const std::string& aResourceFilename) const {
  const std::string name = FileNamePart(aResourceFilename);
  const std::string target = ExpandPath(aResourceFilename);
  const auto writeFailed = [&] {
    return EqvdException("Erro ao gravar o arquivo no diretório: " + aResourceFilename);
  };
  const auto downloadFailed = [&] {
    return EqvdException("Erro ao realizar download do arquivo: " + aUrlResource);
  };
  if (name.empty() || name == "." || name == "..")
    throw writeFailed();
  TPrivateFolder work;

  if (FindText(aUrlResource, ".zip") == std::string::npos) {
    const std::string download = work.Path() + name;
    if (!DownloadFile(aUrlResource, download))
      throw downloadFailed();
    if (!InstallFile(download, target))
      throw writeFailed();
    return;
  }

  // The archive takes the target's name with ".zip" for its extension and is extracted into the folder of
  // that name without ".zip"; a name without extension gets ".zip" appended, so archive and folder differ.
  std::string archiveName = name;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    archiveName += ".zip";
  } else {
    const std::string extension = name.substr(dot);
    archiveName.replace(FindText(name, extension), extension.size(), ".zip");
  }
  const std::string archive = work.Path() + archiveName;
  if (!DownloadFile(aUrlResource, archive))
    throw downloadFailed();
  std::string folder = archive;
  folder.erase(work.Path().size() + FindText(archiveName, ".zip"), 4);
  if (!UnZipFile(archive, folder))
    throw EqvdException("Erro ao descompactar arquivo: " + folder);
  if (!InstallFile(folder + "/" + name, target))
    throw writeFailed();
}

std::string TqvdGovMain::RequestAutoUpdaterLocal(const std::string& aVersao, const std::string& aDocumento,
                                                 const std::string& aContent, const std::string& aMethod,
                                                 const std::string& aURL, int32_t aTimeout,
                                                 int32_t aPid) const {
  if (aMethod != "GET")
    throw EqvdException::CreateFmt("Método %s não implementado, métodos aceitos [GET]", {aMethod});

  std::string query = "versao=" + aVersao + "&produto=" + aDocumento + "&pid=" + std::to_string(aPid) + "&";
  // The content's lines, as a string list splits them: a final line break adds no empty line.
  bool first = true;
  size_t start = 0;
  while (start < aContent.size()) {
    size_t end = aContent.find_first_of("\r\n", start);
    if (end == std::string::npos)
      end = aContent.size();
    if (!first)
      query += '&';
    query.append(aContent, start, end - start);
    first = false;
    start = end;
    if (start < aContent.size() && aContent[start] == '\r')
      ++start;
    if (start < aContent.size() && aContent[start] == '\n')
      ++start;
  }
  std::erase(query, '"');

  std::string url = PercentEncodeUnsafe(aURL.empty() ? kAutoUpdaterDefaultUrl : aURL, "\"<>\\^`{|}") + "?" +
                    PercentEncodeUnsafe(query, "*#%<>+[]\\^`{|}");
  CheckLoopback(url);
  http::TqvdCurlRequest request;
  request.Method = "GET";
  request.Url = url;
  request.NoProxy = true;
  request.MaxRedirects = 10;
  request.CheckRedirect = CheckLoopback;
  if (aTimeout > 0)
    request.TotalTimeoutMs = aTimeout;
  else
    request.LowSpeedTimeS = 30; // no time-out given never means waiting forever
  http::TqvdCurlResponse answer;
  try {
    answer = http::Perform(request);
  } catch (const http::EqvdCurlFailure& failure) {
    throw EqvdException(failure.what());
  }
  if (!answer.RedirectUrl.empty())
    throw EqvdException("Redirecionamentos demais a partir de " + answer.Url);
  if (answer.Status == 200)
    return answer.Body;
  if (!answer.Body.empty())
    throw EqvdException(answer.Body);
  // An error status with nothing to say is still an error, not an empty success.
  if (answer.Status >= 400)
    throw EqvdException::CreateFmt("HTTP %s", {std::to_string(answer.Status)});
  return {};
}

} // namespace qvd
