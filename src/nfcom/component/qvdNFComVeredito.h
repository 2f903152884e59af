// qvd NFCom component, private: what the authority decided about one document, read from its answer. Only a
// granted authorisation or a registered cancellation of that very document is ever stored, and a failure
// after the answer arrived names the decision, so that a host that trusts the error never issues the document
// again.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace qvd::nfcom {

/// What an answer says about one key.
struct TqvdVeredito {
  std::string Chave, CStat, NProt, DigVal;
};

/// The authorisation of aChave in aAnswer: the XML of the first protNFCom of the NFCom namespace (or of an
/// answer that is the bare infProt) whose chNFCom is aChave, whose cStat grants the use (100, or 150 when
/// granted late) and which carries nProt and digVal; aVeredito receives its values. Nothing when there is
/// none.
std::optional<std::string> ProtocoloAutorizado(const std::string& aAnswer, const std::string& aChave,
                                               TqvdVeredito* aVeredito = nullptr);

/// Whether aAnswer registers the cancellation of aChave: a retEventoNFCom of the NFCom namespace whose
/// infEvento names aChave and the event 110111, with cStat 135 and a nProt.
bool CancelamentoRegistrado(const std::string& aAnswer, const std::string& aChave);
/// Whether aEvento is the cancellation event (110111) of aChave, in the NFCom namespace.
bool EventoDeCancelamento(const std::string& aEvento, const std::string& aChave);
/// The registered cancellation of aChave that a situation answer carries: the signed event and the
/// authority's answer to it. Nothing when the answer carries none.
std::optional<std::pair<std::string, std::string>> CancelamentoDaSituacao(const std::string& aAnswer,
                                                                          const std::string& aChave);

/// What aAnswer says about aChave: its first cStat, and the nProt and digVal of the key's protocol or event
/// (else the first ones found).
TqvdVeredito VereditoDe(const std::string& aAnswer, const std::string& aChave);
/// aMensagem followed by the decision ("Retorno da SEFAZ: chave ..., cStat ..., nProt ..."); unchanged when
/// it names it already.
std::string ComVeredito(const std::string& aMensagem, const TqvdVeredito& aVeredito);

} // namespace qvd::nfcom
