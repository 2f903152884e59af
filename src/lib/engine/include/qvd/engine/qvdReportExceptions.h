// qvd engine: the report printer's exception classes.
#pragma once

#include "qvd/foundation/qvdException.h"

namespace qvd {

/// Print and export errors (also every failure of a print run, and an invalid template).
QVD_DECLARE_EXCEPTION(EqvdPrintRBException, EqvdException);
/// A paper name that the chosen printer does not offer.
QVD_DECLARE_EXCEPTION(EqvdPrintPaperNameException, EqvdException);
/// Subreports without a data pipeline.
QVD_DECLARE_EXCEPTION(EqvdPrintDataPipelineException, EqvdException);

} // namespace qvd
