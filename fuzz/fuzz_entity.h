#pragma once
// A live simulation of the game for the entity-update target and its seeds: a network manager
// in the host's or a client's role, its game object, the game's own simulation, entities that
// carry every replicated component, and their update channels as the replica manager writes and
// hands them over.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "game/components/animstatecomponent.h"
#include "game/components/followercomponent.h"
#include "game/components/networkcomponent.h"
#include "game/components/physicscomponent.h"
#include "game/components/shardclientcomponent.h"
#include "game/components/transformcomponent.h"
#include "game/gloamreachsim.h"
#include "gamelib/game.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/netvar.h"
#include "simlib/simulation.h"
#include "systemlib/filesystem/localfilesystem.h"
#include "systemlib/manifestmanager.h"
#include "systemlib/orvufile.h"
#include "transport/bitstream.h"
#include "transport/replica3.h"

namespace fuzzentity {

// One side of a game: its network manager in the role, its game object and its simulation.
struct Side {
    ManifestManager manifests;
    cNetworkManager net;
    cGame game;
    std::unique_ptr<GloamreachSim> sim;
    uint64_t nextNetworkId = 0;

    // The game's own simulation, with every pool and script class it has.
    explicit Side(bool host) {
        net.SetRoles(host, !host);
        game.SetNetworkManager(&net);
        sim = std::make_unique<GloamreachSim>(&game);
        FUZZ_CHECK(sim->Reset());
    }

    Entity* Make() {
        cEntityManager& manager = *sim->GetEntityManager();
        Entity* e = manager.CreateEntity();
        e->SetPrefabName("thing");
        manager.AddComponent<cNetworkComponent>(e)->SetNetworkID(++nextNetworkId);
        manager.AddComponent<TransformComponent>(e);
        manager.AddComponent<AnimStateComponent>(e);
        manager.AddComponent<FollowerComponent>(e);
        manager.AddComponent<PhysicsComponent>(e);
        manager.AddComponent<ShardClientComponent>(e);
        return e;
    }
    void Remove(Entity* e) {
        e->Retire();
        sim->GetEntityManager()->Flush();
    }
};

// The data folder the simulations load their scripts from, made once for the process.
inline void MountScripts() {
    char folder[] = "/tmp/glr_fuzz_entityXXXXXX";
    FUZZ_CHECK(::mkdtemp(folder));
    std::filesystem::create_directories(std::string(folder) + "/scripts");
    std::ofstream(std::string(folder) + "/scripts/main.lua")
        << "Ents = {}\nfunction PushEntityEvent() end\nfunction ReplicateEntity() end\nfunction RemoveEntity() end\n";
    FUZZ_CHECK(OrvuFile::Initialize(OrvuFile::Settings{}));
    // Rooted at the folder: the fuzzer's own relative paths stay where they were.
    auto* data = new LocalFileSystem;
    FUZZ_CHECK(data->Init((std::string("DEV=") + folder).c_str()));
    OrvuFile::Mount(data, "DEV", false);
}

inline Side& GetSide(bool host) {
    static const bool mounted = (MountScripts(), true);
    (void)mounted;
    static Side* sides[2] = {new Side(false), new Side(true)};
    return *sides[host ? 1 : 0];
}

// The update a host writes of the entity: whole when full, else what changed.
inline std::vector<uint8_t> Update(Entity* e, bool full) {
    RakNet::SerializeParameters parameters;
    parameters.whenLastSerialized = full ? 0 : 1;
    e->GetComponent<cNetworkComponent>()->Serialize(&parameters);
    const RakNet::BitStream& out = parameters.outputBitstream[0];
    return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
}

// Hands the update's bytes to the entity as the replica manager does.
inline void TakeUpdate(Entity* e, const uint8_t* bytes, size_t size) {
    RakNet::DeserializeParameters parameters;
    parameters.bitstreamWrittenTo[0] = true;
    parameters.serializationBitstream[0].WriteAlignedBytes(bytes, static_cast<RakNet::BitSize_t>(size));
    e->GetComponent<cNetworkComponent>()->Deserialize(&parameters);
}

}  // namespace fuzzentity
