#pragma once
// The WaveComponent component: the shore waves drawn over the ocean; its behaviour comes with the
// world map. For now it keeps the world sizes its geometry was built for.
#include <cstdint>
#include <utility>
#include <vector>

#include "simlib/component.h"
#include "util/hashedstring.h"

class Renderer;
struct Matrix4;
struct ViewData;

class WaveComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("WaveComponent");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "WaveComponent"; }

    void BuildGeometry(float worldWidth, float worldHeight) { mGeometryBuilds.emplace_back(worldWidth, worldHeight); }
    const std::vector<std::pair<float, float>>& GetGeometryBuilds() const { return mGeometryBuilds; }
    // Draws the waves (counted until they are drawn).
    void Render(Renderer&, const Matrix4&, const ViewData&) { ++mRenders; }
    int mRenders = 0;

private:
    std::vector<std::pair<float, float>> mGeometryBuilds;
};
