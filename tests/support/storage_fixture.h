#pragma once
// A storage root in a temporary folder, and a recorder for storage callbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "systemlib/persistentstorage.h"

namespace testsupport {

// Every call a storage operation made to its callback.
struct StorageCalls {
    struct Call {
        bool success;
        std::string path;
        std::string data;  // without the extra zero byte
        bool terminated;   // the extra zero byte was there
        bool hadData;
        int32_t userValue;
    };
    std::vector<Call> calls;
    StorageCallback callback{this, &StorageCalls::Record};

    static void Record(void* target, bool success, const char* path, const uint8_t* data, int32_t size,
                       int32_t userValue, void*) {
        auto* self = static_cast<StorageCalls*>(target);
        Call call{success, path ? path : "", std::string(), false, data != nullptr, userValue};
        if (data) {
            call.data.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
            call.terminated = data[size] == 0;
        }
        self->calls.push_back(call);
    }
    const Call& Last() const { return calls.back(); }
    void Clear() { calls.clear(); }
};

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(dir.Path());
        PersistentStorage::CreateAgreementsFolders();
        PersistentStorage::CreateUserFolders();
    }
    void TearDown() override {
        PersistentStorage::FlushSharedArchive(false);
        PersistentStorage::ResetState();
    }

    // The user storage path, always with one separator at its end.
    static std::string User() {
        std::string user = PersistentStorage::GetUserStoragePath();
        return user.back() == '/' ? user : user + "/";
    }
    // Runs python3 on a script with the arguments; its standard output.
    static std::string Python(const std::string& script, const std::string& argument) {
        TempDir scratch;
        std::string file = scratch.Write("script.py", script);
        std::string command = "python3 '" + file + "' '" + argument + "'";
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
            ::pclose(pipe);
        }
        return output;
    }

    TempDir dir;
    LogCapture log;
    PersistentStorage storage;
    StorageCalls calls;
};

}  // namespace testsupport
