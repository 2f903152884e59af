#include <gtest/gtest.h>

#include <fstream>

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

} // namespace
} // namespace qvd
