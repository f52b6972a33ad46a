#pragma once
// One remote system as the replica manager serves it: on the host, the replicas constructed
// there with the time each was last serialized to it, and the scope pass that decides from the
// user's slot which replicas to construct and destroy; on a client, the host it takes replicas
// from and the building of a replica from a construction. Each connection gathers the frames of
// one replication pass (constructions and updates in one, destructions in another) and sends
// them at the end of the pass.
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "transport/bitstream.h"
#include "transport/replica3.h"

class cNetworkReplicaManager;

class cNetworkConnection : public RakNet::Connection_RM3 {
public:
    enum ConstructionMode { QUERY_REPLICA_FOR_CONSTRUCTION_AND_DESTRUCTION = 1, QUERY_CONNECTION_FOR_REPLICA_LIST = 2 };

    // The update a connection was last sent of a replica.
    struct SentUpdate {
        std::vector<unsigned char> bytes;
        RakNet::BitSize_t bits = 0;
    };
    // Every pass walks every connection's list, mostly to find nothing changed: an entry keeps
    // only what that walk reads, and the last update sent lies apart until there is one.
    struct SerializeEntry {
        RakNet::Replica3* replica = nullptr;
        RakNet::Time lastSerialized = 0;  // 0: never
        std::unique_ptr<SentUpdate> lastSent;
    };
    // A replica of the scope pass to construct: fully, or as one the remote side holds already.
    struct NewReplica {
        RakNet::Replica3* replica = nullptr;
        bool full = true;
    };

    cNetworkConnection(const RakNet::SystemAddress& address, const RakNet::RakNetGUID& guid,
                       cNetworkReplicaManager& manager);

    cNetworkReplicaManager& GetManager() const { return mManager; }
    ConstructionMode QueryConstructionMode() const;
    bool QueryGroupDownloadMessages() const { return true; }
    // Host: from the pending replicas of the user's slot, those to construct; from those
    // constructed there, those to destroy. Nothing for a user without a client object or slot.
    void QueryReplicaList(std::vector<NewReplica>& create, std::vector<RakNet::Replica3*>& destroy);
    // A replica from its construction data (read position just past the creator's identity).
    // The read position is left just after the kind bit. Null when nothing can be built.
    RakNet::Replica3* AllocReplica(RakNet::BitStream* in);

    bool IsValidated() const { return mValidated; }
    bool OwesDownload() const { return mDownloadOwed; }
    void ClearDownloadOwed() { mDownloadOwed = false; }

    bool Holds(RakNet::Replica3* replica) const { return mHeld.count(replica) != 0; }
    void AddHeld(RakNet::Replica3* replica);
    void RemoveHeld(RakNet::Replica3* replica);
    std::vector<SerializeEntry>& GetSerializeList() { return mSerializeList; }
    size_t GetHeldCount() const { return mHeld.size(); }

    // The frames of the pass; a frame starts with its identifier at its first record.
    RakNet::BitStream& Frame(uint8_t startId);
    RakNet::BitStream& Destructions(uint8_t startId);
    RakNet::BitStream& GetFrame() { return mFrame; }
    RakNet::BitStream& GetDestructions() { return mDestructions; }

private:
    cNetworkReplicaManager& mManager;
    bool mValidated = true;
    bool mDownloadOwed = true;
    std::unordered_set<RakNet::Replica3*> mHeld;
    std::vector<SerializeEntry> mSerializeList;
    RakNet::BitStream mFrame;
    RakNet::BitStream mDestructions;
};
