#pragma once
// The store platform's chat word filter, and the helper through which the engine runs text
// through it. Without a store platform nothing is filtered.
#include <cstdint>
#include <string>

class NetID;

// Writes the filtered text into out (at most size bytes, zero-terminated) and returns the
// number of characters the filter replaced.
int StoreFilterText(int context, uint64_t senderStoreId, const char* text, char* out, uint32_t size);

// Replaces text by the filter's output; true when anything was filtered.
bool FilterTextThroughPlatform(std::string& text, int context, const NetID& sender);
