/*
 * Writes a minidump and log lines when the process gets a fatal signal or calls std::terminate.
 * Install copies paths and script access into fixed static storage and reserves memory up front,
 * because a crashed process may have a broken heap or held locks. During normal running, Publish
 * swaps in new texts that the handler can read at one go. On a crash, HandleCrash restores the
 * default signal actions, builds the streams in an arena, writes them to the dump file and then
 * logs the result and the script stack. The last functions connect this to the application, its
 * simulation and its network manager.
 */
#include "gloamreach/crashhandler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>

#include "gamelib/game.h"
#include "gloamreach/application.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/simulation.h"
#include "systemlib/appversion.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"

#include <lua.hpp>

namespace CrashHandler {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kReserveSize = 0x100000;
// The size of the static buffer that the dump is built in when the larger reserve could not be
// mapped; long texts are then cut sooner.
constexpr size_t kFallbackSize = 64 * 1024;
constexpr size_t kPathSize = 4096;
constexpr size_t kModTextSize = 4096;
constexpr size_t kAltStackSize = 64 * 1024;
constexpr int kLogLines = 20;
// How much of the log's end is read to find its last lines.
constexpr size_t kLogTailBytes = 64 * 1024;
// WriteDump begins seven streams and its begin step does not check this bound, so raise it before
// adding more than one.
constexpr size_t kMaxStreams = 8;

// Minidump stream types.
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kCommentStreamA = 10;
constexpr uint32_t kMinidumpSignature = 0x504D444D;  // "MDMP"
constexpr uint32_t kMinidumpVersion = 0xA793;

// What the program changes while it runs. It is built in the copy not in use and then published
// whole, so a crash in the middle of a change reads the old texts or the new ones.
struct Published {
    char dumpPath[kPathSize];
    char kind[64];
    char clientMods[kModTextSize];
    char serverMods[kModTextSize];
};

// Everything the handler reads, fixed in size and set up before any crash.
struct State {
    Published published[2];
    // Points at the copy in use, or is null until the first publication.
    std::atomic<const Published*> current;
    char folder[kPathSize];
    char logPath[kPathSize];
    ScriptStateReader scriptState;
    void* scriptContext;
    void* reserve;
    // The actions found at installation, in the order of kSignals, so that Uninstall can put them
    // back by index.
    struct sigaction previous[kSignalCount];
    std::terminate_handler previousTerminate;
    bool installed;
};

State gState;
// Set by the first thread that reports a crash; others that crash later see it and wait.
std::atomic<bool> gHandling{false};
alignas(16) char gFallback[kFallbackSize];
alignas(16) char gAltStack[kAltStackSize];

// Cuts text that does not fit and terminates the result in either case. The size must be at least
// 1: with size 8 at most 7 characters are copied.
void CopyText(char* out, size_t size, const char* text, size_t length) {
    const size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// Before the first publication this gives the zero-filled first copy, whose texts are empty. The
// acquire load pairs with the release store in Publish, so the texts are complete once the pointer
// is seen.
const Published& Current() {
    const Published* current = gState.current.load(std::memory_order_acquire);
    return current ? *current : gState.published[0];
}

// Copies the published texts into the spare copy, lets change alter it and publishes it.
template <typename Change>
void Publish(Change change) {
    // The copy to fill is chosen by looking at the one in use, so two threads must not publish at
    // the same time: both would write into the same spare copy.
    const Published* current = gState.current.load(std::memory_order_relaxed);
    Published& next = current == &gState.published[0] ? gState.published[1] : gState.published[0];
    // Carries over the fields that change leaves alone; without it, setting the mod lists would
    // lose the dump path and the kind.
    if (current) std::memcpy(&next, current, sizeof next);
    change(next);
    gState.current.store(&next, std::memory_order_release);
}

// Builds the path from gState.folder, which must be set first. No separator is added between
// folder and name: folder "/data/" and kind "client" give "/data/gloamreach_client.dmp".
void SetPublishedKind(Published& out, const char* kind, size_t length) {
    CopyText(out.kind, sizeof out.kind, kind, length);
    const size_t folder = std::strlen(gState.folder);
    CopyText(out.dumpPath, kPathSize, gState.folder, folder);
    const char* parts[] = {"gloamreach_", out.kind, ".dmp"};
    size_t used = std::strlen(out.dumpPath);
    for (const char* part : parts) {
        CopyText(out.dumpPath + used, kPathSize - used, part, std::strlen(part));
        used = std::strlen(out.dumpPath);
    }
}

// A bump allocator over the reserve; every text of the dump is built in it.
class Arena {
public:
    Arena(char* base, size_t size) : mBase(base), mSize(size) {}
    char* base() const { return mBase; }
    size_t used() const { return mUsed; }
    size_t left() const { return mSize - mUsed; }
    void Append(const void* data, size_t length) {
        // Data beyond the end is cut without notice, so a full arena gives a shorter dump instead
        // of a write past the buffer.
        if (length > left()) length = left();
        std::memcpy(mBase + mUsed, data, length);
        mUsed += length;
    }
    void Append(const char* text) { Append(text, std::strlen(text)); }
    void AppendNumber(int64_t value) {
        char digits[24];
        size_t n = 0;
        const bool negative = value < 0;
        // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose positive
        // counterpart does not fit int64_t. For -120 the digits are collected as 0, 2, 1 and
        // appended backwards after the sign.
        uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) Append("-", 1);
        while (n > 0) Append(&digits[--n], 1);
    }
    template <typename T>
    void AppendValue(const T& value) {
        Append(&value, sizeof value);
    }
    void Truncate(size_t used) {
        if (used < mUsed) mUsed = used;
    }
    // Pads with zero bytes, the terminator of the empty string: 13 used bytes become 16 for an
    // alignment of 8.
    void Align(size_t alignment) {
        while (mUsed % alignment != 0 && left() > 0) Append("", 1);
    }

private:
    char* mBase;
    size_t mSize;
    size_t mUsed = 0;
};

struct Stream {
    uint32_t type;
    size_t offset;
    size_t size;
};

void WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written <= 0) return;
        data += written;
        length -= static_cast<size_t>(written);
    }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

