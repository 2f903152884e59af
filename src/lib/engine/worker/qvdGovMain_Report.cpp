// TqvdGovMain: the report operations over the engine object's report printer.
#include "qvd/engine/qvdGovMain.h"
#include "qvd/engine/qvdPrintRB.h"

namespace qvd {

void TqvdGovMain::PrintReport(TqvdCustomGovPrint& aPrint) const {
  aPrint.Imprimir();
}

void TqvdGovMain::PreviewReport(TqvdCustomGovPrint& aPrint) const {
  aPrint.Visualizar();
}

void TqvdGovMain::EditReport(TqvdCustomGovPrint& aPrint) const {
  aPrint.Editar();
}

void TqvdGovMain::ExportReport(TqvdCustomGovPrint& aPrint) const {
  aPrint.Exportar();
}

} // namespace qvd
