#include "qvdPrintSettings.h"

#include "qvd/com/qvdClassFactory.h"
#include "qvd/foundation/qvdSerializer2.h"

namespace qvd::gov {
namespace {

const TqvdFactoryRegistration<TPrintSettings> gRegistration{CLASS_PrintSettings, "PrintSettings",
                                                            "PrintSettings Object"};

} // namespace

TqvdCustomGovPrint& TPrintSettings::PrintRB() const {
  if (!FPrintRB)
    throw EqvdException("PrintSettings não está ligado a um objeto qvdGovX.");
  return *FPrintRB;
}

HRESULT TPrintSettings::get_RTMFile(BSTR* Value) {
  return LockedCall(
      FLock, [&] { *Value = ToBStr(PrintRB().ArquivoRtm()); }, Value);
}
HRESULT TPrintSettings::put_RTMFile(BSTR Value) {
  // The runtime needs no per-thread initialisation before a template is loaded: the name is only stored.
  return LockedCall(FLock, [&] { PrintRB().SetArquivoRtm(FromBStr(Value)); });
}
HRESULT TPrintSettings::get_PrinterName(BSTR* Value) {
  return LockedCall(
      FLock, [&] { *Value = ToBStr(PrintRB().GetImpressora()); }, Value);
}
HRESULT TPrintSettings::put_PrinterName(BSTR Value) {
  return LockedCall(FLock, [&] { PrintRB().SetImpressora(FromBStr(Value)); });
}
HRESULT TPrintSettings::get_SaveAs(BSTR* Value) {
  return LockedCall(
      FLock, [&] { *Value = ToBStr(PrintRB().GetSalvarComo()); }, Value);
}
HRESULT TPrintSettings::put_SaveAs(BSTR Value) {
  return LockedCall(FLock, [&] { PrintRB().SetSalvarComo(FromBStr(Value)); });
}
HRESULT TPrintSettings::get_XML(BSTR* Value) {
  return LockedCall(
      FLock, [&] { *Value = ToBStr(PrintRB().GetXML()); }, Value);
}
HRESULT TPrintSettings::put_XML(BSTR Value) {
  return LockedCall(FLock, [&] { PrintRB().SetXML(FromBStr(Value)); });
}
HRESULT TPrintSettings::get_Params(BSTR* Value) {
  return LockedCall(
      FLock, [&] { *Value = ToBStr(PrintRB().GetParams()); }, Value);
}
HRESULT TPrintSettings::put_Params(BSTR Value) {
  return LockedCall(FLock, [&] { PrintRB().SetParams(FromBStr(Value)); });
}
HRESULT TPrintSettings::get_Copies(int32_t* Value) {
  return LockedCall(FLock, [&] { *Value = PrintRB().GetQtdeCopias(); });
}
HRESULT TPrintSettings::put_Copies(int32_t Value) {
  return LockedCall(FLock, [&] { PrintRB().SetQtdeCopias(Value); });
}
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
HRESULT TPrintSettings::get_Logo(BSTR* Value) {
  return LockedCall(
      FLock, [&] { *Value = ToBStr(PrintRB().LogotipoEmitente()); }, Value);
}
HRESULT TPrintSettings::put_Logo(BSTR Value) {
  return LockedCall(FLock, [&] { PrintRB().SetLogotipoEmitente(FromBStr(Value)); });
}
HRESULT TPrintSettings::get_ReportDuplex(int32_t* Value) {
  return LockedCall(FLock, [&] { *Value = PrintRB().GetImprimirFrenteVerso(); });
}
HRESULT TPrintSettings::put_ReportDuplex(int32_t Value) {
  return LockedCall(
      FLock, [&] { PrintRB().SetImprimirFrenteVerso(static_cast<TqvdImprimirFrenteVerso>(Value & 0xFF)); });
}

} // namespace qvd::gov
