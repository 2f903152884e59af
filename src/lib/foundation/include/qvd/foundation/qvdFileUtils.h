// qvd foundation: the file and process primitives every unit shares: reading a whole file, replacing a file
// atomically, creating a file under a unique name, starting a program without a shell, and telling whether a
// set of files is as it was when something was built from them. None of them
// throws: each reports failure with errno (or the error number it returns), so every caller keeps its own
// message.
#pragma once

#include <sys/types.h>

#include <ctime>

#include <string>
#include <string_view>
#include <vector>

namespace qvd {

/// How ReadFileBytes ended.
enum class TqvdReadFile {
  rfOk,
  rfCannotOpen, // nothing read; errno says why
  rfCannotRead  // aBytes holds what was read before the error; errno says why
};
/// Reads the whole file aFileName into aBytes (replacing its content).
TqvdReadFile ReadFileBytes(const std::string& aFileName, std::string& aBytes);

/// aMode minus the process's umask: the bits a file created with aMode gets.
mode_t WithUmask(mode_t aMode);
/// The permission bits of the file aFileName; aDefault when there is none.
mode_t ExistingModeOr(const std::string& aFileName, mode_t aDefault);
/// The permission bits WriteFileAtomic gives the file: exactly the bits given, or (KeptOrNew) the bits of the
/// file it replaces, a new file getting the bits given minus the umask, applied by the kernel as it creates
/// the file (the mask is neither read nor changed, and a folder's default ACL applies as to any new file).
struct TqvdFileMode {
  TqvdFileMode(mode_t aExact) : Bits(aExact) {}
  static TqvdFileMode KeptOrNew(mode_t aNew) {
    TqvdFileMode mode(aNew);
    mode.Kept = true;
    return mode;
  }
  mode_t Bits;
  bool Kept = false;
};
/// What WriteFileAtomic does when aFileName already exists.
enum class TqvdExistingFile {
  efReplace, // the new file takes the name (a link at the name is replaced, never followed)
  efKeep     // the existing file stays and the write fails with EEXIST
};
/// Whether WriteFileAtomic waits for the disk before the file takes its name.
enum class TqvdFlush {
  flDisk, // survives a power cut once the call returned (a settings file, a download)
  flCache // whole for every reader, left to the system's write-back (a file it replaces too): files written
          // per message, where a wait for the disk on each would set the pace of the whole road
};
/// Writes aBytes to a new file in aFileName's folder (created exclusively, never through a link), gives it
/// the permission bits aMode says, flushes it as aFlush says and then gives it the name aFileName, so the
/// name holds either the old file or the whole new one, never a mix, and nothing is written outside the
/// folder. A folder that is itself a link is followed. False (errno set, nothing left behind) when any step
/// fails.
bool WriteFileAtomic(const std::string& aFileName, std::string_view aBytes, TqvdFileMode aMode,
                     TqvdExistingFile aExisting = TqvdExistingFile::efReplace,
                     TqvdFlush aFlush = TqvdFlush::flDisk);

/// Creates, exclusively, a new empty file named aPattern with its six "X" (followed by aSuffixLength more
/// characters, say ".pdf") replaced so that no other file has the name. The name; empty (errno set) on
/// failure.
std::string CreateUniqueFile(const std::string& aPattern, int aSuffixLength = 0);

/// Starts aArgs[0] (looked up in PATH) with the arguments aArgs, without a shell, in the current environment.
/// 0 with aPid set, or the error number of the failure.
int StartProgram(const std::vector<std::string>& aArgs, pid_t& aPid);
/// Waits for the program aPid to end; its exit code, or -1 when it did not exit normally.
int WaitProgram(pid_t aPid);

} // namespace qvd
