// qvd-host: the command-line automation host. It uses only the COM runtime: it creates objects by ProgID from
// the class registry and calls members by name through IDispatch.
//
//   qvd-host [SCRIPT | -]                      run a script (standard input when absent or "-")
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

int Usage() {
  std::fprintf(stderr, "usage: qvd-host [SCRIPT|-]\n"
                       "       qvd-host --register LIBRARY [--user]\n"
                       "       qvd-host --unregister LIBRARY [--user]\n");
  return 2;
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

int Registration(bool aRegister, const char* aLibrary, bool aUser) {
  void* handle = ::dlopen(aLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "error: cannot load %s: %s\n", aLibrary, ::dlerror());
    return 1;
  }
  // Registration records the library's absolute path: the entries are found again under it.
  char resolved[4096];
  std::string path = ::realpath(aLibrary, resolved) ? resolved : aLibrary;
  TqvdRegistryScope scope = aUser ? TqvdRegistryScope::rsUser : TqvdRegistryScope::rsMachine;
  std::string registry = RegistryFileName(scope);
  TqvdLibraryEntries before = RegisteredEntries(scope, path);
  HRESULT hr;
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
  if (Failed(hr)) {
    std::fprintf(stderr, "error 0x%08X: %s failed (class registry %s)\n", static_cast<uint32_t>(hr),
                 aRegister ? "registration" : "unregistration", registry.c_str());
    return 1;
  }
  if (aRegister) {
    std::printf("registered %s in %s:\n", path.c_str(), registry.c_str());
    PrintEntries(RegisteredEntries(scope, path));
  } else {
    std::printf("unregistered %s from %s, removing:\n", path.c_str(), registry.c_str());
    PrintEntries(before);
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && (std::strcmp(argv[1], "--register") == 0 || std::strcmp(argv[1], "--unregister") == 0)) {
    bool user = argc == 4 && std::strcmp(argv[3], "--user") == 0;
    if (argc > 4 || (argc == 4 && !user))
      return Usage();
    return Registration(std::strcmp(argv[1], "--register") == 0, argv[2], user);
  }
  if (argc > 2 || (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0'))
    return Usage();
  qvd::host::TqvdHostScript script(std::cout, std::cerr);
  if (argc == 1 || std::strcmp(argv[1], "-") == 0)
    return script.Run(std::cin);
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "error: cannot read %s\n", argv[1]);
    return 1;
  }
  return script.Run(in);
}
