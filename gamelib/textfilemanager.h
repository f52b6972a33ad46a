#pragma once
// Whole text files of the data folder held in memory by name, shared by reference count: the
// prefab assets of kind "FILE". A file is read through the file layer, so a name a script or a
// mod gives can only reach the data folder.
#include <cstdint>
#include <vector>

#include "util/resourcemanager.h"

// The file's bytes followed by one 0 byte.
struct TextFile {
    std::vector<uint8_t> bytes;
    const char* GetText() const { return reinterpret_cast<const char*>(bytes.data()); }
};

class TextFileManager : public ResourceManager<TextFile> {
protected:
    // Null for a path outside the data folder or a file the file layer cannot load.
    TextFile* DoLoad(const char* path, bool option, bool report) override;
};
