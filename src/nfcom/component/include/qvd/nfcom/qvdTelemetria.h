// qvd NFCom component: usage counting per period in small INI files, and the upload of finished periods.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qvd::nfcom {

/// The face the component counts through.
class TqvdTelemetriaBase {
public:
  virtual ~TqvdTelemetriaBase() = default;
  /// Counts aAcao in the current period's file of aDiretorio; at the first count of a new period, sends
  /// (or, without a collection address, deletes) the files of the earlier periods first. Throws whatever
  /// fails (folder, file, transfer, an answer outside 2xx); the failed action is then not counted.
  virtual void Evento(const std::string& aDiretorio, const std::string& aCnpjEM,
                      const std::string& aDocumento, const std::string& aAcao,
                      const std::string& aVersao) = 0;
};

/// The process-wide counter. It keeps no state of its own (everything lives in the files), so any number of
/// components may share it. Obtain it with Instance(); hold the returned pointer only for the call.
class TqvdTelemetria final : public TqvdTelemetriaBase {
public:
  /// The process's object, created on first use and again after Liberar. Thread-safe.
  static std::shared_ptr<TqvdTelemetria> Instance();
  /// Drops the process's object (a component's destructor does this). A caller still holding it keeps a
  /// valid object until it lets go. Thread-safe.
  static void Liberar();

  void Evento(const std::string& aDiretorio, const std::string& aCnpjEM, const std::string& aDocumento,
              const std::string& aAcao, const std::string& aVersao) override;
};

/// The collection service's base address, where "/v2/batch" receives the periods: the environment variable
/// QVD_NFCOM_TELEMETRIA_URL, empty (nothing is ever sent) when unset.
std::string EnderecoTelemetria();

/// Week of the month, Sunday to Saturday, the week holding the 1st being week 1 (1 to 6).
int SemanaDoMes(int aAno, int aMes, int aDia);

/// The period file's name for a local TDateTime: "YYYY-MM-<week>.ini".
std::string NomeArquivoPeriodo(double aDataHora);

/// The JSON text of one period file's lines: every line with "=" is an action (name before the first "=",
/// count after it), other lines are skipped. aTemAcoes tells whether any action was found.
std::string JsonTelemetria(const std::string& aDocumento, const std::string& aVersao,
                           const std::string& aCnpjEM, const std::vector<std::string>& aLinhas,
                           bool& aTemAcoes);

} // namespace qvd::nfcom
