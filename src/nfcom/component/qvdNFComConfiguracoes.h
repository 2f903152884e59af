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
  std::function<void(TqvdNFCom&, const gov::IEmailSettingsClient&)> Entregar; // empty when Motor is 0
};

} // namespace qvd::nfcom

// The getter and setter pair of a row whose property belongs to one of the component's two settings holders,
// for code that expands qvdNFComConfiguracoes.def (a row of the component's own is read differently by the
// load and save, which go to its fields, and by the tests, which go through its accessors).
#define QVD_OBJETO_Email(Campo)                                                                              \
  [](TqvdNFCom& aNFCom) { return aNFCom.GetEmailSettings()->Get##Campo(); },                                 \
      [](TqvdNFCom& aNFCom, const auto& aValor) { aNFCom.GetEmailSettings()->Set##Campo(aValor); }
#define QVD_OBJETO_DANFECom(Campo)                                                                           \
  [](TqvdNFCom& aNFCom) { return aNFCom.GetDANFEComSettings()->Get##Campo(); },                              \
      [](TqvdNFCom& aNFCom, const auto& aValor) { aNFCom.GetDANFEComSettings()->Set##Campo(aValor); }