// A line into the log file (appended past the logger, which the crashed thread may be holding)
// and to standard error.
void LogLine(const char* a, const char* b = "", const char* c = "") {
    const int fds[2] = {STDERR_FILENO, gState.logPath[0] ? ::open(gState.logPath, O_WRONLY | O_APPEND) : -1};
    for (int fd : fds) {
        if (fd < 0) continue;
        WriteText(fd, a);
        WriteText(fd, b);
        WriteText(fd, c);
        WriteText(fd, "\n");
    }
    if (fds[1] >= 0) ::close(fds[1]);
}

void AppendScriptStack(Arena& arena) {
    // The state is fetched at crash time through the callback, as it may not exist yet or may have
    // been replaced since installation. A null result leaves the stack text empty.
    lua_State* L = gState.scriptState ? gState.scriptState(gState.scriptContext) : nullptr;
    if (!L) return;
    lua_Debug ar;
    for (int level = 0; lua_getstack(L, level, &ar); ++level) {
        if (!lua_getinfo(L, "Sln", &ar)) break;
        // At most 2048 bytes a line.
        const size_t start = arena.used();
        arena.Append(ar.short_src);
        arena.Append("(");
        arena.AppendNumber(ar.currentline);
        arena.Append("): ");
        arena.Append(ar.name ? ar.name : "?");
        if (arena.used() - start > 2046) arena.Truncate(start + 2046);
        arena.Append("\n");
    }
}

