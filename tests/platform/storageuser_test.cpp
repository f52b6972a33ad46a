// The store user of a client storage without store settings: one id per storage, made once and
// kept there, so that two clients on one machine are two players.
#include "platform/store/storageuser.h"

#include <gtest/gtest.h>

#include "support/storage_fixture.h"
#include "support/test_support.h"
#include "systemlib/persistentstorage.h"

namespace {

bool IsIndividualAccount(uint64_t id) { return (id >> 32) == 0x01100001u && (id & 0xFFFFFFFFu) != 0; }

TEST(StorageUser, EachStorageKeepsAnIdOfItsOwnAcrossRestarts) {
    testsupport::TempDir first, second;
    const std::string a = first.Path() + "/Gloamreach/", b = second.Path() + "/Gloamreach/";
    const uint64_t idA = LoadOrMakeStorageUserId(a);
    const uint64_t idB = LoadOrMakeStorageUserId(b);
    EXPECT_TRUE(IsIndividualAccount(idA)) << idA;
    EXPECT_TRUE(IsIndividualAccount(idB)) << idB;
    EXPECT_NE(idA, idB);
    // A later start reads the id the storage keeps.
    EXPECT_EQ(testsupport::ReadFile(a + kStorageUserIdFile), std::to_string(idA) + "\n");
    EXPECT_EQ(LoadOrMakeStorageUserId(a), idA);
    EXPECT_EQ(LoadOrMakeStorageUserId(b), idB);

    // A kept id that is not an individual account's (damaged, or edited to 0) gives way to a new one.
    for (const char* damaged : {"0\n", "garbage", "76561190000000001x", "90071992547410001\n"}) {
        SCOPED_TRACE(damaged);
        first.Write("Gloamreach/store_user_id", damaged);
        const uint64_t made = LoadOrMakeStorageUserId(a);
        EXPECT_TRUE(IsIndividualAccount(made)) << made;
        EXPECT_EQ(LoadOrMakeStorageUserId(a), made);
    }
}

class StorageUserOfTheProcess : public testsupport::StorageTest {};

TEST_F(StorageUserOfTheProcess, FollowsTheStorageRoot) {
    const uint64_t id = GetStorageUserId();
    EXPECT_TRUE(IsIndividualAccount(id)) << id;
    EXPECT_EQ(GetStorageUserId(), id);
    EXPECT_EQ(testsupport::ReadFile(PersistentStorage::GetStorageRoot() + kStorageUserIdFile),
              std::to_string(id) + "\n");
    testsupport::TempDir other;
    PersistentStorage::SetStorageRoot(other.Path());
    EXPECT_NE(GetStorageUserId(), id);
}

}  // namespace
