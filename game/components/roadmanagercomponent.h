#pragma once
// The RoadManagerComponent component: the world's roads and their drawing (script class
// RoadManager); its behaviour comes with the world map. For now it keeps the draws it is asked
// for, in order, as text (what the map's tests check). Its id is the hash of "roadmanager".
#include <cstdint>
#include <string>
#include <vector>

#include "game/components/mappartner.h"
#include "util/hashedstring.h"
#include "util/resourcemanager.h"

class Renderer;
struct ViewData;

class RoadManagerComponent : public MapPartnerComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("roadmanager");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "RoadManagerComponent"; }

    // Draws the roads with the matrix constant the caller pushed; the minimap passes its own
    // effect and the minimap flag.
    void Render(Renderer&, const ViewData&, ResourceHandle effectOverride, bool minimap) {
        mDraws.push_back("Render " + std::to_string(static_cast<int32_t>(effectOverride)) +
                         (minimap ? " minimap" : ""));
    }
    const std::vector<std::string>& GetDraws() const { return mDraws; }

private:
    std::vector<std::string> mDraws;
};
