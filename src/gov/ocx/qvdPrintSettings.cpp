#include "qvdPrintSettings.h"

#include "qvd/com/qvdComProperty.h"
#include "qvd/foundation/qvdSerializer2.h"

namespace qvd::gov {

using namespace ::qvd::com;

TqvdCustomGovPrint& TPrintSettings::PrintRB() const {
  if (!FPrintRB)
    throw EqvdException("PrintSettings não está ligado a um objeto qvdGovX.");
  return FPrintRB->Get();
}

// The runtime needs no per-thread initialisation before a template is loaded. Naming the template also starts
// loading its fonts beside the calling thread, for the report that thread runs next.
QVD_PROPERTY(TPrintSettings, RTMFile, BSTR, PrintRB().ArquivoRtm(), PrintRB().SetArquivoRtm)
QVD_PROPERTY(TPrintSettings, PrinterName, BSTR, PrintRB().GetImpressora(), PrintRB().SetImpressora)
QVD_PROPERTY(TPrintSettings, SaveAs, BSTR, PrintRB().GetSalvarComo(), PrintRB().SetSalvarComo)
QVD_PROPERTY(TPrintSettings, XML, BSTR, PrintRB().GetXML(), PrintRB().SetXML)
QVD_PROPERTY(TPrintSettings, Params, BSTR, PrintRB().GetParams(), PrintRB().SetParams)
QVD_PROPERTY(TPrintSettings, Copies, int32_t, PrintRB().GetQtdeCopias(), PrintRB().SetQtdeCopias)

HRESULT TPrintSettings::get_DataSources(BSTR* Value) {
  return LockedCall(
      FLock,
      [&] {
        TqvdDataSourceList* list = PrintRB().GetDataSources();
        *Value = ToBStr(list ? DataSourcesToJson(list->Sources()) : std::string());
      },
      Value);
}
HRESULT TPrintSettings::put_DataSources(BSTR Value) {
  // Read completely first: a text the reader refuses leaves the installed list as it was.
  return LockedCall(FLock, [&] {
    TqvdCustomGovPrint& printRB = PrintRB();
    printRB.SetDataSources(JsonToDataSources(FromBStr(Value)));
  });
}
HRESULT TPrintSettings::get_ReportFormat(int32_t* Value) {
  return LockedCall(FLock, [&] { *Value = PrintRB().GetFormatoExportacao(); });
}
HRESULT TPrintSettings::put_ReportFormat(int32_t Value) {
  return LockedCall(FLock, [&] { PrintRB().SetFormatoExportacao(Value & 0xFF); });
}
QVD_PROPERTY(TPrintSettings, Logo, BSTR, PrintRB().LogotipoEmitente(), PrintRB().SetLogotipoEmitente)

HRESULT TPrintSettings::get_ReportDuplex(int32_t* Value) {
  return LockedCall(FLock, [&] { *Value = PrintRB().GetImprimirFrenteVerso(); });
}
HRESULT TPrintSettings::put_ReportDuplex(int32_t Value) {
  return LockedCall(
      FLock, [&] { PrintRB().SetImprimirFrenteVerso(static_cast<TqvdImprimirFrenteVerso>(Value & 0xFF)); });
}

} // namespace qvd::gov
