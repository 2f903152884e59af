/*
 * Turns the automation calls of a dataset client into calls on one TqvdNFComDataSet. A member
 * converts its BSTR arguments, runs the facade inside SafeCallFrom so that an exception ends as an
 * error result, and converts what comes back. Results go through pointers that are tested for null
 * before the facade is asked for anything. The field getters and setters reach a field by name
 * through Campo and differ in the type they read or write; the float and date setters also check
 * the value. Initialize has to run before the other members, since it makes the facade they share.
 */
#include "qvdNFComDatasetImpl.h"

#include <cmath>
#include <string>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComProperty.h"
#include "qvd/com/qvdComString.h"
#include "qvd/foundation/qvdException.h"

namespace qvd::dataset {

using namespace ::qvd::com;

namespace {

/// A null result pointer is refused before the body runs: the member fails instead of writing through it.
/// Take the reference before computing the value (`auto& result = Out(p); result = ...`): in `Out(p) = value`
/// the value is computed first, so a text would be allocated and lost, and the operation run, before the
/// refusal.
template <class T> T& Out(T* aResult) {
  // Thrown rather than returned, because a reference has no null form; the surrounding
  // SafeCallFrom turns it into the failing result.
  if (!aResult)
    throw EOleException(E_POINTER, HResultText(E_POINTER));
  return *aResult;
}

/// The same check for a property getter, whose body writes the result itself.
template <class T> void Require(T* aResult) {
  // Serves as the left operand of a comma in the property getters, so the test comes before the
  // facade's own getter is called.
  Out(aResult);
}

// The string field's Boolean form: true when the text starts with T, t, Y or y; written as "T" or "F".
bool TextAsBoolean(const std::string& aText) {
  // Only the first character counts: "Yes" and "true" give true, while "1", "S" and an empty text
  // give false.
  return !aText.empty() && (aText[0] == 'T' || aText[0] == 't' || aText[0] == 'Y' || aText[0] == 'y');
}

// Both letters read back through TextAsBoolean as the value they were written from.
const char* BooleanAsText(bool aValue) {
  return aValue ? "T" : "F";
}

// A host's number that no field text can hold is refused at the boundary, before anything is stored.
double CheckedFloat(double aValue) {
  // Stops NaN and both infinities; a finite number passes unchanged.
  if (!std::isfinite(aValue))
    throw ::qvd::EqvdCheckParams::CreateFmt("'%s' is not a valid floating point value",
                                            {std::to_string(aValue)});
  return aValue;
}

// COM dates run from 01/01/0100 to 31/12/9999.
double CheckedDate(DATE aValue) {
  // The upper bound is exclusive so that the whole last day passes: 2958465.75, 18:00 on
  // 31/12/9999, is accepted and 2958466.0, the next midnight, is refused. NaN needs the isfinite
  // test, because both comparisons are false for it.
  if (!std::isfinite(aValue.Value) || aValue.Value < -657434.0 || aValue.Value >= 2958466.0)
    throw ::qvd::EqvdCheckParams::CreateFmt("'%s' is not a valid date and time",
                                            {std::to_string(aValue.Value)});
  return aValue.Value;
}

} // namespace

void TFiscodata::Initialize() {
  // Facade() dereferences this pointer without a test, so the members depend on this step. A
  // second call would destroy the first facade along with what it holds.
  FNFComDataset = std::make_unique<TqvdNFComDataSet>();
}

TqvdNFComDataSet& TFiscodata::Facade() {
  return *FNFComDataset;
}

// The COM member of the same name goes through this virtual, so an override changes what clients
// get from GetCampo. GetFieldAsString asks the facade directly and would not see the override.
std::string TFiscodata::GetCampo(const std::string& aNomeCampo) {
  return Facade().Campo(aNomeCampo).AsString();
}

void TFiscodata::SetCampo(const std::string& aNomeCampo, const std::string& aValorCampo) {
  Facade().Campo(aNomeCampo).SetAsString(aValorCampo);
}

// ---- the batch

HRESULT TFiscodata::CreateDatasets() {
  // Without an out value there is no third argument: the HRESULT alone tells the client whether
  // the facade's call went through.
  return SafeCallFrom(ErrorOrigin(), [&] { Facade().CreateDataSets(); });
}

HRESULT TFiscodata::Include() {
  return SafeCallFrom(ErrorOrigin(), [&] { Facade().Incluir(); });
}

HRESULT TFiscodata::Edit() {
  return SafeCallFrom(ErrorOrigin(), [&] { Facade().Editar(); });
}

HRESULT TFiscodata::Save() {
  return SafeCallFrom(ErrorOrigin(), [&] { Facade().Salvar(); });
}

HRESULT TFiscodata::Cancel() {
  return SafeCallFrom(ErrorOrigin(), [&] { Facade().Cancelar(); });
}

HRESULT TFiscodata::IncludePart(BSTR aPartName) {
  // The name is converted inside the lambda, so a failure of the conversion is reported as this
  // member's error too.
  return SafeCallFrom(ErrorOrigin(), [&] { Facade().IncluirParte(FromBStr(aPartName)); });
}

HRESULT TFiscodata::EditPart(BSTR aPartName) {
  return SafeCallFrom(ErrorOrigin(), [&] { Facade().EditarParte(FromBStr(aPartName)); });
}

HRESULT TFiscodata::SavePart(BSTR aPartName) {
  return SafeCallFrom(ErrorOrigin(), [&] { Facade().SalvarParte(FromBStr(aPartName)); });
}

HRESULT TFiscodata::FieldExists(BSTR aName, VARIANT_BOOL* aResult) {
  return SafeCallFrom(ErrorOrigin(), [&] {
    auto& result = Out(aResult);
    result = ToVariantBool(Facade().CampoExiste(FromBStr(aName)));
  });
}

HRESULT TFiscodata::LoteNFCom(BSTR* aResult) {
  // aResult goes to SafeCallFrom as well as to the body, so that a failed call leaves an empty
  // text and no stale pointer for the client to free.
  return SafeCallFrom(
      ErrorOrigin(),
      [&] {
        auto& result = Out(aResult);
        result = ToBStr(Facade().LoteNFCom());
      },
      aResult);
}

HRESULT TFiscodata::LoadFromTx2(BSTR aTx2, BSTR* aResult) {
  return SafeCallFrom(
      ErrorOrigin(),
      [&] {
        auto& result = Out(aResult);
        result = ToBStr(Facade().LoadFromTX2(FromBStr(aTx2)));
      },
      aResult);
}

// ---- the batch rows

HRESULT TFiscodata::First() {
  return SafeCallFrom(ErrorOrigin(), [&] { Facade().First(); });
}

HRESULT TFiscodata::Last() {
  return SafeCallFrom(ErrorOrigin(), [&] { Facade().Last(); });
}

HRESULT TFiscodata::Next() {
  return SafeCallFrom(ErrorOrigin(), [&] { Facade().Next(); });
}

HRESULT TFiscodata::Prior() {
  return SafeCallFrom(ErrorOrigin(), [&] { Facade().Prior(); });
}

HRESULT TFiscodata::Eof(VARIANT_BOOL* aResult) {
  return SafeCallFrom(ErrorOrigin(), [&] {
    auto& result = Out(aResult);
    // In the automation form of a flag true is -1, not 1, hence the conversion instead of a plain
    // assignment.
    result = ToVariantBool(Facade().Eof());
  });
}

HRESULT TFiscodata::Count(int32_t* aResult) {
  return SafeCallFrom(ErrorOrigin(), [&] {
    auto& result = Out(aResult);
    result = Facade().Count();
  });
}

HRESULT TFiscodata::EmptyDatasets() {
  return SafeCallFrom(ErrorOrigin(), [&] { Facade().EmptyDataSets(); });
}

// ---- properties

QVD_PROPERTY(TFiscodata, MappingFileName, BSTR, (Require(Value), Facade().GetMappingFileName()),
             Facade().SetMappingFileName)
QVD_PROPERTY(TFiscodata, ConfigSection, BSTR, (Require(Value), Facade().GetConfigSection()),
             Facade().SetConfigSection)
QVD_PROPERTY(TFiscodata, IdLote, BSTR, (Require(Value), Facade().GetIdLote()), Facade().SetIdLote)
QVD_PROPERTY(TFiscodata, Versao, BSTR, (Require(Value), Facade().GetVersao()), Facade().SetVersao)
QVD_PROPERTY(TFiscodata, DiretorioLogErro, BSTR, (Require(Value), Facade().GetDiretorioLogErro()),
             Facade().SetDiretorioLogErro)
QVD_PROPERTY(TFiscodata, ValidaRegrasNegocio, VARIANT_BOOL,
             (Require(Value), Facade().GetValidaRegrasNegocio()), Facade().SetValidaRegrasNegocio)

// ---- fields

HRESULT TFiscodata::GetFieldAsString(BSTR aName, BSTR* aResult) {
  return SafeCallFrom(
      ErrorOrigin(),
      [&] {
        auto& result = Out(aResult);
        result = ToBStr(Facade().Campo(FromBStr(aName)).AsString());
      },
      aResult);
}

HRESULT TFiscodata::GetFieldAsInteger(BSTR aName, int32_t* aResult) {
  return SafeCallFrom(ErrorOrigin(), [&] {
    auto& result = Out(aResult);
    result = Facade().Campo(FromBStr(aName)).AsInteger();
  });
}

HRESULT TFiscodata::GetFieldAsFloat(BSTR aName, double* aResult) {
  return SafeCallFrom(ErrorOrigin(), [&] {
    auto& result = Out(aResult);
    result = Facade().Campo(FromBStr(aName)).AsFloat();
  });
}

HRESULT TFiscodata::GetFieldAsBoolean(BSTR aName, VARIANT_BOOL* aResult) {
  return SafeCallFrom(ErrorOrigin(), [&] {
    auto& result = Out(aResult);
    // Goes through the field's text, so the answer follows the letter rule of TextAsBoolean: a
    // field holding "1" reads as VARIANT_FALSE.
    result = ToVariantBool(TextAsBoolean(Facade().Campo(FromBStr(aName)).AsString()));
  });
}

HRESULT TFiscodata::GetFieldAsDatetime(BSTR aName, DATE* aResult) {
  return SafeCallFrom(ErrorOrigin(), [&] {
    auto& result = Out(aResult);
    result = DATE{Facade().Campo(FromBStr(aName)).AsDateTime()};
  });
}

HRESULT TFiscodata::SetFieldAsString(BSTR aName, BSTR aValue) {
  return SafeCallFrom(ErrorOrigin(), [&] { Facade().Campo(FromBStr(aName)).SetAsString(FromBStr(aValue)); });
}

HRESULT TFiscodata::SetFieldAsInteger(BSTR aName, int32_t aValue) {
  return SafeCallFrom(ErrorOrigin(), [&] { Facade().Campo(FromBStr(aName)).SetAsInteger(aValue); });
}

HRESULT TFiscodata::SetFieldAsFloat(BSTR aName, double aValue) {
  // CheckedFloat runs while the argument is evaluated, before SetAsFloat is entered, so a refused
  // number leaves the field as it was.
  return SafeCallFrom(ErrorOrigin(),
                      [&] { Facade().Campo(FromBStr(aName)).SetAsFloat(CheckedFloat(aValue)); });
}

HRESULT TFiscodata::SetFieldAsBoolean(BSTR aName, VARIANT_BOOL aValue) {
  return SafeCallFrom(ErrorOrigin(), [&] {
    // Compared with VARIANT_FALSE and not with VARIANT_TRUE: a host that passes 1 instead of -1
    // still stores "T".
    Facade().Campo(FromBStr(aName)).SetAsString(BooleanAsText(aValue != VARIANT_FALSE));
  });
}

HRESULT TFiscodata::SetFieldAsDatetime(BSTR aName, DATE aValue) {
  return SafeCallFrom(ErrorOrigin(),
                      [&] { Facade().Campo(FromBStr(aName)).SetAsDateTime(CheckedDate(aValue)); });
}

HRESULT TFiscodata::GetCampo(BSTR aNomeCampo, BSTR* aResult) {
  return SafeCallFrom(
      ErrorOrigin(),
      [&] {
        auto& result = Out(aResult);
        // The single std::string argument selects the protected virtual, so this is not a
        // recursive call.
        result = ToBStr(GetCampo(FromBStr(aNomeCampo)));
      },
      aResult);
}

HRESULT TFiscodata::SetCampo(BSTR aNomeCampo, BSTR aValorCampo) {
  // Both overloads take two arguments, so the conversions decide which one runs: std::string picks
  // the virtual, while BSTR values passed on unconverted would call this member again without end.
  return SafeCallFrom(ErrorOrigin(), [&] { SetCampo(FromBStr(aNomeCampo), FromBStr(aValorCampo)); });
}

} // namespace qvd::dataset
