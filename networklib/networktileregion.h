#pragma once
// A replicated block of 16 x 16 tiles of the world map. The map makes one per region when it is
// finalised and marks a region changed whenever one of its tiles is set, so that it is sent
// again. The sending and receiving of the tiles come with replication; for now a region keeps its
// coordinates and its state.
#include <cstdint>

class MapComponent;

class NetworkTileRegion {
public:
    enum State : int32_t { kNew = 0, kSent = 1, kChanged = 2 };

    NetworkTileRegion(int32_t rx, int32_t ry, MapComponent* map) : mRegionX(rx), mRegionY(ry), mMap(map) {}

    void MarkChanged() { mState = kChanged; }
    void OnSent() { mState = kSent; }
    int32_t GetState() const { return mState; }
    int32_t GetRegionX() const { return mRegionX; }
    int32_t GetRegionY() const { return mRegionY; }

private:
    int32_t mRegionX;
    int32_t mRegionY;
    MapComponent* mMap;
    int32_t mState = kNew;
};
