// What a host that is not written in C++ relies on: the runtime found beside the library, the interfaces
// recorded in the class registry, and the interface description beside the library agreeing with the tables
// the objects really have.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "qvd/com/qvdRegistry.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdFiscogovFixture.h"
#include "qvdTestBinaries.h"
#include "qvdTestHelpers.h"

namespace qvd::test {
namespace {

using namespace qvd::gov;
using namespace qvd::com;
namespace fs = std::filesystem;

// Runs a shell command and returns what it prints. Standard error is included only if the command
// redirects it, and the exit status is dropped, so callers judge by the text; a pipe that cannot
// be opened gives an empty string.
std::string Output(const std::string& aCommand) {
  std::string output;
  FILE* pipe = ::popen(aCommand.c_str(), "r");
  char buffer[4096];
  // A line longer than the buffer arrives in pieces, which are simply joined.
  while (pipe && std::fgets(buffer, sizeof buffer, pipe))
    output += buffer;
  if (pipe)
    ::pclose(pipe);
  return output;
}

// Derived from the library's own path, because the description is expected in the same folder; the
// registry must record this very path.
fs::path DescriptionFile() {
  return fs::path(QVD_FISCOGOV_PATH).parent_path() / "Fiscogov.interfaces.json";
}

class qvdFiscogovHosts : public TqvdFiscogovFixture {};

TEST_F(qvdFiscogovHosts, RegistryRecordsTheInterfacesAndTheirDescription) {
  std::string text = ReadTestFile(FRegistry.File());
  for (const auto& i : FiscogovInterfaces) {
    // Searched for as one run of text, so the header, name, type library and version must follow
    // each other in this order with nothing between them.
    std::string section = "[Interface\\" + GuidToString(i.Iid) + "]\nName=" + i.Name +
                          "\nTypeLib={F9971789-2CC2-4C24-B3C1-E2BF47707AB4}\nVersion=1.0\n";
    EXPECT_NE(text.find(section), std::string::npos) << i.Name;
  }
  EXPECT_NE(text.find("Description=" + DescriptionFile().string()), std::string::npos);

  // Unregistering must take away all the interface sections, not just the classes.
  ASSERT_EQ(Entry<HRESULT (*)()>("DllUnregisterServer")(), S_OK);
  text = ReadTestFile(FRegistry.File());
  EXPECT_EQ(text.find("[Interface\\"), std::string::npos) << text;
}

TEST_F(qvdFiscogovHosts, RegistryWithoutTheInterfaceSectionsIsStillRead) {
  // A file as registration wrote it before interfaces and descriptions were recorded.
  std::ofstream(FRegistry.File())
      << "[CLSID\\{78C21614-D903-4637-887B-E6BC16599F21}]\nName=qvdGovUtils Object\n"
      << "ProgID=Fiscogov.qvdGovUtils\nLibrary=" << fs::canonical(QVD_FISCOGOV_PATH).string()
      << "\nThreadingModel=Both\n\n[ProgID\\Fiscogov.qvdGovUtils]\n"
      << "CLSID={78C21614-D903-4637-887B-E6BC16599F21}\n\n"
      << "[TypeLib\\{F9971789-2CC2-4C24-B3C1-E2BF47707AB4}]\nName=Fiscogov\nVersion=1.0\n";
  // The stream above was a temporary that replaced the file SetUp had registered and closed at the
  // end of its statement, so this creation sees only the older sections.
  auto utils = CreateComObject<IqvdGovUtils>("Fiscogov.qvdGovUtils");
  TqvdBStr seven("7"), padded;
  // Pads on the left with zeros up to the length asked for: "7" with length 3 gives "007".
  ASSERT_EQ(utils->Czro(seven.Get(), 3, padded.Out()), S_OK);
  EXPECT_EQ(padded.Utf8(), "007");
  // The same canonical path that was written to the file, so that the class entry matches this
  // library.
  std::string library = fs::canonical(QVD_FISCOGOV_PATH).string();
  TqvdLibraryEntries entries = RegisteredEntries(TqvdRegistryScope::rsUser, library);
  EXPECT_EQ(entries.Classes.size(), 1u);
  EXPECT_TRUE(entries.TypeLibs.empty()); // that old section named no library
}

// One member as the compiled interface has it, in the same terms as an entry of the description's
// member list.
struct TSlot {
  std::string Name;
  std::string Kind;
  int64_t Slot;
};

// Declared without a body: an interface that has no specialization below fails at link time
// instead of giving an empty list.
template <class I> std::vector<TSlot> CppSlots();
// These words are the description's spelling of each member kind; QVD_MEMBER picks one by pasting
// the kind's name onto the prefix.
#define QVD_KIND_mkMethod "method"
#define QVD_KIND_mkFunction "function"
#define QVD_KIND_mkGet "propget"
#define QVD_KIND_mkPut "propput"
// Turns each line of a .def list into one TSlot initializer, with the comma that separates it from
// the next. A function named Czro gives its name, "function" and its place in the vtable.
// TInterface is whatever the including specialization declares, so that alias must come before the
// include.
#define QVD_MEMBER(aId, aName, aKind, aParams)                                                               \
  {#aName, QVD_KIND_##aKind, static_cast<int64_t>(VtableSlot(&TInterface::QVD_SLOT_##aKind(aName)))},
template <> std::vector<TSlot> CppSlots<IqvdGovUtils>() {
  using TInterface = IqvdGovUtils;
  return {
#include "qvd/gov/IqvdGovUtils.def"
  };
}
template <> std::vector<TSlot> CppSlots<IqvdGovX>() {
  using TInterface = IqvdGovX;
  return {
#include "qvd/gov/IqvdGovX.def"
  };
}
template <> std::vector<TSlot> CppSlots<IHttpSettings>() {
  using TInterface = IHttpSettings;
  return {
#include "qvd/gov/IHttpSettings.def"
  };
}
#undef QVD_MEMBER

TEST(qvdFiscogovDescription, SlotsAndMembersAreTheOnesTheObjectsHave) {
  std::ifstream in(DescriptionFile());
  ASSERT_TRUE(in) << DescriptionFile();
  nlohmann::json description = nlohmann::json::parse(in);
  EXPECT_EQ(description["library"], "Fiscogov");
  EXPECT_EQ(description["libid"], "{F9971789-2CC2-4C24-B3C1-E2BF47707AB4}");
  // Returns a copy of the named interface's entry, or a null value if there is none. Asking a null
  // value for its members gives an empty list, so a missing interface shows up as a size mismatch.
  auto interface = [&](const std::string& aName) {
    for (const auto& i : description["interfaces"])
      if (i["name"] == aName)
        return i;
    return nlohmann::json();
  };
  struct TCase {
    const char* Name;
    std::vector<TSlot> Slots;
  } cases[] = {{"IqvdGovUtils", CppSlots<IqvdGovUtils>()},
               {"IqvdGovX", CppSlots<IqvdGovX>()},
               {"IHttpSettings", CppSlots<IHttpSettings>()}};
  for (const auto& c : cases) {
    nlohmann::json members = interface(c.Name)["members"];
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same
    // position.
    ASSERT_EQ(members.size(), c.Slots.size()) << c.Name;
    // Compared by position, so the description must also keep the members in the order of the .def
    // list.
    for (size_t i = 0; i < c.Slots.size(); ++i) {
      EXPECT_EQ(members[i]["name"], c.Slots[i].Name) << c.Name;
      EXPECT_EQ(members[i]["kind"], c.Slots[i].Kind) << c.Slots[i].Name;
      EXPECT_EQ(members[i]["slot"], c.Slots[i].Slot) << c.Slots[i].Name;
    }
  }
  // One member in full, and an event interface (no slots: its members are called through Invoke).
  nlohmann::json czro, utils = interface("IqvdGovUtils");
  for (const auto& m : utils["members"])
    if (m["name"] == "Czro")
      czro = m;
  // The returned text stands under "result", apart from the two inputs in "params", although the
  // C++ call takes it as a last pointer argument.
  EXPECT_EQ(czro, nlohmann::json::parse(R"({"name": "Czro", "dispid": 218, "kind": "function", "slot": 24,
      "params": [{"name": "aText", "type": "BSTR", "vt": "VT_BSTR", "direction": "in"},
                 {"name": "aLength", "type": "int32_t", "vt": "VT_I4", "direction": "in"}],
      "result": {"name": "aResult", "type": "BSTR", "vt": "VT_BSTR"}})"));
  nlohmann::json events = interface("IqvdGovXEvents");
  EXPECT_EQ(events["kind"], "dispinterface");
  EXPECT_EQ(events["iid"], "{B16DD9E2-B6D6-4AA1-9245-212F6E00588B}");
  // The event is picked by index, so its place in the list is checked as well as its content.
  EXPECT_EQ(events["members"][1], nlohmann::json::parse(R"({"name": "OnLog", "dispid": 205, "kind": "event",
      "params": [{"name": "aSufix", "type": "BSTR", "vt": "VT_BSTR", "direction": "in"},
                 {"name": "aId", "type": "BSTR", "vt": "VT_BSTR", "direction": "in"},
                 {"name": "aFilename", "type": "BSTR", "vt": "VT_BSTR", "direction": "in"}]})"));
  nlohmann::json strings = interface("IStrings");
  EXPECT_EQ(strings["imported"], true);
}

TEST(qvdFiscogovRelocation, RuntimeIsFoundBesideTheLibrary) {
  // The quotes keep a path with blanks in one piece for the shell.
  std::string dynamic = Output(std::string("readelf -d '") + QVD_FISCOGOV_PATH + "'");
  // The loader replaces $ORIGIN with the folder of the library itself, which is what lets the pair
  // be moved together.
  EXPECT_NE(dynamic.find("Library runpath: [$ORIGIN]"), std::string::npos) << dynamic;
  EXPECT_NE(dynamic.find("Shared library: [libqvdcom.so.1]"), std::string::npos) << dynamic;

  // Copied together into a folder of their own, with nothing on the loader's path, the two still load.
  TqvdTestRegistry scratch;
  fs::path library = fs::canonical(QVD_FISCOGOV_PATH);
  fs::copy_file(library, fs::path(scratch.Dir()) / "libFiscogov.so");
  // Copied under the exact name the library asks for, as the loader looks for that file name.
  fs::copy_file(library.parent_path() / "libqvdcom.so.1", fs::path(scratch.Dir()) / "libqvdcom.so.1");
  // With LD_LIBRARY_PATH removed, the copied runtime has to be found through the run path. A
  // loader error goes to standard error, which is redirected, so it appears in the failed
  // comparison.
  std::string command = "env -u LD_LIBRARY_PATH " QVD_FOREIGN_HOST_ENV
                        " /usr/bin/python3 -c \"import ctypes; ctypes.CDLL('" +
                        scratch.Dir() + "/libFiscogov.so'); print('loaded')\" 2>&1";
  EXPECT_EQ(Output(command), "loaded\n");
}

} // namespace
} // namespace qvd::test