// The last lines of the log, newest first.
void AppendLogTail(Arena& arena) {
    if (!gState.logPath[0]) return;
    const int fd = ::open(gState.logPath, O_RDONLY);
    if (fd < 0) return;
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return;
    }
    // Takes at most half of the free room, so that the lines copied to the near end stay clear of
    // the raw log text held at the far end.
    size_t want = kLogTailBytes < arena.left() / 2 ? kLogTailBytes : arena.left() / 2;
    const off_t size = status.st_size;
    const off_t from = size > static_cast<off_t>(want) ? size - static_cast<off_t>(want) : 0;
    char* tail = arena.base() + arena.used() + arena.left() - want;
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, tail + got, want - got, from + static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // Lines end at '\n'; a last line without one counts too.
    size_t end = got;
    // Drops the final line break, which would otherwise count as an empty last line. With
    // "a\nb\nc\n" end goes from 6 to 5, the lines start at 4, 2 and 0, and the output is c, b, a.
    if (end > 0 && tail[end - 1] == '\n') --end;
    for (int line = 0; line < kLogLines && end > 0; ++line) {
        size_t start = end;
        while (start > 0 && tail[start - 1] != '\n') --start;
        // A line cut by the window's start is not one of the log's lines.
        if (start == 0 && from > 0) break;
        arena.Append(tail + start, end - start);
        arena.Append("\n");
        if (start == 0) break;
        // Steps back over the line break before this line, so that end is again one past the last
        // character of the line above.
        end = start - 1;
    }
}

