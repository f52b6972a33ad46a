#include "platform/store/textfilter.h"

#include <vector>

#include "transport/netid.h"

bool FilterTextThroughPlatform(std::string& text, int context, const NetID& sender) {
    std::vector<char> output(text.size() + 1);
    const int filtered = StoreFilterText(context, sender.GetSteamID(), text.c_str(), output.data(),
                                         static_cast<uint32_t>(output.size()));
    text.assign(output.data());
    return filtered > 0;
}
