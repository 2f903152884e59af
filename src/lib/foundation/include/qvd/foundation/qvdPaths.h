// qvd foundation: the host program's folder, the resolution of relative names against it, folder tests,
// temporary and special folders, the folder chooser, and copying and deleting folders.
//
// Paths use "/"; a name written Windows-style in a setting has its backslashes read as separators. On this
// platform a name "with a drive part" is an absolute name (it starts with "/", which also covers a UNC name
// "\\server\share" once its backslashes are read as separators).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qvd {

/// Folder of the running program (/proc/self/exe), with a trailing "/", unless a test has set another one.
/// Never changes otherwise; thread-safe.
std::string AppDir();

/// Overrides AppDir for the whole process (tests); an empty text restores the real folder. A missing
/// trailing "/" is added.
void SetAppDirForTesting(std::string aDir);

/// The application folder, ending in "/". Throws EqvdDirNotFoundException
/// "Não foi possível encontrar o Diretório Atual: %s" when it does not exist.
std::string GetActualDir();

/// Backslashes read as separators ("Templates\\Vm10\\x.rtm" -> "Templates/Vm10/x.rtm").
std::string NormalizeSeparators(std::string_view aPath);

/// True for an absolute name (after reading backslashes as separators).
bool HasDrivePart(std::string_view aPath);

/// Appends "/" to a path that is not empty and does not end in "/".
void FixSlash(std::string& aPath);

/// Resolves a file or folder name: a relative name that exists (file or folder) under the application folder
/// gives that path; else a name that is an existing folder gives itself; else the name comes back unchanged
/// (separators normalised). An existing folder always ends in "/". No "." or ".." parts are folded.
std::string ExpandPathFull(std::string_view aName);

/// A relative name put after the application folder, then passed through ExpandPathFull; an absolute
/// name goes straight to ExpandPathFull. The empty name stays empty. Missing files are no error.
std::string ExpandPath(std::string_view aPath);

/// aPath with exactly one trailing "/" (the empty path stays empty).
std::string IncludeTrailingPathDelimiter(std::string_view aPath);
/// aPath without its trailing "/" (the root "/" is kept).
std::string ExcludeTrailingPathDelimiter(std::string_view aPath);

/// True when aPath is a folder (links followed). When its attributes cannot be read, False for the
/// "no such thing" errors (missing, not a folder on the way, name too long, link loop, host down or
/// unreachable) and True for any other error (access denied, for example).
bool qvdDirectoryExists(std::string_view aPath);

/// True when aPath names something that is not a folder (links followed): a file, or a device or pipe a
/// setting may name. False for an empty name and whenever its attributes cannot be read.
bool qvdFileExists(std::string_view aPath);

/// The Windows folder does not exist on Linux: always throws EqvdException
/// "Não existe pasta do Windows no Linux (GetWindowsDir)".
std::string GetWindowsDir();

/// The user's temporary folder ($TMPDIR, else /tmp), with a trailing "/"; no checks.
std::string TempDir();

/// A usable temporary folder: TempDir() when it exists or can be created (with "/"), else "/tmp", else
/// "/var/tmp" (these two without "/"). Throws EqvdException with the system's error text when none works.
std::string GetTempDir();

/// The special folder of a shell folder code (the five codes of GetDiretoriosEspeciais), without a trailing
/// "/"; an empty text for any other code.
std::string GetShellFolder(int32_t aCsidl);

/// Special folders: 0 the user's documents ($XDG_DOCUMENTS_DIR, else ~/Documents), 1 application data common
/// to all users (/var/lib), 2 the user's local application data ($XDG_DATA_HOME, else ~/.local/share),
/// 3 programs (/opt), 4 documents common to all users (/srv). No trailing "/". Any other number throws
/// EqvdException "Valor inesperado %s. Utilize: %s".
std::string GetDiretoriosEspeciais(int32_t aFolder);

/// Answers a folder request: the chosen folder, or an empty text for "cancelled".
using TqvdFolderChooser = std::function<std::string(const std::string& aTitle, int32_t aFlag)>;

/// Replaces the process-wide folder chooser (a library has no dialog of its own); an empty function restores
/// the default, which always answers "cancelled".
void SetFolderChooser(TqvdFolderChooser aChooser);

/// Asks the folder chooser; aFlag is passed on unchanged. An empty text means cancelled.
std::string BrowseDialog(const std::string& aTitle, int32_t aFlag);

/// Copies a folder with everything in it, overwriting files, without asking. When aTarget is an existing
/// folder the copy lands inside it under the source's name; otherwise aTarget becomes the copy.
/// Throws EqvdDirNotFoundException for an empty source ("Diretório fonte não pode ficar em branco"), an empty
/// target ("Diretório destino não pode ficar em branco") or a source that is no folder
/// ("Diretório \"%s\" é inexistente"). Returns False when the copy fails.
bool CopyDirectory(const std::string& aSource, const std::string& aTarget);

/// Deletes the files directly in aFolder, removes its empty sub-folders (no recursion), then the folder
/// itself when it is empty. Failures are ignored.
void DeleteDirectory(const std::string& aFolder);

} // namespace qvd
