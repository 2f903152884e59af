// qvd NFCom document model: the texts of the dataset control's failures that cross COM as plain messages. The
// facade and the TX2 reader raise them; the component's adapter recognises them by wording to restore the
// exception class, so both sides read them from here.
#pragma once

namespace qvd::nfcom::textos {

inline constexpr const char* cErroInicializacaoDatasets = "Erro na inicialização dos datasets.";
inline constexpr const char* cArquivoTx2 = "O arquivo TX2 ";
inline constexpr const char* cNaoFoiEncontrado = " não foi encontrado";
/// The TX2 reader's missing-file message, made of the two texts above.
inline constexpr const char* cArquivoTx2NaoEncontrado = "O arquivo TX2 \"%s\" não foi encontrado.";
inline constexpr const char* cTx2OperacaoDesconhecida = "Erro na carga do arquivo TX2: operação desconhecida";
inline constexpr const char* cComandoInvalido = "Comando inválido: ";
inline constexpr const char* cCampo = "Campo ";
inline constexpr const char* cNaoEncontrado = "não encontrado";
inline constexpr const char* cCampoNaoEncontrado = "Campo \"%s\" não encontrado";
inline constexpr const char* cInclusaoNaoPermitida =
    "Inclusão não permitida. O Dataset está aberto, salve-o antes de continuar.";
inline constexpr const char* cMaisDeUmaNFCom = "Não é permitido incluir mais de uma NFCom";
inline constexpr const char* cEdicaoNaoPermitida =
    "Edição não permitida. O Dataset está aberto, salve-o antes de continuar.";
inline constexpr const char* cEdicaoSemPrincipal =
    "Edição não permitida. Abra o dataset principal para edição antes de continuar.";
inline constexpr const char* cListaNaoCriada =
    "Lista de datasets não criada. Utilize o método CreateDataSets.";
inline constexpr const char* cSemEnviNFCom = "Não foi possível encontrar o dataset enviNFCom";
inline constexpr const char* cTx2Dataset = "Erro na carga do arquivo TX2: dataset ";
inline constexpr const char* cParte = "Parte ";
inline constexpr const char* cNaoFoiEncontrada = " não foi encontrada";
inline constexpr const char* cParteNaoEncontrada = "Parte \"%s\" não foi encontrada";
inline constexpr const char* cTx2Carga = "Erro na carga do arquivo TX2: ";
inline constexpr const char* cConjuntoInvalido = " não é um conjunto de datasets válido.";

} // namespace qvd::nfcom::textos
