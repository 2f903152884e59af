// EnviarNFCom as a host meets it: the control created by its ProgID and called by name through IDispatch,
// one object per thread, sending the signed sample over mutual TLS to the local authority, a program of its
// own as the authority is to a host. The reference in the same run: libcurl (through the transport's
// transfer) posting the envelope the control sent, read back from its log, to the same service on a kept
// connection with the same client certificate, as many threads as the host uses.
// Compare BM_EnviarNFCom with BM_CurlKeptAlive at the same thread count, and each with itself at 1 and 8
// threads (items_per_second).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TqvdTempDir.h"
#include "qvd/com/qvdComString.h"
#include "qvd/com/qvdComVariant.h"
#include "qvd/foundation/qvdIniFile.h"
#include "qvd/transport/qvdCurlTransfer.h"
#include "qvdAuthorityProcess.h"
#include "qvdByNameBench.h"
#include "qvdFiscogovBench.h"
#include "qvdTestHelpers.h"

namespace {

using namespace qvd;
namespace fs = std::filesystem;

// The three libraries registered and the authority up, once for the process.
struct TSetting {
  TSetting() {
    bench::RegisterFiscogov();
    bench::RegisterServer(QVD_FISCODATA_PATH);
    bench::RegisterServer(QVD_FISCORA_PATH);
    ::setenv("QVD_SECRET_KEY_FILE", (App.Path() + "secret.key").c_str(), 1);
    ::setenv("SSL_CERT_FILE", Authority.Value("ca").c_str(), 1);
    fs::copy_file(Authority.Value("servers"), App.Path() + "hom.ini");
  }
  TqvdTempDir App;
  bench::TAuthorityProcess Authority;
};

TSetting& Setting() {
  static TSetting setting;
  return setting;
}
// Made before the benchmarks run, on the main thread: the authority is ended with the thread that started it,
// and a run of eight threads ends its threads before the next run starts.
const TSetting& gSetting = Setting();

std::string InfNFCom() {
  const std::string& sample = bench::Sample();
  const size_t start = sample.find("<infNFCom");
  const size_t end = sample.find("</infNFCom>") + std::string("</infNFCom>").size();
  return sample.substr(start, end - start);
}

// One thread's control, configured through its properties, with folders of its own.
struct THost {
  explicit THost(int aThread) : Folder(Setting().App.Path() + "t" + std::to_string(aThread) + "/") {
    fs::create_directories(Folder);
    const std::string esquemas = std::string(QVD_BINARY_DIR) + "/bin/Esquemas/";
    const std::pair<const char*, std::string> texts[] = {
        {"UF", "PR"},
        {"CNPJ", "11222333000181"},
        {"ArquivoServidoresHom", Setting().App.Path() + "hom.ini"},
        {"ArquivoServidoresProd", Setting().App.Path() + "hom.ini"},
        {"CaminhoCertificado", Setting().Authority.Value("certificate")},
        {"SenhaCertificado", Setting().Authority.Value("password")},
        {"DiretorioEsquemas", esquemas},
        {"DiretorioTemplates", Folder + "Templates/"},
        {"DiretorioLog", Folder + "Log/"},
        {"DiretorioLogErro", Folder + "LogErro/"},
        {"DiretorioTemporario", Folder + "Temp/"},
        {"DiretorioXmlDestinatario", Folder + "XmlDestinatario/"},
    };
    for (const auto& [name, value] : texts)
      Control.Put(name, com::TqvdVariant(value));
    Control.Put("Ambiente", com::TqvdVariant(int32_t{2}));        // homologation
    Control.Put("TipoCertificado", com::TqvdVariant(int32_t{2})); // file
    Control.Put("AtualizarArquivoServidores", com::TqvdVariant(false));
    Control.Put("DiagnosticMode", com::TqvdVariant(false));
    Assinado = Control.Text("AssinarNFCom", {com::TqvdVariant(InfNFCom())});
  }
  // The envelope the control posted last, from its log.
  std::string Envelope() const {
    fs::path last;
    for (const auto& entry : fs::directory_iterator(Folder + "Log/")) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with("-env-lot-sinc.xml") && !name.ends_with("-ret-env-lot-sinc.xml") &&
          entry.path() > last)
        last = entry.path();
    }
    // The log writer ends the text with a line break of its own.
    std::string envelope = ReadTestFile(last.string());
    while (!envelope.empty() && (envelope.back() == '\n' || envelope.back() == '\r'))
      envelope.pop_back();
    return envelope;
  }
  std::string Folder;
  bench::TByName Control{"Fiscora.qvdFiscora"};
  std::string Assinado;
};

void Answered(benchmark::State& aState, const std::string& aAnswer) {
  if (aAnswer.find("<cStat>") == std::string::npos)
    aState.SkipWithError(("no answer of the authority: " + aAnswer.substr(0, 300)).c_str());
}

void BM_EnviarNFCom(benchmark::State& aState) {
  Setting();
  THost host(aState.thread_index());
  for (auto _ : aState) {
    const std::string resposta = host.Control.Text("EnviarNFCom", {com::TqvdVariant(host.Assinado)});
    Answered(aState, resposta);
  }
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_EnviarNFCom)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// libcurl alone, through the one transfer of the transport (the house keeps libcurl there): the same
// envelope, the same service and client certificate, the connection kept per thread. None of the control's
// steps.
void BM_CurlKeptAlive(benchmark::State& aState) {
  Setting();
  THost host(aState.thread_index() + 100);
  Answered(aState, host.Control.Text("EnviarNFCom", {com::TqvdVariant(host.Assinado)}));
  const bench::TAuthorityProcess& authority = Setting().Authority;
  http::TqvdCurlRequest request;
  request.Url = TqvdIniFile(Setting().App.Path() + "hom.ini").ReadString("PR", "NFComRecepcao", "");
  request.Headers = {"Content-Type: application/soap+xml; charset=\"utf-8\"",
                     "SOAPAction: \"http://www.portalfiscal.inf.br/nfcom/wsdl/NFComRecepcao\""};
  request.Body = host.Envelope();
  request.Trust.CaFile = authority.Value("ca");
  // The authority writes each identity beside its PFX as PEM certificate and key.
  const std::string stem = fs::path(authority.Value("certificate")).replace_extension().string();
  request.ClientCertificate = TqvdClientCertificate::FromPemFiles(stem + ".pem", stem + ".key");
  request.KeepConnection = true;
  for (auto _ : aState)
    Answered(aState, http::Perform(request).Body);
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_CurlKeptAlive)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
