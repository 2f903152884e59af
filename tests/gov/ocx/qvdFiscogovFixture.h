// The freshly built engine library, registered into a private class registry and reached only through the
// runtime, never by linking. Fixtures of the engine's objects derive from it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qvd/com/qvdComString.h"
#include "qvdTestRegistry.h"

namespace qvd::test {

class TqvdFiscogovFixture : public ::testing::Test {
protected:
  void SetUp() override {
    FLibrary = LoadServerLibrary(QVD_FISCOGOV_PATH);
    ASSERT_NE(FLibrary, nullptr) << ::dlerror();
    auto doRegister = Entry<com::HRESULT (*)()>("DllRegisterServer");
    ASSERT_NE(doRegister, nullptr);
    ASSERT_EQ(doRegister(), com::S_OK);
  }
  /// Loads and registers another server library (Fiscodata, Fiscora) beside the engine.
  static void RegisterServer(const char* aPath) {
    void* library = LoadServerLibrary(aPath);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto doRegister = reinterpret_cast<com::HRESULT (*)()>(::dlsym(library, "DllRegisterServer"));
    ASSERT_NE(doRegister, nullptr);
    ASSERT_EQ(doRegister(), com::S_OK);
  }
  /// One of the library's exported entry points.
  template <class F> F Entry(const char* aName) { return reinterpret_cast<F>(::dlsym(FLibrary, aName)); }

  TqvdTestRegistry FRegistry;
  void* FLibrary = nullptr;
};

/// The text a BSTR getter hands out, expecting success.
inline std::string GetBStrText(const std::function<com::HRESULT(com::BSTR*)>& aGet) {
  com::TqvdBStr value;
  EXPECT_EQ(aGet(value.Out()), com::S_OK);
  return value.Utf8();
}

} // namespace qvd::test
