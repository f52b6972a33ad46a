#pragma once
// The temporary files an archive's interrupted writes left beside it. libzip writes a changed
// archive into "<archive>.XXXXXX" (six letters or digits) and renames that over the archive; a
// process killed in between leaves the temporary behind, one more after every such crash.
#include <string>

// Removes the archive's own leftover temporaries, once per archive path in this process (the
// first time it is opened): regular files named exactly as libzip names them, and only those
// last changed before this process started, since a newer one may be another process's write in
// progress. Nothing else in the folder is touched.
void RemoveArchiveLeftovers(const std::string& archivePath);

// Whether name is one of libzip's temporary names for the archive file archiveName.
bool IsArchiveTemporaryName(const std::string& name, const std::string& archiveName);
