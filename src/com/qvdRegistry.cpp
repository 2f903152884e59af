/*
 * Stores class, ProgID, type library and interface registrations as sections of ini-style text
 * files, and turns a ProgID or class id into a class object from a shared library. Changes go
 * through ChangeRegistry, which locks, loads, edits and replaces one scope's file. Lookups go
 * through LookupValue, which searches the user file before the machine file and reuses parsed
 * copies while the files on disk stay the same. CoCreateInstance asks CoGetClassObject for a
 * factory; that call finds the library path, loads the library once per process and calls its
 * DllGetClassObject.
 */
#include "qvd/com/qvdRegistry.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "qvd/com/qvdDispatch.h"

namespace qvd::com {
namespace {

namespace fs = std::filesystem;

std::string Lower(std::string_view aText) {
  std::string out(aText);
  for (auto& c : out)
    c = AsciiLower(c);
  return out;
}

std::string Trim(std::string_view aText) {
  size_t b = aText.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos)
    return {};
  size_t e = aText.find_last_not_of(" \t\r\n");
  return std::string(aText.substr(b, e - b + 1));
}

// The registry file: sections in file order, keys in section order; names compared without regard to case.
struct TRegistryFile {
  struct TSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Values;
  };
  std::vector<TSection> Sections;

  // Returns the first section of that name, or null. The pointer goes into Sections, so a later
  // Put or Erase can invalidate it.
  TSection* Find(std::string_view aName) {
    for (auto& s : Sections)
      if (Lower(s.Name) == Lower(aName))
        return &s;
    return nullptr;
  }
  // A missing section, a missing key and an empty value all give an empty string, so callers can't
  // tell them apart by the result.
  std::string Read(std::string_view aSection, std::string_view aKey) {
    if (TSection* s = Find(aSection))
      for (auto& [k, v] : s->Values)
        if (Lower(k) == Lower(aKey))
          return v;
    return {};
  }
  void Erase(std::string_view aSection) {
    std::erase_if(Sections, [&](const TSection& s) { return Lower(s.Name) == Lower(aSection); });
  }
  // Replaces the section as a whole: keys of the old one that aValues lacks are gone. The new
  // section goes to the end of the file.
  void Put(std::string_view aSection, std::vector<std::pair<std::string, std::string>> aValues) {
    Erase(aSection);
    Sections.push_back({std::string(aSection), std::move(aValues)});
  }

  // A file that cannot be opened gives an empty registry, because the first getline fails.
  // Comments, lines before the first section and lines without '=' are not kept, so they vanish
  // when the registry is next rewritten.
  static TRegistryFile Load(const std::string& aFileName) {
    TRegistryFile file;
    std::ifstream in(aFileName);
    std::string line;
    TSection* current = nullptr;
    while (std::getline(in, line)) {
      std::string text = Trim(line);
      if (text.empty() || text[0] == ';' || text[0] == '#')
        continue;
      if (text.front() == '[' && text.back() == ']') {
        file.Sections.push_back({text.substr(1, text.size() - 2), {}});
        // Taken anew after each push_back, since growing the vector may move the sections and
        // leave the old pointer dangling.
        current = &file.Sections.back();
      } else if (auto eq = text.find('='); eq != std::string::npos && current) {
        // Splits at the first '=', so a value may hold more of them: "Name = a=b" gives key "Name"
        // and value "a=b".
        current->Values.emplace_back(Trim(text.substr(0, eq)), Trim(text.substr(eq + 1)));
      }
    }
    return file;
  }

  std::string Text() const {
    std::ostringstream out;
    for (const auto& s : Sections) {
      out << '[' << s.Name << "]\n";
      for (const auto& [k, v] : s.Values)
        out << k << '=' << v << '\n';
      out << '\n';
    }
    return out.str();
  }
};

