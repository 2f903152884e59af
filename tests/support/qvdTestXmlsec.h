// Runs the independent verifier (xmlsec1 --verify) on a signed document.
#pragma once

#include <string>
#include <vector>

namespace qvd::test {

/// Writes aXml to a temporary file and runs "xmlsec1 --verify" with aOptions (for example
/// {"--trusted-pem", ca, "--id-attr:Id", "infNFCom"}). True when xmlsec1 accepts the signature; aOutput
/// receives what it printed.
bool XmlsecVerify(const std::string& aXml, const std::vector<std::string>& aOptions,
                  std::string* aOutput = nullptr);
/// XmlsecVerify trusting the test CA, with "Id" as the ID attribute of aElement; a rejection also fails the
/// running test with what xmlsec1 printed.
bool VerifiedByTestCa(const std::string& aXml, const std::string& aElement);

} // namespace qvd::test
