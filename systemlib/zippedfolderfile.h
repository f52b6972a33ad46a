#pragma once
// The file behind a zipped folder's archive. libzip reads the archive file as it is on disk and
// writes a changed archive through the file layer's writer (FileUtil::AtomicFileWriter): into a
// temporary file beside the archive, named after it with our writers' mark and random part
// (FileUtil::NewWriterTempPath) and locked by its writer, which is synced and renamed over the
// archive only once complete. A write cut short leaves the archive as it was; a process killed
// during one leaves that temporary file behind, held by no one, which is how its leftovers are
// told from anything an operator keeps beside the archive (systemlib/zippedfolderleftovers.h).
#include <zip.h>

#include <string>

// Opens the archive at a storage path for reading and writing, starting a new one when it is
// missing (or present but unreadable: then the new one replaces it when written). An existing
// archive keeps its file mode when rewritten. Null on failure, with libzip's error code in *error.
zip_t* OpenArchiveFile(const std::string& storagePath, int* error);
