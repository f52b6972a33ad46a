// The crash handler: a crashing child process leaves a minidump-layout file whose streams read
// back, and dies of its own signal; a later crash replaces the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <lua.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "gloamreach/crashhandler.h"
#include "support/minidump_reader.h"
#include "support/test_support.h"

namespace {

using testdump::Dump;
using testdump::ReadDump;
using testdump::RunChild;
using testdump::U32;
using testdump::U64;

// File scope because a Lua C function receives nothing but its lua_State. The child stores the
// page's address here before the script calls crash.
void* gFaultPage = nullptr;

// The write goes through a volatile pointer so the compiler must keep it although the value is
// never read. On a PROT_NONE page it faults, so the return is not reached.
int CrashFromScript(lua_State*) {
    *static_cast<volatile int*>(gFaultPage) = 1;
    return 0;
}

lua_State* gScript = nullptr;
// Hands the script state to the crash handler on request. It gives null until a test creates a
// state, which is how the abort test gets an empty Lua stack section.
lua_State* ScriptState(void*) { return gScript; }

class CrashHandlerTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::string Log(int lines) {
        std::string text;
        for (int i = 1; i <= lines; ++i) text += "line " + std::to_string(i) + "\n";
        return dir.Write("client_log.txt", text);
    }
    // The folder carries its own trailing slash, as does "missing/" in the last test. Both match
    // the file paths the tests expect.
    CrashHandler::Settings Settings(const std::string& log) {
        CrashHandler::Settings settings;
        settings.folder = dir.Path() + "/";
        settings.logPath = log;
        settings.scriptState = &ScriptState;
        return settings;
    }
};

TEST_F(CrashHandlerTest, ASegmentationFaultLeavesADumpAndEndsTheProcess) {
    const std::string log = Log(25);
    const int signal = RunChild([&] {
        // Installing before the Lua state exists works because the settings hold an accessor, not
        // the state itself.
        CrashHandler::Install(Settings(log));
        CrashHandler::SetModLists("", "");
        // An inaccessible mapping rather than a null pointer: writing to it raises SIGSEGV at a
        // non-zero address, so the check on the faulting address below means something.
        gFaultPage = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        gScript = luaL_newstate();
        lua_register(gScript, "crash", &CrashFromScript);
        // The 40 bytes are the 34 of the first line with its newline plus the six of "boom()". The
        // "=" makes Lua show the chunk name as it stands, hence "crashtest(1)". As crash() is not
        // a tail call, boom keeps its frame on the stack.
        luaL_loadbuffer(gScript, "local function boom() crash() end\nboom()\n", 40, "=crashtest");
        lua_call(gScript, 0, 0);
    });
    EXPECT_EQ(signal, SIGSEGV);

    const Dump dump = ReadDump(dir.Sub("gloamreach_client.dmp"));
    EXPECT_EQ(dump.signature, 0x504D444Du) << "MDMP";
    const std::vector<std::string> comments = dump.Comments();
    ASSERT_EQ(comments.size(), 5u);
    for (const std::string& text : comments) EXPECT_EQ(text.back(), '\0') << "sizes include the terminating zero";
    // The terminator is appended by hand because a std::string built from a literal stops before
    // it, while the comment's stored size counts it.
    EXPECT_EQ(comments[0], std::string("VERSION: client, Build: 548413 : 1858") + '\0');
    EXPECT_NE(comments[1].find("LUA STACK:\n"), std::string::npos);
    EXPECT_NE(comments[1].find("crashtest(1): boom\n"), std::string::npos) << comments[1];
    std::string logs = "LOGS: \n";
    for (int i = 25; i >= 6; --i) logs += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(comments[2], logs + '\0') << "the last 20 lines, newest first";
    EXPECT_EQ(comments[3], std::string("CLIENT MODS:\nnone\n") + '\0');
    EXPECT_EQ(comments[4], std::string("SERVER MODS:\nnone\n") + '\0');

    const Dump::Entry* exception = dump.Find(6);
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(U32(exception->data, 8), static_cast<uint32_t>(SIGSEGV));
    EXPECT_NE(U64(exception->data, 24), 0u) << "the faulting address";
    EXPECT_GT(exception->data.size(), 168u) << "the registers follow";
    const Dump::Entry* modules = dump.Find(4);
    ASSERT_NE(modules, nullptr);
    EXPECT_GT(U32(modules->data, 0), 0u) << "the process's mapped files";
}

TEST_F(CrashHandlerTest, ALaterCrashReplacesTheDump) {
    // A megabyte of filler, far larger than the new dump. Had the handler written over it without
    // truncating, the file would still read back as a dump but keep its old size.
    dir.Write("gloamreach_client.dmp", std::string(1 << 20, 'x'));
    const std::string log = Log(3);
    const int signal = RunChild([&] {
        CrashHandler::Install(Settings(log));
        CrashHandler::SetModLists("workshop-1\n", "axes:Axes version:1.2\n");
        std::abort();
    });
    EXPECT_EQ(signal, SIGABRT);
    const Dump dump = ReadDump(dir.Sub("gloamreach_client.dmp"));
    EXPECT_EQ(dump.signature, 0x504D444Du);
    const std::vector<std::string> comments = dump.Comments();
    ASSERT_EQ(comments.size(), 5u);
    EXPECT_EQ(comments[1], std::string("LUA STACK:\n") + '\0') << "no script state";
    EXPECT_EQ(comments[2], std::string("LOGS: \nline 3\nline 2\nline 1\n") + '\0');
    EXPECT_EQ(comments[3], std::string("CLIENT MODS:\nworkshop-1\n") + '\0');
    EXPECT_EQ(comments[4], std::string("SERVER MODS:\naxes:Axes version:1.2\n") + '\0');
    std::ifstream in(dir.Sub("gloamreach_client.dmp"), std::ios::binary | std::ios::ate);
    EXPECT_LT(static_cast<long>(in.tellg()), 1 << 20) << "the old file was replaced, not written over";
    std::ifstream text(log);
    // The handler adds its own message to the same log, so the file is read again after the child
    // has ended.
    std::stringstream logged;
    logged << text.rdbuf();
    EXPECT_NE(logged.str().find(dir.Sub("gloamreach_client.dmp") + " written."), std::string::npos);
}

TEST_F(CrashHandlerTest, AnUnwritableFolderIsReportedAndTheSignalStillEndsTheProcess) {
    const std::string log = Log(1);
    const int signal = RunChild([&] {
        CrashHandler::Settings settings = Settings(log);
        // The test never creates this folder, so the dump file cannot be opened. The failure must
        // end up in the log without hiding the original signal.
        settings.folder = dir.Sub("missing/");
        CrashHandler::Install(settings);
        ::raise(SIGFPE);
    });
    EXPECT_EQ(signal, SIGFPE);
    std::ifstream text(log);
    std::stringstream logged;
    logged << text.rdbuf();
    EXPECT_NE(logged.str().find("Failed to create dump file " + dir.Sub("missing/gloamreach_client.dmp")),
              std::string::npos);
}

}  // namespace
