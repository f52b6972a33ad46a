#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "support/test_support.h"
#include "util/compressedstring.h"
#include "util/savedatabuffer.h"

namespace {

class SaveDataBufferTest : public testing::Test {
protected:
    void SetUp() override { L = luaL_newstate(); }
    void TearDown() override { lua_close(L); }

    void Append(const std::string& text) {
        lua_settop(L, 0);
        lua_pushlstring(L, text.data(), text.size());
        EXPECT_EQ(buffer.AppendSaveString(L), 0);
        lua_settop(L, 0);
    }
    // Calls GetSaveString with the flag and returns what it pushed.
    std::string Get(bool compress) {
        lua_settop(L, 0);
        lua_pushboolean(L, compress);
        EXPECT_EQ(buffer.GetSaveString(L), 1);
        size_t size = 0;
        const char* s = lua_tolstring(L, -1, &size);
        std::string result(s, size);
        lua_settop(L, 0);
        return result;
    }

    lua_State* L = nullptr;
    SaveDataBuffer buffer;
};

TEST_F(SaveDataBufferTest, CollectsAndHandsOverTheText) {
    buffer.InitSaveString(L);
    EXPECT_EQ(buffer.GetCapacity(), 0x400000);
    Append("return {");
    Append("a=1,");
    Append(std::string("b=2,\0hidden", 11));  // up to the first zero byte
    buffer.RemoveLastComma(L);
    Append("}");
    EXPECT_STREQ(buffer.GetText(), "return {a=1,b=2}");
    EXPECT_EQ(Get(false), "return {a=1,b=2}");
    EXPECT_FALSE(buffer.HasBuffer());
    EXPECT_EQ(buffer.GetCapacity(), 0);
    EXPECT_EQ(buffer.GetLength(), 0);

    buffer.InitSaveString(L);
    Append("payload payload payload");
    std::string packed = Get(true);
    std::string unpacked;
    EXPECT_TRUE(DecompressString(packed, unpacked));
    EXPECT_EQ(unpacked, "payload payload payload");
}

TEST_F(SaveDataBufferTest, GrowsInWholeStepsOf512K) {
    buffer.InitSaveString(L);
    Append(std::string(0x500000, 'x'));  // need 0x100001: three steps, not two
    EXPECT_EQ(buffer.GetCapacity(), 0x400000 + 3 * 0x80000);
    EXPECT_EQ(buffer.GetLength(), 0x500000);

    buffer.InitSaveString(L);  // keeps the grown buffer, empties the text
    EXPECT_EQ(buffer.GetCapacity(), 0x400000 + 3 * 0x80000);
    EXPECT_STREQ(buffer.GetText(), "");
    buffer.FinalizeSaveString(L);

    buffer.InitSaveString(L);
    Append(std::string(0x3FFFFF, 'y'));  // exactly fills 4 MB with its terminator
    EXPECT_EQ(buffer.GetCapacity(), 0x400000);
    Append("z");
    EXPECT_EQ(buffer.GetCapacity(), 0x480000);
    EXPECT_EQ(buffer.GetLength(), 0x400000);
    EXPECT_EQ(buffer.GetText()[0x3FFFFF], 'z');
}

TEST_F(SaveDataBufferTest, CommaRemovalOnlyTakesATrailingComma) {
    const char* cases[][2] = {{"a,", "a"}, {"a", "a"}, {",a", ",a"}, {"", ""}, {",,", ","}};
    for (auto& c : cases) {
        buffer.InitSaveString(L);
        Append(c[0]);
        buffer.RemoveLastComma(L);
        EXPECT_STREQ(buffer.GetText(), c[1]) << c[0];
    }
    buffer.FinalizeSaveString(L);
    buffer.RemoveLastComma(L);  // no buffer: nothing happens
    EXPECT_FALSE(buffer.HasBuffer());
}

TEST_F(SaveDataBufferTest, UseWithoutABufferIsReportedAndHarmless) {
    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    Append("lost");
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(log.Contains("'SaveString'"));
    EXPECT_EQ(Get(false), "");

    buffer.InitSaveString(L);
    Get(false);
    Append("after get");  // the buffer is gone again
    EXPECT_EQ(asserts.Count(), 2u);

    buffer.InitSaveString(L);
    lua_settop(L, 0);
    lua_newtable(L);
    buffer.AppendSaveString(L);  // a table has no text
    lua_pushnil(L);
    lua_replace(L, 1);
    buffer.AppendSaveString(L);
    lua_settop(L, 0);
    lua_pushnumber(L, 42);
    buffer.AppendSaveString(L);  // numbers convert as Lua converts them
    EXPECT_STREQ(buffer.GetText(), "42");
    EXPECT_EQ(log.Count("AppendSaveString: argument 1 is not a string"), 2u);
}

// The compressed form has a cap (512 MB in the game); a text above it must not come back as an
// empty save that looks taken. A small cap shows the same path without half a gigabyte.
TEST_F(SaveDataBufferTest, ATextTooLongToCompressFailsAndStaysCollected) {
    testsupport::LogCapture log;
    SaveDataBuffer capped(8);
    capped.InitSaveString(L);
    lua_pushstring(L, "123456789");
    capped.AppendSaveString(L);
    lua_settop(L, 0);
    lua_pushboolean(L, 1);
    ASSERT_EQ(capped.GetSaveString(L), 2);
    EXPECT_TRUE(lua_isnil(L, -2));
    EXPECT_STREQ(lua_tostring(L, -1), "save text too long to compress");
    EXPECT_TRUE(log.Contains("GetSaveString: the save text of 9 bytes cannot be compressed; it is kept"));
    lua_settop(L, 0);
    EXPECT_STREQ(capped.GetText(), "123456789");

    lua_pushboolean(L, 0);
    ASSERT_EQ(capped.GetSaveString(L), 1);
    EXPECT_STREQ(lua_tostring(L, -1), "123456789");
    EXPECT_FALSE(capped.HasBuffer());
    lua_settop(L, 0);

    capped.InitSaveString(L);  // at the cap the compressed form is given
    lua_pushstring(L, "12345678");
    capped.AppendSaveString(L);
    std::string unpacked;
    lua_settop(L, 0);
    lua_pushboolean(L, 1);
    ASSERT_EQ(capped.GetSaveString(L), 1);
    EXPECT_TRUE(DecompressString(lua_tostring(L, -1), unpacked));
    EXPECT_EQ(unpacked, "12345678");
}

}  // namespace