void AppendModules(Arena& arena) {
    // The position of the module count, written as 0 for now and patched at the end. If the maps
    // cannot be opened, the stream stays valid as an empty list.
    const size_t countAt = arena.used();
    uint32_t count = 0;
    arena.AppendValue(count);
    const int fd = ::open("/proc/self/maps", O_RDONLY);
    if (fd < 0) return;
    // The maps are read into the arena's far end, the module records built at its near end.
    const size_t room = arena.left() / 2;
    char* maps = arena.base() + arena.used() + arena.left() - room;
    size_t got = 0;
    while (got < room) {
        const ssize_t n = ::read(fd, maps + got, room - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    const size_t recordsAt = arena.used();
    // Names go after the records; the records' name offsets are patched once both are known.
    struct Pending {
        uint64_t base, end;
        const char* name;
        size_t nameLength;
    };
    // The names point into the maps text at the arena's far end and are not copied. The table lies
    // on the stack the handler runs on, which limits how far its size can grow.
    Pending modules[256];
    size_t line = 0;
    while (line < got && count < 256) {
        size_t eol = line;
        while (eol < got && maps[eol] != '\n') ++eol;
        // start-end perms offset dev inode path
        const char* text = maps + line;
        const size_t length = eol - line;
        uint64_t start = 0, end = 0;
        size_t i = 0;
        // Reads lower-case hex digits up to the first other character and leaves i there. For
        // "7f10-7f20 r-xp" the first call stops at the dash, the step after it skips the dash, and
        // the second call yields 0x7f20.
        auto hex = [&](uint64_t& value) {
            while (i < length) {
                const char c = text[i];
                int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                if (digit < 0) break;
                value = value * 16 + static_cast<uint64_t>(digit);
                ++i;
            }
        };
        hex(start);
        ++i;
        hex(end);
        size_t path = i;
        while (path < length && text[path] != '/') ++path;
        // Mappings without a slash in their line, such as anonymous memory or "[heap]", are no
        // modules and are passed over.
        if (path < length) {
            const char* name = text + path;
            const size_t nameLength = length - path;
            // A file is usually mapped in several consecutive pieces; they become one module that
            // reaches from the first start to the last end. Just the previous entry is compared,
            // so pieces separated by another file's mapping are listed apart.
            if (count > 0 && modules[count - 1].nameLength == nameLength &&
                std::memcmp(modules[count - 1].name, name, nameLength) == 0) {
                modules[count - 1].end = end;
            } else {
                modules[count++] = {start, end, name, nameLength};
            }
        }
        line = eol + 1;
    }
    // MINIDUMP_MODULE: 108 bytes each.
    constexpr size_t kModuleSize = 108;
    // The first name begins right after the last record. With one module that is 4 + 108 = 112
    // bytes from the stream's start, counting the leading module count.
    const size_t namesAt = recordsAt + count * kModuleSize;
    size_t nameOffset = namesAt;
    for (size_t m = 0; m < count; ++m) {
        char record[kModuleSize] = {};
        const uint64_t base = modules[m].base;
        const uint32_t size = static_cast<uint32_t>(modules[m].end - modules[m].base);
        // Relative to the stream's start; made absolute when the file is laid out.
        const uint32_t nameRva = static_cast<uint32_t>(nameOffset - countAt);
        std::memcpy(record, &base, 8);
        std::memcpy(record + 8, &size, 4);
        std::memcpy(record + 20, &nameRva, 4);
        arena.Append(record, kModuleSize);
        // The advance must match what the next loop appends: a 4-byte length, two bytes for a
        // character and a 2-byte terminator. A name of 10 characters takes 4 + 20 + 2 = 26 bytes.
        nameOffset += 4 + modules[m].nameLength * 2 + 2;
    }
    for (size_t m = 0; m < count; ++m) {
        // The stored length is in bytes and leaves out the terminator, as the minidump string
        // format wants it.
        const uint32_t bytes = static_cast<uint32_t>(modules[m].nameLength * 2);
        arena.AppendValue(bytes);
        for (size_t c = 0; c < modules[m].nameLength; ++c) {
            const uint16_t unit = static_cast<unsigned char>(modules[m].name[c]);
            arena.AppendValue(unit);
        }
        arena.AppendValue(uint16_t{0});
    }
    std::memcpy(arena.base() + countAt, &count, 4);
}

// Module names are stored relative to the module stream; the file wants absolute offsets.
void RebaseModuleNames(char* stream, size_t streamFileOffset) {
    // Run it once for a stream, since it adds to the offsets in place. With the stream at file
    // offset 480, a name at relative offset 112 ends up at 592.
    uint32_t count;
    std::memcpy(&count, stream, 4);
    for (uint32_t m = 0; m < count; ++m) {
        char* record = stream + 4 + m * 108;
        uint32_t rva;
        std::memcpy(&rva, record + 20, 4);
        rva += static_cast<uint32_t>(streamFileOffset);
        std::memcpy(record + 20, &rva, 4);
    }
}

bool WriteDump(int signal, const siginfo_t* info, const ucontext_t* context) {
    // Takes memory set aside before the crash, so that building the dump needs no heap allocation.
    char* memory = gState.reserve ? static_cast<char*>(gState.reserve) : gFallback;
    const size_t memorySize = gState.reserve ? kReserveSize : kFallbackSize;
    Arena arena(memory, memorySize);
    Stream streams[kMaxStreams];
    size_t streamCount = 0;
    // Opens a stream at an 8-aligned arena offset. It must be closed by end or endText before the
    // next one begins, because streamCount moves on there.
    auto begin = [&](uint32_t type) {
        arena.Align(8);
        streams[streamCount] = {type, arena.used(), 0};
    };
    auto end = [&] { streams[streamCount].size = arena.used() - streams[streamCount].offset; ++streamCount; };
    // Counts a terminating zero into the stream, so that a reader can treat the comment as a C
    // string.
    auto endText = [&] { arena.Append("", 1); end(); };

    // The exception stream: thread, signal as the code, faulting address, and the context.
    begin(kExceptionStream);
    const uint32_t thread = static_cast<uint32_t>(::syscall(SYS_gettid));
    arena.AppendValue(thread);
    arena.AppendValue(uint32_t{0});
    arena.AppendValue(static_cast<uint32_t>(signal));
    arena.AppendValue(static_cast<uint32_t>(info ? info->si_code : 0));
    arena.AppendValue(uint64_t{0});
    arena.AppendValue(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr)));
    arena.AppendValue(uint32_t{0});
    arena.AppendValue(uint32_t{0});
    for (int i = 0; i < 15; ++i) arena.AppendValue(uint64_t{0});
    // The context follows the stream at once: its size and offset relative to the stream.
    const uint32_t contextSize = context ? static_cast<uint32_t>(sizeof context->uc_mcontext.gregs) : 0;
    arena.AppendValue(contextSize);
    // The fields before this pair take 160 bytes and the pair itself 8, so the registers start at
    // 168. This offset field is at 164, where it is patched below. Without a context the size is 0
    // and no registers follow.
    arena.AppendValue(static_cast<uint32_t>(168));
    if (context) arena.Append(context->uc_mcontext.gregs, contextSize);
    end();

    begin(kModuleListStream);
    AppendModules(arena);
    end();

    const Published& texts = Current();
    // The text streams share one type and may repeat in the directory; their heading, such as "LUA
    // STACK:", tells them apart.
    begin(kCommentStreamA);
    arena.Append("VERSION: ");
    arena.Append(texts.kind);
    arena.Append(", Build: ");
    arena.Append(AppVersion::GetVersion());
    arena.Append(" : ");
    arena.Append(AppVersion::GetBuildDate());
    endText();

    begin(kCommentStreamA);
    arena.Append("LUA STACK:\n");
    AppendScriptStack(arena);
    endText();

    begin(kCommentStreamA);
    arena.Append("LOGS: \n");
    AppendLogTail(arena);
    endText();

    begin(kCommentStreamA);
    arena.Append("CLIENT MODS:\n");
    arena.Append(texts.clientMods[0] ? texts.clientMods : "none\n");
    endText();

    begin(kCommentStreamA);
    arena.Append("SERVER MODS:\n");
    arena.Append(texts.serverMods[0] ? texts.serverMods : "none\n");
    endText();

    // Opened after the streams are built, so a second fault while reading the script state or the
    // log does not truncate a dump from an earlier run.
    const int fd = ::open(texts.dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Header, directory, then the streams in arena order at 8-aligned offsets.
    const size_t directoryAt = 32;
    // With seven streams the directory ends at 32 + 7 * 12 = 116, the padding is 4 and the streams
    // start at 120. Both arena and file offsets are then multiples of 8.
    const size_t dataAt = directoryAt + streamCount * 12;
    const size_t padding = (8 - dataAt % 8) % 8;
    const size_t streamsAt = dataAt + padding;
    char header[32] = {};
    // Six 4-byte fields: signature, version, stream count, directory offset, an unused checksum
    // and the time. The last 8 bytes of the header, the flags, stay zero.
    const uint32_t fields[] = {kMinidumpSignature, kMinidumpVersion, static_cast<uint32_t>(streamCount),
                               static_cast<uint32_t>(directoryAt), 0, static_cast<uint32_t>(std::time(nullptr))};
    std::memcpy(header, fields, sizeof fields);
    WriteAll(fd, header, sizeof header);
    for (size_t s = 0; s < streamCount; ++s) {
        const uint32_t entry[3] = {streams[s].type, static_cast<uint32_t>(streams[s].size),
                                   static_cast<uint32_t>(streamsAt + streams[s].offset)};
        WriteAll(fd, reinterpret_cast<const char*>(entry), sizeof entry);
        // Offsets are patched in the arena while the directory is written, which has to happen
        // before the arena itself goes to the file.
        if (streams[s].type == kModuleListStream) RebaseModuleNames(arena.base() + streams[s].offset, streamsAt + streams[s].offset);
        if (streams[s].type == kExceptionStream) {
            // The context's offset, made absolute.
            char* location = arena.base() + streams[s].offset + 164;
            uint32_t rva;
            std::memcpy(&rva, location, 4);
            rva += static_cast<uint32_t>(streamsAt + streams[s].offset);
            std::memcpy(location, &rva, 4);
        }
    }
    WriteAll(fd, "\0\0\0\0\0\0\0\0", padding);
    WriteAll(fd, arena.base(), arena.used());
    // EINVAL means that the target does not support syncing, as with some special files, and does
    // not count as a failure.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

// Repeats the script stack outside the dump, in the log file and on standard error. It writes the
// pieces directly and does not cut lines as the dump's version does.
void LogScriptStack() {
    lua_State* L = gState.scriptState ? gState.scriptState(gState.scriptContext) : nullptr;
    if (!L) return;
    lua_Debug ar;
    char number[24];
    for (int level = 0; lua_getstack(L, level, &ar); ++level) {
        if (!lua_getinfo(L, "Sln", &ar)) break;
        // A small arena over the local buffer formats the number; one byte is held back for the
        // terminator.
        Arena line(number, sizeof number - 1);
        line.AppendNumber(ar.currentline);
        number[line.used()] = '\0';
        const int fds[2] = {STDERR_FILENO, gState.logPath[0] ? ::open(gState.logPath, O_WRONLY | O_APPEND) : -1};
        for (int fd : fds) {
            if (fd < 0) continue;
            WriteText(fd, ar.short_src);
            WriteText(fd, "(");
            WriteText(fd, number);
            WriteText(fd, "): ");
            WriteText(fd, ar.name ? ar.name : "?");
            WriteText(fd, "\n");
        }
        if (fds[1] >= 0) ::close(fds[1]);
    }
}

void RestoreDefaults() {
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int signal : kSignals) ::sigaction(signal, &fallback, nullptr);
}

void HandleCrash(int signal, const siginfo_t* info, const ucontext_t* context) {
    // One report per process: a second thread crashing meanwhile waits for the first to end it.
    if (gHandling.exchange(true)) {
        for (;;) ::pause();
    }
    // A fault from here on ends the process with the default action.
    RestoreDefaults();
    // The defaults are restored before this, so a fault inside the dump code ends the process
    // instead of entering the handler again.
    if (WriteDump(signal, info, context)) {
        LogLine(Current().dumpPath, " written.");
    } else {
        LogLine("Failed to create dump file ", Current().dumpPath);
    }
    LogScriptStack();
}

void SignalHandler(int signal, siginfo_t* info, void* context) {
    HandleCrash(signal, info, static_cast<const ucontext_t*>(context));
    // The default action now: a fault re-raises on return, anything else is raised again here.
    ::raise(signal);
}

void TerminateHandler() {
    // There is no signal frame here, so the dump gets code 0, a null address and no registers. The
    // abort that follows meets the default action and does not produce a second report.
    HandleCrash(SIGABRT, nullptr, nullptr);
    std::abort();
}

}  // namespace

