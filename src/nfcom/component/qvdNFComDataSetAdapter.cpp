#include "qvd/nfcom/qvdNFComDataSetAdapter.h"

#include <mutex>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/com/qvdRegistry.h"

namespace qvd::nfcom {

using com::OleCheck;
using com::TqvdBStr;

namespace {

// Every dataset control of the process is created and released under this one lock.
std::mutex& ControlLock() {
  static std::mutex lock;
  return lock;
}

TqvdBStr Text(const std::string& aValue) {
  return TqvdBStr(aValue);
}

} // namespace

TFiscodata::~TFiscodata() {
  FreeDatasetControl();
}

const std::string& TFiscodata::GetConfigSection() {
  if (fConfigSection.empty())
    fConfigSection = "XMLENVIO";
  return fConfigSection;
}

const std::string& TFiscodata::GetVersao() {
  if (fVersao.empty())
    fVersao = "1.00";
  return fVersao;
}

void TFiscodata::CreateDatasetControl() {
  std::lock_guard<std::mutex> guard(ControlLock());
  com::TqvdComPtr<dataset::IFiscodata> control;
  OleCheck(com::CoCreateInstance(dataset::CLASS_Fiscodata, nullptr, com::CLSCTX_INPROC_SERVER,
                                 com::IidOf<dataset::IFiscodata>, control.OutVoid()));
  FNFComDataset = control;
}

void TFiscodata::FreeDatasetControl() {
  std::lock_guard<std::mutex> guard(ControlLock());
  FNFComDataset.Reset();
}

dataset::IFiscodata* TFiscodata::GetDatasetControl() {
  if (!FNFComDataset) {
    CreateDatasetControl();
    // Settings the host never gave take the control's own defaults, which are then pushed back unchanged.
    const auto current = [&](com::HRESULT (dataset::IFiscodata::*aGet)(com::BSTR*), std::string& aField) {
      if (!aField.empty())
        return;
      TqvdBStr value;
      OleCheck((FNFComDataset.Get()->*aGet)(value.Out()));
      aField = value.Utf8();
    };
    current(&dataset::IFiscodata::get_ConfigSection, fConfigSection);
    current(&dataset::IFiscodata::get_Versao, fVersao);
    current(&dataset::IFiscodata::get_DiretorioLogErro, fDiretorioLogErro);
  }
  dataset::IFiscodata* control = FNFComDataset.Get();
  OleCheck(control->put_MappingFileName(Text(fMappingFileName).Get()));
  OleCheck(control->put_ConfigSection(Text(fConfigSection).Get()));
  OleCheck(control->put_IdLote(Text(fIdLote).Get()));
  OleCheck(control->put_Versao(Text(fVersao).Get()));
  OleCheck(control->put_DiretorioLogErro(Text(fDiretorioLogErro).Get()));
  OleCheck(control->put_ValidaRegrasNegocio(com::ToVariantBool(fValidaRegrasNegocio)));
  return control;
}

// ---- forwarded members

void TFiscodata::CreateDatasets() {
  OleCheck(GetDatasetControl()->CreateDatasets());
}

void TFiscodata::Include() {
  OleCheck(GetDatasetControl()->Include());
}

void TFiscodata::Edit() {
  OleCheck(GetDatasetControl()->Edit());
}

void TFiscodata::Save() {
  OleCheck(GetDatasetControl()->Save());
}

void TFiscodata::Cancel() {
  OleCheck(GetDatasetControl()->Cancel());
}

void TFiscodata::IncludePart(const std::string& aPartName) {
  OleCheck(GetDatasetControl()->IncludePart(Text(aPartName).Get()));
}

void TFiscodata::EditPart(const std::string& aPartName) {
  OleCheck(GetDatasetControl()->EditPart(Text(aPartName).Get()));
}

void TFiscodata::SavePart(const std::string& aPartName) {
  OleCheck(GetDatasetControl()->SavePart(Text(aPartName).Get()));
}

int32_t TFiscodata::GetFieldAsInteger(const std::string& aName) {
  int32_t value = 0;
  OleCheck(GetDatasetControl()->GetFieldAsInteger(Text(aName).Get(), &value));
  return value;
}

std::string TFiscodata::GetFieldAsString(const std::string& aName) {
  TqvdBStr value;
  OleCheck(GetDatasetControl()->GetFieldAsString(Text(aName).Get(), value.Out()));
  return value.Utf8();
}

bool TFiscodata::FieldExists(const std::string& aName) {
  com::VARIANT_BOOL value = com::VARIANT_FALSE;
  OleCheck(GetDatasetControl()->FieldExists(Text(aName).Get(), &value));
  return value != com::VARIANT_FALSE;
}

std::string TFiscodata::LoteNFCom() {
  TqvdBStr value;
  OleCheck(GetDatasetControl()->LoteNFCom(value.Out()));
  return value.Utf8();
}

std::string TFiscodata::LoadFromTx2(const std::string& aTx2) {
  TqvdBStr value;
  OleCheck(GetDatasetControl()->LoadFromTx2(Text(aTx2).Get(), value.Out()));
  return value.Utf8();
}

void TFiscodata::First() {
  OleCheck(GetDatasetControl()->First());
}

void TFiscodata::Last() {
  OleCheck(GetDatasetControl()->Last());
}

void TFiscodata::Next() {
  OleCheck(GetDatasetControl()->Next());
}

void TFiscodata::Prior() {
  OleCheck(GetDatasetControl()->Prior());
}

bool TFiscodata::Eof() {
  com::VARIANT_BOOL value = com::VARIANT_FALSE;
  OleCheck(GetDatasetControl()->Eof(&value));
  return value != com::VARIANT_FALSE;
}

int32_t TFiscodata::Count() {
  int32_t value = 0;
  OleCheck(GetDatasetControl()->Count(&value));
  return value;
}

void TFiscodata::EmptyDatasets() {
  OleCheck(GetDatasetControl()->EmptyDatasets());
}

double TFiscodata::GetFieldAsFloat(const std::string& aName) {
  double value = 0;
  OleCheck(GetDatasetControl()->GetFieldAsFloat(Text(aName).Get(), &value));
  return value;
}

bool TFiscodata::GetFieldAsBoolean(const std::string& aName) {
  com::VARIANT_BOOL value = com::VARIANT_FALSE;
  OleCheck(GetDatasetControl()->GetFieldAsBoolean(Text(aName).Get(), &value));
  return value != com::VARIANT_FALSE;
}

double TFiscodata::GetFieldAsDatetime(const std::string& aName) {
  com::DATE value{};
  OleCheck(GetDatasetControl()->GetFieldAsDatetime(Text(aName).Get(), &value));
  return value.Value;
}

void TFiscodata::SetFieldAsString(const std::string& aName, const std::string& aValue) {
  OleCheck(GetDatasetControl()->SetFieldAsString(Text(aName).Get(), Text(aValue).Get()));
}

void TFiscodata::SetFieldAsInteger(const std::string& aName, int32_t aValue) {
  OleCheck(GetDatasetControl()->SetFieldAsInteger(Text(aName).Get(), aValue));
}

void TFiscodata::SetFieldAsFloat(const std::string& aName, double aValue) {
  OleCheck(GetDatasetControl()->SetFieldAsFloat(Text(aName).Get(), aValue));
}

void TFiscodata::SetFieldAsBoolean(const std::string& aName, bool aValue) {
  OleCheck(GetDatasetControl()->SetFieldAsBoolean(Text(aName).Get(), com::ToVariantBool(aValue)));
}

void TFiscodata::SetFieldAsDatetime(const std::string& aName, double aValue) {
  OleCheck(GetDatasetControl()->SetFieldAsDatetime(Text(aName).Get(), com::DATE{aValue}));
}

} // namespace qvd::nfcom
