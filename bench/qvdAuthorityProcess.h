// The local authority as a program of its own, as a real authority is to a host: the figures of a bench that
// starts it are the host's alone. Shared by the benchmarks that send to it.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

namespace qvd::bench {

// It prints where it serves and which certificate and trust it made, one "name=value" line each. It is ended
// when the thread that started it ends: start it on the main thread.
class TAuthorityProcess {
public:
  TAuthorityProcess() {
    int pipe[2];
    if (::pipe(pipe) != 0)
      throw std::runtime_error("pipe failed");
    // Forked by hand: it must end with this process, even one ended by an uncaught exception, or it would
    // serve on and hold this process's output open.
    FPid = ::fork();
    if (FPid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(pipe[1], 1);
      ::close(pipe[0]);
      ::close(pipe[1]);
      ::execl(QVD_LOCAL_AUTHORITY_PATH, QVD_LOCAL_AUTHORITY_PATH, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe[1]);
    if (FPid < 0)
      throw std::runtime_error("qvd-local-authority did not start");
    // It makes its test keys before it prints the last line.
    FILE* out = ::fdopen(pipe[0], "r");
    char line[4096];
    while (!FValues.count("password") && std::fgets(line, sizeof line, out)) {
      std::string text(line);
      text.erase(text.find_last_not_of("\r\n") + 1);
      if (const size_t at = text.find('='); at != std::string::npos)
        FValues[text.substr(0, at)] = text.substr(at + 1);
    }
    std::fclose(out);
    if (!FValues.count("password"))
      throw std::runtime_error("qvd-local-authority did not say where it serves");
  }
  ~TAuthorityProcess() {
    ::kill(FPid, SIGTERM);
    int status = 0;
    ::waitpid(FPid, &status, 0);
  }
  TAuthorityProcess(const TAuthorityProcess&) = delete;
  TAuthorityProcess& operator=(const TAuthorityProcess&) = delete;

  const std::string& Value(const std::string& aName) const { return FValues.at(aName); }

private:
  pid_t FPid = 0;
  std::map<std::string, std::string> FValues;
};

} // namespace qvd::bench
