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
  return SafeCall([&] { *Value = ToBStr(PrintRB().ArquivoRtm()); }, Value);
}
HRESULT TPrintSettings::put_RTMFile(BSTR Value) {
  // The runtime needs no per-thread initialisation before a template is loaded: the name is only stored.
  return SafeCall([&] { PrintRB().SetArquivoRtm(FromBStr(Value)); });
}
HRESULT TPrintSettings::get_PrinterName(BSTR* Value) {
  return SafeCall([&] { *Value = ToBStr(PrintRB().GetImpressora()); }, Value);
}
HRESULT TPrintSettings::put_PrinterName(BSTR Value) {
  return SafeCall([&] { PrintRB().SetImpressora(FromBStr(Value)); });
}
HRESULT TPrintSettings::get_SaveAs(BSTR* Value) {
  return SafeCall([&] { *Value = ToBStr(PrintRB().GetSalvarComo()); }, Value);
}
HRESULT TPrintSettings::put_SaveAs(BSTR Value) {
  return SafeCall([&] { PrintRB().SetSalvarComo(FromBStr(Value)); });
}
HRESULT TPrintSettings::get_XML(BSTR* Value) {
  return SafeCall([&] { *Value = ToBStr(PrintRB().GetXML()); }, Value);
}
HRESULT TPrintSettings::put_XML(BSTR Value) {
  return SafeCall([&] { PrintRB().SetXML(FromBStr(Value)); });
}
HRESULT TPrintSettings::get_Params(BSTR* Value) {
  return SafeCall([&] { *Value = ToBStr(PrintRB().GetParams()); }, Value);
}
HRESULT TPrintSettings::put_Params(BSTR Value) {
  return SafeCall([&] { PrintRB().SetParams(FromBStr(Value)); });
}
HRESULT TPrintSettings::get_Copies(int32_t* Value) {
  return SafeCall([&] { *Value = PrintRB().GetQtdeCopias(); });
}
HRESULT TPrintSettings::put_Copies(int32_t Value) {
  return SafeCall([&] { PrintRB().SetQtdeCopias(Value); });
}
HRESULT TPrintSettings::get_DataSources(BSTR* Value) {
  return SafeCall(
      [&] {
        TqvdDataSourceList* list = PrintRB().GetDataSources();
        *Value = ToBStr(list ? DataSourcesToJson(list->Sources()) : std::string());
      },
      Value);
}
HRESULT TPrintSettings::put_DataSources(BSTR Value) {
  // Read completely first: a text the reader refuses leaves the installed list as it was.
  return SafeCall([&] {
    TqvdCustomGovPrint& printRB = PrintRB();
    printRB.SetDataSources(JsonToDataSources(FromBStr(Value)));
  });
}
HRESULT TPrintSettings::get_ReportFormat(int32_t* Value) {
  return SafeCall([&] { *Value = PrintRB().GetFormatoExportacao(); });
}
HRESULT TPrintSettings::put_ReportFormat(int32_t Value) {
  return SafeCall([&] { PrintRB().SetFormatoExportacao(Value & 0xFF); });
}
HRESULT TPrintSettings::get_Logo(BSTR* Value) {
  return SafeCall([&] { *Value = ToBStr(PrintRB().LogotipoEmitente()); }, Value);
}
HRESULT TPrintSettings::put_Logo(BSTR Value) {
  return SafeCall([&] { PrintRB().SetLogotipoEmitente(FromBStr(Value)); });
}
HRESULT TPrintSettings::get_ReportDuplex(int32_t* Value) {
  return SafeCall([&] { *Value = PrintRB().GetImprimirFrenteVerso(); });
}
HRESULT TPrintSettings::put_ReportDuplex(int32_t Value) {
  return SafeCall(
      [&] { PrintRB().SetImprimirFrenteVerso(static_cast<TqvdImprimirFrenteVerso>(Value & 0xFF)); });
}

} // namespace qvd::gov
