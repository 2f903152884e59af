// A private CUPS scheduler for print tests.
#include "qvdTestCups.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Runs a cupsd of its own for a test and points the process's CUPS client at it. The constructor
// lays out a temporary folder, writes the configuration, the queues and a driver for each, spawns
// cupsd and polls its socket until a connection succeeds. FPid says whether there is a process to
// stop; Stop and a failed spawn set it to -1. The files made here lie under FDir, which the
// destructor removes once the scheduler has ended. CUPS_SERVER belongs to the whole process, so
// two live objects would compete for the same client.
extern char** environ;

namespace qvd::test {

namespace fs = std::filesystem;

namespace {

// A PDF printer with the usual unprintable margins: the scheduler's pdftopdf filter prepares the job and the
// result goes to the device unchanged. The driver says the device cannot make copies, so pdftopdf repeats the
// pages for each copy.
std::string PdfPrinterPpd(const std::string& aQueue) {
  // Sizes are in points, 1/72 inch. The imageable area leaves 18 points, a quarter inch, on each
  // side: for A4 595 - 577 = 18 and 842 - 824 = 18, for Letter 612 - 594 = 18 and 792 - 774 = 18.
  // A size added here needs its line under PageSize, PageRegion, ImageableArea and PaperDimension
  // alike.
  return "*PPD-Adobe: \"4.3\"\n"
         "*FormatVersion: \"4.3\"\n"
         "*FileVersion: \"1.0\"\n"
         "*LanguageVersion: English\n"
         "*LanguageEncoding: ISOLatin1\n"
         "*PCFileName: \"QVDTEST.PPD\"\n"
         "*Manufacturer: \"qvd\"\n"
         "*Product: \"(" +
         aQueue +
         ")\"\n"
         "*ModelName: \"qvd test " +
         aQueue +
         "\"\n"
         "*ShortNickName: \"qvd test " +
         aQueue +
         "\"\n"
         "*NickName: \"qvd test " +
         aQueue +
         "\"\n"
         "*PSVersion: \"(3010.000) 0\"\n"
         "*LanguageLevel: \"3\"\n"
         "*ColorDevice: False\n"
         "*DefaultColorSpace: Gray\n"
         "*FileSystem: False\n"
         "*Throughput: \"1\"\n"
         "*LandscapeOrientation: Plus90\n"
         "*TTRasterizer: Type42\n"
         "*cupsManualCopies: True\n"
         "*cupsFilter2: \"application/vnd.cups-pdf application/pdf 0 -\"\n"
         "*OpenUI *PageSize/Media Size: PickOne\n"
         "*OrderDependency: 10 AnySetup *PageSize\n"
         "*DefaultPageSize: A4\n"
         "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
         "*PageSize Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
         "*CloseUI: *PageSize\n"
         "*OpenUI *PageRegion: PickOne\n"
         "*OrderDependency: 10 AnySetup *PageRegion\n"
         "*DefaultPageRegion: A4\n"
         "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
         "*PageRegion Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
         "*CloseUI: *PageRegion\n"
         "*DefaultImageableArea: A4\n"
         "*ImageableArea A4/A4: \"18 18 577 824\"\n"
         "*ImageableArea Letter/Letter: \"18 18 594 774\"\n"
         "*DefaultPaperDimension: A4\n"
         "*PaperDimension A4/A4: \"595 842\"\n"
         "*PaperDimension Letter/Letter: \"612 792\"\n";
}

void WriteFile(const std::string& aFile, const std::string& aText) {
  // A file that cannot be opened leaves the stream failed, so the insertion does nothing and the
  // single test below reports it.
  std::ofstream out(aFile, std::ios::binary);
  out << aText;
  if (!out)
    throw std::runtime_error("cannot write " + aFile);
}

// Connects and hangs up without sending a request. The socket's file can exist before anyone
// listens on it, so the proof is a successful connect, not the presence of the file.
bool Answers(const std::string& aSocket) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0)
    return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address and the size less one keep sun_path terminated. aSocket has to fit in it:
  // 107 characters on Linux.
  std::strncpy(address.sun_path, aSocket.c_str(), sizeof(address.sun_path) - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

} // namespace

std::string TqvdTestScheduler::CupsdPath() {
  for (const char* candidate : {"/usr/sbin/cupsd", "/sbin/cupsd"})
    if (access(candidate, X_OK) == 0)
      return candidate;
  return {};
}

TqvdTestScheduler::TqvdTestScheduler(const std::vector<std::string>& aQueues) {
  const std::string cupsd = CupsdPath();
  if (cupsd.empty())
    throw std::runtime_error("cupsd is not installed");
  // mkdtemp writes the folder's real name over the six X, so it needs a writable buffer.
  std::string pattern = (fs::temp_directory_path() / "qvd-cups-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  FDir = pattern;
  FSocket = FDir + "/cups.sock";
  // Run as root, cupsd hands jobs to its filters under the user lp, which must be able to reach the spool
  // and the drivers inside this folder.
  chmod(FDir.c_str(), 0755);
  for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log", "out", "ppd"})
    fs::create_directories(FDir + "/" + sub);
  // cupsd refuses file devices unless FileDevice is on, and the queues below print to nothing
  // else. It looks for printers.conf and the ppd folder under ServerRoot. Filters and data still
  // come from the installed CUPS.
  WriteFile(FDir + "/cups-files.conf", "FileDevice Yes\n"
                                       "ServerRoot " +
                                           FDir +
                                           "\n"
                                           "RequestRoot " +
                                           FDir +
                                           "/spool\n"
                                           "TempDir " +
                                           FDir +
                                           "/spool/tmp\n"
                                           "CacheDir " +
                                           FDir +
                                           "/cache\n"
                                           "StateDir " +
                                           FDir +
                                           "/state\n"
                                           "ErrorLog " +
                                           FDir +
                                           "/log/error_log\n"
                                           "AccessLog " +
                                           FDir +
                                           "/log/access_log\n"
                                           "PageLog " +
                                           FDir +
                                           "/log/page_log\n"
                                           "ServerBin /usr/lib/cups\n"
                                           "DataDir /usr/share/cups\n"
                                           "DocumentRoot /usr/share/cups/doc-root\n"
                                           "SystemGroup root\n");
  WriteFile(FDir + "/cupsd.conf", "Listen " + FSocket +
                                      "\n"
                                      "LogLevel info\n"
                                      "Browsing No\n"
                                      "WebInterface No\n"
                                      "DefaultAuthType None\n"
                                      "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n");
  std::string printers;
  for (size_t i = 0; i < aQueues.size(); ++i) {
    const std::string tag = i == 0 ? "DefaultPrinter" : "Printer";
    printers += "<" + tag + " " + aQueues[i] + ">\n" + "DeviceURI file://" + OutputFile(aQueues[i]) + "\n" +
                "State Idle\nAccepting Yes\n</" + tag + ">\n";
    // cupsd finds a queue's driver by its name, so a queue called draft needs ppd/draft.ppd.
    WriteFile(FDir + "/ppd/" + aQueues[i] + ".ppd", PdfPrinterPpd(aQueues[i]));
  }
  WriteFile(FDir + "/printers.conf", printers);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string output = FDir + "/log/cupsd.out";
  // The order counts: standard output is opened on the file first, then standard error becomes a
  // copy of it. The other way round, errors would go to the test's own standard output.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // -f keeps cupsd in the foreground. Without it cupsd would move to the background, and FPid
  // would name a process that has already ended.
  std::vector<std::string> args{cupsd, "-f", "-c", FDir + "/cupsd.conf", "-s", FDir + "/cups-files.conf"};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until the spawn is done.
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc). FPid goes
  // back to -1 so that it never names a process that was not started.
  if (rc != 0) {
    FPid = -1;
    throw std::runtime_error(std::string("cannot start cupsd: ") + std::strerror(rc));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Answers(FSocket)) {
    // Also ends the wait when cupsd has already exited, for example over a setting it rejects,
    // instead of sitting out the 20 seconds.
    if (std::chrono::steady_clock::now() > deadline || waitpid(FPid, nullptr, WNOHANG) == FPid) {
      const std::string log = Log();
      // The destructor does not run when the constructor throws, so the process has to be stopped
      // here.
      Stop();
      throw std::runtime_error("cupsd did not start:\n" + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The client reads these before asking the scheduler for its default queue; the server name it caches.
  setenv("CUPS_SERVER", FSocket.c_str(), 1);
  unsetenv("LPDEST");
  unsetenv("PRINTER");
  // A null name drops the cached server, and the next CUPS call reads CUPS_SERVER again. CUPS
  // tracks the server per thread, so this reaches the calling thread only.
  cupsSetServer(nullptr);
}

TqvdTestScheduler::~TqvdTestScheduler() {
  // The scheduler goes first, so that it no longer writes into the folder while that is being
  // removed.
  Stop();
  unsetenv("CUPS_SERVER");
  cupsSetServer(nullptr);
  // With an error code remove_all reports a failure instead of throwing, which in a destructor
  // would end the program.
  std::error_code ignored;
  fs::remove_all(FDir, ignored);
}

// The constructor puts this same path into the queue's DeviceURI, so a change here moves the
// device and the tests together.
std::string TqvdTestScheduler::OutputFile(const std::string& aQueue) const {
  return FDir + "/out/" + aQueue + ".pdf";
}

// Polls every 100 ms. The query covers the queue's finished jobs too, from all users, so aCount is
// a running total: after a wait for 1 job, the wait for the next one asks for 2.
bool TqvdTestScheduler::WaitForCompletedJobs(const std::string& aQueue, int aCount, int aWaitMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aWaitMs);
  for (;;) {
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, aQueue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    int ended = 0, completed = 0;
    for (int i = 0; i < count; ++i) {
      // The IPP states rise from pending (3) to canceled (7), aborted (8) and completed (9), so
      // this comparison catches each way a job can end.
      ended += jobs[i].state >= IPP_JSTATE_CANCELED;
      completed += jobs[i].state == IPP_JSTATE_COMPLETED;
    }
    cupsFreeJobs(count, jobs);
    // Gives up as soon as enough jobs have ended, however they ended: with aCount 2, one completed
    // and one aborted job give False at once, without waiting for the deadline.
    if (ended >= aCount)
      return completed >= aCount;
    // Tested after the query, so even a wait of 0 ms looks once.
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void TqvdTestScheduler::Stop() {
  // Makes a second call harmless, and keeps kill away from 0 and -1, which would signal the
  // process group or every process it may reach.
  if (FPid <= 0)
    return;
  kill(FPid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // waitpid gives 0 while cupsd still runs. The pid, once it has been reaped, and -1, when there
  // is no such child, both end the loop.
  while (waitpid(FPid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(FPid, SIGKILL);
      // SIGKILL cannot be ignored, so this blocking wait is short; it keeps the process from
      // staying behind as a zombie.
      waitpid(FPid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  FPid = -1;
}

std::string TqvdTestScheduler::Log() const {
  std::ostringstream text;
  for (const char* name : {"/log/cupsd.out", "/log/error_log"}) {
    // A log that does not exist yet is passed over, so this can be called at any point of the
    // start.
    std::ifstream in(FDir + name);
    if (in)
      text << in.rdbuf() << "\n";
  }
  return text.str();
}

} // namespace qvd::test
