// qvd-host: the command-line automation host. It uses only the COM runtime: it creates objects by ProgID from
// the class registry and calls members by name through IDispatch.
//
//   qvd-host [SCRIPT | -]                      run a script (standard input when absent or "-")
//   qvd-host --help                            what a script holds, in short (docs/qvd-host.md in full)
//   qvd-host --register LIBRARY [--user]       load LIBRARY, call its registration entry point and list what
//                                              the class registry now holds for it
//   qvd-host --unregister LIBRARY [--user]     the same, removing the registration
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "qvd/com/qvdRegistry.h"
#include "qvdHostScript.h"

using namespace qvd::com;

namespace {

// Shared by Usage and Help, which send it to different streams: a wrong command line gets it on
// standard error, a request for help on standard output, where it can be piped or paged.
constexpr const char* cUsage = "usage: qvd-host [SCRIPT|-]\n"
                               "       qvd-host --register LIBRARY [--user]\n"
                               "       qvd-host --unregister LIBRARY [--user]\n"
                               "       qvd-host --help\n";

// Exit status 2 tells the caller that the command line was not understood and nothing was run; 1
// is used for a library or script that failed.
int Usage() {
  std::fputs(cUsage, stderr);
  return 2;
}

int Help() {
  std::fputs(cUsage, stdout);
  std::fputs(
      "\n"
      "Runs SCRIPT (standard input for - or no argument) line by line against COM objects created from the\n"
      "class registry, calling their members by name. One statement a line:\n"
      "  nf = create Fiscora.qvdFiscora             create an object by ProgID\n"
      "  events nf \"{IID}\"                          print the object's events of that interface as\n"
      "                                             \"event DISPID: ARG | ARG...\"\n"
      "  nf.UF = \"PR\"                               write a property\n"
      "  lote = nf.ConverterTx2ParaXml(@doc.tx2)    keep a result in a variable\n"
      "  print nf.StatusDoServicoNFCom              print a value or a result\n"
      "  call nf.LoadConfig(\"/abs/NFComConfig.ini\") call a member, dropping its result\n"
      "  on error continue                          go on after a failing line (exit status 0)\n"
      "  # comment\n"
      "Values: \"text\" (escapes \\\" \\\\ \\n \\r \\t), 12, -7, 1.5, true, false, @file (the file's text; "
      "a\n"
      "relative name is taken from the current folder), a variable (passed by reference as an argument).\n"
      "Errors go to standard error as \"SCRIPT:LINE: error 0xHRESULT: description\"; the first one ends the\n"
      "run with exit status 1.\n"
      "\n"
      "--register LIBRARY writes LIBRARY's classes into the class registry (per machine in\n"
      "/etc/qvd/com-registry.ini, with --user in $XDG_DATA_HOME/qvd/com-registry.ini; QVD_COM_REGISTRY "
      "names\n"
      "one file that replaces both) and lists what it wrote. The components the control creates name their\n"
      "files beside the host program: pass absolute names.\n"
      "\n"
      "The whole language: docs/qvd-host.md; the example to copy: examples/nfcom.qvd.\n",
      stdout);
  return 0;
}

// What the registry holds for a library, one line each.
void PrintEntries(const TqvdLibraryEntries& aEntries) {
  for (const auto& c : aEntries.Classes)
    std::printf("  class %s %s (%s, threading model %s)\n", c.ProgId.c_str(), GuidToString(c.Clsid).c_str(),
                c.Name.c_str(), c.ThreadingModel.c_str());
  for (const auto& t : aEntries.TypeLibs) {
    std::printf("  type library %s %s version %s\n", t.Name.c_str(), GuidToString(t.LibId).c_str(),
                t.Version.c_str());
    if (!t.Description.empty())
      std::printf("  interface description %s\n", t.Description.c_str());
    for (const auto& i : t.Interfaces)
      std::printf("  interface %s %s\n", i.Name.c_str(), GuidToString(i.Iid).c_str());
  }
}

// The result becomes the process exit status: 0 once the entry point succeeds, 1 when the library
// cannot be loaded, lacks the entry point or returns a failing HRESULT. Listings go to standard
// output and errors to standard error.
int Registration(bool aRegister, const char* aLibrary, bool aUser) {
  // RTLD_NOW resolves the library's undefined functions during loading, so a missing dependency is
  // reported here and not halfway through registration. RTLD_LOCAL keeps its symbols from
  // satisfying libraries loaded later.
  void* handle = ::dlopen(aLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "error: cannot load %s: %s\n", aLibrary, ::dlerror());
    return 1;
  }
  // Registration records the library's absolute path: the entries are found again under it.
  char resolved[4096];
  // realpath also follows symbolic links, so the lookup uses the real file's name. When it fails
  // it returns null, and the name is used as it was typed.
  std::string path = ::realpath(aLibrary, resolved) ? resolved : aLibrary;
  TqvdRegistryScope scope = aUser ? TqvdRegistryScope::rsUser : TqvdRegistryScope::rsMachine;
  std::string registry = RegistryFileName(scope);
  // Read before the entry point runs: after a successful unregistration the registry no longer has
  // these entries to list. Registration does not use this copy.
  TqvdLibraryEntries before = RegisteredEntries(scope, path);
  HRESULT hr;
  // DllRegisterServer and DllUnregisterServer take no arguments, so they cannot be told which
  // scope to write. DllInstall can: its first argument selects install (1) or uninstall (0), and
  // the text "user" asks for the per-user scope.
  if (aUser) {
    using TInstall = HRESULT (*)(int32_t, const OLECHAR*);
    auto install = reinterpret_cast<TInstall>(::dlsym(handle, "DllInstall"));
    if (!install) {
      std::fprintf(stderr, "error: %s has no DllInstall: per-user registration is not possible\n", aLibrary);
      return 1;
    }
    hr = install(aRegister ? 1 : 0, u"user");
  } else {
    using TRegister = HRESULT (*)();
    auto entry =
        reinterpret_cast<TRegister>(::dlsym(handle, aRegister ? "DllRegisterServer" : "DllUnregisterServer"));
    if (!entry) {
      std::fprintf(stderr, "error: %s is not a COM server library\n", aLibrary);
      return 1;
    }
    hr = entry();
  }
  // Both branches leave their result in hr. The cast to unsigned prints it in the usual HRESULT
  // form, so E_FAIL appears as 0x80004005.
  if (Failed(hr)) {
    std::fprintf(stderr, "error 0x%08X: %s failed (class registry %s)\n", static_cast<uint32_t>(hr),
                 aRegister ? "registration" : "unregistration", registry.c_str());
    return 1;
  }
  if (aRegister) {
    std::printf("registered %s in %s:\n", path.c_str(), registry.c_str());
    // Reads the registry again after the call, so the list shows what is stored under this path
    // now and not what the library was expected to write.
    PrintEntries(RegisteredEntries(scope, path));
  } else {
    std::printf("unregistered %s from %s, removing:\n", path.c_str(), registry.c_str());
    PrintEntries(before);
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return Help();
  // With no LIBRARY argc is 2, so this test fails and the option falls through to the dash check
  // below, which prints the usage. A fourth argument other than --user is refused, not ignored.
  if (argc >= 3 && (std::strcmp(argv[1], "--register") == 0 || std::strcmp(argv[1], "--unregister") == 0)) {
    bool user = argc == 4 && std::strcmp(argv[3], "--user") == 0;
    if (argc > 4 || (argc == 4 && !user))
      return Usage();
    return Registration(std::strcmp(argv[1], "--register") == 0, argv[2], user);
  }
  // A lone "-" passes because its second character is the terminator; other arguments that begin
  // with a dash count as unknown options. A script whose name starts with one can be given as
  // ./-name.
  if (argc > 2 || (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0'))
    return Usage();
  qvd::host::TqvdHostScript script(std::cout, std::cerr);
  // The argc test must come first: without arguments argv[1] is a null pointer, which strcmp may
  // not be given.
  if (argc == 1 || std::strcmp(argv[1], "-") == 0)
    return script.Run(std::cin, "<stdin>");
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "error: cannot read %s\n", argv[1]);
    return 1;
  }
  return script.Run(in, argv[1]);
}
