// The facade's tree comes fresh and empty from every CreateDataSets, built from schemas and a mapping file
// read once: a change to the mapping file or to an included schema is seen at the next CreateDataSets, and
// facades on several threads convert at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TqvdTempDir.h"
#include "qvd/dataset/qvdNFComDataSet.h"
#include "qvd/nfcom/qvdNFComException.h"
#include "qvdDatasetSample.h"
#include "qvdFiscogovFixture.h"
#include "qvdTestHelpers.h"

namespace qvd::dataset {
namespace {

namespace fs = std::filesystem;
using namespace ::qvd::dataset::test;

class qvdNFComDataSetFiles : public ::qvd::test::TqvdFiscogovFixture {
protected:
  void SetUp() override {
    TqvdFiscogovFixture::SetUp();
    ::qvd::nfcom::SetGLOBAL_DiretorioLogErro(FDir.Path());
    // The schema folder copied file by file, so that the test may change it.
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(kMapping).parent_path()))
      fs::copy_file(entry.path(), FDir.Path() + entry.path().filename().string());
  }
  void TearDown() override {
    ::qvd::nfcom::SetGLOBAL_DiretorioLogErro({});
    TqvdFiscogovFixture::TearDown();
  }

  /// Replaces the first aOld of the copied file aName with aNew.
  void Change(const std::string& aName, const std::string& aOld, const std::string& aNew) {
    std::string text = ReadTestFile(FDir.Path() + aName);
    const size_t at = text.find(aOld);
    ASSERT_NE(at, std::string::npos) << aOld;
    std::ofstream(FDir.Path() + aName, std::ios::binary) << text.replace(at, aOld.size(), aNew);
  }

  std::unique_ptr<TqvdNFComDataSet> NewFacade() {
    auto facade = std::make_unique<TqvdNFComDataSet>();
    facade->SetMappingFileName(FDir.Path() + "Mapping.txt");
    facade->SetIdLote("1");
    facade->CreateDataSets();
    return facade;
  }

  TqvdTempDir FDir;
};

TEST_F(qvdNFComDataSetFiles, EveryTreeIsFreshAndAChangedFileIsSeenAtTheNext) {
  // Only files untouched for a second are trusted by their stamps.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string tx2 = TSampleSteps().Tx2("1");
  auto facade = NewFacade();
  for (int i = 0; i < 2; ++i) {
    facade->CreateDataSets();
    EXPECT_EQ(Canonical(facade->LoadFromTX2(tx2)), Canonical(ExpectedBatch("1"))) << "conversion " << i;
  }

  Change("Mapping.txt", "xProd=enviNFCom/NFCom/infNFCom/det/prod/xProd",
         "xProduto=enviNFCom/NFCom/infNFCom/det/prod/xProd");
  EXPECT_TRUE(facade->CampoExiste("xProd")) << "the tree built before keeps its fields";
  facade->CreateDataSets();
  EXPECT_TRUE(facade->CampoExiste("xProduto"));
  EXPECT_FALSE(facade->CampoExiste("xProd"));

  Change("nfcomTiposBasico_v1.00.xsd", "name=\"xProd\"", "name=\"xProdServ\"");
  facade->CreateDataSets();
  EXPECT_TRUE(facade->CampoExiste("xProdServ"));
  EXPECT_FALSE(facade->CampoExiste("xProduto"));
}

TEST_F(qvdNFComDataSetFiles, FacadesOnSeveralThreadsConvertAtOnce) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string tx2 = TSampleSteps().Tx2("1");
  const std::string expected = Canonical(ExpectedBatch("1"));
  std::atomic<int> same{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      auto facade = NewFacade();
      for (int i = 0; i < 5; ++i) {
        facade->CreateDataSets();
        same += Canonical(facade->LoadFromTX2(tx2)) == expected;
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(same, 20);
}

} // namespace
} // namespace qvd::dataset
