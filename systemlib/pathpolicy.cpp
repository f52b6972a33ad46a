#include "systemlib/pathpolicy.h"

namespace PathPolicy {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Calls visit(component) for each component between separators; stops when visit returns false.
template <typename Visit>
bool ForEachComponent(std::string_view path, Visit visit) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        if (!visit(path.substr(start, end - start), end >= path.size())) return false;
        start = end + 1;
    }
    return true;
}

// Refuses what no policy lets through: NUL bytes, drives and prefixes (":"), absolute paths.
bool HasForbiddenForm(std::string_view path) {
    if (!path.empty() && IsSeparator(path.front())) return true;
    return path.find(':') != std::string_view::npos || path.find('\0') != std::string_view::npos;
}

}  // namespace

bool IsDataPath(std::string_view path) {
    if (HasForbiddenForm(path)) return false;
    int depth = 0;
    bool needDataOrMods = false;
    return ForEachComponent(path, [&](std::string_view component, bool last) {
        if (needDataOrMods) {
            // Empty components do not count: "..//x" must not pass where "../x" is refused.
            if (component.empty() && !last) return true;
            if (component != "data" && component != "mods") return false;
            needDataOrMods = false;
            ++depth;
            return true;
        }
        if (component.empty() || component == ".") {
            // nothing
        } else if (component.substr(0, 2) == "..") {
            --depth;
        } else {
            ++depth;
        }
        if (depth < -1) return false;
        if (depth == -1) {
            if (last) return false;
            needDataOrMods = true;
        }
        return true;
    });
}

bool IsConfinedPath(std::string_view relative) {
    if (HasForbiddenForm(relative)) return false;
    int depth = 0;
    return ForEachComponent(relative, [&](std::string_view component, bool) {
        if (component.empty() || component == ".") return true;
        depth += component == ".." ? -1 : 1;
        return depth >= 0;
    });
}

bool IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (IsSeparator(c) || c == ':' || c == '\0') return false;
    }
    return true;
}

bool IsInsideRoot(std::string_view root, std::string_view path) {
    if (root.empty() || path.substr(0, root.size()) != root) return false;
    std::string_view rest = path.substr(root.size());
    if (rest.empty()) return true;
    if (!IsSeparator(root.back())) {
        if (!IsSeparator(rest.front())) return false;
    }
    // The rest may begin with the doubled separator that storage paths carry after the root.
    size_t skip = 0;
    while (skip < rest.size() && IsSeparator(rest[skip])) ++skip;
    return IsConfinedPath(rest.substr(skip));
}

}  // namespace PathPolicy
