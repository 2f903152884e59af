// qvd NFCom model: section names and defaults of the settings file and the print bridge.
#pragma once

#include <cstdint>

namespace qvd::nfcom {

inline constexpr const char* C_NFComSECTION = "NFCOM";
inline constexpr const char* C_EMAILSECTION = "MAIL";
inline constexpr int32_t C_EMAILTIMEOUT = 30000;
inline constexpr const char* C_DANFEComSECTION = "DANFECOM";
/// Most documents per batch.
inline constexpr int32_t C_MAX_NOTAS = 1;
inline constexpr const char* FRASEHOMOLOGACAO = "SEM VALOR FISCAL";
inline constexpr const char* FRASECONTINGENCIA = "EMITIDO EM CONTINGÊNCIA Pendente de autorização.";

} // namespace qvd::nfcom
