// The utilities object as hosts see it: created through the runtime, reached by vtable and by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <set>
#include <thread>
#include <sstream>

#include "qvd/com/qvdConnectionPoint.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdFiscogovFixture.h"
#include "qvdTestHelpers.h"

namespace qvd::gov {

using namespace ::qvd::com;
namespace {

namespace fs = std::filesystem;

using qvdGovUtils = ::qvd::test::TqvdFiscogovFixture;

// The object is asked for by program id rather than built from a class, so each test using this
// helper also goes through registration and class creation.
TqvdComPtr<IqvdGovUtils> NewUtils() {
  return CreateComObject<IqvdGovUtils>("Fiscogov.qvdGovUtils");
}

/// Late-bound call by member name; out-parameters are passed as BYREF variants by the caller.
TqvdVariant CallByName(IDispatch* aObject, const std::string& aName, std::vector<TqvdVariant> aArgs,
                       uint16_t aFlags = DISPATCH_METHOD | DISPATCH_PROPERTYGET) {
  // The buffer behind the name must outlive GetIDsOfNames, because the array passed to it holds a
  // raw pointer into this string.
  std::u16string wide = Utf8ToUtf16(aName);
  OLECHAR* names[] = {wide.data()};
  DISPID id = DISPID_UNKNOWN;
  OleCheck(aObject->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
  // IDispatch takes arguments last first, so {"abc", "[0-9]+"} is sent as {"[0-9]+", "abc"}. The
  // copies are plain VARIANTs that free nothing. aArgs keeps the strings alive until the call has
  // returned.
  std::vector<VARIANT> params(aArgs.rbegin(), aArgs.rend());
  DISPID putId = DISPID_PROPERTYPUT;
  // A property put must name its value argument DISPID_PROPERTYPUT. The test is for the exact
  // flag, so the default method-or-get combination is sent with no named arguments.
  bool put = aFlags == DISPATCH_PROPERTYPUT;
  DISPPARAMS dispParams{params.data(), put ? &putId : nullptr, static_cast<uint32_t>(params.size()),
                        put ? 1u : 0u};
  TqvdVariant result;
  EXCEPINFO info{};
  uint32_t argErr = 0;
  HRESULT hr = aObject->Invoke(id, IID_NULL, 0, aFlags, &dispParams, &result, &info, &argErr);
  // The three strings now belong to the caller. The description gets an owner and the other two
  // are freed before the throw below, so nothing leaks on the failing path. On success they are
  // null from the zeroed struct, which SysFreeString accepts.
  TqvdBStr description = TqvdBStr::Attach(info.bstrDescription);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrHelpFile);
  // DISP_E_EXCEPTION means the member itself raised, and its message came back in EXCEPINFO. Other
  // codes come from the dispatch step, such as a bad argument, and carry no text, so one is made
  // from the code.
  if (Failed(hr))
    throw EOleException(hr, hr == DISP_E_EXCEPTION ? description.Utf8() : HResultText(hr));
  return result;
}

// Going through VariantChangeType lets numbers and other simple values be compared as text as
// well, not just strings.
std::string Text(const VARIANT& aValue) {
  TqvdVariant text;
  OleCheck(VariantChangeType(&text, &aValue, 0, VT_BSTR));
  return FromBStr(text.bstrVal);
}

TEST_F(qvdGovUtils, MemberTableIsCompleteAndEveryNameResolves) {
  auto members = IqvdGovUtils::MemberTable();
  std::set<DISPID> ids;
  for (const auto& m : members)
    ids.insert(m.Id);
  EXPECT_EQ(members.size(), 69u); // 68 DISPIDs, SaveLogToFile with get and put
  EXPECT_EQ(ids.size(), 68u);
  // With 68 distinct ids, a first of 201 and a last of 268 prove there is no gap, since 268 - 201
  // + 1 = 68. A new member therefore changes the two counts and the upper bound together.
  EXPECT_EQ(*ids.begin(), 201);
  EXPECT_EQ(*ids.rbegin(), 268);
  auto utils = NewUtils();
  for (const auto& m : members) {
    // Names are looked up in upper case to show that the lookup ignores case, as late-bound hosts
    // expect. The cast to unsigned char below is needed because toupper is undefined for negative
    // char values.
    std::string upper = m.Name;
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::u16string wide = Utf8ToUtf16(upper);
    OLECHAR* names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(utils->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << m.Name;
    EXPECT_EQ(id, m.Id) << m.Name;
  }
  EXPECT_EQ(IGovUtilsEvents::MemberTable().size(), 2u);
}

// The interface as hosts see it in the type description: an edit of the member list shows up in review.
TEST_F(qvdGovUtils, TypeDescriptionMatchesTheCommittedOne) {
  std::string actual = DescribeInterface<IqvdGovUtils>() + DescribeInterface<IGovUtilsEvents>();
  std::string goldenPath = std::string(QVD_SOURCE_DIR) + "/tests/gov/ocx/IqvdGovUtils.golden.txt";
  // With the variable set, the golden file is rewritten first and the comparison then passes by
  // construction, so such a run proves nothing. The temporary stream closes at the end of its
  // statement, so the file is complete when it is read back.
  if (std::getenv("QVD_UPDATE_GOLDEN"))
    std::ofstream(goldenPath) << actual;
  EXPECT_EQ(actual, ReadTestFile(goldenPath));
}

TEST_F(qvdGovUtils, NewObjectState) {
  auto utils = NewUtils();
  VARIANT_BOOL save{};
  ASSERT_EQ(utils->get_SaveLogToFile(&save), S_OK);
  EXPECT_EQ(save, VARIANT_TRUE);
  TqvdBStr errors;
  ASSERT_EQ(utils->get_ValidatorErrors(errors.Out()), S_OK);
  EXPECT_EQ(errors.Utf8(), "");
  // Stored as given.
  ASSERT_EQ(utils->put_SaveLogToFile(static_cast<VARIANT_BOOL>(5)), S_OK);
  ASSERT_EQ(utils->get_SaveLogToFile(&save), S_OK);
  // Any nonzero value counts as true, but 5 must not be normalised to VARIANT_TRUE, which is -1.
  // The line below checks that the late-bound read gives the same raw value.
  EXPECT_EQ(static_cast<int>(save), 5);
  EXPECT_EQ(CallByName(utils.Get(), "SaveLogToFile", {}).boolVal, static_cast<VARIANT_BOOL>(5));
  // The put flag is passed alone because CallByName adds the named argument only on an exact
  // match. The read that follows uses a lower-case name and must see the new value.
  CallByName(utils.Get(), "SaveLogToFile", {TqvdVariant(false)}, DISPATCH_PROPERTYPUT);
  EXPECT_EQ(CallByName(utils.Get(), "savelogtofile", {}).boolVal, VARIANT_FALSE);
}

TEST_F(qvdGovUtils, GZipStringTravelsAsCodeUnits) {
  auto utils = NewUtils();
  // The lengths 0, 1, 2 and 3 vary how the compressed bytes fall into two-byte units. The long
  // text adds strong compression and accented characters at its end.
  for (std::string text : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                           std::string(5000, 'z') + "ação"}) {
    TqvdBStr packed;
    ASSERT_EQ(utils->GZipString(TqvdBStr(text).Get(), packed.Out()), S_OK);
    // Two compressed bytes share one UTF-16 unit. An empty gzip stream is 10 header bytes, 2 of
    // deflate data and 8 of trailer, so 20 bytes or 10 units is the minimum. This is an ASSERT
    // because the next line reads the first unit.
    ASSERT_GE(packed.Length(), 10u);
    // The gzip signature bytes 1F 8B, read as one little-endian unit, give 0x8B1F.
    EXPECT_EQ(packed.Get()[0], 0x8B1F);
    if (text.empty()) {
      EXPECT_EQ(packed.Length(), 10u);
    }
    TqvdBStr back;
    ASSERT_EQ(utils->UnGZipString(packed.Get(), back.Out()), S_OK);
    EXPECT_EQ(back.Utf8(), text);
    // The same by name: the BSTR keeps its code units through the VARIANT.
    TqvdVariant viaName =
        CallByName(utils.Get(), "UnGZipString",
                   {CallByName(utils.Get(), "GZipString", {TqvdVariant(std::string_view(text))})});
    EXPECT_EQ(Text(viaName), text);
  }
  // These two units hold the bytes 1F 8B 08 00, a valid start of a gzip header that stops before
  // the header is complete. The zlib code -5 expected below is Z_BUF_ERROR, meaning the input ran
  // out.
  TqvdBStr cut = TqvdBStr::Attach(SysAllocStringLen(u"\x8B1F\x0008", 2));
  TqvdBStr out;
  EXPECT_EQ(utils->UnGZipString(cut.Get(), out.Out()), E_UNEXPECTED);
  EXPECT_NE(TakeErrorDescription().find("Retorno da biblioteca ZLib: -5"), std::string::npos);
}

TEST_F(qvdGovUtils, LogFiresOnLogThenOnLogContent) {
  // Neither the process-specific folder nor "sub" is created here, so Log has to make both levels
  // itself.
  fs::path folder = fs::temp_directory_path() / ("qvdGovUtilsLog-" + std::to_string(::getpid())) / "sub";
  auto utils = NewUtils();
  std::vector<std::string> calls;
  // The sink turns each event into one line, the event id followed by its arguments, joined by
  // bars. An event 201 with arguments env, 42 and a path becomes "201|env|42|path", so order and
  // content are checked with plain string compares.
  auto sink = MakeComObject<TqvdEventSink>(IGovUtilsEvents::Iid,
                                           [&](DISPID aId, const std::vector<TqvdVariant>& aArgs) {
                                             std::string line = std::to_string(aId);
                                             for (const auto& a : aArgs)
                                               line += "|" + Text(a);
                                             calls.push_back(line);
                                           });
  uint32_t cookie = ConnectEvents(utils.Get(), IGovUtilsEvents::Iid, sink.Get());
  CallByName(utils.Get(), "Log", {"a\nb", "env", "42", "", folder.c_str()});
  ASSERT_EQ(calls.size(), 2u);
  // Log picks the file name, so the test recovers it from the last field of the first event and
  // then requires the second event to carry the same name without its folder.
  std::string full = calls[0].substr(calls[0].rfind('|') + 1);
  std::string name = fs::path(full).filename().string();
  EXPECT_EQ(calls[0], "201|env|42|" + folder.string() + "/" + name);
  EXPECT_EQ(calls[1], "202|env|42|" + name + "|a\nb");
  // The content event passes the text as given, with its bare line feed, while the file gets CR LF
  // line ends and one more at the end: "a\nb" is stored as "a\r\nb\r\n".
  EXPECT_EQ(ReadTestFile(full), "a\r\nb\r\n");
  // Saving off: only the content event.
  calls.clear();
  ASSERT_EQ(utils->put_SaveLogToFile(VARIANT_FALSE), S_OK);
  ASSERT_EQ(utils->Log(TqvdBStr("x").Get(), TqvdBStr("env").Get(), nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(calls.size(), 1u);
  // A search from the back limited to position 0 is a prefix test. The empty field after env is
  // the id, passed as null. The rest is left open because the name is generated.
  EXPECT_EQ(calls[0].rfind("202|env||", 0), 0u);
  ASSERT_EQ(utils->put_SaveLogToFile(VARIANT_TRUE), S_OK);
  // The same null folder was accepted a moment ago with saving off. It becomes an error once a
  // file has to be written, and the message ends with the empty path.
  EXPECT_EQ(utils->Log(TqvdBStr("x").Get(), TqvdBStr("env").Get(), nullptr, nullptr, nullptr), E_UNEXPECTED);
  EXPECT_EQ(TakeErrorDescription(), "Diretório de log não pode ser criado ou está vazio: ");
  // The sink's callback refers to the local vector, so it is disconnected before that vector goes
  // out of scope.
  DisconnectEvents(utils.Get(), IGovUtilsEvents::Iid, cookie);
  fs::remove_all(folder.parent_path());
}

TEST_F(qvdGovUtils, ParseStringViewsShowTheLastSplit) {
  auto utils = NewUtils();
  TqvdComPtr<IStrings> first, second;
  ASSERT_EQ(utils->ParseString(TqvdBStr("a;b;;c").Get(), TqvdBStr(";").Get(), first.Out()), S_OK);
  // Two delimiters in a row give an empty item instead of being merged, so "a;b;;c" has four
  // items.
  EXPECT_EQ(StringsToVector(first.Get()), (std::vector<std::string>{"a", "b", "", "c"}));
  // The text never contains ",;" as a whole, yet it is split at the comma, so the second argument
  // is a set of single delimiters.
  ASSERT_EQ(utils->ParseString(TqvdBStr("x,y").Get(), TqvdBStr(",;").Get(), second.Out()), S_OK);
  // The first view now shows the second split, because both views read the one list held for the
  // object. A caller who needs an earlier result must copy it before parsing again.
  EXPECT_EQ(StringsToVector(first.Get()), (std::vector<std::string>{"x", "y"}));
  utils = nullptr; // the views outlive their object
  EXPECT_EQ(StringsToVector(second.Get()).size(), 2u);
}

// Each member once, by name, with the result a host sees (members whose work is covered in the worker's tests
// are checked for reaching it).
TEST_F(qvdGovUtils, EveryMemberAnswersByName) {
  auto utils = NewUtils();
  IDispatch* u = utils.Get();
  auto text = [&](const std::string& aName, std::vector<TqvdVariant> aArgs) {
    return Text(CallByName(u, aName, std::move(aArgs)));
  };
  auto flag = [&](const std::string& aName, std::vector<TqvdVariant> aArgs) {
    return CallByName(u, aName, std::move(aArgs)).boolVal == VARIANT_TRUE;
  };
  EXPECT_EQ(text("EncodeBase64", {"abc"}), "YWJj");
  // Both decoders must return the same letter from different bytes. The padding shows one byte
  // here and two in the line below, so this one reads a single-byte charset and the other reads
  // UTF-8.
  EXPECT_EQ(text("DecodeBase64", {"5w=="}), "ç");
  EXPECT_EQ(text("DecodeBase64EmuladorSAT", {"w6c="}), "ç");
  EXPECT_EQ(text("HashSha1", {"abc"}), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  // The same digest as above, in Base64 instead of hexadecimal.
  EXPECT_EQ(text("HashSha1Base64", {"abc"}), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  EXPECT_TRUE(flag("RegexIsMatch", {"abc123", "[0-9]+"}));
  EXPECT_EQ(text("RegexMatch", {"abc123", "[0-9]+"}), "123");
  // The argument order differs from RegexMatch: here the pattern comes first and the text second.
  // The match keeps the case of the text, hence "abc" and not "ABC".
  EXPECT_EQ(text("RegexMatchInsensitive", {"ABC", "xxabcxx"}), "abc");
  EXPECT_EQ(text("RegexMatchInsensitiveMultiline", {"^b$", "a\nB\nc"}), "B");
  EXPECT_FALSE(flag("RegexIsMatchInsensitive", {"x*", "abc"}));
  EXPECT_TRUE(flag("ValidateTimeZone", {"2024-01-01T10:00:00-03:00"}));
  EXPECT_TRUE(flag("isXmlUTF8", {"\u00C3\u00A7"}));
  // The input is day first, so 02/01/2024 is 2 January and comes out as 2024-01-02.
  EXPECT_EQ(text("FormatEventDate", {"02/01/2024 03:04:05"}), "2024-01-02T03:04:05");
  EXPECT_EQ(text("Decrypt", {TqvdVariant(std::string_view(text("Encrypt", {"1234"})))}), "1234");
  EXPECT_EQ(text("DecompressBase64Gz",
                 {TqvdVariant(std::string_view(text("CompressBase64Gz", {"<a/>"}))), true, ""}),
            "<a/>");
  EXPECT_NE(text("GetLogFileName", {"env", "1"}).find("-1-env.xml"), std::string::npos);
  EXPECT_EQ(text("ExpandPath", {""}), "");
  EXPECT_EQ(text("ValidatorErrors", {}), "");
  try {
    text("RegexMatch", {"abc", ""});
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_STREQ(e.what(), "A regular expression specified in RegEx is required");
  }
}

// The members not met above, each once by name with the answer a host relies on.
TEST_F(qvdGovUtils, RemainingMembersAnswerByName) {
  auto utils = NewUtils();
  IDispatch* u = utils.Get();
  auto text = [&](const std::string& aName, std::vector<TqvdVariant> aArgs) {
    return Text(CallByName(u, aName, std::move(aArgs)));
  };
  auto flag = [&](const std::string& aName, std::vector<TqvdVariant> aArgs) {
    return CallByName(u, aName, std::move(aArgs)).boolVal == VARIANT_TRUE;
  };
  auto fails = [&](const std::string& aName, std::vector<TqvdVariant> aArgs) {
    return MessageOf<EOleException>([&] { CallByName(u, aName, std::move(aArgs)); });
  };
  const std::string xml = "<r xmlns=\"urn:r\" v=\"1\"><a>x</a><a>y</a></r>";
  const TqvdVariant x(std::string_view(xml.c_str()));
  fs::path dir = fs::temp_directory_path() / ("qvdGovUtilsNames-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "f.txt").string();
  const TqvdVariant f(std::string_view(file.c_str()));

  // XML, XPath and schema members.
  BSTR value = nullptr;
  TqvdVariant valueRef;
  valueRef.vt = VT_BYREF | VT_BSTR;
  valueRef.pbstrVal = &value;
  // The elements are in a default namespace, which plain XPath names do not match. The prefix n is
  // bound to that namespace in the fourth argument, and the query uses it.
  EXPECT_TRUE(flag("XPathSelectSingleNode", {x, "//n:a", valueRef, "xmlns:n='urn:r'", true}));
  EXPECT_EQ(FromBStr(value), "x");
  SysFreeString(value);
  IUnknown* nodes = nullptr;
  TqvdVariant nodesRef;
  nodesRef.vt = VT_BYREF | VT_UNKNOWN;
  nodesRef.ppunkVal = &nodes;
  EXPECT_TRUE(flag("XPathSelectNodes", {x, "//n:a", nodesRef, "xmlns:n='urn:r'", true}));
  ASSERT_NE(nodes, nullptr);
  TqvdComPtr<IStrings> list;
  ASSERT_EQ(nodes->QueryInterface(IStrings::Iid, list.OutVoid()), S_OK);
  EXPECT_EQ(StringsToVector(list.Get()), (std::vector<std::string>{"x", "y"}));
  // This drops the reference handed out through the BYREF argument. The list pointer holds its own
  // from QueryInterface.
  nodes->Release();
  // The text of attributes, as the temporary key files read the documents' Ids.
  nodes = nullptr;
  EXPECT_TRUE(flag("XPathSelectNodes", {x, "//@v", nodesRef, "", true}));
  ASSERT_EQ(nodes->QueryInterface(IStrings::Iid, list.OutVoid()), S_OK);
  EXPECT_EQ(StringsToVector(list.Get()), (std::vector<std::string>{"1"}));
  nodes->Release();
  EXPECT_EQ(text("GetNodeBaseName", {x, ""}), "r");
  EXPECT_EQ(text("GetNodeNamespaceURI", {x}), "urn:r");
  EXPECT_EQ(text("GetXMLNamespace", {x}), "urn:r");
  EXPECT_EQ(text("GetXMLAttributeByIndex", {x, "", 1}), "1");
  // The index counts from zero: 1 selects the second a element, whose text is y.
  EXPECT_EQ(text("GetValueTag", {"a", x, "", 1}), "y");
  CallByName(u, "PreAddXPathCache", {x});
  CallByName(u, "RemovePreAddedXPathCache", {x});
  EXPECT_TRUE(flag("IsValidXml", {x}));
  // Line breaks go, but the space before b stays.
  EXPECT_EQ(text("CompressXml", {"<a>\n b\n</a>"}), "<a> b</a>");
  EXPECT_NE(text("ReformatXML", {"<a><b/></a>"}).find("<b/>"), std::string::npos);
  EXPECT_EQ(text("CleanXml", {"<?xml version=\"1.0\"?>\r\n<a/>", false}), "<a/>");
  EXPECT_EQ(text("Escape", {"ç"}), "&#231;");
  EXPECT_EQ(text("Unescape", {"&#231;"}), "ç");
  EXPECT_TRUE(
      flag("CompareDigValLogs", {"<a><DigestValue>d</DigestValue></a>", "<b><digVal>d</digVal></b>"}));
  // The stream is a temporary that closes at the end of the statement, so the schema is fully on
  // disk before the validator opens it. It allows one integer element r, so 1 is valid and z is
  // not.
  std::ofstream(dir / "s.xsd")
      << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"r\" "
         "type=\"xs:int\"/></xs:schema>";
  const std::string xsd = (dir / "s.xsd").string();
  EXPECT_EQ(text("ValidateSchema", {"<r>1</r>", "", xsd.c_str()}), "");
  EXPECT_NE(fails("ValidateSchema", {"<r>z</r>", "", xsd.c_str()}).find("erros no de validação"),
            std::string::npos);
  // This has to follow the failed validation above, since the property reports the errors that run
  // left behind. It was empty on a new object.
  EXPECT_NE(text("ValidatorErrors", {}), "");
  EXPECT_NE(fails("ValidateSchemaByDirectory", {"<r>1</r>", dir.c_str()}), "no failure"); // names no schema

  // Files and folders.
  CallByName(u, "SaveToFile", {"ação", f});
  // Each write adds its own CR LF, so the two calls give two full lines. The UTF-8 save further
  // down replaces the file, so "fim" is gone when it is read again.
  CallByName(u, "AppendToFile", {"fim", f});
  EXPECT_EQ(text("LoadFromFile", {f}), "ação\r\nfim\r\n");
  CallByName(u, "SaveToFileUtf8", {"ação", f});
  EXPECT_EQ(text("LoadFromFileUTF8", {f}), "ação\r\n");
  EXPECT_EQ(text("LoadFromFileCached", {f}), "ação\r\n");
  EXPECT_EQ(text("LoadLog", {f}), "ação\r\n");
  EXPECT_EQ(text("RemoveBOM", {"\u00EF\u00BB\u00BFx"}), "x");
  EXPECT_EQ(text("FixSlash", {"/tmp"}), "/tmp/");
  EXPECT_EQ(text("GetActualDir", {}).back(), '/');
  EXPECT_EQ(text("GetTempDir", {}).empty(), false);
  EXPECT_EQ(text("GetSpecialDirectories", {3}), "/opt");
  EXPECT_EQ(text("BrowseDialog", {"Pasta", 0}), "");
  // Failed downloads and unzips come back as false without raising. InstallCertificate below
  // reports its failure as an exception instead, so hosts must handle both forms.
  EXPECT_FALSE(flag("DownloadFile", {"ftp://127.0.0.1/x", (dir / "d").c_str()}));
  EXPECT_FALSE(flag("UnZipFile", {(dir / "missing.zip").c_str(), dir.c_str()}));
  EXPECT_EQ(fails("InstallCertificate", {(dir / "missing.pfx").c_str(), "x"})
                .rfind("Não foi possível instalar o certificado devido ao seguinte problema:", 0),
            0u);

  // Text helpers.
  EXPECT_TRUE(flag("IsNumber", {"123"}));
  // OLE dates count days from 30 December 1899, with the time as a fraction, so noon on the 31st
  // is 1 + 0.5 = 1.5.
  EXPECT_DOUBLE_EQ(CallByName(u, "XsdDateTimeToDateTime", {"1899-12-31T12:00:00"}).date, 1.5);
  EXPECT_EQ(text("DynamicRemoveAccents", {"ação!", "TRUE"}), "acao!");
  EXPECT_EQ(text("RemoveAccents", {"ação"}), "acao");
  EXPECT_EQ(text("Czro", {"7", 3}), "007");
  // The searched text comes first and positions count from 1, so c in abc gives 3.
  EXPECT_EQ(CallByName(u, "PosStr", {"c", "abc"}).lVal, 3);
  // The key is found without regard to case: K matches k=v.
  EXPECT_EQ(text("GetValueParam", {"k=v", "K"}), "v");
  EXPECT_TRUE(flag("ValidateCNPJ", {"11222333000181"}));
  EXPECT_FALSE(flag("ValidateCPF", {"abc"}));
  EXPECT_EQ(Text(CallByName(u, "ParseString", {"a;b", ";"}).vt == VT_DISPATCH ? TqvdVariant("ok")
                                                                              : TqvdVariant("")),
            "ok");
  fs::remove_all(dir);
}

TEST_F(qvdGovUtils, ThousandLogsFromFourThreadsThroughTheRuntime) {
  fs::path dir = fs::temp_directory_path() / ("qvdGovUtilsThreads-" + std::to_string(::getpid()));
  // Leftovers would spoil the exact file count at the end. The folder is not created again, so the
  // four threads also compete to create it in their first Log calls.
  fs::remove_all(dir);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      auto utils = NewUtils(); // one object per thread
      TqvdBStr folder(dir.string()), sufix("env"), content("x");
      for (int i = 0; i < 250; ++i)
        if (Failed(utils->Log(content.Get(), sufix.Get(), nullptr, nullptr, folder.Get())))
          ++failures;
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(failures, 0);
  // Four threads times 250 calls make 1000 files. Content, suffix and missing id are the same in
  // all of them, so two calls that chose the same name would overwrite each other and lower the
  // count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1000);
  fs::remove_all(dir);
}

TEST_F(qvdGovUtils, CutPayloadRaisesAndLeavesTheTargetUntouched) {
  auto utils = NewUtils();
  fs::path dir = fs::temp_directory_path() / ("qvdGovUtilsCut-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string target = (dir / "doc.xml").string();
  // The target exists beforehand with known content, so a partial or early write to it would show.
  std::ofstream(target) << "previous";
  TqvdBStr packed;
  ASSERT_EQ(utils->CompressBase64Gz(TqvdBStr(std::string(3000, 'a') + "<fim/>").Get(), packed.Out()), S_OK);
  // Half of the Base64 text still decodes at least in part, but the gzip stream inside it ends too
  // soon.
  std::string cut = packed.Utf8().substr(0, packed.Utf8().size() / 2);
  TqvdBStr out;
  EXPECT_EQ(utils->DecompressBase64Gz(TqvdBStr(cut).Get(), VARIANT_TRUE, TqvdBStr(target).Get(), out.Out()),
            E_UNEXPECTED);
  EXPECT_NE(TakeErrorDescription().find("gzip"), std::string::npos);
  EXPECT_EQ(out.Get(), nullptr);
  EXPECT_EQ(ReadTestFile(target), "previous");
  // One entry, the target itself, means the failed call also left no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // The uncut payload succeeds with the same arguments, which ties the failure above to the cut
  // alone.
  ASSERT_EQ(utils->DecompressBase64Gz(packed.Get(), VARIANT_TRUE, TqvdBStr(target).Get(), out.Out()), S_OK);
  EXPECT_EQ(out.Utf8(), std::string(3000, 'a') + "<fim/>");
  fs::remove_all(dir);
}

} // namespace
} // namespace qvd::gov
