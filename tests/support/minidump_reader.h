#pragma once
// Reads back the crash handler's minidump-layout files, and runs a stretch of a test in a child
// process whose end (its signal) the test then checks.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace testdump {

inline uint32_t U32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

inline uint64_t U64(const std::string& bytes, size_t at) {
    uint64_t value = 0;
    if (at + 8 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 8);
    return value;
}

struct Dump {
    uint32_t signature = 0;
    struct Entry {
        uint32_t type;
        std::string data;
    };
    std::vector<Entry> streams;

    // The comment streams' texts, in file order, each with its terminating zero.
    std::vector<std::string> Comments() const {
        std::vector<std::string> texts;
        for (const Entry& e : streams)
            if (e.type == 10) texts.push_back(e.data);
        return texts;
    }
    const Entry* Find(uint32_t type) const {
        for (const Entry& e : streams)
            if (e.type == type) return &e;
        return nullptr;
    }
};

// The header's signature and every stream of the directory that lies inside the file.
inline Dump ReadDump(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string bytes = buffer.str();
    Dump dump;
    dump.signature = U32(bytes, 0);
    const uint32_t count = U32(bytes, 8);
    const uint32_t directory = U32(bytes, 12);
    for (uint32_t i = 0; i < count && directory + i * 12 + 12 <= bytes.size(); ++i) {
        const size_t at = directory + i * 12;
        const uint32_t size = U32(bytes, at + 4);
        const uint32_t rva = U32(bytes, at + 8);
        if (rva + size > bytes.size()) break;
        dump.streams.push_back({U32(bytes, at), bytes.substr(rva, size)});
    }
    return dump;
}

// Runs body in a child process; returns the signal that ended it (0 when it exited).
inline int RunChild(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace testdump