void Install(const Settings& settings) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Initializing Minidump handler");
    CopyText(gState.folder, kPathSize, settings.folder.data(), settings.folder.size());
    CopyText(gState.logPath, kPathSize, settings.logPath.data(), settings.logPath.size());
    // Needs the folder copied above, as the dump path is built from it.
    SetKind(settings.kind);
    gState.scriptState = settings.scriptState;
    gState.scriptContext = settings.scriptContext;
    if (!gState.reserve) {
        // Mapped once and kept over repeated calls. If it fails, installation goes on and the dump
        // is built in the static fallback buffer.
        void* reserve = ::mmap(nullptr, kReserveSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (reserve == MAP_FAILED) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Failed to initialize crash buffer");
        } else {
            gState.reserve = reserve;
        }
    }
    // A repeated call renews the settings but must not register again: it would save this module's
    // own handlers as the previous ones, and Uninstall would then put those back.
    if (!gState.installed) {
        // Lets the handler run when the normal stack has overflowed. The setting belongs to the
        // calling thread, so Uninstall has to run on the same thread to undo it.
        stack_t stack = {};
        stack.ss_sp = gAltStack;
        stack.ss_size = sizeof gAltStack;
        ::sigaltstack(&stack, nullptr);
        struct sigaction action = {};
        action.sa_sigaction = &SignalHandler;
        // SA_ONSTACK selects the alternate stack. SA_NODEFER leaves the signal unblocked inside
        // its handler, so that raising it again there takes effect at once.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &action, &gState.previous[i]);
        gState.previousTerminate = std::set_terminate(&TerminateHandler);
        gState.installed = true;
    }
    gHandling = false;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "....Done");
}

