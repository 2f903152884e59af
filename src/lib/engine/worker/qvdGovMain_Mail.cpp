// TqvdGovMain: the mail operation over the engine object's mailer.
#include "qvd/engine/qvdGovMain.h"
#include "qvd/transport/qvdEmail.h"

namespace qvd {

void TqvdGovMain::SendEmail(TqvdEmail& aEmail, const std::string& aEmailAddress,
                            const std::string& aAttachments) const {
  aEmail.Enviar(aEmailAddress, aAttachments);
}

} // namespace qvd
