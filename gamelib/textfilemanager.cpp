/*
 * Reads a whole file into a new TextFile, or gives null when that fails.
 */
#include "gamelib/textfilemanager.h"

#include "systemlib/datafileread.h"

TextFile* TextFileManager::DoLoad(const char* path, bool, bool) {
    auto* file = new TextFile;
    if (!path || !ReadDataFile(path, file->bytes)) {
        delete file;
        return nullptr;
    }
    // GetText reads the bytes as a C string, so even an empty file needs this 0.
    file->bytes.push_back(0);
    return file;
}
