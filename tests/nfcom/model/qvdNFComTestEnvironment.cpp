// Every exception of the component family writes a log line: for the whole program the log goes to a
// temporary folder instead of beside the test program.
#include <gtest/gtest.h>

#include "TqvdTempDir.h"
#include "qvd/nfcom/qvdNFComException.h"

namespace qvd::nfcom {
namespace {

class TqvdNFComLogEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    FDir = std::make_unique<TqvdTempDir>();
    SetGLOBAL_DiretorioLogErro(FDir->Path());
  }
  void TearDown() override {
    SetGLOBAL_DiretorioLogErro({});
    FDir.reset();
  }

private:
  std::unique_ptr<TqvdTempDir> FDir;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TqvdNFComLogEnvironment);

} // namespace
} // namespace qvd::nfcom
