#include "platform/store/ugcsettings.h"

#include <cstdlib>
#include <cstring>

#include "systemlib/inifile.h"

namespace {

uint64_t ItemSectionId(const char* section) {
    static const char kPrefix[] = "ITEM.";
    if (std::strncmp(section, kPrefix, sizeof kPrefix - 1) != 0) return 0;
    char* end = nullptr;
    const unsigned long long id = std::strtoull(section + sizeof kPrefix - 1, &end, 10);
    return end && *end == '\0' ? id : 0;
}

}  // namespace

std::vector<uint64_t> ParseStoreIdList(const char* text) {
    std::vector<uint64_t> ids;
    if (!text) return ids;
    const char* p = text;
    while (*p) {
        if (*p < '0' || *p > '9') {
            ++p;
            continue;
        }
        char* end = nullptr;
        const unsigned long long id = std::strtoull(p, &end, 10);
        if (id != 0) ids.push_back(id);
        p = end;
    }
    return ids;
}

LocalUGCSettings ReadUGCSettings(const IniFile& ini, uint32_t appId) {
    LocalUGCSettings settings;
    settings.root = ini.GetValue("UGC", "root", "");
    settings.subscriptions = ParseStoreIdList(ini.GetValue("UGC", "subscriptions", ""));
    settings.ioFailure = ini.GetBoolValue("UGC", "io_failure", false);
    settings.queryResult = static_cast<int32_t>(ini.GetLongValue("UGC", "query_result", 1));
    IniFile::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const auto& section : sections) {
        const uint64_t id = ItemSectionId(section.pItem);
        if (id == 0) continue;
        const char* name = section.pItem;
        LocalUGCItem& item = settings.items[id];
        item.title = ini.GetValue(name, "title", "");
        item.tags = ini.GetValue(name, "tags", "");
        item.metadata = ini.GetValue(name, "metadata", "");
        item.archive = ini.GetValue(name, "archive", "");
        item.content = ini.GetValue(name, "content", "");
        const char* children = ini.GetValue(name, "children", nullptr);
        item.collection = children != nullptr;
        item.children = ParseStoreIdList(children);
        item.banned = ini.GetBoolValue(name, "banned", false);
        item.result = static_cast<int32_t>(ini.GetLongValue(name, "result", 1));
        for (uint64_t result : ParseStoreIdList(ini.GetValue(name, "download_results", "")))
            item.downloadResults.push_back(static_cast<int32_t>(result));
        item.appId = static_cast<uint32_t>(ini.GetLongValue(name, "app", appId));
        item.votes = ini.GetLongValue(name, "votes", 0);
    }
    return settings;
}
