#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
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

// A schema whose root "r" holds an "a" of the type that "types.xsd" beside it (or where it says) defines.
void WriteIncluding(const std::string& aFile, const std::string& aTypesLocation) {
  std::ofstream(aFile) << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                          "<xs:include schemaLocation=\""
                       << aTypesLocation
                       << "\"/><xs:element name=\"r\"><xs:complexType><xs:sequence>"
                          "<xs:element name=\"a\" type=\"tA\"/></xs:sequence></xs:complexType></xs:element>"
                          "</xs:schema>";
}
void WriteTypes(const std::string& aFile, const char* aBase) {
  std::ofstream(aFile)
      << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:simpleType name=\"tA\">"
         "<xs:restriction base=\""
      << aBase << "\"/></xs:simpleType></xs:schema>";
}

// However a schema file changes before a validation starts, the validation sees the change: "x" fails while
// the schema says int and passes once it says string.
TEST(qvdSchemaCache, EveryWayASchemaFileChangesIsSeen) {
  namespace fs = std::filesystem;
  struct TCase {
    const char* Name;
    std::function<std::string(const std::string& aDir)> Prepare; // writes the int schema, returns its path
    std::function<void(const std::string& aDir)> Change;         // makes it say string
  };
  const TCase cases[] = {
      {"replaced by a rename",
       [](const std::string& aDir) {
         WriteSchema(aDir + "r.xsd", "xs:int");
         return aDir + "r.xsd";
       },
       [](const std::string& aDir) {
         WriteSchema(aDir + "r.xsd.new", "xs:string");
         fs::rename(aDir + "r.xsd.new", aDir + "r.xsd");
       }},
      {"an included file beside it",
       [](const std::string& aDir) {
         WriteIncluding(aDir + "r.xsd", "types.xsd");
         WriteTypes(aDir + "types.xsd", "xs:int");
         return aDir + "r.xsd";
       },
       [](const std::string& aDir) { WriteTypes(aDir + "types.xsd", "xs:string"); }},
      {"an included file in another folder",
       [](const std::string& aDir) {
         fs::create_directories(aDir + "main");
         fs::create_directories(aDir + "common");
         WriteIncluding(aDir + "main/r.xsd", "../common/types.xsd");
         WriteTypes(aDir + "common/types.xsd", "xs:int");
         return aDir + "main/r.xsd";
       },
       [](const std::string& aDir) { WriteTypes(aDir + "common/types.xsd", "xs:string"); }},
      {"a folder link pointed at another release",
       [](const std::string& aDir) {
         fs::create_directories(aDir + "v1");
         fs::create_directories(aDir + "v2");
         WriteSchema(aDir + "v1/r.xsd", "xs:int");
         WriteSchema(aDir + "v2/r.xsd", "xs:string");
         fs::create_directory_symlink(aDir + "v1", aDir + "current");
         return aDir + "current/r.xsd";
       },
       [](const std::string& aDir) {
         fs::create_directory_symlink(aDir + "v2", aDir + "next");
         fs::rename(aDir + "next", aDir + "current");
       }},
      {"a file link whose target is rewritten",
       [](const std::string& aDir) {
         fs::create_directories(aDir + "real");
         WriteSchema(aDir + "real/r.xsd", "xs:int");
         fs::create_symlink(aDir + "real/r.xsd", aDir + "r.xsd");
         return aDir + "r.xsd";
       },
       [](const std::string& aDir) { WriteSchema(aDir + "real/r.xsd", "xs:string"); }},
      {"its folder removed and made again",
       [](const std::string& aDir) {
         fs::create_directories(aDir + "s");
         WriteSchema(aDir + "s/r.xsd", "xs:int");
         return aDir + "s/r.xsd";
       },
       [](const std::string& aDir) {
         fs::remove_all(aDir + "s");
         fs::create_directories(aDir + "s");
         WriteSchema(aDir + "s/r.xsd", "xs:string");
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TqvdTempDir dir;
    const std::string schema = c.Prepare(dir.Path());
    EXPECT_NE(ValidateAgainst("<r><a>x</a></r>", schema), "");
    EXPECT_EQ(ValidateAgainst("<r><a>1</a></r>", schema), "");
    c.Change(dir.Path());
    EXPECT_EQ(ValidateAgainst("<r><a>x</a></r>", schema), "");
  }
}

// A document parsed on a thread that has ended is still whole: it owns its names.
TEST(qvdSchemaCache, DocumentOutlivesTheThreadThatParsedIt) {
  TqvdTempDir dir;
  WriteSchema(dir.Path() + "r.xsd", "xs:int");
  TqvdSchemaValidator validator;
  validator.AddSchema("", dir.Path() + "r.xsd");
  std::thread([&] { validator.SetXml("<r><a>x</a></r>"); }).join();
  std::thread([] {
    TqvdSchemaValidator other;
    other.SetXml("<s><b>other names</b></s>");
  }).join();
  EXPECT_NE(validator.Validate(), "");
  EXPECT_EQ(validator.GetXml(), "<r><a>x</a></r>\r\n");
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
