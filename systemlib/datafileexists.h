#pragma once
// Whether the mounted data file systems ("DEV") hold a file, without loading it.
#include <cstdint>

// False as well when the file layer is not running. size, when given, gets the file's size.
bool DataFileExists(const char* path, uint32_t* size = nullptr);
