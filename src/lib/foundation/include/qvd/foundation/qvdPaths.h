// qvd foundation: the host program's folder and the resolution of relative names against it.
#pragma once

#include <string>
#include <string_view>

namespace qvd {

/// Folder of the running program (/proc/self/exe), with a trailing "/", unless a test has set another one.
std::string AppDir();

/// Overrides AppDir for the whole process (tests); an empty text restores the real folder. A missing
/// trailing "/" is added.
void SetAppDirForTesting(std::string aDir);

/// Backslashes read as separators ("Templates\\Vm10\\x.rtm" -> "Templates/Vm10/x.rtm").
std::string NormalizeSeparators(std::string_view aPath);

/// A relative name resolved against AppDir (backslashes read as separators); an absolute one is returned
/// with its separators normalised. The empty name stays empty.
std::string ExpandPath(std::string_view aPath);

/// aPath with exactly one trailing "/" (the empty path stays empty).
std::string IncludeTrailingPathDelimiter(std::string_view aPath);
/// aPath without its trailing "/" (the root "/" is kept).
std::string ExcludeTrailingPathDelimiter(std::string_view aPath);

/// The user's temporary folder ($TMPDIR, else /tmp), with a trailing "/".
std::string TempDir();

} // namespace qvd
