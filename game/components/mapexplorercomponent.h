#pragma once
// The MapExplorer component: one player's knowledge of the world map. It sits on a child of the
// player's entity and explores around that parent: which tiles were visited and which can be seen
// (two bits per tile), the minimap icons remembered where they were last seen, the icons near the
// player now, the recorded maps of the cluster's other sessions, and what still has to reach the
// owning client.
//
// The server's explorer is the authority: the walk reveals tiles, scripts reveal areas and teach
// maps, and the news travel to the client in the component's channel; the explored data is kept
// in the player's user session. A client's explorer becomes the minimap's local explorer with
// ActivateLocalMiniMap and from then on reveals around the player every wall update.
//
// Streams (mapexplorercomponent_streams.cpp):
// - map-data blob: the compressed-buffer block of a bit stream: the icon section of the
//   remembered icons, 3 bits p = (3 + W·H) mod 8, then the visited bit of every tile in row-major
//   order;
// - icon section, in whole bytes: priority count (8); per priority: hash count n (8), priority
//   (8); per hash: record count (16), hash (32), per record x and z each as a sign bit and 11
//   bits of magnitude;
// - the channel: update flag · revealed points (flag 1, x, y as 1 + 11 or 15 bits; then 0;
//   aligned icon section) · merge entries (1, size flag, 14 or 30-bit length, aligned bytes)
//   · on the initial send 0 and the cached blob of the current session;
// - the user-session part: per recorded map its identifier (text), byte count (32) and bytes.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "simlib/component.h"
#include "simlib/networkserializable.h"
#include "simlib/recordedmaps.h"
#include "util/hashedstring.h"

class MiniMapComponent;
class MiniMapEntityComponent;
struct lua_State;
namespace RakNet {
class BitStream;
}

// A position on one axis as the streams carry it: sign and magnitude.
struct QuantizedCoord {
    bool negative = false;
    uint16_t magnitude = 0;
};

// A minimap icon as the explorer collects it and the minimap renderer draws it.
struct MiniMapIconRecord {
    HashedString icon;
    float x = 0.0f;
    float z = 0.0f;
    float sortKey = 0.0f;  // the renderer's own; 0 here
    int8_t priority = 0;
    uint32_t trackedGUID = UINT32_MAX;  // the entity the icon follows; all ones for none
    QuantizedCoord qx, qz;
};

// Icons by priority (signed), then icon hash (unsigned), then in the order added. They are kept
// in one array in that order: the minimap walks every remembered icon each frame, and the
// explorer's own updates (batches of additions, removals near a point) keep the order cheaply.
class MapExplorerIconMap {
public:
    void AddIcon(const MiniMapIconRecord& record);
    // Each record goes after those of its priority and hash already here, in the order given.
    // The records must not be this map's own.
    void AddIcons(std::span<const MiniMapIconRecord> records);
    void Merge(const MapExplorerIconMap& other);
    // Drops every record the predicate holds for; the rest keep their order.
    template <class Near>
    void RemoveIf(Near&& near) {
        std::erase_if(mRecords, near);
        IndexPositions();
    }
    void Clear() {
        mRecords.clear();
        IndexPositions();
    }
    bool Empty() const { return mRecords.empty(); }
    uint64_t Count() const { return mRecords.size(); }
    std::span<const MiniMapIconRecord> Records() const { return mRecords; }
    // The records' x and z again, one array each in the records' order: a frame places the icons
    // from these (a few vector instructions for many records) before it copies the records.
    std::span<const float> Xs() const { return mXs; }
    std::span<const float> Zs() const { return mZs; }

    // The icon section; Read adds what it reads (also when it fails part way), with positions
    // ± magnitude · step.
    void Write(RakNet::BitStream& out) const;
    bool Read(RakNet::BitStream& in, float step);

    static bool Before(const MiniMapIconRecord& a, const MiniMapIconRecord& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.icon.GetHash() < b.icon.GetHash();
    }

private:
    void IndexPositions();

    std::vector<MiniMapIconRecord> mRecords;
    std::vector<float> mXs, mZs;
};

class MapExplorerComponent : public cComponent, public NetworkSerializable, public RecordedMaps {
public:
    static constexpr uint32_t kComponentID = RecordedMaps::kComponentID;
    static constexpr float kRevealRadius = 30.0f;
    static constexpr float kRevealRadiusSq = 900.0f;
    // Tile bits.
    static constexpr uint8_t kVisited = 0x1, kSeeable = 0x2;
    // The tag whose carrier's remembered icon follows it.
    static constexpr uint32_t kTrackedTag = 0x3658A036;
    // What a blob's icon section may add to its W·H / 8 bytes of tiles: a claim beyond that is
    // refused before anything is inflated (blobs come from clients, saves and scripts).
    static constexpr uint32_t kIconAllowanceBytes = 4u << 20;
    // Merge strings of this length or more are not sent.
    static constexpr uint64_t kMaxMergeLength = uint64_t{1} << 30;

