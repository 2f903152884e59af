/*
 * Reports the component's actions and failures to the telemetry object, but only in diagnostic
 * mode and with a log folder that is not blank. Both senders pass that gate first, then hand over
 * the events folder, the CNPJ, the document kind, the action and the version. If that throws, they
 * write a line to a local error log instead. A ping lets a failure of that write reach its caller,
 * while the exception sender swallows it.
 */
#include <unistd.h>

#include "qvd/com/qvdComError.h"
#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdRegional.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdTelemetria.h"

namespace qvd::nfcom {

namespace {

constexpr const char* cDocumento = "NFCOM";
constexpr const char* cCnpjAusente = "00000000000000";

} // namespace

bool TqvdNFCom::Telemetry() {
  if (!FDiagnosticMode)
    return false;
  const std::string pasta = GetDiretorioLog();
  return pasta.find_first_not_of(" \t\r\n") != std::string::npos;
}

std::string TqvdNFCom::PastaTelemetria() {
  std::string pasta = GetDiretorioLog();
  if (!pasta.empty() && pasta.back() != '/')
    pasta += '/';
  return pasta + "diagnosticmode/nfcom/";
}

void TqvdNFCom::SendTelemetryPing(const std::string& aAcao) {
  if (!Telemetry())
    return;
  try {
    TqvdTelemetria::Instance()->Evento(PastaTelemetria(), FCNPJ, cDocumento, aAcao, cVersao);
  } catch (const std::exception& e) {
    EscreverFalhaTelemetria(e.what());
  }
}

void TqvdNFCom::SendTelemetryException(const std::string& aOperacao, const std::string& aClasse,
                                       const std::string& /*aMensagem*/) {
  if (!Telemetry())
    return;
  try {
    // The action joins operation and class, as in "ImprimirNFCom.EqvdNFComCheckParamsException".
    // An empty CNPJ goes out as fourteen zeros.
    TqvdTelemetria::Instance()->Evento(PastaTelemetria(), FCNPJ.empty() ? cCnpjAusente : FCNPJ, cDocumento,
                                       aOperacao + "." + aClasse, cVersao);
  } catch (const std::exception& e) {
    // The operation's own error follows: a log that cannot take this line must not put its failure in place.
    try {
      EscreverFalhaTelemetria(e.what());
    } catch (const std::exception&) {
    }
  }
}

// Not guarded: a failure to write this line reaches the operation.
void TqvdNFCom::EscreverFalhaTelemetria(const std::string& aMensagem) {
  const std::string linha =
      Format("[%s] %d - %s : %s",
             {FormatDateTimeBR("dd/mm/yyyy hh:nn:ss:zzz", NowAsDateTime()), static_cast<int64_t>(::gettid()),
              ClassName(), "Ocorreu um problema ao enviar dados para telemetria: " + aMensagem});
  Utils().AppendToFile(linha, GetDiretorioLogErro() + "NFCom_exception.log");
}

} // namespace qvd::nfcom
