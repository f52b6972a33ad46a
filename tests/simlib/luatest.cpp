/*
 * Builds a Lua state with the engine's runtime changes, script globals and bit library, then runs
 * the check helpers in it so that later chunks can call them. Run loads and calls a chunk and
 * returns its error text, and RunFixture passes a file's contents through it. A failed check does
 * not stop a chunk but adds a line to the global _failures table, which Failures joins into one
 * text. A chunk can therefore run without error and still have failed, and a test has to look at
 * both results.
 */
#include "simlib/luatest.h"

#include "simlib/luaruntime.h"
#include "support/test_support.h"

namespace luatest {

namespace {

// Failures are appended at #_failures + 1, which keeps the list without gaps, as Failures() needs.
// check_error calls f through pcall, so the expected error does not end the chunk, and tostring
// lets it handle errors that are not strings.
constexpr const char* kChecks = R"(
_failures = {}
local function fail(label, text) _failures[#_failures + 1] = tostring(label) .. ": " .. text end
function check_eq(actual, expected, label)
    if actual ~= expected then
        fail(label, "expected " .. tostring(expected) .. ", got " .. tostring(actual))
    end
end
function check_true(value, label)
    if not value then fail(label, "expected a true value, got " .. tostring(value)) end
end
-- f must fail with a message containing fragment (plain text).
function check_error(f, fragment, label)
    local ok, err = pcall(f)
    if ok then fail(label, "expected an error containing '" .. fragment .. "'")
    elseif not string.find(tostring(err), fragment, 1, true) then
        fail(label, "error '" .. tostring(err) .. "' lacks '" .. fragment .. "'")
    end
end
)";

}  // namespace

ScriptState::ScriptState() : mL(luaL_newstate()) {
    InstallLuaRuntimeChanges(mL);
    RegisterScriptGlobalFunctions(mL);
    RegisterBitLibrary(mL);
    Run(kChecks, "=checks");
}

ScriptState::~ScriptState() { lua_close(mL); }

std::string ScriptState::Run(const std::string& code, const std::string& chunkName) {
    // Whether loading or calling fails, exactly one error value is left on the stack, so the
    // single pop below suits both. A chunk's own results are dropped, as the call asks for none.
    if (LoadLuaBuffer(mL, code.data(), code.size(), chunkName.c_str()) != 0 || lua_pcall(mL, 0, 0, 0) != 0) {
        std::string message = lua_isstring(mL, -1) ? lua_tostring(mL, -1) : "(error object)";
        lua_pop(mL, 1);
        // The empty text means success to callers, so an error whose message is empty has to be
        // given some other text.
        return message.empty() ? "(empty error)" : message;
    }
    return {};
}

std::string ScriptState::RunFixture(const std::string& name) {
    return Run(testsupport::ReadFile(testsupport::TestDataDir() + "/lua/" + name), "@lua/" + name);
}

std::string ScriptState::Failures() {
    std::string text;
    lua_getglobal(mL, "_failures");
    // Lua lists start at 1, and the first nil ends this one. The nil is popped before leaving the
    // loop, so that the last pop takes the table.
    for (int i = 1;; ++i) {
        lua_rawgeti(mL, -1, i);
        if (lua_isnil(mL, -1)) {
            lua_pop(mL, 1);
            break;
        }
        text += lua_tostring(mL, -1);
        text += '\n';
        lua_pop(mL, 1);
    }
    lua_pop(mL, 1);
    return text;
}

}  // namespace luatest
