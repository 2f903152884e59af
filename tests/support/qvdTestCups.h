// A private CUPS scheduler for print tests: cupsd in the foreground, with its whole configuration, spool and
// logs in a temporary folder, listening only on a Unix socket there. Every queue prints into a file through a
// small PDF driver that makes the copies itself, so the file holds every copy of a job. While it lives, the
// process's CUPS client talks to it (CUPS_SERVER); the scheduler stops when the object goes away.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvd::test {

class TqvdTestScheduler {
public:
  /// The cupsd program, or an empty text when the Debian package cups is not installed.
  static std::string CupsdPath();

  /// Starts cupsd with one file queue per name (the first is the default queue) and waits at most 20 s for
  /// it to answer. Throws std::runtime_error, with the scheduler's log, when it does not start.
  explicit TqvdTestScheduler(const std::vector<std::string>& aQueues);
  ~TqvdTestScheduler();
  TqvdTestScheduler(const TqvdTestScheduler&) = delete;
  TqvdTestScheduler& operator=(const TqvdTestScheduler&) = delete;

  /// The file the queue's device writes (missing until a job has reached it).
  std::string OutputFile(const std::string& aQueue) const;
  /// Waits at most aWaitMs until aCount jobs of the queue have ended; True when that many completed.
  bool WaitForCompletedJobs(const std::string& aQueue, int aCount, int aWaitMs = 30000) const;
  /// Ends the scheduler (SIGTERM, SIGKILL after 10 s); the CUPS client keeps pointing at its socket.
  void Stop();
  /// The scheduler's error log, for failure messages.
  std::string Log() const;

private:
  std::string FDir;
  std::string FSocket;
  pid_t FPid = -1;
};

} // namespace qvd::test
