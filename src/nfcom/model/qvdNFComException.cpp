#include "qvd/nfcom/qvdNFComException.h"

#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdRegional.h"
#include "qvd/foundation/qvdTextFiles.h"

namespace qvd::nfcom {

namespace {

std::mutex& FolderLock() {
  static std::mutex lock;
  return lock;
}

std::string& Folder() {
  static std::string folder;
  return folder;
}

} // namespace

std::string GetGLOBAL_DiretorioLogErro() {
  std::lock_guard lock(FolderLock());
  return Folder();
}

void SetGLOBAL_DiretorioLogErro(std::string aFolder) {
  std::lock_guard lock(FolderLock());
  Folder() = std::move(aFolder);
}

std::string EqvdNFComException::GetLogFile() {
  std::string folder;
  {
    std::lock_guard lock(FolderLock());
    if (Folder().empty())
      Folder() = ::qvd::AppDir();
    folder = Folder();
  }
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder + "NFCom_exception.log";
}

void EqvdNFComException::AppendToFile(const std::string& aLine, const std::string& aFileName) {
  // The foundation's append holds the one lock, writes Windows-1252 and tells a failed write from a failed
  // close; only the wording is the log's own.
  try {
    ::qvd::AppendToFile(aLine, aFileName);
  } catch (const ::qvd::EqvdLogException& e) {
    const bool closing = e.Message().starts_with("Não foi possível fechar");
    throw EqvdNFComBaseException::CreateFmt(closing ? "Não foi possível fechar o arquivo %s."
                                                    : "Não foi possível gravar o log no arquivo %s.",
                                            {aFileName});
  }
}

std::string EqvdNFComException::Logged(const char* aClassName, std::string aMsg, bool aFormatted) {
  const std::string timestamp = ::qvd::FormatDateTimeBR("dd/mm/yyyy hh:nn:ss:zzz", ::qvd::NowAsDateTime());
  const std::string thread = std::to_string(static_cast<long long>(::gettid()));
  const std::string line = ::qvd::Format(aFormatted ? "[%s] %s - %s : %s" : "[%s] %s -  %s : %s",
                                         {timestamp, thread, aClassName, aMsg});
  try {
    AppendToFile(line, GetLogFile());
  } catch (const std::exception& e) {
    // The host must still learn what went wrong: the error it met comes first, the log's failure after it.
    return aMsg + "\r\n" + e.what();
  }
  return aMsg;
}

EqvdNFComException::EqvdNFComException(const char* aClassName, std::string aMsg, bool aFormatted)
    : EqvdNFComBaseException(aClassName, Logged(aClassName, std::move(aMsg), aFormatted), aFormatted) {}

} // namespace qvd::nfcom
