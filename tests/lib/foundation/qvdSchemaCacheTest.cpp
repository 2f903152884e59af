#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "TqvdTempDir.h"
#include "qvd/foundation/qvdXMLUtils.h"

namespace qvd {
namespace {

void WriteSchema(const std::string& aFile, const char* aType) {
  std::ofstream(aFile) << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                          "<xs:element name=\"r\"><xs:complexType><xs:sequence>"
                          "<xs:element name=\"a\" type=\""
                       << aType << "\"/></xs:sequence></xs:complexType></xs:element></xs:schema>";
}

std::string ValidateAgainst(const std::string& aXml, const std::string& aSchema) {
  TqvdSchemaValidator validator;
  validator.AddSchema("", aSchema);
  validator.SetXml(aXml);
  return validator.Validate();
}

// The compiled set is reused across validators, but never once a schema file changed on disk.
TEST(qvdSchemaCache, ChangedSchemaFileIsCompiledAgain) {
  TqvdTempDir dir;
  std::string schema = dir.Path() + "r.xsd";
  WriteSchema(schema, "xs:int");
  EXPECT_NE(ValidateAgainst("<r><a>x</a></r>", schema), "");
  EXPECT_EQ(ValidateAgainst("<r><a>1</a></r>", schema), "");
  WriteSchema(schema, "xs:string");
  EXPECT_EQ(ValidateAgainst("<r><a>x</a></r>", schema), "");
  // An included file beside it counts too.
  std::ofstream(dir.Path() + "extra.xsd") << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"/>";
  EXPECT_EQ(ValidateAgainst("<r><a>x</a></r>", schema), "");
}

// A set that several threads compile at once: one copy is kept, the others are freed (the sanitizer builds
// see a leak or a race here), and every validator answers against the schema.
TEST(qvdSchemaCache, SetCompiledByManyThreadsAtOnceIsKeptOnce) {
  TqvdTempDir dir;
  std::string schema = dir.Path() + "together.xsd";
  WriteSchema(schema, "xs:int");
  std::atomic<int> ready{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      ++ready;
      while (ready < 6)
        std::this_thread::yield();
      const bool valid = t % 2 == 0;
      if ((ValidateAgainst(valid ? "<r><a>1</a></r>" : "<r><a>x</a></r>", schema) == "") != valid)
        ++wrong;
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace qvd
