/*
 * A relative path is tried against a fixed pattern list until one pattern fits. Matches walks
 * pattern and path side by side and asks ParseClass for a set of characters whenever it meets a
 * brace. Lower is applied to both sides, so case does not matter.
 */
#include "gamelib/bugreportpattern.h"

#include <algorithm>
#include <bitset>
#include <cctype>

namespace BugReportPattern {
namespace {

// The cast is needed because std::tolower is undefined for negative values other than EOF.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The class between the braces; false for an escape the language does not know.
bool ParseClass(std::string_view body, std::bitset<256>& members) {
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = Lower(body[i]);
        if (c != '\\') {
            members.set(static_cast<unsigned char>(c));
            continue;
        }
        // Steps over the backslash to the escape letter, which is thus not added itself; a
        // backslash at the very end has no letter and fails. The body "\d-" gives the ten digits
        // and the hyphen.
        if (++i == body.size()) return false;
        switch (Lower(body[i])) {
            case 'd':
                for (char digit = '0'; digit <= '9'; ++digit) members.set(static_cast<unsigned char>(digit));
                break;
            case 'a':
                for (char letter = 'a'; letter <= 'z'; ++letter) members.set(static_cast<unsigned char>(letter));
                break;
            case '\\':
                members.set('\\');
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

// With "Cluster_{\d}/cluster.ini" and "Cluster_12/cluster.ini", eight literal characters match,
// the class takes "12", p moves from 8 to 12 behind the brace, and the rest matches literally
// until both are used up.
bool Matches(std::string_view pattern, std::string_view path) {
    size_t p = 0;
    size_t s = 0;
    while (s < path.size()) {
        if (p >= pattern.size()) return false;
        if (pattern[p] == '{') {
            const size_t close = pattern.find('}', p + 1);
            if (close == std::string_view::npos) return false;
            std::bitset<256> members;
            if (!ParseClass(pattern.substr(p + 1, close - p - 1), members)) return false;
            while (s < path.size() && members.test(static_cast<unsigned char>(Lower(path[s])))) ++s;
            p = close + 1;
        } else {
            if (Lower(pattern[p]) != Lower(path[s])) return false;
            ++p;
            ++s;
        }
    }
    return p == pattern.size();
}

std::span<const std::string_view> FilePatterns() {
    // No class contains "/", so a class cannot run across a folder boundary. "{mastercv}" is a set
    // of letters, not a word: it accepts "Master" as well as "Caves". The array is static, so the
    // returned span stays valid.
    static constexpr std::string_view kPatterns[] = {
        "client.ini",
        "client_log.txt",
        "metrics_log.txt",
        "Cluster_{\\d}/cluster.ini",
        "Cluster_{\\d}/{mastercv}/leveldataoverride.lua",
        "Cluster_{\\d}/{mastercv}/modoverrides.lua",
        "Cluster_{\\d}/{mastercv}/server.ini",
        "Cluster_{\\d}/{mastercv}/server_log.txt",
        "Cluster_{\\d}/{mastercv}/backup/server_log/server_log_{\\d-}.txt",
        "Cluster_{\\d}/{mastercv}/save/session/{\\d\\a}/{\\d}",
        "client_save/boot_modindex",
        "client_save/inventory_cache",
        "client_save/inventory_cache_sig",
        "client_save/modindex",
        "client_save/profile",
        "client_save/saveindex",
        "client_save/session/{\\d\\a}/{\\d}",
        "backup/client_log/client_log_{\\d-}.txt",
    };
    return kPatterns;
}

bool IsGathered(std::string_view path) {
    const auto patterns = FilePatterns();
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](std::string_view pattern) { return Matches(pattern, path); });
}

}  // namespace BugReportPattern
