/*
 * Fetches a URL into a temporary file beside the destination and renames it into place only after
 * the transfer, flush and close have all succeeded, so a failed download leaves an existing
 * destination file untouched. The CA file is process-wide state behind a mutex. Each download
 * copies it before sending, so a later change affects only later downloads.
 */
#include "qvd/transport/qvdDownload.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "qvd/foundation/qvdFreeWith.h"
#include "qvd/transport/qvdCurlTransfer.h"

namespace qvd {
namespace {

using TFilePtr = std::unique_ptr<std::FILE, TqvdFreeWith<std::fclose>>;

std::mutex& CAFileLock() {
  static std::mutex m;
  return m;
}
std::string& CAFile() {
  static std::string value;
  return value;
}

} // namespace

void SetDownloadCAFile(std::string aCAFile) {
  std::lock_guard lock(CAFileLock());
  CAFile() = std::move(aCAFile);
}

bool DownloadFile(const std::string& aUrlResource, const std::string& aPathDestiny) {
  if (aPathDestiny.empty())
    return false;
  http::TqvdCurlRequest req;
  // The process id and the address of this call's own req keep simultaneous downloads to one path
  // in separate files; staying in the same directory lets rename replace the destination in one
  // step.
  const std::string temp = aPathDestiny + ".part" + std::to_string(::getpid()) + "-" +
                           std::to_string(reinterpret_cast<uintptr_t>(&req));
  TFilePtr file(std::fopen(temp.c_str(), "wb"));
  if (!file)
    return false;
  req.Method = "GET";
  req.Url = aUrlResource;
  req.Headers.push_back("User-Agent: DownloadResource");
  req.MaxRedirects = 10;
  // "Receive 30 s per read": a transfer that moves nothing for 30 s is given up.
  req.LowSpeedTimeS = 30;
  {
    std::lock_guard lock(CAFileLock());
    req.Trust.CaFile = CAFile();
  }
  req.BodySink = [&file](std::string_view aPiece) {
    return std::fwrite(aPiece.data(), 1, aPiece.size(), file.get()) == aPiece.size();
  };
  bool received = false;
  try {
    const http::TqvdCurlResponse resp = http::Perform(req);
    received = resp.Status >= 100 && resp.Status < 400 && resp.RedirectUrl.empty();
  } catch (...) {
  }
  // Buffered bytes may fail to reach the disk only at flush or close, so both results count;
  // release() stops the deleter from closing the file again.
  const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
  const bool closed = std::fclose(file.release()) == 0;
  if (!received || !flushed || !closed || std::rename(temp.c_str(), aPathDestiny.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

} // namespace qvd
