#pragma once
// The helper through which the engine runs text through the store platform's chat word filter
// (systemlib/storeplatform.h). Without a store platform nothing is filtered.
#include <string>

#include "systemlib/storeplatform.h"

class NetID;

// Replaces text by the filter's output; true when anything was filtered.
bool FilterTextThroughPlatform(std::string& text, int context, const NetID& sender);
