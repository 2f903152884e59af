// qvd-host: the command-line automation host. It uses only the COM runtime: it creates objects by ProgID from
// the class registry and calls members by name through IDispatch.
//
//   qvd-host [SCRIPT | -]                      run a script (standard input when absent or "-")
//   qvd-host --register LIBRARY [--user]       load LIBRARY and call its registration entry point
//   qvd-host --unregister LIBRARY [--user]     the same, removing the registration
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "qvd/com/qvdComBase.h"
#include "qvdHostScript.h"

using namespace qvd::com;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: qvd-host [SCRIPT|-]\n"
                       "       qvd-host --register LIBRARY [--user]\n"
                       "       qvd-host --unregister LIBRARY [--user]\n");
  return 2;
}

int Registration(bool aRegister, const char* aLibrary, bool aUser) {
  void* handle = ::dlopen(aLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "error: cannot load %s: %s\n", aLibrary, ::dlerror());
    return 1;
  }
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
    std::fprintf(stderr, "error 0x%08X: %s failed\n", static_cast<uint32_t>(hr),
                 aRegister ? "registration" : "unregistration");
    return 1;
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
