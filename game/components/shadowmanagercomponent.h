#pragma once
// The ShadowManager component: added by the scripts to one entity of the world, it draws every
// StaticShadow and DynamicShadow of the simulation through its ShadowRenderer node (a child of its
// entity's world node). It holds the static shadows' vertex buffer, built when the scripts ask for
// it with the camera heading of that moment; the dynamic shadows are built every frame by the
// node's render job.
#include <cstdint>
#include <memory>
#include <vector>

#include "simlib/component.h"
#include "util/hashedstring.h"
#include "util/resourcemanager.h"

class Renderer;
class ShadowRenderer;

class ShadowManagerComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("ShadowManager");

    ShadowManagerComponent();
    // Gives back the static buffer, then the node goes.
    ~ShadowManagerComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "ShadowManager"; }
    // Takes the game's renderer and makes the node.
    void OnAttached() override;

    // The node's texture by name (ShadowRenderer::SetTexture).
    void SetTexture(const char* name);
    // Releases the static buffer and builds it again from every StaticShadow.
    void GenerateStaticShadows();
    // A vertex buffer of the quads of the listed shadows; none when no quad was written.
    ResourceHandle BuildShadowBuffer(const std::vector<cComponent*>& shadows);

    ResourceHandle GetStaticBuffer() const { return mStaticBuffer; }
    ShadowRenderer* GetNode() const { return mNode.get(); }
    Renderer* GetRenderer() const { return mRenderer; }
    // Every component of a shadow type in the simulation, or null when there is none yet.
    const std::vector<cComponent*>* GetShadows(uint32_t type) const;
    // The active camera's heading in degrees (0 without a camera).
    float GetCameraHeading() const;

private:
    std::unique_ptr<ShadowRenderer> mNode;
    Renderer* mRenderer = nullptr;
    ResourceHandle mStaticBuffer = INVALID_RESOURCE_HANDLE;
};
