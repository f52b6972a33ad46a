// The map explorer's readers of outside input: the map-data blob (recorded maps, learned maps,
// the cached data of the first send), the channel a client receives from its server, and the part
// of a resumed user session. A live simulation of the game holds a 5 x 3 map with its layer
// manager, minimap and a player whose explorer reads. Input: one byte (bit 0: the host's
// simulation, else a client's; bits 1-2: 0 apply a blob, 1 merge a blob, 2 the channel, 3 the
// session part; bit 3: the explorer is the local minimap's first), then the bytes.
// Promises: no memory error or undefined behaviour; the explorer keeps its size; a blob it
// accepted encodes again to one it accepts.
#include "fuzz_entity.h"
#include "game/components/mapcomponent.h"
#include "game/components/mapexplorercomponent.h"
#include "game/components/maplayermanagercomponent.h"
#include "game/components/minimapcomponent.h"

using namespace fuzzentity;

namespace {

MapExplorerComponent* ExplorerOf(Side& side) {
    static MapExplorerComponent* explorers[2] = {};
    MapExplorerComponent*& explorer = explorers[side.net.IsServer() ? 1 : 0];
    if (explorer) return explorer;
    cEntityManager& manager = *side.sim->GetEntityManager();
    Entity* world = manager.CreateEntity();
    manager.AddComponent<TransformComponent>(world);
    auto* map = manager.AddComponent<MapComponent>(world);
    manager.AddComponent<MapLayerManagerComponent>(world);
    map->SetSize(5, 3);
    manager.AddComponent<MiniMapComponent>(manager.CreateEntity());
    Entity* player = manager.CreateEntity();
    manager.AddComponent<TransformComponent>(player);
    Entity* child = manager.CreateEntity();
    explorer = manager.AddComponent<MapExplorerComponent>(child);
    child->SetParent(player, false);
    manager.Flush();
    explorer->Resize(5, 3);
    return explorer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t options = input.Take<uint8_t>();
    Side& side = GetSide(options & 1);
    MapExplorerComponent* explorer = ExplorerOf(side);
    if (options & 8)
        explorer->ActivateLocalMiniMap();
    else
        explorer->DeactivateLocalMiniMap();
    const uint8_t* bytes = input.Rest();
    const size_t length = input.Left();
    switch ((options >> 1) & 3) {
        case 0:
        case 1: {
            const bool ok = (options & 2) ? explorer->MergeMapData(bytes, length)
                                          : explorer->ApplyCachedMapData(bytes, length);
            if (ok) {
                std::vector<uint8_t> blob;
                FUZZ_CHECK(explorer->EncodeMapData(blob));
                FUZZ_CHECK(explorer->ApplyCachedMapData(blob.data(), blob.size()));
            }
            break;
        }
        case 2: {
            RakNet::BitStream channel = RakNet::BitStream::ReadOnlyView(bytes, RakNet::BitStream::BytesToBits(length));
            explorer->Deserialize(channel);
            explorer->WallUpdate(0.0f);
            break;
        }
        default:
            explorer->DeserializeRecordedMaps(bytes, static_cast<uint32_t>(length));
            break;
    }
    FUZZ_CHECK(explorer->Width() == 5 && explorer->Height() == 3);
    explorer->Resize(5, 3);
    return 0;
}
