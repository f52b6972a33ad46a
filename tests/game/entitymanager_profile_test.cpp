// A profile recording names what the entity manager's passes spend their time in: each pass, each
// wall-update type by the way it is walked, the sleep checks, GUID look-ups and the Network type's
// handler with its sort of the entities whose network variables changed.
#include <jansson.h>

#include <string>
#include <vector>

#include "entity_fixture.h"
#include "simlib/netvar.h"
#include "systemlib/fileutil.h"
#include "systemlib/persistentstorage.h"
#include "util/profiler.h"

using namespace entitytest;

namespace {

class EntityManagerProfileTest : public EntityTest {
protected:
    void SetUp() override {
        EntityTest::SetUp();
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(storage.Path());
        PersistentStorage::CreateAgreementsFolders();
        SetProfiler(&profiler);
    }
    void TearDown() override {
        SetProfiler(nullptr);
        PersistentStorage::ResetState();
        GetNetVarDirtyList().clear();
    }

    // The zones the written recording opened, in order.
    std::vector<std::string> RecordedZones() const {
        std::vector<std::string> names;
        const std::string path = FileUtil::ToDiskPath(PersistentStorage::GetStorageRoot()) + "profile.json";
        json_error_t error;
        json_t* trace = json_load_file(path.c_str(), 0, &error);
        EXPECT_NE(trace, nullptr) << error.text;
        json_t* events = json_object_get(trace, "traceEvents");
        for (size_t i = 0; i < json_array_size(events); ++i) {
            json_t* event = json_array_get(events, i);
            const char* name = json_string_value(json_object_get(event, "name"));
            const char* phase = json_string_value(json_object_get(event, "ph"));
            if (name && phase && std::string(phase) == "B" && std::string(name) != "metadata") names.push_back(name);
        }
        json_decref(trace);
        return names;
    }

    testsupport::TempDir storage;
    Profiler profiler;
};

// Whether the wanted names appear in the recorded ones in this order (other zones may lie between).
bool InOrder(const std::vector<std::string>& recorded, const std::vector<std::string>& wanted, std::string& missing) {
    size_t at = 0;
    for (const std::string& name : wanted) {
        while (at < recorded.size() && recorded[at] != name) ++at;
        if (at == recorded.size()) {
            missing = name;
            return false;
        }
        ++at;
    }
    return true;
}

TEST_F(EntityManagerProfileTest, ThePassesAndTheirWalksAreNamedInTheRecording) {
    manager().RegisterForWallUpdate(cNetworkComponent::kComponentID, true, &cNetworkComponent::ComponentWallUpdate);
    manager().RegisterForWallUpdate(CompA::kComponentID, false);
    manager().RegisterForWallUpdate(CompB::kComponentID, true);
    Entity* e = WorldEntity(0, 0);
    manager().AddComponent<cNetworkComponent>(e);
    manager().AddComponent<ServerNonSleepable>(e);
    manager().AddComponent<CompA>(e);
    manager().AddComponent<CompB>(e);
    Tick();
    ASSERT_FALSE(e->IsSleeping());

    profiler.Toggle();
    manager().Update(0.033f);
    manager().StaticUpdate(0.033f);
    manager().RequestSleeperCheck();
    manager().WallUpdate(0.033f);  // the local sleep check keeps the marker's entity awake
    net.SetRoles(true, false);
    GetNetVarDirtyList().push_back(e);
    manager().WallUpdate(0.033f);
    manager().PostUpdate();
    manager().PostPhysicsWallUpdate(0.033f);
    EXPECT_EQ(manager().GetEntityByGUID(e->GetGUID()), e);
    profiler.Toggle();

    const std::vector<std::string> recorded = RecordedZones();
    std::string missing;
    EXPECT_TRUE(InOrder(recorded,
                        {"EntityManagerUpdate", "StaticEntityManagerUpdate",
                         // Not a server: the Network type's handler has nothing to sort.
                         "EntityManagerWallUpdate", "cNetworkComponent", "mOnlyForAwakeEntities - WallUpdateHandler",
                         "cNetworkComponent::ComponentWallUpdate", "Other", "ForAllEntities", "Other",
                         "mOnlyForAwakeEntities - Regular", "cEntityManager::CheckSleepers",
                         "cEntityManager::CheckSleepers::ServerNonSleepable",
                         // The server sorts the changed entities.
                         "EntityManagerWallUpdate", "cNetworkComponent", "cNetworkComponent::ComponentWallUpdate",
                         "sort dirty components", "sort and dedup", "cEntityManager::CheckSleepers",
                         "EntityManagerPostUpdate", "cEntityManager::CheckSleepers",
                         "EntityManagerPostPhysicsWallUpdate", "GetEntityByGUID"},
                        missing))
        << "missing or out of order: " << missing;
    // Sorting happens only where there is something to sort.
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "sort dirty components"), 1);
}

}  // namespace