// May be called without a prior Install. The handlers go back first, before the reserve they would
// use is unmapped. The published texts stay, so GetDumpPath still answers afterwards.
void Uninstall() {
    if (gState.installed) {
        for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &gState.previous[i], nullptr);
        std::set_terminate(gState.previousTerminate);
        stack_t stack = {};
        stack.ss_flags = SS_DISABLE;
        ::sigaltstack(&stack, nullptr);
        gState.installed = false;
    }
    if (gState.reserve) ::munmap(gState.reserve, kReserveSize);
    gState.reserve = nullptr;
    gState.scriptState = nullptr;
    gState.scriptContext = nullptr;
}

bool IsInstalled() { return gState.installed; }

std::string GetDumpPath() { return Current().dumpPath; }

// Texts longer than 4095 bytes are cut. An empty one appears as "none" in the dump.
void SetModLists(const std::string& clientMods, const std::string& serverMods) {
    Publish([&](Published& next) {
        CopyText(next.clientMods, kModTextSize, clientMods.data(), clientMods.size());
        CopyText(next.serverMods, kModTextSize, serverMods.data(), serverMods.size());
    });
}

void SetKind(const std::string& kind) {
    Publish([&](Published& next) { SetPublishedKind(next, kind.data(), kind.size()); });
}

}  // namespace CrashHandler

