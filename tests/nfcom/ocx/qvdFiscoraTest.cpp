// The control library Fiscora reached only through the runtime: its exports, its member list by name and by
// vtable slot (with its committed type description), the enumerations' conversions, the control's own checks,
// the events reaching a connected sink, and a sink's failure travelling up through the operation.
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "TqvdTempDir.h"
#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/com/qvdComVariant.h"
#include "qvd/com/qvdConnectionPoint.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/nfcom/ocx/qvdFiscoraTlb.h"
#include "qvdDatasetSample.h"
#include "qvdFiscogovFixture.h"
#include "qvdLoopbackServer.h"
#include "qvdTestBinaries.h"

namespace qvd::nfcom::ocx {

using namespace ::qvd::com;
namespace {

// Exercises the control as a COM client would: fixture tests call one freshly created control and
// compare result codes, out values and error descriptions with literals. The export and type
// library tests need no control and read the binary or the static member table instead. The
// fixture registers both servers before it creates the control, and points the control's folders
// into a temporary directory. Text and Integer check the result code and hand back the value,
// while the description of a failure is taken directly after the failing call. Later tests put a
// listener behind the control, an HTTP server or an event sink, and assert on what it received.
std::string Lower(std::string aText) {
  // tolower is undefined for negative values other than EOF, and a plain char can be negative for
  // bytes above 127, hence the cast. It folds one byte at a time, which suits ASCII member names
  // but not accented UTF-8.
  for (char& c : aText)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return aText;
}

// gtest builds a new fixture object for each test, so each starts with its own control, its own
// temporary directory and a folder count of 0.
class qvdFiscora : public ::qvd::test::TqvdFiscogovFixture {
protected:
  void SetUp() override {
    TqvdFiscogovFixture::SetUp();
    // A fatal assertion inside RegisterServer only leaves that function, so the wrapper is what
    // stops SetUp too. When SetUp fails fatally gtest skips the test body, which keeps the tests
    // from using a null FControl.
    ASSERT_NO_FATAL_FAILURE(RegisterServer(QVD_FISCODATA_PATH));
    ASSERT_NO_FATAL_FAILURE(RegisterServer(QVD_FISCORA_PATH));
    // The control is created by its program name, so both registrations have to come first.
    FControl = CreateComObject<IqvdFiscora>("Fiscora.qvdFiscora");
    ASSERT_TRUE(FControl);
    // Folders in full and no usage counting: the library would otherwise make them beside the test program.
    EXPECT_EQ(FControl->put_DiagnosticMode(VARIANT_FALSE), S_OK);
    // The four puts share one signature, so a loop over member pointers serves them. The counter
    // yields pasta0/ to pasta3/, one folder each; they are only named here, not created.
    for (auto put : {&IqvdFiscora::put_DiretorioLogErro, &IqvdFiscora::put_DiretorioLog,
                     &IqvdFiscora::put_DiretorioTemporario, &IqvdFiscora::put_DiretorioXmlDestinatario})
      EXPECT_EQ(
          (FControl.Get()->*put)(TqvdBStr(FDir.Path() + "pasta" + std::to_string(FFolders++) + "/").Get()),
          S_OK);
  }
  // The control is released before the base fixture is torn down. Left to the member's destructor,
  // the release would come only after TearDown had finished.
  void TearDown() override {
    FControl.Reset();
    TqvdFiscogovFixture::TearDown();
  }

  // Takes a pointer to the getter, so one helper reads any int32_t property. The start value -99
  // matches no value the tests expect, so a getter that reports S_OK without writing its result is
  // noticed.
  int32_t Integer(HRESULT (IqvdFiscora::*aGet)(int32_t*)) {
    int32_t value = -99;
    EXPECT_EQ((FControl.Get()->*aGet)(&value), S_OK);
    return value;
  }
  // Runs the call on an empty string holder and returns what it holds as UTF-8. Tests of a failing
  // call pass the expected code and compare the result with "", which also proves that the failure
  // left no text behind.
  std::string Text(const std::function<HRESULT(BSTR*)>& aCall, HRESULT aExpected = S_OK) {
    TqvdBStr value;
    EXPECT_EQ(aCall(value.Out()), aExpected);
    return value.Utf8();
  }

