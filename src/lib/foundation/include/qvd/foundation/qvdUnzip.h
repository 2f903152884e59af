// qvd foundation: extracting a ZIP archive.
#pragma once

#include <string>

namespace qvd {

/// Extracts every entry of aArchiveName under aPathDestiny, keeping the archive's relative paths (backslashes
/// read as separators) and creating sub-folders as needed; existing files are overwritten. The whole archive
/// is refused before anything is written when an entry's name is absolute or climbs out with "..", when its
/// path below the target meets a symbolic link (a link standing where a file goes is replaced, never
/// followed) or a file where a folder must be, or when the declared sizes add up past cqvdMaxExpandedBytes
/// (qvdLimits.h). Files are written under temporary names and named only once every entry is complete, so
/// an archive that fails half-way (damaged data, sizes that lie past the limit) leaves nothing behind either.
/// True when everything succeeded, False on any error (never throws); the reason of a refusal goes to
/// EngineLog.
bool UnZipFile(const std::string& aArchiveName, const std::string& aPathDestiny);

} // namespace qvd
