// qvd dataset control: the document dataset facade. It holds one document tree (a batch enviNFCom with its
// NFCom documents) and offers a record-oriented vocabulary over it: parts and fields by name, the batch row,
// TX2 loading and the batch XML, whose key, Id, cDV and item ICMS groups it completes first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvd/nfcom/qvdNFComGovUtils.h"
#include "qvd/nfcom/qvdXsdNFComDataset.h"

namespace qvd::dataset {

using ::qvd::nfcom::TQvdXSDNFComClientDataSet;
using ::qvd::nfcom::TQvdXSDNFComClientDataSetHandler;
using ::qvd::nfcom::TQvdXSDNFComCustomStringField;
using ::qvd::nfcom::TqvdXSDNFComDataset;

enum TqvdNFComDataSetState : int32_t { NFComBrowse = 0, NFComAppend = 1, NFComEdit = 2 };

/// The facade. Operations that need the tree fail with EqvdNFComDataSetNaoEncontradoException "Lista de
/// datasets não criada. Utilize o método CreateDataSets." until CreateDataSets has built it. One facade is
/// used on one thread at a time.
class TqvdNFComDataSet {
public:
  /// No tree yet; section "XMLENVIO", version "1.00", rules off.
  TqvdNFComDataSet();
  /// The same, then the mapping file and section, then CreateDataSets.
  TqvdNFComDataSet(const std::string& AMappingFile, const std::string& AConfigSection);
  virtual ~TqvdNFComDataSet();
  TqvdNFComDataSet(const TqvdNFComDataSet&) = delete;
  TqvdNFComDataSet& operator=(const TqvdNFComDataSet&) = delete;

  // --- properties
  virtual std::string GetConfigSection() const;
  virtual std::string GetMappingFileName() const;
  virtual void SetConfigSection(const std::string& Value);
  virtual void SetMappingFileName(const std::string& Value);
  virtual std::string GetIdLote() const;
  virtual std::string GetVersao() const;
  virtual void SetIdLote(const std::string& Value);
  virtual void SetVersao(const std::string& Value);
  bool GetValidaRegrasNegocio() const { return FValidaRegrasNegocio; }
  virtual void SetValidaRegrasNegocio(bool Value);
  /// The folder as set, expanded; the host program's folder (with its separator) when that is empty.
  std::string GetDiretorioLogErro() const;
  /// Stores the folder and points the process-wide exception log there.
  void SetDiretorioLogErro(const std::string& Value);
  TqvdNFComDataSetState State() const { return FState; }

  // --- the tree
  virtual void VerificaDataSets() const;
  /// The tree's NFCom dataset; EqvdNFComDataSetNaoEncontradoException "Não foi possível encontrar o dataset
  /// NFCom" when it has none.
  virtual TQvdXSDNFComClientDataSet& GetDataSetNFCom();
  /// Runs for every dataset of a tree being built, before it opens: sizes of the long fields, and for "det"
  /// the virtual fields of the mapping file.
  virtual void DoBeforeCreateNewDataSet(TQvdXSDNFComClientDataSet& aDataSet);
  /// The facade's tree (the name is not used).
  virtual TqvdXSDNFComDataset& GetXsdDataSet(const std::string& aNome);
  /// The numbered business rules of the layout version Versao.
  virtual void AplicarRegrasNegocio();
  /// Builds a new tree from the mapping file and section (the previous one is released).
  virtual void CreateDataSets();

  // --- the batch and its parts
  virtual void Incluir();
  /// Opens the batch for editing (NFComEdit) and rewrites the batch row's versao, and its idLote when the
  /// host set IdLote: a batch loaded from TX2 keeps its own otherwise. A refused call changes nothing.
  virtual void Editar();
  virtual void Salvar();
  virtual void Cancelar();
  virtual void IncluirParte(const std::string& aNomeParte);
  virtual void EditarParte(const std::string& aNomeParte);
  virtual void SalvarParte(const std::string& aNomeParte);
  /// The handler of a part: "tree.part", or a part name that is unique in the tree, or among same-named
  /// parts the one whose master row is being edited or inserted.
  virtual TQvdXSDNFComClientDataSetHandler& Parte(const std::string& aNomeParte);
  /// The first field of that name in tree order, handle and link columns aside.
  virtual TQvdXSDNFComCustomStringField& Campo(const std::string& ANome);
  /// Any field of that name, handle and link columns included.
  virtual bool CampoExiste(const std::string& ANome);
  /// The batch XML, compacted, after the key and ICMS fill.
  virtual std::string LoteNFCom();
  /// TX2 text (it holds "INCLUIRNFCOM") or a TX2 file name, added to the tree; the result is LoteNFCom.
  virtual std::string LoadFromTX2(std::string aTX2);

  // --- the batch rows
  virtual void First();
  virtual void Last();
  virtual void Next();
  virtual void Prior();
  virtual bool Eof();
  virtual int32_t Count();
  virtual void EmptyDataSets();

  /// Completes every NFCom row whose Id is empty: key, Id, cDV and the ICMS group of each item. A failure
  /// inside a document's items cancels that document's open edits (its Id stays empty) and passes on.
  void PreencherCamposCalculados(TQvdXSDNFComClientDataSet& aNFCom);

private:
  TQvdXSDNFComClientDataSetHandler& BatchHandler();
  void PreencherItens(TqvdXSDNFComDataset& aTree, TQvdXSDNFComClientDataSet& aDet);
  /// The utilities object of this facade and of each tree it builds, created on the first call.
  const ::qvd::gov::IqvdGovUtilsClient& GovUtils();

  ::qvd::gov::IqvdGovUtilsClient FUtils;
  std::string FDiretorioLogErro;
  bool FValidaRegrasNegocio = false;
  std::string FConfigSection = "XMLENVIO";
  std::string FMappingFileName;
  std::string FVersao = "1.00";
  std::string FIdLote;
  // Set once the host gave IdLote, even empty: until then Editar leaves the loaded idLote alone.
  bool FIdLoteInformado = false;
  TqvdNFComDataSetState FState = NFComBrowse;
  ::qvd::nfcom::TqvdXSDNFComDatasetOwner<TqvdXSDNFComDataset> FXsdDataSet;
  std::vector<TqvdXSDNFComDataset*> FXsdDsList;
};

} // namespace qvd::dataset
