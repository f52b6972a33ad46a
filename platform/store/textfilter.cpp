#include "platform/store/textfilter.h"

#include <cstring>
#include <vector>

#include "transport/netid.h"

int StoreFilterText(int context, uint64_t senderStoreId, const char* text, char* out, uint32_t size) {
    if (!out || size == 0) return 0;
    // The local stand-in has no word list: the text passes unchanged.
    const size_t length = text ? std::strlen(text) : 0;
    const size_t copied = length < size - 1 ? length : size - 1;
    if (copied) std::memcpy(out, text, copied);
    out[copied] = '\0';
    return 0;
}

bool FilterTextThroughPlatform(std::string& text, int context, const NetID& sender) {
    std::vector<char> output(text.size() + 1);
    const int filtered = StoreFilterText(context, sender.GetSteamID(), text.c_str(), output.data(),
                                         static_cast<uint32_t>(output.size()));
    text.assign(output.data());
    return filtered > 0;
}
