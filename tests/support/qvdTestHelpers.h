// Small helpers every test folder uses: the message of an expected exception, the bytes of a file, and a
// document's canonical form.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace qvd {

/// The message of the E that aCall throws. A call that throws nothing fails the test and gives
/// "<no exception>"; an exception of another type passes through.
template <class E = std::exception, class F> std::string MessageOf(F&& aCall) {
  try {
    aCall();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "no exception";
  return "<no exception>";
}

/// The whole file, bytes as they are; "" when it cannot be read.
std::string ReadTestFile(const std::string& aPath);
/// A file of the shared samples, named below the samples folder ("nfcom/nfcom-unsigned-rich-homolog.xml").
std::string ReadSample(const std::string& aName);
/// Inclusive C14N after dropping whitespace-only text; "<unparsable>" for a text that is no XML.
std::string Canonical(const std::string& aXml);

/// What one run of the command-line host gave: exit status, standard output and standard error.
struct TqvdHostRun {
  int Status;
  std::string Out;
  std::string Err;
};

/// Runs the host program aHost with aArgs, feeding it aScript on standard input; aDir holds the script and
/// the captured standard error.
TqvdHostRun RunHostScript(const std::string& aHost, const std::string& aArgs, const std::string& aScript,
                          const std::string& aDir);

} // namespace qvd