    ~MapExplorerComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "MapExplorer"; }
    NetworkSerializable* GetNetworkSerializable() override { return this; }
    void WallUpdate(float dt) override;

    // --- Tiles ---
    void Resize(uint32_t width, uint32_t height);
    void VisitTile(uint32_t x, uint32_t y, bool quiet);
    bool IsTileVisited(uint32_t x, uint32_t y) const { return TileBit(x, y, kVisited); }
    bool IsTileSeeable(uint32_t x, uint32_t y) const { return TileBit(x, y, kSeeable); }
    uint32_t Width() const { return mWidth; }
    uint32_t Height() const { return mHeight; }
    float QuantizationStep() const { return mQuantizationStep; }
    // False outside the grid's corner (below the origin); the tile may lie beyond the far edge.
    bool TileAt(float x, float z, uint32_t& tx, uint32_t& ty) const;
    void QuantizePosition(float x, float z, MiniMapIconRecord& record) const;

    // --- Reveals ---
    void RevealAt(uint32_t tx, uint32_t ty, bool queued, bool collect);
    // A script reveals the area around a world point.
    void RevealArea(float x, float z);
    void EnableUpdate(bool on);
    bool IsUpdateEnabled() const { return mUpdateEnabled; }
    void SetCollectIcons(bool collect) { mCollectIcons = collect; }
    bool CollectsIcons() const { return mCollectIcons; }
    bool IsIconNear(const MiniMapIconRecord& record, float cx, float cz) const;

    // --- The local minimap (client) ---
    // Links this explorer and the first minimap both ways, whether or not the minimap has joined
    // the world yet; an explorer linked before lets go of it.
    void ActivateLocalMiniMap();
    // Unlinks both ways.
    void DeactivateLocalMiniMap();
    // The minimap is going or has taken another explorer: only this side's pointer is dropped.
    void ForgetLocalMiniMap() { mLocalMiniMap = nullptr; }
    MiniMapComponent* GetLocalMiniMap() const { return mLocalMiniMap; }

    const MapExplorerIconMap& GetRememberedIcons() const { return mRememberedIcons; }
    const std::vector<MiniMapIconRecord>& GetUnderFogIcons() const { return mUnderFogIcons; }
    const std::vector<MiniMapIconRecord>& GetOverFogIcons() const { return mOverFogIcons; }
    const MapExplorerIconMap& GetPendingIcons() const { return mPendingIcons; }
    struct TilePoint {
        uint32_t x = 0, y = 0;
        bool operator==(const TilePoint&) const = default;
    };
    const std::vector<TilePoint>& GetPendingRevealPoints() const { return mPendingRevealPoints; }
    const std::vector<std::vector<uint8_t>>& GetPendingMergeData() const { return mPendingMergeData; }
    bool IsDirty() const { return mDirty; }
    bool IsInitialised() const { return mInitialised; }

    // --- Streams (mapexplorercomponent_streams.cpp) ---
    using RecordedMapTable = std::map<std::string, std::vector<uint8_t>>;
    const RecordedMapTable& GetRecordedMaps() const { return mRecordedMaps; }
    // The blob of the live data; false when there is nothing to encode or compression failed.
    bool EncodeMapData(std::vector<uint8_t>& blob) const;
    std::string RecordMap() const;
    bool ApplyCachedMapData(const uint8_t* blob, size_t length);
    bool MergeMapData(const uint8_t* blob, size_t length);
    bool LearnRecordedMap(std::string_view text);
    // Pushes the table, or nothing; answers the number of values pushed.
    int RecordAllMaps(lua_State* L) const;
    // The table at the index.
    bool LearnAllMaps(lua_State* L, int index);
    void ClearAll();

    // The channel (the 32-bit channel length).
    bool HasLargeNetChannel() const override { return true; }
    bool Serialize(RakNet::BitStream& out, bool initial) override;
    bool Deserialize(RakNet::BitStream& in) override;
    void OnInitialSerialize();

    // The user-session part.
    void SerializeForSession(RakNet::BitStream& out) const;
    bool DeserializeSession(RakNet::BitStream& in);
    bool DeserializeRecordedMaps(const uint8_t* data, uint32_t length) override;
    void SerializeRecordedMaps(std::vector<uint8_t>& out) const override;

private:
    bool TileBit(uint32_t x, uint32_t y, uint8_t bit) const {
        return x < mWidth && y < mHeight && mTiles && (mTiles[x + size_t{y} * mWidth] & bit) != 0;
    }
    void TileCentre(uint32_t tx, uint32_t ty, float& x, float& z) const {
        x = 4.0f * static_cast<float>(tx) + mOriginX + 2.0f;
        z = 4.0f * static_cast<float>(ty) + mOriginZ + 2.0f;
    }
    void CollectIcons(bool queued, bool isNew);
    const std::string& SessionIdentifier() const;
    bool IsServer() const;
    // Inflates a blob whose claimed size this explorer can hold; false (logged) otherwise.
    bool InflateBlob(const uint8_t* blob, size_t length, std::vector<uint8_t>& raw) const;
    // Reads p and checks that W·H visited bits follow.
    bool ReadTileBitsHeader(RakNet::BitStream& in) const;
    // The visited bits into bit 0x1000 of the local minimap's map, and the fog rebuilt from them.
    void CopyVisitedToMap();

    MiniMapComponent* mLocalMiniMap = nullptr;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    float mOriginX = 0.0f;
    float mOriginZ = 0.0f;
    float mQuantizationScale = 1.0f;
    float mQuantizationStep = 1.0f;
    std::unique_ptr<uint8_t[]> mTiles;
    MapExplorerIconMap mRememberedIcons;
    std::vector<MiniMapIconRecord> mUnderFogIcons;
    std::vector<MiniMapIconRecord> mOverFogIcons;
    RecordedMapTable mRecordedMaps;
    std::vector<TilePoint> mPendingRevealPoints;
    MapExplorerIconMap mPendingIcons;
    std::vector<MiniMapIconRecord> mCollectedRemembered, mCollectedPending;
    std::vector<std::vector<uint8_t>> mPendingMergeData;
    bool mDirty = true;
    bool mUpdateEnabled = true;
    bool mInitialised = false;
    bool mCollectIcons = false;
    float mRevealX = 0.0f;
    float mRevealZ = 0.0f;
};
