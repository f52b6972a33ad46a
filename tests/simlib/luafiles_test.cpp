// Script files, require and io through the file layer over a temporary data folder.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "simlib/luatest.h"
#include "support/file_layer_fixture.h"
#include "support/zip_builder.h"
#include "systemlib/filesystem/zipfilesystem.h"
#include "systemlib/manifestmanager.h"

namespace {

// Each test gets a temporary data folder filled with small scripts and text files, and a fresh
// script state that reaches them through the file layer. Checks written in Lua run inside that
// state and return their error text, so an empty string means that they passed. The state is built
// with the fixture object, before SetUp writes the files, and TearDown ends it ahead of the base
// class.
class LuaFilesTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        WriteData("scripts/x.lua", "return 1");
        WriteData("scripts/lines.txt", "line1\nline2\n\nlast");
        WriteData("scripts/long.txt", std::string(1500, 'y') + "\nnext\n");
        WriteData("scripts/mod.lua", "return 'mod'");
        WriteData("scripts/hashbang.lua", "#!/usr/bin/lua\nreturn 1");
        // Differs from the file above only by the leading newline, so the hash sign is no longer
        // the first character of the file.
        WriteData("scripts/newline_hashbang.lua", "\n#!/usr/bin/lua\nreturn 1");
        // The length must be given because the text holds zero bytes: built from the pointer
        // alone, the string would end after the five bytes before the first one. The text starts
        // like a precompiled Lua chunk, with the escape character and "Lua".
        WriteData("scripts/compiled.lua", std::string("\033LuaQ\0\1\4\10\4\10\0", 12));
        WriteData("scripts/bad.lua", "return (");
        WriteData("data/scripts/bad.lua", "return (");
        WriteData("data/scripts/a/b.lua", "return {name = ...}");
        WriteData("data/scripts/hb.lua", "#!hb");
        WriteData("a/keep.txt", "");
        WriteData("x", "x");
        // Write puts files beside the data folder, where WriteData puts them inside it, so a
        // script names this one as ../mods/m/modinfo.lua.
        Write("mods/m/modinfo.lua", "name = 'm'");
        Write("secret.lua", "return 'secret'");
    }

    // Scripts' unclosed files go back to the file layer before it shuts down, as in the engine.
    void TearDown() override {
        // The reference `state` dangles from here on, so nothing later in the teardown may use it.
        scripts.reset();
        FileLayerTest::TearDown();
    }

    // An optional lets TearDown destroy the state before the fixture object itself goes. It must
    // stay declared above `state`, which is bound to its content during construction.
    std::optional<luatest::ScriptState> scripts{std::in_place};
    luatest::ScriptState& state = *scripts;
};

TEST_F(LuaFilesTest, FixturePassesItsChecks) {
    EXPECT_EQ(state.RunFixture("files.lua"), "");
    EXPECT_EQ(state.Failures(), "");
    // Read back from disk by the test rather than by the script, so it shows what really reached
    // the file.
    EXPECT_EQ(testsupport::ReadFile(Sub("data/written.txt")), "a1.5 0.1\n");
}

TEST_F(LuaFilesTest, UnclosedFilesAreClosedByTheCollector) {
    // Each turn of the loop drops its handle without closing it, which leaves 300 open files for
    // the collector to deal with.
    ASSERT_EQ(state.Run("for i = 1, 300 do local f = io.open('scripts/x.lua') end collectgarbage('collect')"), "");
    // Setting f to nil matters: while the local still held the file, the collection in the same
    // chunk could not finalize it, and the text might still be waiting in a buffer.
    ASSERT_EQ(state.Run("local f = io.open('pending.txt', 'w') f:write('kept') f = nil collectgarbage('collect')"), "");
    EXPECT_EQ(testsupport::ReadFile(Sub("data/pending.txt")), "kept");
}

