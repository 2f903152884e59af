// One setting of the settings file as the component's load, save and e-mail hand-over see it; the rows are
// those of qvdNFComConfiguracoes.def.
#pragma once

#include <functional>
#include <vector>

#include "qvd/foundation/qvdIniFile.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvd/nfcom/qvdNFCom.h"

namespace qvd::nfcom {

enum class TqvdSegredo { Claro, Protegido, ProtegidoLongo, ProtegidoOuEmbaralhado };

struct TqvdNFCom::TConfiguracao {
  /// The settings file opened again for values longer than an ordinary read returns; opened on first need.
  using TLongos = std::function<const ::qvd::TqvdIniFile&()>;

  const char* Secao;
  const char* Chave;
  TqvdSegredo Segredo;
  int Leitura; // the place in the load
  int Motor;   // the place in the e-mail hand-over to the engine; 0 for none
  std::function<void(TqvdNFCom&, const ::qvd::TqvdIniFile&, const TLongos&)> Carregar;
  std::function<void(TqvdNFCom&, ::qvd::TqvdIniFile&)> Salvar;
  std::function<void(TqvdNFCom&, gov::IEmailSettings&)> Entregar; // empty when Motor is 0
};

} // namespace qvd::nfcom
