// qvd-local-authority: the loopback stand-in of the authority's NFCom services as a program. It makes a test
// PKI, starts the services on a free port of 127.0.0.1, writes a servers file naming them, prints where
// everything is (one "name=value" line each) and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "qvdLocalAuthority.h"
#include "qvdTestPki.h"

namespace {

// Hands back 2 as the exit code, apart from the 1 main gives for an exception and the 0 after a
// signal.
int Usage() {
  std::cerr << "usage: qvd-local-authority [--uf UF] [--tpamb 1|2] [--pasta DIR] [--prefixed] [--untrusted]\n"
               "                           [--fail 503|slow|drip|drop|soap-fault|lost-503|lost-drop]\n"
               "                           [--count N] [--delay-ms N]\n";
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  using qvd::test::TqvdAuthorityFailure;
  const std::map<std::string, TqvdAuthorityFailure> failures = {
      {"503", TqvdAuthorityFailure::Status503},
      {"slow", TqvdAuthorityFailure::Slow},
      {"drip", TqvdAuthorityFailure::Drip},
      {"drop", TqvdAuthorityFailure::Drop},
      {"soap-fault", TqvdAuthorityFailure::SoapFault},
      {"lost-503", TqvdAuthorityFailure::LostAnswer503},
      {"lost-drop", TqvdAuthorityFailure::LostAnswerDrop}};
  std::string uf = "PR", pasta;
  qvd::test::TqvdLocalAuthorityOptions options;
  TqvdAuthorityFailure failure = TqvdAuthorityFailure::None;
  // A negative count never runs out, so by default a chosen failure lasts until the program ends;
  // --count 2 fails two requests and then answers normally. The delay counts for slow and drip.
  int count = -1, delayMs = 3000;
  bool prefixed = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // argv[i + 1] may be read only when this holds. An option without its value, or --fail with a
    // name outside the map, matches no branch and ends in Usage.
    const bool hasValue = i + 1 < argc;
    if (arg == "--uf" && hasValue)
      uf = argv[++i];
    else if (arg == "--tpamb" && hasValue)
      options.TpAmb = argv[++i];
    else if (arg == "--pasta" && hasValue)
      pasta = argv[++i];
    else if (arg == "--prefixed")
      prefixed = true;
    else if (arg == "--untrusted")
      options.Identity = qvd::test::TqvdHttpsTestServer::siEvilCa;
    else if (arg == "--fail" && hasValue && failures.count(argv[i + 1]))
      failure = failures.at(argv[++i]);
    else if (arg == "--count" && hasValue)
      count = std::atoi(argv[++i]);
    else if (arg == "--delay-ms" && hasValue)
      delayMs = std::atoi(argv[++i]);
    else
      return Usage();
  }

  // Blocked before any thread starts, so that only sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // A thread inherits the signal mask of the one that starts it, so the mask set here covers the
  // server's threads too.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    auto& pki = qvd::test::TqvdTestPki::Shared();
    qvd::test::TqvdLocalAuthority authority(options);
    authority.SetPrefixedAnswers(prefixed);
    if (failure != TqvdAuthorityFailure::None)
      authority.SetFailure(failure, count, std::chrono::milliseconds(delayMs));
    const std::string servers = (pasta.empty() ? pki.Dir() : pasta) + "/NFComServidoresHom.ini";
    // The temporary stream closes at the end of this statement, so the file is written out before
    // its path is printed.
    std::ofstream(servers) << authority.ServersFile(uf);
    // Flushed because a caller reading through a pipe has to see the lines while the program goes
    // on running.
    std::cout << "address=" << authority.Server().Url("/") << "\n"
              << "servers=" << servers << "\n"
              << "ca=" << pki.Ca().CertFile << "\n"
              << "certificate=" << pki.Issuer().PfxFile << "\n"
              << "password=" << qvd::test::TqvdTestPki::PfxPassword() << "\n"
              << std::flush;
    int signal = 0;
    // Requests are served on the server's threads meanwhile. On the signal the try block ends and
    // the authority's destructor stops the server.
    sigwait(&stop, &signal);
  } catch (const std::exception& e) {
    std::cerr << "qvd-local-authority: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
