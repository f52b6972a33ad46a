#include "networklib/hosting/permissionlist.h"

#include <string>

namespace permissionlist {

namespace {

// A field as the files hold it: without the bytes that separate fields and lines.
void AppendField(std::string& out, std::string_view field) {
    for (const char c : field)
        if (c != kFieldSeparator && c != '\n' && c != '\r') out += c;
}

// The next field of a line, up to a separator or the line's end; none once the line is used up.
bool NextField(std::string_view& line, bool& more, std::string_view& field) {
    if (!more) return false;
    const size_t end = line.find(kFieldSeparator);
    field = line.substr(0, end);
    more = end != std::string_view::npos;
    if (more) line.remove_prefix(end + 1);
    return true;
}

bool ParseNetID(std::string_view text, NetID& netId) { return netId.FromString(text.data(), text.size()); }

}  // namespace

bool IsUserIdText(std::string_view text) { return text.starts_with("QU_") || text.starts_with("OU_"); }

std::string CleanField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    AppendField(out, field);
    return out;
}

cPermissionListEntry CleanEntry(const cPermissionListEntry& entry) {
    cPermissionListEntry clean = entry;
    for (std::string* field : {&clean.mUserId, &clean.mTimestamp, &clean.mCharacter, &clean.mServerName,
                               &clean.mServerDescription})
        *field = CleanField(*field);
    return clean;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<cPermissionListEntry> ParsePermissionList(std::string_view text) {
    std::vector<cPermissionListEntry> entries;
    for (const std::string_view rawLine : SplitLines(text)) {
        // No field holds a carriage return (the writer leaves them out), wherever an editor put one.
        std::string kept(rawLine);
        std::erase(kept, '\r');
        std::string_view line = kept;
        bool more = true;
        std::string_view field;
        NextField(line, more, field);
        if (field.empty()) continue;
        cPermissionListEntry entry;
        if (!IsUserIdText(field)) {
            // The older form names the user by Net ID alone; one that names nobody ("0") adds nothing.
            if (!ParseNetID(field, entry.mNetID) || entry.mNetID.IsEmpty()) continue;
            entries.push_back(std::move(entry));
            continue;
        }
        entry.mUserId = field;
        if (NextField(line, more, field) && !ParseNetID(field, entry.mNetID)) entry.mNetID = NetID();
        for (std::string* target :
             {&entry.mTimestamp, &entry.mCharacter, &entry.mServerName, &entry.mServerDescription}) {
            if (!NextField(line, more, field)) break;
            *target = field;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string FormatPermissionList(const std::vector<cPermissionListEntry>& entries) {
    std::string text;
    for (const cPermissionListEntry& entry : entries) {
        if (entry.mUserId.empty()) {
            // Written as the older form, which a later load reads back as the same entry.
            if (entry.mNetID.IsEmpty()) continue;
            AppendField(text, entry.mNetID.ToString());
            text += '\n';
            continue;
        }
        const std::string netId = entry.mNetID.ToString();
        const std::string_view fields[] = {entry.mUserId,    netId,
                                           entry.mTimestamp, entry.mCharacter,
                                           entry.mServerName, entry.mServerDescription};
        for (size_t i = 0; i < std::size(fields); ++i) {
            if (i > 0) text += kFieldSeparator;
            AppendField(text, fields[i]);
        }
        text += '\n';
    }
    return text;
}

std::vector<std::string> ParseUserIdList(std::string_view text) {
    std::vector<std::string> userIds;
    for (const std::string_view line : SplitLines(text)) {
        std::string userId(line);
        std::erase(userId, '\r');
        if (IsUserIdText(userId)) userIds.push_back(std::move(userId));
    }
    return userIds;
}

std::string FormatUserIdList(const std::vector<std::string>& userIds) {
    std::string text;
    for (const std::string& userId : userIds) {
        AppendField(text, userId);
        text += '\n';
    }
    return text;
}

}  // namespace permissionlist
