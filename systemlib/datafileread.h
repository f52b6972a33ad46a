#pragma once
// Reading a whole file of the data folder through the file layer, for loaders whose paths come
// from scripts and mods.
#include <cstdint>
#include <string>
#include <vector>

// The file's bytes; false (bytes empty) when the path is not a data path (PathPolicy::IsDataPath)
// or the file cannot be loaded.
bool ReadDataFile(const std::string& path, std::vector<uint8_t>& bytes);
