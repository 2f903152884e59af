/*
 * Hands signed XML to the xmlsec1 program through a temporary file and turns its exit code into a
 * bool. VerifiedByTestCa builds on XmlsecVerify, adding the test CA as trust anchor and reporting
 * the captured output.
 */
#include "qvdTestXmlsec.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "qvdTestPki.h"
#include "qvdTestHelpers.h"

namespace qvd::test {

bool XmlsecVerify(const std::string& aXml, const std::vector<std::string>& aOptions, std::string* aOutput) {
  std::string base = TqvdTestPki::Shared().Dir() + "/verify-" + std::to_string(getpid()) + "-XXXXXX";
  // mkstemp reserves a unique name, so parallel checks don't collide; the descriptor is closed
  // because WriteTestFile opens the file by its path.
  const int fd = mkstemp(base.data());
  if (fd < 0)
    return false;
  close(fd);
  WriteTestFile(base, aXml);
  std::vector<std::string> args = {"xmlsec1", "--verify"};
  args.insert(args.end(), aOptions.begin(), aOptions.end());
  args.push_back(base);
  const std::string log = base + ".log";
  // xmlsec1 prints everything, "OK" included, on stderr: the exit code is the verdict.
  const int rc = RunTestProgram(args, log);
  // The log must be read before it is removed below.
  if (aOutput)
    *aOutput = ReadTestFile(log);
  std::remove(base.c_str());
  std::remove(log.c_str());
  return rc == 0;
}

bool VerifiedByTestCa(const std::string& aXml, const std::string& aElement) {
  std::string output;
  const bool ok = XmlsecVerify(
      aXml, {"--trusted-pem", TqvdTestPki::Shared().Ca().CertFile, "--id-attr:Id", aElement}, &output);
  if (!ok)
    ADD_FAILURE() << output;
  return ok;
}

} // namespace qvd::test