namespace {

// Runs in the crash handler, so it just follows pointers. Null at an early or late stage of the
// program, when the game or its simulation is absent, makes the callers leave out the script
// stack.
lua_State* ApplicationScriptState(void* context) {
    const Application* application = static_cast<const Application*>(context);
    cGame* game = application ? application->GetGame() : nullptr;
    Simulation* simulation = game ? game->GetSimulation() : nullptr;
    return simulation ? simulation->GetLuaState() : nullptr;
}

}  // namespace

// Paths are turned into disk paths because the handler opens them with plain system calls. The log
// path is read once here, so the logger should have its file by now; without one the dump has no
// log lines and messages go to standard error alone. The application must outlive the
// installation, as its pointer is kept.
void InstallCrashHandler(Application* application) {
    CrashHandler::Settings settings;
    settings.folder = FileUtil::ToDiskPath(PersistentStorage::GetStorageRoot());
    if (Logger* logger = GetLogger(); logger && logger->HasFile()) settings.logPath = FileUtil::ToDiskPath(logger->GetPath());
    settings.scriptState = &ApplicationScriptState;
    settings.scriptContext = application;
    CrashHandler::Install(settings);
}

void PublishCrashModLists(Application* application) {
    cGame* game = application ? application->GetGame() : nullptr;
    // Without a game the lists published last stay in place. With a game but no simulation or
    // network manager, the matching list is emptied.
    if (!game) return;
    std::string client;
    if (Simulation* simulation = game->GetSimulation()) client = simulation->GetEnabledModNamesDetailed();
    std::string server;
    if (cNetworkManager* network = game->GetNetworkManager())
        server = FormatServerMods(network->GetServerListing().mods_info);
    CrashHandler::SetModLists(client, server);
}

// Gives one line per mod: name "a", modinfo name "B" and version "1.2" become "a:B version:1.2".
// No mods give an empty text.
std::string FormatServerMods(const std::vector<ServerModInfo>& mods) {
    std::string text;
    for (const ServerModInfo& mod : mods)
        text += mod.mod_name + ":" + mod.modinfo_name + " version:" + mod.version + "\n";
    return text;
}