// Holds an exclusive lock on "<registry>.lock" for a read-modify-write of the registry.
class TRegistryLock {
public:
  explicit TRegistryLock(const std::string& aFileName) {
    // The lock sits on a file of its own because saving replaces the registry by renaming: a lock
    // on the registry would stay with the old file while another process locked the new one.
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and holding the
    // lock.
    FHandle = ::open((aFileName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (FHandle < 0 || ::flock(FHandle, LOCK_EX) != 0)
      throw std::runtime_error("cannot lock the class registry " + aFileName);
  }
  ~TRegistryLock() {
    // Closing the descriptor releases the lock; the lock file itself stays on disk for the next
    // writer.
    if (FHandle >= 0)
      ::close(FHandle);
  }
  TRegistryLock(const TRegistryLock&) = delete;
  TRegistryLock& operator=(const TRegistryLock&) = delete;

private:
  int FHandle = -1;
};

void SaveAtomically(const std::string& aFileName, const std::string& aText) {
  // The temporary file lies in the registry's own directory, so the rename stays within one file
  // system and a reader opens either the old text or the new one, not a half-written file.
  std::string temp = aFileName + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << aText;
    // Flushed before the check, so that a write error still hidden in the buffer shows up before
    // the good file is replaced.
    out.flush();
    if (!out)
      throw std::runtime_error("cannot write " + temp);
  }
  if (std::rename(temp.c_str(), aFileName.c_str()) != 0) {
    std::remove(temp.c_str());
    throw std::runtime_error("cannot replace " + aFileName);
  }
}

// Runs aChange on a freshly loaded registry and saves the result. If a step before the rename
// throws, the registry file keeps its old content and the caller gets E_FAIL.
template <class TChange> HRESULT ChangeRegistry(TqvdRegistryScope aScope, TChange aChange) noexcept {
  try {
    std::string fileName = RegistryFileName(aScope);
    // Must come before the lock, whose file is created in this directory.
    fs::create_directories(fs::path(fileName).parent_path());
    TRegistryLock lock(fileName);
    // Loaded under the lock and not taken from the cache; otherwise two registrations at once
    // could each start from the same text and the later save would drop the other's sections.
    TRegistryFile file = TRegistryFile::Load(fileName);
    aChange(file);
    SaveAtomically(fileName, file.Text());
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

// The files a lookup reads, the one that wins first.
std::vector<std::string> LookupFiles() {
  // A non-empty QVD_COM_REGISTRY replaces both files, so neither the user nor the machine registry
  // is consulted.
  if (const char* single = std::getenv("QVD_COM_REGISTRY"); single && *single)
    return {single};
  return {RegistryFileName(TqvdRegistryScope::rsUser), RegistryFileName(TqvdRegistryScope::rsMachine)};
}

// A registry file as last read, kept while the file on disk is the same one: every object creation looks
// its class up, and reading the file each time costs more than many an object's whole call. A registration
// replaces the file by renaming, so its identity, size and time tell a change.
std::shared_ptr<TRegistryFile> CachedRegistryFile(const std::string& aFileName) {
  struct TEntry {
    dev_t Device;
    ino_t Inode;
    off_t Size;
    timespec Modified;
    std::shared_ptr<TRegistryFile> File;
  };
  static std::mutex lock;
  static std::map<std::string, TEntry> cache;
  // The file is examined before it is read. If it is replaced in between, the entry pairs the old
  // identity with the new content, and the next lookup sees a difference and reads again.
  struct stat info {};
  if (::stat(aFileName.c_str(), &info) != 0)
    return std::make_shared<TRegistryFile>();
  // Held during the load as well, so threads that miss together don't parse the same file twice.
  // The returned object is shared and used after the mutex is released, so callers must only read
  // it.
  std::lock_guard guard(lock);
  auto it = cache.find(aFileName);
  if (it != cache.end() && it->second.Device == info.st_dev && it->second.Inode == info.st_ino &&
      it->second.Size == info.st_size && it->second.Modified.tv_sec == info.st_mtim.tv_sec &&
      it->second.Modified.tv_nsec == info.st_mtim.tv_nsec)
    return it->second.File;
  auto file = std::make_shared<TRegistryFile>(TRegistryFile::Load(aFileName));
  // Replaces a stale entry; a lookup still using the old parsed file keeps it alive through its
  // own shared_ptr.
  cache[aFileName] = {info.st_dev, info.st_ino, info.st_size, info.st_mtim, file};
  return file;
}

std::string LookupValue(std::string_view aSection, std::string_view aKey) {
  for (const auto& fileName : LookupFiles()) {
    std::shared_ptr<TRegistryFile> file = CachedRegistryFile(fileName);
    // The first file with the section decides, even when the key is missing there. A user section
    // for a class without "Library" therefore gives an empty string, although the machine file may
    // name one.
    if (file->Find(aSection))
      return file->Read(aSection, aKey);
  }
  return {};
}

// Where a lookup looked, for a failure's description: each file, and which of them does not exist.
std::string LookupPlaces() {
  std::string places;
  for (const auto& fileName : LookupFiles()) {
    if (!places.empty())
      places += " or ";
    places += fileName;
    std::error_code error;
    if (!fs::exists(fileName, error))
      places += " (no such file)";
  }
  return "the class registry " + places;
}

// A lookup's failure: its code, and an error object that names what was looked for and where.
HRESULT LookupFailure(HRESULT aCode, const std::string& aWhat) noexcept {
  try {
    return ReportFailure(std::string(HResultText(aCode)) + ": " + aWhat, {}, aCode);
  } catch (...) {
    return aCode;
  }
}

// Registration, removal and lookup all build the section name here, so a change to the format must
// also suit RegisteredEntries, which splits the name at the backslash.
std::string ClassSection(const GUID& aClsid) {
  return "CLSID\\" + GuidToString(aClsid);
}

std::string InterfaceSection(const IID& aIid) {
  return "Interface\\" + GuidToString(aIid);
}

} // namespace

std::string RegistryFileName(TqvdRegistryScope aScope) {
  // The override applies to both scopes, so with it set, user and machine registrations share one
  // file. An empty variable counts as unset, here and below.
  if (const char* single = std::getenv("QVD_COM_REGISTRY"); single && *single)
    return single;
  if (aScope == TqvdRegistryScope::rsMachine)
    return "/etc/qvd/com-registry.ini";
  std::string base;
  // With XDG_DATA_HOME unset and HOME=/home/a, the result is
  // "/home/a/.local/share/qvd/com-registry.ini".
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    base = data;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::string(home) + "/.local/share";
  else
    base = "/tmp";
  return base + "/qvd/com-registry.ini";
}

// All sections are written in one ChangeRegistry call, so they appear together or not at all.
// Registering again replaces the earlier sections instead of adding duplicates.
HRESULT RegisterServer(TqvdRegistryScope aScope, const std::vector<TqvdClassRegistration>& aClasses,
                       const TqvdTypeLibRegistration& aTypeLib) noexcept {
  return ChangeRegistry(aScope, [&](TRegistryFile& aFile) {
    for (const auto& c : aClasses) {
      aFile.Put(ClassSection(c.Clsid), {{"Name", c.Name},
                                        {"ProgID", c.ProgId},
                                        {"Library", c.Library},
                                        {"ThreadingModel", c.ThreadingModel}});
      // The link from name to class id that CLSIDFromProgID follows.
      aFile.Put("ProgID\\" + c.ProgId, {{"CLSID", GuidToString(c.Clsid)}});
    }
    std::vector<std::pair<std::string, std::string>> typeLib = {
        {"Name", aTypeLib.Name}, {"Version", aTypeLib.Version}, {"Library", aTypeLib.Library}};
    // Leaving the key out loses nothing: Read gives an empty string for a missing key too.
    if (!aTypeLib.Description.empty())
      typeLib.emplace_back("Description", aTypeLib.Description);
    aFile.Put("TypeLib\\" + GuidToString(aTypeLib.LibId), std::move(typeLib));
    for (const auto& i : aTypeLib.Interfaces)
      aFile.Put(InterfaceSection(i.Iid),
                {{"Name", i.Name}, {"TypeLib", GuidToString(aTypeLib.LibId)}, {"Version", aTypeLib.Version}});
  });
}

// Sections are erased by id and ProgID without comparing their "Library", so a registration of the
// same ids by another library goes too. Sections that don't exist are no error.
HRESULT UnregisterServer(TqvdRegistryScope aScope, const std::vector<TqvdClassRegistration>& aClasses,
                         const TqvdTypeLibRegistration& aTypeLib) noexcept {
  return ChangeRegistry(aScope, [&](TRegistryFile& aFile) {
    for (const auto& c : aClasses) {
      aFile.Erase(ClassSection(c.Clsid));
      aFile.Erase("ProgID\\" + c.ProgId);
    }
    aFile.Erase("TypeLib\\" + GuidToString(aTypeLib.LibId));
    for (const auto& i : aTypeLib.Interfaces)
      aFile.Erase(InterfaceSection(i.Iid));
  });
}

// Reads one scope's file directly, past the cache, and collects what was registered for aLibrary.
TqvdLibraryEntries RegisteredEntries(TqvdRegistryScope aScope, const std::string& aLibrary) {
  TRegistryFile file = TRegistryFile::Load(RegistryFileName(aScope));
  TqvdLibraryEntries entries;
  auto idOf = [](const std::string& aSection) {
    GUID guid{};
    // Takes the text after the first backslash. Without one, find gives npos, and npos + 1 wraps
    // to 0, so the whole name is parsed.
    TryParseGuid(aSection.substr(aSection.find('\\') + 1), guid);
    return guid;
  };
  for (const auto& section : file.Sections) {
    std::string kind = Lower(section.Name.substr(0, section.Name.find('\\')));
    // The path is compared exactly, with regard to case, unlike section and key names.
    if (file.Read(section.Name, "Library") != aLibrary)
      continue;
    if (kind == "clsid")
      entries.Classes.push_back({idOf(section.Name), file.Read(section.Name, "ProgID"),
                                 file.Read(section.Name, "Name"), aLibrary,
                                 file.Read(section.Name, "ThreadingModel")});
    else if (kind == "typelib")
      entries.TypeLibs.push_back({idOf(section.Name), file.Read(section.Name, "Name"),
                                  file.Read(section.Name, "Version"), aLibrary,
                                  file.Read(section.Name, "Description")});
  }
  // A second pass, because interface sections carry their type library's id and not the library
  // path, and may stand before that type library in the file.
  for (auto& typeLib : entries.TypeLibs)
    for (const auto& section : file.Sections)
      if (Lower(section.Name.substr(0, section.Name.find('\\'))) == "interface" &&
          Lower(file.Read(section.Name, "TypeLib")) == Lower(GuidToString(typeLib.LibId)))
        typeLib.Interfaces.push_back({idOf(section.Name), file.Read(section.Name, "Name")});
  return entries;
}

HRESULT CLSIDFromProgID(const OLECHAR* aProgId, CLSID* aClsid) noexcept {
  if (!aProgId || !aClsid)
    return E_POINTER;
  *aClsid = CLSID{};
  try {
    std::string progId = Utf16ToUtf8(aProgId);
    std::string text = LookupValue("ProgID\\" + progId, "CLSID");
    // Covers an unknown ProgID as well as a section whose CLSID is missing or empty.
    if (text.empty())
      return LookupFailure(CO_E_CLASSSTRING, "ProgID \"" + progId + "\" is not in " + LookupPlaces());
    if (!TryParseGuid(text, *aClsid))
      return LookupFailure(CO_E_CLASSSTRING, "ProgID \"" + progId + "\" has the malformed class id \"" +
                                                 text + "\" in " + LookupPlaces());
    return S_OK;
  } catch (...) {
    return CO_E_CLASSSTRING;
  }
}

HRESULT CLSIDFromString(const OLECHAR* aText, CLSID* aClsid) noexcept {
  if (!aText || !aClsid)
    return E_POINTER;
  std::string text = Utf16ToUtf8(aText);
  // A leading brace settles the form: such text is parsed as a class id and, if malformed, fails
  // without a registry lookup. Other text, such as "Acme.Thing", is taken as a ProgID.
  if (!text.empty() && text.front() == '{')
    return TryParseGuid(text, *aClsid)
               ? S_OK
               : LookupFailure(CO_E_CLASSSTRING, "\"" + text + "\" is not a class id");
  return CLSIDFromProgID(aText, aClsid);
}

// The context and reserved arguments are ignored: the server is loaded into this process whatever
// the caller asks for.
HRESULT CoGetClassObject(REFCLSID aClsid, uint32_t, void*, REFIID aIid, void** aObject) noexcept {
  if (!aObject)
    return E_POINTER;
  *aObject = nullptr;
  static std::mutex loadLock;
  static std::map<std::string, void*> loaded;
  try {
    std::string library = LookupValue(ClassSection(aClsid), "Library");
    if (library.empty())
      return LookupFailure(REGDB_E_CLASSNOTREG,
                           "class " + GuidToString(aClsid) + " is not in " + LookupPlaces());
    void* handle;
    {
      // Guards the map and keeps two threads from loading one library twice. The block ends before
      // DllGetClassObject is called, so a server may create other objects from there. Static
      // initialisers run inside dlopen with this mutex held, so they must not call back into this
      // function.
      std::lock_guard guard(loadLock);
      auto found = loaded.find(library);
      if (found == loaded.end()) {
        // Kept loaded for the life of the process: objects may outlive any one client.
        handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
          // Fetched before anything else, since a later dl call could replace the message. A
          // failed load is not remembered, so the next request tries again.
          const char* why = ::dlerror();
          return LookupFailure(CO_E_DLLNOTFOUND, library + " (class " + GuidToString(aClsid) +
                                                     "): " + (why ? why : "dlopen failed"));
        }
        found = loaded.emplace(library, handle).first;
      }
      handle = found->second;
    }
    using TGetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    auto getClassObject = reinterpret_cast<TGetClassObject>(::dlsym(handle, "DllGetClassObject"));
    if (!getClassObject)
      return LookupFailure(CO_E_ERRORINDLL, library + " has no DllGetClassObject");
    // The server's own result is passed on unchanged, including its refusal of a class or
    // interface.
    return getClassObject(aClsid, aIid, aObject);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CoCreateInstance(REFCLSID aClsid, IUnknown* aOuter, uint32_t aClsContext, REFIID aIid,
                         void** aObject) noexcept {
  if (!aObject)
    return E_POINTER;
  *aObject = nullptr;
  TqvdComPtr<IClassFactory> factory;
  // The factory is needed for one call; the smart pointer releases it on return, while the new
  // object lives on through its own reference.
  HRESULT hr = CoGetClassObject(aClsid, aClsContext, nullptr, IID_IClassFactory, factory.OutVoid());
  if (Failed(hr))
    return hr;
  return factory->CreateInstance(aOuter, aIid, aObject);
}

// There is no per-thread or per-process state to set up, so objects can be created without this
// call.
HRESULT CoInitialize(void*) noexcept {
  return S_OK;
}
void CoUninitialize() noexcept {}

// Only the word "user", ignoring case and surrounding blanks, selects the user scope: " User "
// does. Null, empty or other text gives the machine scope.
TqvdRegistryScope ScopeFromCommandLine(const OLECHAR* aCommandLine) noexcept {
  std::string text = aCommandLine ? Lower(Utf16ToUtf8(aCommandLine)) : std::string();
  return Trim(text) == "user" ? TqvdRegistryScope::rsUser : TqvdRegistryScope::rsMachine;
}

} // namespace qvd::com
