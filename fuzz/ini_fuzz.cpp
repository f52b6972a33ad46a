// Ini documents (settings files, and values scripts set through SetSetting). Input: three texts
// (a count byte and the bytes each: section, key, value), then the document.
// Promises: a document reads back from its own saved form with the same sections, keys and
// values; a value set is either refused or reads back exactly, and never adds sections or keys.
#include <map>
#include <string>
#include <utility>

#include "fuzz_input.h"
#include "systemlib/inifile.h"

namespace {

using Entries = std::map<std::pair<std::string, std::string>, std::string>;

// Every value by (section, key), letter case as the document keeps it.
Entries EntriesOf(const CSimpleIniA& ini) {
    Entries entries;
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const auto& section : sections) {
        CSimpleIniA::TNamesDepend keys;
        ini.GetAllKeys(section.pItem, keys);
        // A section with no keys still counts, as its header; the unnamed section has none.
        if (*section.pItem) entries[{section.pItem, std::string()}] = "<section>";
        for (const auto& key : keys) entries[{section.pItem, key.pItem}] = ini.GetValue(section.pItem, key.pItem, "");
    }
    return entries;
}

Entries Reloaded(const IniFile& ini) {
    std::string text;
    FUZZ_CHECK(ini.SaveText(text) >= 0);
    IniFile back;
    FUZZ_CHECK(back.LoadData(text) >= 0);
    return EntriesOf(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::string section = in.TakeText();
    const std::string key = in.TakeText();
    const std::string value = in.TakeText();

    IniFile ini;
    if (ini.LoadData(reinterpret_cast<const char*>(in.Rest()), in.Left()) < 0) return 0;
    const Entries loaded = EntriesOf(ini);
    FUZZ_CHECK(Reloaded(ini) == loaded);

    // Texts are zero-terminated where the setters meet them.
    const std::string s = section.c_str(), k = key.c_str(), v = value.c_str();
    if (ini.SetValue(s.c_str(), k.c_str(), v.c_str()) < 0) {
        FUZZ_CHECK(Reloaded(ini) == loaded);
    } else {
        const Entries after = Reloaded(ini);
        FUZZ_CHECK(after == EntriesOf(ini));
        FUZZ_CHECK(std::string(ini.GetValue(s.c_str(), k.c_str(), "")) == v);
        FUZZ_CHECK(after.size() <= loaded.size() + 2);  // at most the key and its section are new
    }
    return 0;
}
