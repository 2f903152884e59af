// Fiscora, the NFCom control library's type library: identities, enumerations, the control's interface
// IqvdFiscora and its events IqvdFiscoraEvents. Including it gives a client the vtable of the control; the
// control itself is created through the COM runtime (class id or the ProgID Fiscora.qvdFiscora), never by
// linking the library.
#pragma once

#include <cstdint>

#include "qvd/com/qvdClient.h"
#include "qvd/com/qvdTypeLib.h"

namespace qvd::nfcom::ocx {

// The member lists name the automation types without their namespace.
using ::qvd::com::BSTR;
using ::qvd::com::DATE;
using ::qvd::com::VARIANT_BOOL;

inline constexpr com::GUID LIBID_Fiscora = com::MakeGuid("{86B24212-02EE-4AFE-8AEF-EF337215935D}");
inline constexpr const char* FiscoraLibraryName = "Fiscora";
inline constexpr const char* FiscoraVersion = "1.0";

inline constexpr com::CLSID CLASS_qvdFiscora = com::MakeGuid("{CD685123-43F1-4664-A8A0-C7D55498A3F4}");

// The enumerations of the type library, with their wire values (each travels as a 32-bit integer).
inline constexpr com::GUID ENUM_TipoOperacaoNFCom = com::MakeGuid("{C1E5932F-6424-4CF4-BEDF-8C702A0EEFAE}");
enum TipoOperacaoNFCom : int32_t {
  toEnvio = 0,
  toConsultaRecibo = 1,
  toConsultaSituacao = 2,
  toCancelamento = 3,
  toConsultaCadastro = 4,
  toStatus = 5
};
inline constexpr com::GUID ENUM_FormatoExportacaoNFCom =
    com::MakeGuid("{C4ED4C72-3861-42B3-8E6A-D4EB86A57E67}");
enum FormatoExportacaoNFCom : int32_t { fePDF = 1, feHTML = 2 };
inline constexpr com::GUID ENUM_ModoOperacaoNFCom = com::MakeGuid("{08C9276F-28C9-4296-A544-9D4D14D94BA9}");
enum ModoOperacaoNFCom : int32_t { moNormal = 0, moContingencia = 1 };
inline constexpr com::GUID ENUM_AmbienteKindNFCom = com::MakeGuid("{9DF0B741-75EE-421D-89F4-CC07919EA8F6}");
enum AmbienteKindNFCom : int32_t { akProducao = 1, akHomologacao = 2 };
inline constexpr com::GUID ENUM_VersaoManualNFCom = com::MakeGuid("{A05D4BEE-A263-491C-8B31-7A2095BC0CB7}");
enum VersaoManualNFCom : int32_t { vm10 = 0 };
inline constexpr com::GUID ENUM_CertificadoKind = com::MakeGuid("{549BF622-AA20-4986-A345-42A294524D9B}");
enum CertificadoKind : int32_t {
  ctMemory = 0,
  ctLocalMachine = 1,
  ctFile = 2,
  ctActiveDirectory = 3,
  ctSmartCard = 4
};
inline constexpr com::GUID ENUM_ModeloImpressao = com::MakeGuid("{9E86E349-8D16-4307-85DA-4E5F36F9AA57}");
enum ModeloImpressao : int32_t { miRetrato = 1, miPaisagem = 2 };
inline constexpr com::GUID ENUM_TipoXMLDestinatario = com::MakeGuid("{0291750B-0EBE-44D3-9337-1304B78C5C91}");
enum TipoXMLDestinatario : int32_t { tpEnvio = 0, tpCancelamento = 1 };
inline constexpr com::GUID ENUM_TipoEvento = com::MakeGuid("{C92DE5C5-3AC5-412D-A132-5749F2D66E3A}");
// Its one member has the name of TipoXMLDestinatario's second, so it lives in a scope of its own.
struct TipoEvento {
  enum : int32_t { tpCancelamento = 0 };
};
inline constexpr com::GUID ENUM_TuseTLSKind = com::MakeGuid("{9B8228C5-6392-4657-873D-E16557A6F2D5}");
enum TuseTLSKind : int32_t {
  utNoTLSSupport = 0,
  utUseImplicitTLS = 1,
  utUseRequireTLS = 2,
  utUseExplicitTLS = 3
};
inline constexpr com::GUID ENUM_AutoUpdaterNFCom = com::MakeGuid("{2FE76F0A-B94D-403F-8749-659D7E689646}");
enum AutoUpdaterNFCom : int32_t {
  auNFComReiniciarAplicacao = 0,
  auNFComNaoAtualizarRTMs = 1,
  auNFComNaoMostrarProgresso = 4
};

#define QVD_INTERFACE IqvdFiscora
#define QVD_INTERFACE_IID "{653EED4B-7643-43D4-8326-663C88539D17}"
#define QVD_MEMBER_LIST "qvd/nfcom/ocx/IqvdFiscora.def"
#include "qvd/com/qvdDeclareInterface.h"

#define QVD_INTERFACE IqvdFiscoraEvents
#define QVD_INTERFACE_IID "{4C1535CB-EC57-4A27-A7D5-5935C5F28F84}"
#define QVD_MEMBER_LIST "qvd/nfcom/ocx/IqvdFiscoraEvents.def"
#include "qvd/com/qvdDeclareDispInterface.h"

inline constexpr com::TqvdInterfaceInfo FiscoraInterfaces[] = {com::InterfaceInfo<IqvdFiscora>(),
                                                               com::InterfaceInfo<IqvdFiscoraEvents>()};
inline constexpr com::TqvdTypeLibInfo FiscoraTypeLib{
    FiscoraLibraryName, LIBID_Fiscora, FiscoraVersion, FiscoraInterfaces, {}};

} // namespace qvd::nfcom::ocx