  // Declared before FControl and so destroyed after it: members go in reverse order, and the
  // folder outlasts the control even when TearDown has not released it.
  TqvdTempDir FDir;
  int FFolders = 0;
  TqvdComPtr<IqvdFiscora> FControl;
};

TEST(qvdFiscoraExports, OnlyTheEntryPointsAreVisible) {
  // The whole set is compared, so an extra exported symbol fails the test as much as a missing
  // one.
  EXPECT_EQ(::qvd::test::DynamicSymbols(QVD_FISCORA_PATH),
            (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                   "DllUnregisterServer"}));
}

TEST(qvdFiscoraTypeLibrary, TypeDescriptionMatchesTheCommittedOne) {
  // A set, because a property's get and put are separate rows under one name. The 97 below
  // therefore counts distinct names, not table rows.
  std::set<std::string> names;
  for (const TqvdMemberInfo& member : IqvdFiscora::MemberTable())
    names.insert(member.Name);
  EXPECT_EQ(names.size(), 97u);
  // Methods and events go into one text, so a change to either interface shows up in the same
  // comparison.
  const std::string actual = DescribeInterface<IqvdFiscora>() + DescribeInterface<IqvdFiscoraEvents>();
  const std::string goldenPath = std::string(QVD_SOURCE_DIR) + "/tests/nfcom/ocx/IqvdFiscora.golden.txt";
  // Setting the variable to anything, even an empty value, rewrites the file before it is read, so
  // the comparison then passes in that run. The temporary stream closes at the end of the
  // statement, which lets the read below see the complete text.
  if (std::getenv("QVD_UPDATE_GOLDEN"))
    std::ofstream(goldenPath) << actual;
  // A file that cannot be opened reads as empty text and is then compared like any other, so its
  // absence is not skipped.
  std::ifstream in(goldenPath, std::ios::binary);
  const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(actual, golden) << "the member list changed: review it and regenerate with QVD_UPDATE_GOLDEN=1";
}

// Early-bound callers go by vtable position and late-bound ones by the member table, so the two
// orders must agree or the same name would reach different methods.
TEST(qvdFiscoraTypeLibrary, MembersSitInTheirTableSlots) {
  using ::qvd::test::VtableSlot;
  const struct {
    size_t Slot;
    const char* Name;
    // Needed beside the name: ModoOperacao appears twice, once as a get and once as a put, each
    // with its own slot.
    TqvdMemberKind Kind;
  } cases[] = {
      {VtableSlot(&IqvdFiscora::ConverterTx2ParaXml), "ConverterTx2ParaXml", TqvdMemberKind::mkFunction},
      {VtableSlot(&IqvdFiscora::ExportarNFCom), "ExportarNFCom", TqvdMemberKind::mkMethod},
      {VtableSlot(&IqvdFiscora::LoadConfig), "LoadConfig", TqvdMemberKind::mkMethod},
      {VtableSlot(&IqvdFiscora::get_ModoOperacao), "ModoOperacao", TqvdMemberKind::mkGet},
      {VtableSlot(&IqvdFiscora::put_ModoOperacao), "ModoOperacao", TqvdMemberKind::mkPut},
      {VtableSlot(&IqvdFiscora::get_Versao), "Versao", TqvdMemberKind::mkGet},
      {VtableSlot(&IqvdFiscora::get_ModeloRetrato), "ModeloRetrato", TqvdMemberKind::mkGet},
      {VtableSlot(&IqvdFiscora::get_ErrosValidador), "ErrosValidador", TqvdMemberKind::mkGet},
      {VtableSlot(&IqvdFiscora::put_EmailUseTLS), "EmailUseTLS", TqvdMemberKind::mkPut},
      {VtableSlot(&IqvdFiscora::AtualizarVersao), "AtualizarVersao", TqvdMemberKind::mkFunction},
      {VtableSlot(&IqvdFiscora::ConsultarCadastro), "ConsultarCadastro", TqvdMemberKind::mkFunction},
  };
  const auto members = IqvdFiscora::MemberTable();
  for (const auto& c : cases) {
    // A linear search on name and kind; without a match index ends at members.size(), and the
    // assertion after the loop stops the test before that index is used.
    size_t index = 0;
    while (index < members.size() &&
           !(std::string(members[index].Name) == c.Name && members[index].Kind == c.Kind))
      ++index;
    ASSERT_LT(index, members.size()) << c.Name;
    // Row 0 belongs in slot 7 and row 3 in slot 10, so a row moved in the table without its method
    // shifts the numbers apart.
    EXPECT_EQ(c.Slot, 7 + index) << c.Name; // after IUnknown's three and IDispatch's four
  }
  // Ties the table's length to the interface: ConsultarCadastro has to be the last row, so a row
  // appended after it breaks this equality even though the loop above would still pass.
  EXPECT_EQ(VtableSlot(&IqvdFiscora::ConsultarCadastro), 7 + members.size() - 1);
}

TEST_F(qvdFiscora, EveryMemberIsFoundByNameInAnyCase) {
  TqvdComPtr<IDispatch> dispatch;
  ASSERT_EQ(FControl->QueryInterface(IidOf<IDispatch>, dispatch.OutVoid()), S_OK);
  for (const TqvdMemberInfo& member : IqvdFiscora::MemberTable()) {
    // The declared spelling and its lower-case form must both lead to the same id.
    for (const std::string& name : {std::string(member.Name), Lower(member.Name)}) {
      // GetIDsOfNames takes an array of pointers to non-const characters, so the text needs a
      // named, writable buffer that outlives the call.
      std::u16string wide = Utf8ToUtf16(name);
      OLECHAR* names[] = {wide.data()};
      // Starts as the unknown id, so a call that reports success without filling it in fails the
      // comparison below.
      DISPID id = DISPID_UNKNOWN;
      EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << name;
      EXPECT_EQ(id, member.Id) << name;
    }
  }
}

TEST_F(qvdFiscora, LateAndEarlyBindingAgree) {
  TqvdComPtr<IDispatch> dispatch;
  ASSERT_EQ(FControl->QueryInterface(IidOf<IDispatch>, dispatch.OutVoid()), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  TqvdVariant versao;
  // The member is addressed by its number, without a name lookup, and must give the same text as
  // the direct getter below.
  ASSERT_EQ(dispatch->Invoke(246, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &versao, nullptr, nullptr), S_OK);
  EXPECT_EQ(FromBStr(versao.bstrVal), "2.1.4.21");
  EXPECT_EQ(Text([&](BSTR* v) { return FControl->get_Versao(v); }), "2.1.4.21");
  // No put for the version.
  TqvdVariant value("9");
  // A property put passes its new value as a named argument with this id, hence one argument and
  // one named argument. With the call well formed, the refusal concerns the absent put and not the
  // parameters; the exact failure code is left open.
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS put{&value, &putId, 1, 1};
  EXPECT_NE(dispatch->Invoke(246, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
}

TEST_F(qvdFiscora, EnumerationsConvertValueByValue) {
  struct TCase {
    HRESULT (IqvdFiscora::*Put)(int32_t);
    HRESULT (IqvdFiscora::*Get)(int32_t*);
    const char* Name;
    // Order matters: the last value here is the one that the ignored values must leave in place.
    std::vector<int32_t> Accepted;
    // Values the put answers with S_OK while keeping the current one. Values that are refused with
    // an error, 0 for Ambiente and 4 for EmailUseTLS, have their own test, which is why the list
    // for EmailUseTLS is empty.
    std::vector<int32_t> Ignored;
  };
  const TCase cases[] = {
      {&IqvdFiscora::put_Ambiente,
       &IqvdFiscora::get_Ambiente,
       "Ambiente",
       {akProducao, akHomologacao},
       {3, -1}},
      {&IqvdFiscora::put_ModoOperacao,
       &IqvdFiscora::get_ModoOperacao,
       "ModoOperacao",
       {moNormal, moContingencia},
       {2, -1}},
      {&IqvdFiscora::put_VersaoManual, &IqvdFiscora::get_VersaoManual, "VersaoManual", {vm10}, {1}},
      {&IqvdFiscora::put_TipoCertificado,
       &IqvdFiscora::get_TipoCertificado,
       "TipoCertificado",
       {ctMemory, ctLocalMachine, ctFile, ctActiveDirectory, ctSmartCard},
       {5, -1}},
      {&IqvdFiscora::put_ModeloImpressao,
       &IqvdFiscora::get_ModeloImpressao,
       "ModeloImpressao",
       {miRetrato, miPaisagem},
       {0, 3}},
      {&IqvdFiscora::put_EmailUseTLS,
       &IqvdFiscora::get_EmailUseTLS,
       "EmailUseTLS",
       {utNoTLSSupport, utUseImplicitTLS, utUseRequireTLS, utUseExplicitTLS},
       {}},
  };
  for (const TCase& c : cases) {
    for (int32_t value : c.Accepted) {
      EXPECT_EQ((FControl.Get()->*c.Put)(value), S_OK) << c.Name << " " << value;
      EXPECT_EQ(Integer(c.Get), value) << c.Name;
    }
    // For TipoCertificado the loop above ends on ctSmartCard, so putting 5 and then -1 must both
    // still read back ctSmartCard.
    const int32_t kept = Integer(c.Get);
    for (int32_t value : c.Ignored) {
      EXPECT_EQ((FControl.Get()->*c.Put)(value), S_OK) << c.Name << " " << value;
      EXPECT_EQ(Integer(c.Get), kept) << c.Name << " " << value;
    }
  }
}

TEST_F(qvdFiscora, TheControlsOwnChecksFailPlainly) {
  EXPECT_EQ(Integer(&IqvdFiscora::get_Ambiente), akHomologacao); // the component's default
  EXPECT_EQ(FControl->put_Ambiente(0), E_UNEXPECTED);
  // COM keeps one error object per thread, so the description is taken before another call can
  // replace it.
  EXPECT_EQ(TakeErrorDescription(),
            "O valor 0 para a propriedade Ambiente é invalido, informe 1 - Produção ou 2 - Homologação.");
  EXPECT_EQ(Integer(&IqvdFiscora::get_Ambiente), akHomologacao);
  // A known value is stored first, so the read after the refused 4 shows that the earlier setting
  // survived.
  ASSERT_EQ(FControl->put_EmailUseTLS(utUseRequireTLS), S_OK);
  EXPECT_EQ(FControl->put_EmailUseTLS(4), E_UNEXPECTED);
  EXPECT_EQ(TakeErrorDescription(),
            "UseTLS: 0-NoTLSSupport / 1-UseImplicitTLS / 2-UseRequireTLS / 3-UseExplicitTLS");
  EXPECT_EQ(Integer(&IqvdFiscora::get_EmailUseTLS), utUseRequireTLS);
  // One delimiter too short and one too long: exactly one character is accepted, and both lengths
  // get the same message.
  for (const char* delimiter : {"", ";;"}) {
    EXPECT_EQ(Text([&](BSTR* v) { return FControl->ListarCertificados(TqvdBStr(delimiter).Get(), v); },
                   E_UNEXPECTED),
              "");
    EXPECT_EQ(TakeErrorDescription(), "O delimitador deve ser um único caracter!");
  }
  // A component failure: E_UNEXPECTED with its message, and the string result stays empty.
  int32_t codigo = -1;
  EXPECT_EQ(FControl->ObterCodigoUF(TqvdBStr("XX").Get(), &codigo), E_UNEXPECTED);
  EXPECT_EQ(TakeErrorDescription(), "UF XX não encontrada.");
  // The output still holds its start value, so a failed lookup writes nothing to it.
  EXPECT_EQ(codigo, -1);
  EXPECT_EQ(Text([&](BSTR* v) { return FControl->ConverterTx2ParaXml(TqvdBStr("").Get(), v); }, E_UNEXPECTED),
            "");
  EXPECT_EQ(TakeErrorDescription(), "Favor informar o caminho ou o conteúdo do TX2 a ser convertido");
}

TEST_F(qvdFiscora, UpdateOptionsTravelAsTheirFlagsToTheLoopbackUpdater) {
  // The updater service at its fixed address on this machine, answering every version but 9.9.9.9.
  std::mutex lock;
  // Filled on the server's thread and read on the test's, so each access holds the lock.
  std::vector<httplib::Params> pedidos;
  httplib::Server updater;
  updater.Get("/", [&](const httplib::Request& aReq, httplib::Response& aRes) {
    std::lock_guard guard(lock);
    pedidos.push_back(aReq.params);
    if (aReq.get_param_value("versao") != "9.9.9.9")
      aRes.set_content("atualizado", "text/plain");
  });
  ::qvd::test::TqvdLoopbackRun run(updater, 3210);
  std::filesystem::create_directories(FDir.Path() + "Esquemas");
  std::filesystem::create_directories(FDir.Path() + "Templates");
  std::ofstream(FDir.Path() + "hom.ini") << "[PR]\n";
  ASSERT_EQ(FControl->put_ArquivoServidoresHom(TqvdBStr(FDir.Path() + "hom.ini").Get()), S_OK);
  ASSERT_EQ(FControl->put_DiretorioEsquemas(TqvdBStr(FDir.Path() + "Esquemas").Get()), S_OK);
  ASSERT_EQ(FControl->put_DiretorioTemplates(TqvdBStr(FDir.Path() + "Templates").Get()), S_OK);

  // Bit 1 is "do not update the report templates", bit 4 "do not show progress"; the restart has no bit.
  const struct {
    // Traced by bits: 5 is 1 + 4 and sets both flags, 2 sets neither, and -1 has each bit set, so
    // both flags become 1 while the restart flag stays 0.
    int32_t Opcoes;
    const char* Rtms;
    const char* Progresso;
  } cases[] = {{0, "0", "0"}, {1, "1", "0"}, {2, "0", "0"}, {4, "0", "1"}, {5, "1", "1"}, {-1, "1", "1"}};
  for (const auto& c : cases) {
    VARIANT_BOOL atualizado = VARIANT_FALSE;
    ASSERT_EQ(FControl->AtualizarVersao(TqvdBStr("2.1.4.22").Get(), c.Opcoes, &atualizado), S_OK)
        << TakeErrorDescription();
    EXPECT_EQ(atualizado, VARIANT_TRUE);
    // Taken only after the call has returned and released at the end of each pass. Holding it
    // across AtualizarVersao would block the handler that has to answer that very call.
    std::lock_guard guard(lock);
    ASSERT_FALSE(pedidos.empty());
    const httplib::Params& pedido = pedidos.back();
    // The marker tells a parameter that was never sent from one sent with an empty value.
    auto value = [&](const char* aKey) {
      auto found = pedido.find(aKey);
      return found == pedido.end() ? std::string("<ausente>") : found->second;
    };
    EXPECT_EQ(value("reiniciarAplicacao"), "0") << c.Opcoes;
    EXPECT_EQ(value("naoAtualizarRTMs"), c.Rtms) << c.Opcoes;
    EXPECT_EQ(value("naoMostrarProgresso"), c.Progresso) << c.Opcoes;
    EXPECT_EQ(value("produto"), "NFCOM");
    // The control is loaded into the test program, so the process id it sends is the test's own.
    EXPECT_EQ(value("pid"), std::to_string(::getpid()));
    EXPECT_EQ(value("pastaTemplates"), FDir.Path() + "Templates");
  }
  // An empty answer is no update, and no failure either.
  VARIANT_BOOL atualizado = VARIANT_TRUE;
  // The flag enters as true, so reading false afterwards proves that the call wrote it.
  ASSERT_EQ(FControl->AtualizarVersao(TqvdBStr("9.9.9.9").Get(), 5, &atualizado), S_OK);
  EXPECT_EQ(atualizado, VARIANT_FALSE);
  std::lock_guard guard(lock);
  // One request per call: six cases and the empty answer make seven, so a repeated or skipped
  // request would show here.
  EXPECT_EQ(pedidos.size(), std::size(cases) + 1);
}

TEST_F(qvdFiscora, OperationTypesReachTheComponentByName) {
  // The library numbers toConsultaCadastro 4 and toStatus 5; the component's refusal names what arrived.
  const struct {
    int32_t Tipo;
    const char* Operacao;
  } destinatario[] = {{toConsultaCadastro, "ConsultaCadastroNFCom"},
                      {toStatus, "StatusDoServicoNFCom"},
                      {toCancelamento, "CancelamentoNFCom"}};
  for (const auto& c : destinatario) {
    EXPECT_EQ(Text(
                  [&](BSTR* v) {
                    return FControl->GerarXMLDestinatarioNFCom(TqvdBStr("1").Get(), c.Tipo,
                                                               TqvdBStr("").Get(), v);
                  },
                  E_UNEXPECTED),
              "");
    EXPECT_EQ(TakeErrorDescription(),
              std::string("Não é possível gerar o XML destinatário com a operação informada: ") + c.Operacao);
  }
  // The event type's one member, and the operation type's cancellation, both ask for the cancellation event;
  // anything else is refused by the component.
  const std::string chave(44, '1');
  const struct {
    int32_t Tipo;
    bool Aceito;
  } eventos[] = {{TipoEvento::tpCancelamento, true}, {toCancelamento, true}, {1, false}};
  for (const auto& c : eventos) {
    TqvdBStr ignored;
    const HRESULT hr = FControl->GerarXMLEventoDestinatarioNFCom(
        TqvdBStr(chave).Get(), c.Tipo, TqvdBStr("").Get(), TqvdBStr("").Get(), ignored.Out());
    // The description is taken only after a failure; a success leaves the message empty, which
    // counts as not refused.
    const std::string mensagem = Failed(hr) ? TakeErrorDescription() : "";
    // Compares two truths: this exact refusal must appear just when the type is not accepted. An
    // accepted type may still fail for another reason, since the key is made up and the other
    // texts are empty, so the result code itself is not checked.
    EXPECT_EQ(mensagem == "Tipo de Operação informada incorretamente, informar toCancelamento.", !c.Aceito)
        << c.Tipo << ": " << mensagem;
  }
}

TEST_F(qvdFiscora, PropertiesReachTheComponentAndItsSettingsHolders) {
  const struct {
    HRESULT (IqvdFiscora::*Put)(BSTR);
    HRESULT (IqvdFiscora::*Get)(BSTR*);
    const char* Value;
  } texts[] = {{&IqvdFiscora::put_CNPJ, &IqvdFiscora::get_CNPJ, "11222333000181"},
               {&IqvdFiscora::put_PinCode, &IqvdFiscora::get_PinCode, "1234"},
               {&IqvdFiscora::put_SenhaCertificado, &IqvdFiscora::get_SenhaCertificado, "segredo"},
               {&IqvdFiscora::put_ModeloRetrato, &IqvdFiscora::get_ModeloRetrato, "r.rtm"},
               {&IqvdFiscora::put_LineDelimiter, &IqvdFiscora::get_LineDelimiter, "|"},
               {&IqvdFiscora::put_SenhaEmail, &IqvdFiscora::get_SenhaEmail, "s3"},
               {&IqvdFiscora::put_EmailClientSecret, &IqvdFiscora::get_EmailClientSecret, "cs"},
               {&IqvdFiscora::put_UltimoLogEnvio, &IqvdFiscora::get_UltimoLogEnvio, "x-env-lot.xml"}};
  // Each text must come back exactly as it was put, through the pair of member pointers.
  for (const auto& t : texts) {
    EXPECT_EQ((FControl.Get()->*t.Put)(TqvdBStr(t.Value).Get()), S_OK) << t.Value;
    EXPECT_EQ(Text([&](BSTR* v) { return (FControl.Get()->*t.Get)(v); }), t.Value);
  }
  EXPECT_EQ(Text([&](BSTR* v) { return FControl->get_ErrosValidador(v); }), "");
  VARIANT_BOOL flag = VARIANT_FALSE;
  ASSERT_EQ(FControl->put_AnexarDANFEComPDF(static_cast<VARIANT_BOOL>(5)),
            S_OK); // any non-zero value is true
  ASSERT_EQ(FControl->get_AnexarDANFEComPDF(&flag), S_OK);
  // VARIANT_TRUE is -1, so a 5 stored unchanged would fail this comparison.
  EXPECT_EQ(flag, VARIANT_TRUE);
}

TEST_F(qvdFiscora, AnErrorLogThatCannotBeWrittenNeverHidesTheError) {
  // Root writes anywhere: a file where the folder should be, and a name longer than a folder's may be; the
  // last case also counts usage into a folder that cannot be made, so the line about that failure is lost
  // too.
  std::ofstream(FDir.Path() + "arquivo") << "x";
  const std::string missing = FDir.Path() + "nao-existe.ini";
  // 300 characters exceed the 255 bytes that common Linux file systems allow for one name, so
  // creating this folder fails even for root.
  const std::string longo = FDir.Path() + std::string(300, 'n') + "/";
  const struct {
    std::string Folder;
    bool Usage;
  } cases[] = {{FDir.Path() + "arquivo/", false}, {longo, false}, {FDir.Path() + "arquivo/", true}};
  for (const auto& [folder, usage] : cases) {
    // Cuts the folder to 80 characters so the very long name does not flood the failure output.
    SCOPED_TRACE(folder.substr(0, 80));
    ASSERT_EQ(FControl->put_DiretorioLogErro(TqvdBStr(folder).Get()), S_OK);
    // Usage counting is switched on and never off again, so this case has to stay last. Its log
    // folder lies beneath a regular file and therefore cannot be created.
    if (usage) {
      ASSERT_EQ(FControl->put_DiretorioLog(TqvdBStr(FDir.Path() + "arquivo/Log/").Get()), S_OK);
      ASSERT_EQ(FControl->put_DiagnosticMode(VARIANT_TRUE), S_OK);
    }
    EXPECT_NE(FControl->LoadConfig(TqvdBStr(missing).Get()), S_OK);
    const std::string message = TakeErrorDescription();
    // rfind from position 0 succeeds only at the start of the text: the original error must come
    // first, and the note about the log may only follow it.
    EXPECT_EQ(message.rfind("Arquivo ini de configuração não foi encontrado em " + missing, 0), 0u)
        << message;
    EXPECT_NE(message.find("Não foi possível gravar o log no arquivo " + folder + "NFCom_exception.log."),
              std::string::npos)
        << message;
  }
}

TEST_F(qvdFiscora, ProgressReachesTheSinkAndItsFailureTravelsUp) {
  std::vector<std::string> lines;
  // Empty means the sink only records. Both variables are captured by reference, so the test
  // changes the sink's behaviour between runs without connecting it again.
  std::string fail;
  auto sink = MakeComObject<TqvdEventSink>(IqvdFiscoraEvents::Iid,
                                           [&](DISPID aId, const std::vector<TqvdVariant>& aArgs) {
                                             if (aId == IqvdFiscoraEvents::OnProgress)
                                               lines.push_back(FromBStr(aArgs.at(0).bstrVal));
                                             // The line is stored before this check, so the second
                                             // progress event is counted and then refused.
                                             if (!fail.empty() && lines.size() == 2)
                                               throw std::runtime_error(fail);
                                           });
  // The cookie identifies this connection and is needed later to end it.
  const uint32_t cookie = ConnectEvents(FControl.Get(), IqvdFiscoraEvents::Iid, sink.Get());
  // The property takes the folder one level above the schema directory, hence parent_path.
  ASSERT_EQ(FControl->put_DiretorioEsquemas(
                TqvdBStr(std::filesystem::path(QVD_ESQUEMAS_DIR).parent_path().string()).Get()),
            S_OK);
  const std::string lote = Text([&](BSTR* v) {
    return FControl->ConverterTx2ParaXml(TqvdBStr(dataset::test::TSampleSteps().Tx2("3")).Get(), v);
  });
  EXPECT_EQ(Canonical(lote), Canonical(dataset::test::ExpectedBatch("3")));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "ConverterTx2ParaXml: Conversão finalizada");
  // Emptied so that the count of 2 below belongs to the refused run alone; the undisturbed run
  // above gave 4.
  lines.clear();
  fail = "o anfitrião recusou";
  EXPECT_EQ(Text(
                [&](BSTR* v) {
                  return FControl->ConverterTx2ParaXml(TqvdBStr(dataset::test::TSampleSteps().Tx2("3")).Get(),
                                                       v);
                },
                E_FAIL), // the sink's own failure code, as a failed COM call carries it
            "");
  EXPECT_NE(TakeErrorDescription().find("o anfitrião recusou"), std::string::npos);
  EXPECT_EQ(lines.size(), 2u); // nothing ran after the refused event
  DisconnectEvents(FControl.Get(), IqvdFiscoraEvents::Iid, cookie);
  lines.clear();
  // Without a failure text, a sink that was still connected would record lines instead of
  // throwing, and the emptiness check below would reveal it.
  fail.clear();
  // The returned text is dropped, but Text still checks for S_OK, so the control must convert
  // normally again after the refused run.
  Text([&](BSTR* v) {
    return FControl->ConverterTx2ParaXml(TqvdBStr(dataset::test::TSampleSteps().Tx2("3")).Get(), v);
  });
  EXPECT_TRUE(lines.empty());
}

TEST_F(qvdFiscora, TheBatchIsTheSameForAHostsTextAsForItsUtf8Form) {
  ASSERT_EQ(FControl->put_DiretorioEsquemas(
                TqvdBStr(std::filesystem::path(QVD_ESQUEMAS_DIR).parent_path().string()).Get()),
            S_OK);
  const std::u16string tx2 = Utf8ToUtf16(dataset::test::TSampleSteps().Tx2("5"));
  const std::u16string name = u"Cliente Teste";
  // A position in UTF-16 units, valid for each case because each starts from a new copy of the
  // same text.
  const size_t at = tx2.find(name);
  ASSERT_NE(at, std::u16string::npos);
  struct TOutcome {
    HRESULT Code;
    std::u16string Batch;
    std::string Error;
  };
  const auto convert = [&](const std::u16string& aText) {
    // Allocated with an explicit length, so an embedded null or a lone surrogate reaches the
    // control unchanged instead of ending or altering the text.
    const BSTR text = SysAllocStringLen(aText.data(), static_cast<uint32_t>(aText.size()));
    TqvdBStr batch;
    const HRESULT code = FControl->ConverterTx2ParaXml(text, batch.Out());
    SysFreeString(text);
    // An empty BSTR may be a null pointer, so it is replaced by an empty literal before the copy.
    // The error text is fetched only on failure.
    return TOutcome{code, std::u16string(batch.Get() ? batch.Get() : u"", batch.Length()),
                    code == S_OK ? "" : TakeErrorDescription()};
  };
  // What a text carried as UTF-8 would be: a lone surrogate becomes U+FFFD, the rest is kept.
  const auto asUtf8Carries = [](const std::u16string& aText) { return Utf8ToUtf16(Utf16ToUtf8(aText)); };
  const struct {
    // The last value is given the length 13, which is 7 + 1 + 5 units; without it the literal
    // would stop at its null character and test only "Cliente".
    std::u16string Value;
    std::string Element; // the recipient's name in the batch; empty when the conversion fails
    std::string Error;
  } cases[] = {
      {u"Cliente Teste", "<xNome>Cliente Teste</xNome>", ""},
      {u"Cliente Ação Ltda", "<xNome>Cliente Ação Ltda</xNome>", ""},
      {u"Cliente \U0001F600", "<xNome>Cliente \U0001F600</xNome>", ""},
      {u"Cliente \xD800 só", "<xNome>Cliente \uFFFD só</xNome>", ""},
      {u"Cliente \xDC00", "<xNome>Cliente \uFFFD</xNome>", ""},
      {std::u16string(u"Cliente\0Teste", 13), "",
       "O valor do campo \"xNome_dest\" contém um caractere que o XML não admite (U+0000)."},
  };
  for (const auto& c : cases) {
    std::u16string text = tx2;
    text.replace(at, name.size(), c.Value);
    const TOutcome outcome = convert(text);
    const std::string batch = Utf16ToUtf8(outcome.Batch);
    // The expected error text also selects the expected code: an empty one means success, another
    // means E_UNEXPECTED.
    EXPECT_EQ(outcome.Code, c.Error.empty() ? S_OK : E_UNEXPECTED) << c.Element;
    EXPECT_EQ(outcome.Error, c.Error);
    if (!c.Element.empty()) {
      EXPECT_NE(batch.find(c.Element), std::string::npos) << c.Element;
    }
    // The host reads the batch as text it can carry as UTF-8 and back unchanged.
    EXPECT_EQ(outcome.Batch, asUtf8Carries(outcome.Batch)) << c.Element;
    // Converts the text again after a trip through UTF-8. For the lone \xD800 this second input
    // already holds U+FFFD, so equal results show that the control treats the raw form the same
    // way; for the null character both runs must fail alike.
    const TOutcome expected = convert(asUtf8Carries(text));
    EXPECT_EQ(outcome.Code, expected.Code) << c.Element;
    EXPECT_EQ(outcome.Batch, expected.Batch) << c.Element;
    EXPECT_EQ(outcome.Error, expected.Error) << c.Element;
  }
}

} // namespace
} // namespace qvd::nfcom::ocx
