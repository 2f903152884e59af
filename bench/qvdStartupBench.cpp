// What a script that validates one document pays: a fresh qvd-host process that creates the utilities
// object and validates the signed 5 KB sample once, against a fresh `xmllint --schema` validating the same
// file. Each iteration starts one process and waits for it. Goal: at most 1.5 times xmllint.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "qvdFiscogovBench.h"

extern char** environ;

namespace {

using namespace qvd::bench;

// The signed sample and the script, written once into the registry's folder.
struct TFiles {
  TFiles() {
    RegisterFiscogov();
    const std::string folder = std::string(std::getenv("QVD_COM_REGISTRY"));
    Document = folder.substr(0, folder.rfind('/')) + "/nfcom-signed.xml";
    Script = folder.substr(0, folder.rfind('/')) + "/validate.qvd";
    std::ofstream(Document, std::ios::binary) << SignedSample();
    std::ofstream(Script, std::ios::binary) << "utils = create Fiscogov.qvdGovUtils\n"
                                            << "call utils.ValidateSchema(@" << Document << ", \""
                                            << cNamespace << "\", \"" << cSchemaFile << "\")\n";
  }
  static const TFiles& Shared() {
    static TFiles files;
    return files;
  }
  std::string Document;
  std::string Script;
};

// Runs the program to its end with its output discarded; false when it does not end with status 0.
bool Run(const std::vector<std::string>& aArguments) {
  std::vector<char*> argv;
  for (const std::string& a : aArguments)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void RunEach(benchmark::State& aState, const std::vector<std::string>& aArguments) {
  if (!Run(aArguments)) {
    aState.SkipWithError("the program failed");
    return;
  }
  for (auto _ : aState)
    if (!Run(aArguments))
      aState.SkipWithError("the program failed");
}

void BM_QvdHostValidatesOnce(benchmark::State& aState) {
  RunEach(aState, {QVD_HOST_PATH, TFiles::Shared().Script});
}
BENCHMARK(BM_QvdHostValidatesOnce)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_XmllintValidatesOnce(benchmark::State& aState) {
  RunEach(aState, {"/usr/bin/xmllint", "--noout", "--schema", cSchemaFile, TFiles::Shared().Document});
}
BENCHMARK(BM_XmllintValidatesOnce)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
