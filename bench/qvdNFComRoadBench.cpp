// The local part of the main road, one thread, no network: QR-code supplement and signing (AssinarNFCom),
// schema validation of the batch, gzip and Base64 of the document and its SOAP envelope, for the sample and
// for a document of 900 items; beside it the bare RSA-2048 signature, the part no code can make cheaper.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "TqvdTempDir.h"
#include "qvd/com/qvdComError.h"
#include "qvd/foundation/qvdFormat.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdTestPki.h"
#include "qvdNFComBench.h"
#include "qvdTestHelpers.h"

namespace {

using namespace qvd::nfcom;

// The pieces of the send, reached as the send reaches them.
class TRoad : public TqvdNFCom {
public:
  using TqvdNFCom::EnveloparSoap;
  using TqvdNFCom::ValidarXMLNFCom;
};

// The engine registered in a private registry, a program folder of its own and the issuer's certificate.
struct TEnvironment {
  qvd::TqvdTempDir App;
  std::unique_ptr<TRoad> Road = qvd::bench::MakeIssuer<TRoad>(App.Path());
};

TEnvironment& Environment() {
  static TEnvironment environment;
  return environment;
}

void BM_LocalRoad(benchmark::State& aState) {
  TRoad& road = *Environment().Road;
  const std::string info = qvd::bench::SampleInfNFCom(static_cast<int>(aState.range(0)));
  for (auto _ : aState) {
    const std::string signed_ = road.AssinarNFCom(info);
    road.ValidarXMLNFCom(signed_, "ENVIO");
    qvd::com::TqvdBStr payload;
    qvd::com::OleCheck(road.GetGovUtils()->CompressBase64Gz(
        qvd::com::TqvdBStr(GetValueTagCompleta("NFCom", signed_)).Get(), payload.Out()));
    benchmark::DoNotOptimize(road.EnveloparSoap(payload.Utf8(), "envioSinc.soap"));
  }
  aState.counters["docs/s"] =
      benchmark::Counter(static_cast<double>(aState.iterations()), benchmark::Counter::kIsRate);
  aState.SetLabel(std::to_string(aState.range(0)) + " items, " + std::to_string(info.size()) + " bytes");
}
BENCHMARK(BM_LocalRoad)->Arg(1)->Arg(900)->Unit(benchmark::kMillisecond)->UseRealTime();

// The road's steps one by one, each on the previous step's result, so a change shows where it paid.
enum TStep { stSign, stValidate, stPack, stEnvelope };

void BM_RoadStep(benchmark::State& aState) {
  TRoad& road = *Environment().Road;
  const auto step = static_cast<TStep>(aState.range(0));
  const std::string info = qvd::bench::SampleInfNFCom(static_cast<int>(aState.range(1)));
  const std::string signed_ = road.AssinarNFCom(info);
  const auto pack = [&] {
    qvd::com::TqvdBStr payload;
    qvd::com::OleCheck(road.GetGovUtils()->CompressBase64Gz(
        qvd::com::TqvdBStr(GetValueTagCompleta("NFCom", signed_)).Get(), payload.Out()));
    return payload.Utf8();
  };
  const std::string payload = pack();
  for (auto _ : aState) {
    switch (step) {
    case stSign:
      benchmark::DoNotOptimize(road.AssinarNFCom(info));
      break;
    case stValidate:
      road.ValidarXMLNFCom(signed_, "ENVIO");
      break;
    case stPack:
      benchmark::DoNotOptimize(pack());
      break;
    case stEnvelope:
      benchmark::DoNotOptimize(road.EnveloparSoap(payload, "envioSinc.soap"));
      break;
    }
  }
  static const char* const names[] = {"sign (QR supplement included)", "validate", "gzip + Base64",
                                      "envelope"};
  aState.SetLabel(std::string(names[step]) + ", " + std::to_string(aState.range(1)) + " items");
}
BENCHMARK(BM_RoadStep)
    ->ArgsProduct({{stSign, stValidate, stPack, stEnvelope}, {1, 900}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// What "openssl speed rsa2048" counts as one sign: a PKCS#1 v1.5 RSA-2048 private-key operation.
void BM_RawRsa2048Sign(benchmark::State& aState) {
  EVP_PKEY* key = qvd::test::TqvdTestPki::Shared().Issuer().Key.get();
  const std::string data(600, 'x'); // about the size of a canonical SignedInfo
  unsigned char signature[512];
  for (auto _ : aState) {
    qvd::TqvdMdCtxPtr ctx(EVP_MD_CTX_new());
    size_t length = sizeof signature;
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key);
    EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(data.data()),
                   data.size());
    benchmark::DoNotOptimize(signature);
  }
  aState.counters["signs/s"] =
      benchmark::Counter(static_cast<double>(aState.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawRsa2048Sign)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
