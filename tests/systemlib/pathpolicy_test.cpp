/*
 * Runs tables of path strings through the four PathPolicy checks, which judge the text of a path
 * by its separators, colons and depth. The cases sit on the borders, where one more ".." or
 * another character turns the answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "systemlib/pathpolicy.h"

namespace {

// A data path may climb one level if it then enters data or mods. "../data/../mods/x" goes up,
// into data, up again and into mods, so it passes; "../data/../x" ends outside both.
TEST(PathPolicy, DataPaths) {
    const struct {
        // A std::string keeps the zero byte in the last case; its 23 characters are 9, the zero
        // and 13 more.
        std::string path;
        bool allowed;
    } cases[] = {
        {"scripts/x.lua", true},
        {"../mods/m/modinfo.lua", true},
        {"a/../../data/x", true},
        {"..\\data\\scripts\\x.lua", true},
        {"../data/../mods/x", true},
        {"./scripts/./x.lua", true},
        {"/x", false},
        {"\\x", false},
        {"c:/x", false},
        {"APP:Orvu/x", false},
        {"..", false},
        {"../x", false},
        {"../../mods/x", false},
        {"../data/../x", false},
        {"...", false},  // begins with "..": one level up, then nothing
        {"../", false},
        // Empty components change no depth, so doubled separators cannot hide a climb.
        {"a//../../../data/x", false},
        {"..//x", false},
        {"..//mods/x", true},
        {std::string("scripts/x\0/../../../etc", 23), false},
    };
    for (const auto& c : cases) EXPECT_EQ(PathPolicy::IsDataPath(c.path), c.allowed) << c.path;
}

// Confined paths may return to depth 0, as "a/.." does, but not below it: "a/../../x" reaches -1.
TEST(PathPolicy, ConfinedPathsNamesAndRoots) {
    const struct {
        const char* path;
        bool allowed;
    } confined[] = {{"modmain.lua", true}, {"a/b/../c", true},   {"a/..", true},  {"", true},
                    {"../x", false},       {"a/../../x", false}, {"/etc", false}, {"a\\..\\..\\x", false},
                    {"..foo/x", true},     {"c:x", false}};
    for (const auto& c : confined) EXPECT_EQ(PathPolicy::IsConfinedPath(c.path), c.allowed) << c.path;

    const struct {
        const char* name;
        bool allowed;
    } names[] = {{"workshop-123", true}, {"", false},     {".", false},  {"..", false},
                 {"a/b", false},         {"a\\b", false}, {"c:", false}, {"..name", true}};
    for (const auto& c : names) EXPECT_EQ(PathPolicy::IsPlainName(c.name), c.allowed) << c.name;

    const struct {
        const char* root;
        const char* path;
        bool inside;
    } roots[] = {
        {"APP:Orvu/", "APP:Orvu//Gloamreach/client_save/profile", true},
        {"APP:Orvu/", "APP:Orvu//Gloamreach/client_save/../../x", true},
        {"APP:Orvu/", "APP:Orvu//Gloamreach/client_save/../../../x", false},
        {"APP:Orvu/", "APP:Other/x", false},
        {"/tmp/root", "/tmp/root/x", true},
        {"/tmp/root", "/tmp/rootless/x", false},
        {"/tmp/root", "/tmp/root", true},
        {"/tmp/root/", "/tmp/root/a:b", false},
    };
    // Depth is counted below the root: Gloamreach and client_save make 2, so two ".." are inside
    // and three are not. The root must also end at a separator, which rules out "/tmp/rootless".
    for (const auto& c : roots) EXPECT_EQ(PathPolicy::IsInsideRoot(c.root, c.path), c.inside) << c.path;
}

}  // namespace