TEST_F(LuaFilesTest, ScriptsAndLinesLoadFromAZipBundle) {
    // Puts 604 bytes of comment ahead of the code, so that loadfile has to go on reading past the
    // first piece of the file to find the return statement.
    const std::string longComment = "-- " + std::string(600, 'c') + "\n";
    // The placeholder file brings the databundles folder into being before the archive is written
    // there.
    WriteData("databundles/.keep", "");
    // The trailing false makes zipdo.lua a stored, uncompressed member. The text file mixes both
    // kinds of line ending, holds an empty line and a 600-character one, and ends without a
    // newline, so each way a line can end is read from the bundle.
    testzip::WriteArchive(Sub("data/databundles/scripts.zip"),
                          {{"scripts/zipmod.lua", "return 'required'"},
                           {"scripts/zipload.lua", longComment + "local n = ... return 'loaded', n"},
                           {"scripts/zipdo.lua", "zip_runs = (zip_runs or 0) + 1 return 'done'", false},
                           {"scripts/ziphash.lua", "#!/bin/lua\nreturn 1"},
                           {"scripts/ziplines.txt", "first\r\nsecond\n" + std::string(600, 'z') + "\r\n\nlast"}});
    auto bundle = std::make_unique<ZipFileSystem>();
    // The pointer is released only after this assertion: if the mount fails, the test returns here
    // and the unique_ptr still frees the bundle.
    ASSERT_EQ(OrvuFile::Mount(bundle.get(), "DEV=databundles/scripts.zip", true), bundle.get());
    bundle.release();  // the mount list owns it
    // chunk(7) returns 'loaded' and 7, so select(2, ...) proves that the code after the long
    // comment was loaded and got its argument. In the joined lines, the carriage returns are gone
    // and the empty line shows as two bars in a row.
    EXPECT_EQ(state.Run(R"(
        package.path = 'scripts/?.lua;' .. package.path
        assert(require('zipmod') == 'required', 'require')
        local chunk, err = loadfile('scripts/zipload.lua')
        assert(chunk, err)
        assert(select(2, chunk(7)) == 7, 'loadfile of a file of several pieces')
        assert(dofile('scripts/zipdo.lua') == 'done' and zip_runs == 1, 'dofile of a stored member')
        chunk, err = loadfile('scripts/ziphash.lua')
        assert(chunk == nil and err == '@scripts/ziphash.lua - Hashbang blocked.', err)

        local lines = {}
        for line in io.lines('scripts/ziplines.txt') do lines[#lines + 1] = line end
        assert(table.concat(lines, '|') == 'first|second|' .. string.rep('z', 600) .. '||last',
               table.concat(lines, '|'))
        local f = io.open('scripts/ziplines.txt')
        assert(f:read('*l') == 'first' and f:read('*l') == 'second', 'read *l')
        f:close()
    )"),
              "");
}

TEST_F(LuaFilesTest, ModManifestGatesScriptFiles) {
    ManifestManager manifests;
    // The manifest of mods/m is written from its folder: it lists modinfo.lua only.
    ASSERT_TRUE(manifests.LoadModManifest("m", "1"));
    // The second argument names the mod and the third the path looked up in its manifest. A
    // refused orvuloadlua returns no values at all, not nil, which is why the script counts the
    // results with select('#').
    EXPECT_EQ(state.Run(R"(
        assert(orvufileexists('../mods/m/modinfo.lua', 'm', 'modinfo.lua') == 1, 'listed')
        assert(orvufileexists('scripts/mod.lua', 'm', 'scripts/mod.lua') == nil, 'not listed')
        assert(select('#', orvuloadlua('scripts/mod.lua', 'm', 'scripts/mod.lua')) == 0, 'not listed')
        assert(orvufileexists('scripts/mod.lua', 'm') == 1, 'no manifest path: no gate')
        assert(type(orvuloadlua('scripts/mod.lua', 'other', 'scripts/mod.lua')) == 'function',
               'a mod without a manifest passes')
    )"),
              "");
}

TEST_F(LuaFilesTest, ManifestManagerScriptObject) {
    {
        // The scope keeps the counter to this one call: registering without a manager must raise
        // exactly one assert, and the registration further down is not counted.
        testsupport::AssertCounter asserts;
        ManifestManager::RegisterLuaGlobal(state.L());  // no manager yet
        EXPECT_EQ(asserts.Count(), 1u);
    }
    ManifestManager manifests;
    ManifestManager::RegisterLuaGlobal(state.L());
    // A mod whose manifest is not loaded answers true for every name tried here, so only the
    // checks between load and unload show real lookups. The last call passes a plain table as
    // self, which has to end in a Lua error that pcall can catch.
    EXPECT_EQ(state.Run(R"(
        assert(ManifestManager:FileExistsInMod('m', 'anything'), 'never loaded: true')
        assert(ManifestManager:LoadModManifest('m', '1') == true)
        assert(ManifestManager:FileExistsInMod('m', 'MODINFO.lua'), 'case does not matter')
        assert(not ManifestManager:FileExistsInMod('m', 'extra\\new.lua'))
        assert(ManifestManager:AddFileToModManifest('m', 'extra\\new.lua') == nil)
        assert(ManifestManager:FileExistsInMod('m', 'extra/new.lua'), 'backslashes hash like slashes')
        ManifestManager:UnloadModManifest('m')
        assert(ManifestManager:FileExistsInMod('m', 'extra/new.lua') and
               ManifestManager:FileExistsInMod('m', 'nothing'), 'unloaded: true again')
        local ok, err = pcall(ManifestManager.LoadModManifest, {}, 'm', '1')
        assert(not ok and err:find('ManifestManager expected', 1, true), err)
    )"),
              "");
    // A refused argument beside a long text one: the error leaves no native text behind (the
    // leak checker of the sanitizer build sees one).
    const std::string longText(64, 'x');
    for (const char* method : {"LoadModManifest", "FileExistsInMod", "AddFileToModManifest"}) {
        // Puts nil first in the first argument and then in the second, with the long text in the
        // other place, so the refusal is met both before and after a valid text: six calls over
        // the three methods.
        for (const std::string& call : {"ManifestManager:" + std::string(method) + "(nil, '" + longText + "')",
                                        "ManifestManager:" + std::string(method) + "('" + longText + "', nil)"}) {
            // The inner pcall shows that the refusal is an ordinary Lua error; assert then raises
            // it again so that Run returns its text.
            const std::string error = state.Run("local ok, err = pcall(function() " + call + " end) assert(ok, err)");
            EXPECT_NE(error.find("string expected, got nil"), std::string::npos) << call << ": " << error;
        }
    }
}

}  // namespace
