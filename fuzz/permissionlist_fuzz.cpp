// The permission lists' files (block list and admin list; the whitelist's reader on the same
// bytes), as a server's owner may edit them by hand. Input: the file's bytes.
// Promises: what is read and written back reads as the same number of entries, and no written
// field holds a byte that ends a field or a line.
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "networklib/hosting/permissionlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<cPermissionListEntry> entries = permissionlist::ParsePermissionList(text);
    const std::string written = permissionlist::FormatPermissionList(entries);
    FUZZ_CHECK(permissionlist::ParsePermissionList(written).size() == entries.size());
    for (const std::string_view line : permissionlist::SplitLines(written))
        FUZZ_CHECK(line.find('\r') == std::string_view::npos);

    const std::vector<std::string> userIds = permissionlist::ParseUserIdList(text);
    FUZZ_CHECK(permissionlist::ParseUserIdList(permissionlist::FormatUserIdList(userIds)).size() == userIds.size());
    return 0;
}
