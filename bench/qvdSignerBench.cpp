// Signing a 10 KB NFCom-shaped document with a 2048-bit RSA file key, next to the bare RSA operation: the
// XML work (parse, canonicalise twice, serialise) must cost less than the signature itself.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "qvd/transport/qvdXMLSigner.h"
#include "qvdTestPki.h"
#include "qvdTestHelpers.h"

namespace {

const std::string kId = "NFCom41250311222333000181620010000001231012345679";

/// The real sample with its item repeated until the document is about 10 KB.
std::string TenKilobyteNFCom() {
  std::string xml = qvd::ReadSample("nfcom/nfcom-unsigned-rich-homolog.xml");
  const auto begin = xml.find("<det nItem=\"1\">");
  const auto end = xml.find("</det>", begin) + 6;
  const std::string item = xml.substr(begin, end - begin);
  for (int n = 2; xml.size() < 10 * 1024; ++n) {
    std::string copy = item;
    copy.replace(copy.find("nItem=\"1\""), 9, "nItem=\"" + std::to_string(n) + "\"");
    xml.insert(xml.find("<total>"), copy + "\n\t\t");
  }
  return xml;
}

void BM_SignXmlNFCom(benchmark::State& aState) {
  qvd::TqvdXMLSigner signer(aState.range(0) ? qvd::smRSA_SHA256 : qvd::smRSA_SHA1,
                            aState.range(0) ? qvd::dmSHA256 : qvd::dmSHA1);
  signer.SetCertificateFilePath(qvd::test::TqvdTestPki::Shared().Issuer().PfxFile);
  signer.SetCertificateFilePassword(qvd::test::TqvdTestPki::PfxPassword());
  signer.SetAllowedTransformations({qvd::xtEnvelopedSignature, qvd::xtC14N});
  const std::string xml = TenKilobyteNFCom();
  // The element as the signer names it: local name and identifier.
  const qvd::TqvdElementSelector element{"infNFCom", "Id", kId};
  signer.SignXML(xml, element, kId, ""); // the certificate loads once, outside the loop
  for (auto _ : aState)
    benchmark::DoNotOptimize(signer.SignXML(xml, element, kId, ""));
  aState.SetLabel(std::to_string(xml.size()) + " bytes");
}
BENCHMARK(BM_SignXmlNFCom)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RawRsa2048Sign(benchmark::State& aState) {
  EVP_PKEY* key = qvd::test::TqvdTestPki::Shared().Issuer().Key.get();
  const std::string data(600, 'x'); // about the size of a canonical SignedInfo
  unsigned char signature[512];
  for (auto _ : aState) {
    qvd::TqvdMdCtxPtr ctx(EVP_MD_CTX_new());
    size_t length = sizeof signature;
    EVP_DigestSignInit(ctx.get(), nullptr, aState.range(0) ? EVP_sha256() : EVP_sha1(), nullptr, key);
    EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(data.data()),
                   data.size());
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(BM_RawRsa2048Sign)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
