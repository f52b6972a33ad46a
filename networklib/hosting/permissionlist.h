#pragma once
// The permission lists' entries and their text files. The block list and the admin list
// ("blocklist.txt", "adminlist.txt") hold one entry a line: user id, Net ID, time of the ban,
// character, server name and server description, split by the byte 0xBA; an older line holds a
// Net ID alone. The whitelist ("whitelist.txt") holds one user id a line. Lines end with a line
// feed; carriage returns are no part of any field (an editor's line endings).
#include <string>
#include <string_view>
#include <vector>

#include "transport/netid.h"

struct cPermissionListEntry {
    std::string mUserId;  // "QU_..." or "OU_..."; empty for a line that held only a Net ID
    NetID mNetID;         // kind none when unknown
    std::string mTimestamp;
    std::string mCharacter;
    std::string mServerName;
    std::string mServerDescription;

    bool operator==(const cPermissionListEntry& other) const = default;
};

namespace permissionlist {

inline constexpr char kFieldSeparator = static_cast<char>(0xBA);

bool IsUserIdText(std::string_view text);
// The field without the bytes that would end a field or a line in the files (0xBA, line feed,
// carriage return), as the writer stores it.
std::string CleanField(std::string_view field);
// Every field of the entry as the writer stores it.
cPermissionListEntry CleanEntry(const cPermissionListEntry& entry);
// The text's lines without their endings; the last line needs no line feed.
std::vector<std::string_view> SplitLines(std::string_view text);

// Entries in file order; empty lines and old-form lines whose Net ID does not parse add nothing.
std::vector<cPermissionListEntry> ParsePermissionList(std::string_view text);
// Every entry as a line of six fields, or its Net ID text alone when it has no user id. Bytes
// that would end a field or a line (0xBA, line feed, carriage return) are left out of the fields.
std::string FormatPermissionList(const std::vector<cPermissionListEntry>& entries);

// The lines that begin with "QU_" or "OU_".
std::vector<std::string> ParseUserIdList(std::string_view text);
std::string FormatUserIdList(const std::vector<std::string>& userIds);

}  // namespace permissionlist
