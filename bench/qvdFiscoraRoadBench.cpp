// The road as a host meets it: the control Fiscora created by its ProgID through the runtime's registry and
// driven by member name through IDispatch (as qvd-host drives it), one thread, TX2 in: ConverterTx2ParaXml,
// AssinarNFCom, EnviarNFCom against the local authority, a program of its own as the authority is to a host.
// Each figure carries its reference from the same run: the RSA-2048 signatures per second of a test key (and
// of "openssl speed rsa2048", run once), and a libxml2 parse and serialisation of the batch the conversion
// gives.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TqvdTempDir.h"
#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComVariant.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/foundation/qvdOpenSslPtr.h"
#include "qvdAuthorityProcess.h"
#include "qvdByNameBench.h"
#include "qvdDatasetSample.h"
#include "qvdFiscogovBench.h"
#include "qvdTestPki.h"
#include "qvdTestRegistry.h"

namespace {

using namespace qvd::com;
using Clock = std::chrono::steady_clock;

// The three libraries registered in a private registry, the local authority serving PR, and a program folder.
struct TEnvironment {
  TEnvironment() {
    qvd::bench::RegisterFiscogov();
    qvd::bench::RegisterServer(QVD_FISCODATA_PATH);
    qvd::bench::RegisterServer(QVD_FISCORA_PATH);
    ::setenv("QVD_SECRET_KEY_FILE", App.File("secret.key").c_str(), 1);
    ::setenv("SSL_CERT_FILE", Authority.Value("ca").c_str(), 1);
    std::filesystem::copy_file(Authority.Value("servers"), App.Path() + "hom.ini");
    std::ofstream(App.Path() + "prod.ini") << "[PR]\n";
  }

  qvd::TqvdTempDir App;
  qvd::bench::TAuthorityProcess Authority;
};

TEnvironment& Environment() {
  static TEnvironment environment;
  return environment;
}
// The control configured through its properties, every folder named in full.
std::unique_ptr<qvd::bench::TByName> MakeControl() {
  TEnvironment& environment = Environment();
  const std::string app = environment.App.Path();
  auto control = std::make_unique<qvd::bench::TByName>("Fiscora.qvdFiscora");
  const std::pair<const char*, std::string> texts[] = {
      {"UF", "PR"},
      {"CNPJ", "11222333000181"},
      {"ArquivoServidoresHom", app + "hom.ini"},
      {"ArquivoServidoresProd", app + "prod.ini"},
      {"CaminhoCertificado", environment.Authority.Value("certificate")},
      {"SenhaCertificado", environment.Authority.Value("password")},
      {"DiretorioEsquemas",
       std::string(QVD_ESQUEMAS_DIR).substr(0, std::string(QVD_ESQUEMAS_DIR).rfind('/') + 1)},
      {"DiretorioTemplates", app + "Templates/"},
      {"DiretorioLog", app + "Log/"},
      {"DiretorioLogErro", app + "LogErro/"},
      {"DiretorioTemporario", app + "Temp/"},
      {"DiretorioXmlDestinatario", app + "XmlDestinatario/"},
  };
  for (const auto& [name, value] : texts)
    control->Put(name, TqvdVariant(value));
  control->Put("Ambiente", TqvdVariant(int32_t{2}));        // homologation
  control->Put("TipoCertificado", TqvdVariant(int32_t{2})); // PFX file
  control->Put("AtualizarArquivoServidores", TqvdVariant(false));
  control->Put("DiagnosticMode", TqvdVariant(false));
  control->Put("ValidarEsquemaAntesEnvio", TqvdVariant(true));
  return control;
}

// The sample as TX2 with aItems items (its item repeated, each with its own nItem) and document number aNNF,
// so that every document sent is a new one to the authority.
std::string SampleTx2(int aItems, int aNNF) {
  static const std::string sample = qvd::dataset::test::TSampleSteps().Tx2("1");
  std::string text = sample;
  const std::string nNF = "\r\nnNF=";
  const size_t at = text.find(nNF) + nNF.size();
  text.replace(at, text.find('\r', at) - at, std::to_string(aNNF));
  if (aItems == 1)
    return text;
  const size_t start = text.find("INCLUIRDET\r\n");
  const std::string close = "SALVARDET\r\n";
  const size_t end = text.find(close, start) + close.size();
  const std::string item = text.substr(start, end - start);
  const std::string first = "\r\nnItem=1\r\n";
  std::string items;
  for (int i = 1; i <= aItems; ++i) {
    std::string copy = item;
    copy.replace(copy.find(first), first.size(), "\r\nnItem=" + std::to_string(i) + "\r\n");
    items += copy;
  }
  return text.substr(0, start) + items + text.substr(end);
}

// What "openssl speed rsa2048" counts as one sign: an RSA-2048 PKCS#1 v1.5 private-key operation with a key
// of the road's size, counted for about aSeconds.
double RsaSignsPerSecond(double aSeconds) {
  EVP_PKEY* key = qvd::test::TqvdTestPki::Shared().Issuer().Key.get();
  const std::string data(600, 'x'); // about the size of a canonical SignedInfo
  unsigned char signature[512];
  const auto start = Clock::now();
  int64_t count = 0;
  std::chrono::duration<double> elapsed{};
  do {
    qvd::TqvdMdCtxPtr ctx(EVP_MD_CTX_new());
    size_t length = sizeof signature;
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(data.data()),
                   data.size());
    benchmark::DoNotOptimize(signature);
    ++count;
    elapsed = Clock::now() - start;
  } while (elapsed.count() < aSeconds);
  return static_cast<double>(count) / elapsed.count();
}

