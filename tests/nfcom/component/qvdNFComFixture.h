// A component in a program folder of its own (a temporary folder stands for the host program's), its secrets
// under a key of its own, and the engine library registered in a private class registry. The real engine by
// default; TqvdNFComFakeGovFixture registers the recording stand-in under the engine's class id instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TqvdTempDir.h"
#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvdFiscogovFixture.h"
#include "qvdTestHelpers.h"

namespace qvd::nfcom::test {

inline void WriteFile(const std::string& aPath, const std::string& aText) {
  std::ofstream(aPath, std::ios::binary) << aText;
}

/// The message of what aCall throws; empty when it throws nothing.
template <class E = std::exception, class F> std::string MessageOf(F&& aCall) {
  try {
    aCall();
  } catch (const E& e) {
    return e.what();
  }
  return {};
}

/// The program folder, the settings and the environment a component test needs.
class TqvdNFComEnvironment {
public:
  TqvdNFComEnvironment() {
    SetAppDirForTesting(FApp.Path());
    SetGLOBAL_DiretorioLogErro(FApp.Path() + "LogErro/");
    ::setenv("QVD_SECRET_KEY_FILE", (FApp.Path() + "secret.key").c_str(), 1);
    for (const char* name : kAddresses)
      ::unsetenv(name);
  }
  ~TqvdNFComEnvironment() {
    for (const char* name : kAddresses)
      ::unsetenv(name);
    ::unsetenv("QVD_SECRET_KEY_FILE");
    SetNowForTesting({});
    SetGLOBAL_DiretorioLogErro({});
    SetAppDirForTesting({});
  }
  /// The host program's folder, with "/".
  const std::string& App() const { return FApp.Path(); }
  std::string ExceptionLog() const { return ReadTestFile(FApp.Path() + "LogErro/NFCom_exception.log"); }

  static constexpr const char* kAddresses[] = {"QVD_NFCOM_TELEMETRIA_URL", "QVD_NFCOM_SERVIDORES_PROD_URL",
                                               "QVD_NFCOM_SERVIDORES_HOM_URL",
                                               "QVD_NFCOM_SERVIDORES_SENTINELA"};

private:
  TqvdTempDir FApp;
};

/// The real engine, registered into the test's registry.
class TqvdNFComFixture : public ::qvd::test::TqvdFiscogovFixture {
protected:
  TqvdNFComEnvironment FEnv;
  std::unique_ptr<TqvdNFCom> FNFCom = std::make_unique<TqvdNFCom>();
};

/// The recording stand-in registered under the engine's class id.
class TqvdNFComFakeGovFixture : public ::testing::Test {
protected:
  void SetUp() override {
    FLibrary = ::qvd::test::LoadServerLibrary(QVD_FAKE_GOV_PATH);
    ASSERT_NE(FLibrary, nullptr) << ::dlerror();
    auto doRegister = reinterpret_cast<com::HRESULT (*)()>(::dlsym(FLibrary, "DllRegisterServer"));
    ASSERT_NE(doRegister, nullptr);
    ASSERT_EQ(doRegister(), com::S_OK);
    ::setenv("QVD_FAKE_GOV_LOG", FLog.c_str(), 1);
    ::unsetenv("QVD_FAKE_GOV_FAIL");
  }
  void TearDown() override {
    ::unsetenv("QVD_FAKE_GOV_LOG");
    ::unsetenv("QVD_FAKE_GOV_FAIL");
  }
  /// The lines recorded since the last call.
  std::vector<std::string> Recorded() {
    std::vector<std::string> lines;
    std::istringstream in(ReadTestFile(FLog));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    std::remove(FLog.c_str());
    return lines;
  }

  ::qvd::test::TqvdTestRegistry FRegistry;
  TqvdNFComEnvironment FEnv;
  std::string FLog = FEnv.App() + "fake-gov.log";
  void* FLibrary = nullptr;
  std::unique_ptr<TqvdNFCom> FNFCom = std::make_unique<TqvdNFCom>();
};

} // namespace qvd::nfcom::test
