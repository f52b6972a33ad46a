#pragma once
// A session save folder on a temporary storage root, as a plain folder or a zipped shard folder,
// reached as the save path or as a cluster slot's shard; files are put and read back through the
// location under test's storage.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "networklib/saves/snapshotlocation.h"
#include "support/storage_fixture.h"
#include "support/zip_builder.h"
#include "systemlib/fileutil.h"

namespace testsession {

struct Root {
    const char* name;
    bool zipped;
    bool clusterSlot;
};

inline const Root kRoots[] = {
    {"PlainSavePath", false, false},
    {"ZippedSavePath", true, false},
    {"ZippedClusterSlot", true, true},
};

inline void PrintTo(const Root& root, std::ostream* out) { *out << root.name; }

inline std::string RootName(const ::testing::TestParamInfo<Root>& info) { return info.param.name; }

class SessionStorageTest : public testsupport::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        shard = User() + "Cluster_1/Master";
        std::filesystem::create_directories(User() + "Cluster_1");
        if (Zipped()) {
            testzip::WriteArchive(shard + ".zip", {{"save/", ""}});
        } else {
            std::filesystem::create_directories(shard + "/save");
        }
        // A running server's save path is its shard's save folder.
        if (!ClusterSlot()) PersistentStorage::SetSavePathOverride(shard + "/save/");
        location = ClusterSlot() ? SnapshotLocation::ClusterSlot(1, "Master") : SnapshotLocation::SavePath();
    }

    virtual bool Zipped() const = 0;
    virtual bool ClusterSlot() const = 0;

    // Puts a file (creating plain folders on the way).
    void Put(const std::string& name, const std::string& content) {
        if (!Zipped()) FileUtil::MakeDirectoryTree(location.GetRoot() + name.substr(0, name.rfind('/')));
        calls.Clear();
        location.Save(name, content.data(), static_cast<int32_t>(content.size()), &calls.callback, 0, nullptr);
        ASSERT_TRUE(calls.Last().success) << name;
    }
    void PutAll(const std::vector<std::string>& names) {
        for (const std::string& name : names) Put(name, "data of " + name);
    }
    std::optional<std::string> Get(const std::string& name) {
        calls.Clear();
        location.Load(name, &calls.callback, 0, nullptr);
        if (calls.calls.empty() || !calls.Last().success) return std::nullopt;
        return calls.Last().data;
    }
    // Which of the names exist, in order.
    std::vector<std::string> Existing(const std::vector<std::string>& names) const {
        std::vector<std::string> out;
        for (const std::string& name : names)
            if (location.Exists(name)) out.push_back(name);
        return out;
    }

    std::string shard;  // the shard folder, without separator
    SnapshotLocation location = SnapshotLocation::SavePath();
};

class SessionRootTest : public SessionStorageTest, public ::testing::WithParamInterface<Root> {
protected:
    bool Zipped() const override { return GetParam().zipped; }
    bool ClusterSlot() const override { return GetParam().clusterSlot; }
};

}  // namespace testsession