// Median seconds of aRuns calls of aWork.
template <class F> double MedianSeconds(int aRuns, F&& aWork) {
  std::vector<double> times;
  for (int i = 0; i < aRuns; ++i) {
    const auto start = Clock::now();
    aWork();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A libxml2 parse of the text and its serialisation back, the reference of the conversion.
void ParseAndSerialise(const std::string& aXml) {
  xmlDoc* doc = xmlReadMemory(aXml.data(), static_cast<int>(aXml.size()), nullptr, nullptr, XML_PARSE_NONET);
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &text, &size);
  benchmark::DoNotOptimize(text);
  xmlFree(text);
  xmlFreeDoc(doc);
}

// Resident and peak resident memory of the process, in bytes; the peak is reset by ResetPeak.
struct TMemory {
  int64_t Resident = 0;
  int64_t Peak = 0;
};
TMemory Memory() {
  TMemory memory;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0)
      memory.Resident = std::stoll(line.substr(6)) * 1024;
    if (line.rfind("VmHWM:", 0) == 0)
      memory.Peak = std::stoll(line.substr(6)) * 1024;
  }
  return memory;
}
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The whole road, one document per iteration, each a new document number.
void BM_HostRoad(benchmark::State& aState) {
  const int items = static_cast<int>(aState.range(0));
  std::unique_ptr<qvd::bench::TByName> control = MakeControl();
  static int nNF = 1000;
  size_t bytes = 0;
  const auto start = Clock::now();
  for (auto _ : aState) {
    const std::string lote = control->Text("ConverterTx2ParaXml", {TqvdVariant(SampleTx2(items, ++nNF))});
    const std::string assinado = control->Text("AssinarNFCom", {TqvdVariant(lote)});
    const std::string resposta = control->Text("EnviarNFCom", {TqvdVariant(assinado)});
    if (resposta.find("<cStat>100</cStat>") == std::string::npos)
      throw std::runtime_error("not authorised: " + resposta.substr(0, 600));
    bytes = assinado.size();
  }
  const double docsPerSecond =
      static_cast<double>(aState.iterations()) / std::chrono::duration<double>(Clock::now() - start).count();
  const double signsPerSecond = RsaSignsPerSecond(1.0);
  aState.counters["docs/s"] = docsPerSecond;
  aState.counters["rsa_signs/s"] = signsPerSecond;
  aState.counters["pct_of_rsa"] = 100.0 * docsPerSecond / signsPerSecond;
  aState.SetLabel(std::to_string(items) + " items, " + std::to_string(bytes) + " bytes signed");
}
BENCHMARK(BM_HostRoad)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// AssinarNFCom alone on the sample's batch, a new document number each time, against the RSA-2048
// signatures per second of the same run: the signing's own work beside its one RSA operation.
void BM_AssinarNFCom(benchmark::State& aState) {
  std::unique_ptr<qvd::bench::TByName> control = MakeControl();
  static int nNF = 200000;
  std::vector<TqvdVariant> lotes;
  for (int i = 0; i < 64; ++i)
    lotes.emplace_back(control->Text("ConverterTx2ParaXml", {TqvdVariant(SampleTx2(1, ++nNF))}));
  size_t next = 0;
  const auto start = Clock::now();
  for (auto _ : aState)
    benchmark::DoNotOptimize(control->Call("AssinarNFCom", {lotes[next++ % lotes.size()]}));
  const double signedPerSecond =
      static_cast<double>(aState.iterations()) / std::chrono::duration<double>(Clock::now() - start).count();
  const double signsPerSecond = RsaSignsPerSecond(1.0);
  aState.counters["rsa_signs/s"] = signsPerSecond;
  aState.counters["x_rsa"] = signsPerSecond / signedPerSecond;
}
BENCHMARK(BM_AssinarNFCom)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The 900-item road once: the peak of resident memory it adds, and what it keeps after, against the size of
// the signed document.
void BM_HostRoadMemory(benchmark::State& aState) {
  const int items = static_cast<int>(aState.range(0));
  std::unique_ptr<qvd::bench::TByName> control = MakeControl();
  static int nNF = 500000;
  // A first road warms what stays for the process (libraries, schemas, the connection).
  control->Text("EnviarNFCom",
                {TqvdVariant(control->Text(
                    "AssinarNFCom", {TqvdVariant(control->Text("ConverterTx2ParaXml",
                                                               {TqvdVariant(SampleTx2(1, ++nNF))}))}))});
  const std::string tx2 = SampleTx2(items, ++nNF);
  size_t bytes = 0;
  TMemory before, after;
  int64_t peaks[3] = {}, kept[3] = {};
  for (auto _ : aState) {
    ::malloc_trim(0);
    before = Memory();
    // Each step's peak, so that a figure over the goal names its step.
    const auto step = [&](int aStep, const std::string& aMember, const std::string& aText) {
      ResetPeak();
      // Made in place: a list of arguments in braces would copy the text's BSTR, which no host does.
      std::vector<TqvdVariant> arguments;
      arguments.emplace_back(aText);
      std::string result = control->Text(aMember, std::move(arguments));
      const TMemory now = Memory();
      peaks[aStep] = now.Peak;
      kept[aStep] = now.Resident;
      return result;
    };
    {
      const std::string assinado = step(1, "AssinarNFCom", step(0, "ConverterTx2ParaXml", tx2));
      bytes = assinado.size();
      const std::string resposta = step(2, "EnviarNFCom", assinado);
      if (resposta.find("<cStat>100</cStat>") == std::string::npos)
        throw std::runtime_error("not authorised: " + resposta.substr(0, 600));
    }
    after = Memory();
  }
  const double size = static_cast<double>(bytes);
  aState.counters["doc_MB"] = size / 1e6;
  aState.counters["peak_x_doc"] =
      static_cast<double>(std::max({peaks[0], peaks[1], peaks[2]}) - before.Resident) / size;
  const char* const names[] = {"convert", "sign", "send"};
  for (int i = 0; i < 3; ++i) {
    aState.counters[std::string(names[i]) + "_peak_x"] =
        static_cast<double>(peaks[i] - before.Resident) / size;
    aState.counters[std::string(names[i]) + "_kept_x"] =
        static_cast<double>(kept[i] - before.Resident) / size;
  }
  aState.counters["kept_x_doc"] = static_cast<double>(after.Resident - before.Resident) / size;
  aState.SetLabel(std::to_string(items) + " items");
}
BENCHMARK(BM_HostRoadMemory)->Arg(900)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference as the issue states it: "openssl speed rsa2048" run once, its sign/s as a counter.
void BM_OpensslSpeedRsa2048(benchmark::State& aState) {
  double signs = 0;
  for (auto _ : aState) {
    FILE* pipe = ::popen("openssl speed -seconds 2 rsa2048 2>/dev/null", "r");
    if (!pipe)
      throw std::runtime_error("openssl speed did not start");
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
      double sign = 0, verify = 0, signPerSecond = 0;
      if (std::sscanf(line, "rsa 2048 bits %lfs %lfs %lf", &sign, &verify, &signPerSecond) == 3)
        signs = signPerSecond;
    }
    ::pclose(pipe);
  }
  aState.counters["signs/s"] = signs;
}
BENCHMARK(BM_OpensslSpeedRsa2048)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// TX2 to the batch through the control, by items; beside it, in the same run, a libxml2 parse and
// serialisation of the batch it gave (x_libxml2: the conversion's time over the reference's).
void BM_ConverterTx2ParaXml(benchmark::State& aState) {
  const int items = static_cast<int>(aState.range(0));
  std::unique_ptr<qvd::bench::TByName> control = MakeControl();
  const TqvdVariant tx2(SampleTx2(items, 123));
  std::string lote;
  for (auto _ : aState)
    lote = control->Text("ConverterTx2ParaXml", {tx2});
  const double perCall = MedianSeconds(5, [&] { control->Text("ConverterTx2ParaXml", {tx2}); });
  const double reference = MedianSeconds(items < 100 ? 201 : 21, [&] { ParseAndSerialise(lote); });
  aState.counters["us/item"] = perCall * 1e6 / items;
  aState.counters["libxml2_us"] = reference * 1e6;
  aState.counters["x_libxml2"] = perCall / reference;
  aState.SetLabel(std::to_string(items) + " items, " + std::to_string(lote.size()) + " bytes");
}
BENCHMARK(BM_ConverterTx2ParaXml)->Arg(1)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
// The schema's limit of items, once.
BENCHMARK(BM_ConverterTx2ParaXml)->Arg(9990)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
