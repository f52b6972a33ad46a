#pragma once
// A Lua state as the engine builds it, for tests that drive the runtime from script fixtures.
// Fixtures report through check_eq / check_error / check_true, which record failures that the
// C++ side then prints.
#include <string>
#include <vector>

#include <lua.hpp>

namespace luatest {

class ScriptState {
public:
    ScriptState();
    ~ScriptState();
    ScriptState(const ScriptState&) = delete;
    ScriptState& operator=(const ScriptState&) = delete;

    lua_State* L() const { return mL; }
    // Runs a chunk; the empty text when it ran, else its error message.
    std::string Run(const std::string& code, const std::string& chunkName = "=test");
    // Runs tests/data/lua/<name> under the chunk name "@lua/<name>".
    std::string RunFixture(const std::string& name);
    // The failures the checks recorded, one per line; empty when all passed.
    std::string Failures();

private:
    lua_State* mL;
};

}  // namespace luatest
