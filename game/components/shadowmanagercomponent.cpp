/*
 * Owns the static shadows' vertex buffer and the scene node that draws the shadows. Attaching
 * finds the renderer and hangs the node under the entity's own; GenerateStaticShadows() later
 * looks up the shadow components, has their quads written to a temporary array and uploads that as
 * a buffer. The lookups check each link from entity to simulation to manager or camera, and a
 * missing one gives null or 0.
 */
#include "game/components/shadowmanagercomponent.h"

#include "game/components/staticshadowcomponent.h"
#include "game/render/shadowrenderer.h"
#include "renderlib/gamerenderer.h"
#include "simlib/camera.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"

ShadowManagerComponent::ShadowManagerComponent() = default;

ShadowManagerComponent::~ShadowManagerComponent() {
    if (mRenderer) mRenderer->ReleaseVertexBuffer(mStaticBuffer);
    mNode.reset();
}

void ShadowManagerComponent::OnAttached() {
    Simulation* sim = mEntity->GetSimulation();
    // A render service that is not a GameRenderer gives null here. The node is still made, but
    // BuildShadowBuffer() then returns an invalid handle.
    mRenderer = sim ? dynamic_cast<GameRenderer*>(&sim->GetGame().GetRenderService()) : nullptr;
    mNode = std::make_unique<ShadowRenderer>(this, mRenderer);
    if (SceneGraphNode* parent = mEntity->GetNode()) parent->AddChild(mNode.get(), false);
}

void ShadowManagerComponent::SetTexture(const char* name) {
    if (mNode) mNode->SetTexture(name);
}

const std::vector<cComponent*>* ShadowManagerComponent::GetShadows(uint32_t type) const {
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    cEntityManager* manager = sim ? sim->GetEntityManager() : nullptr;
    const ComponentTypeRecord* record = manager ? manager->GetTypeRecord(type) : nullptr;
    return record ? &record->mComponents : nullptr;
}

float ShadowManagerComponent::GetCameraHeading() const {
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    const Camera* camera = sim ? sim->GetCamera() : nullptr;
    return camera ? camera->GetHeading() : 0.0f;
}

ResourceHandle ShadowManagerComponent::BuildShadowBuffer(const std::vector<cComponent*>& shadows) {
    if (!mRenderer || shadows.empty()) return INVALID_RESOURCE_HANDLE;
    // Room for one quad per listed shadow. Fewer vertices may be written, so only the returned
    // count is uploaded.
    std::vector<ShadowVertex> vertices(shadows.size() * kShadowQuadVertices);
    const uint32_t count = WriteShadowQuads(shadows, GetCameraHeading(), vertices.data());
    if (count == 0) return INVALID_RESOURCE_HANDLE;
    return mRenderer->CreateVertexBuffer(BufferUsage::Stream, count, sizeof(ShadowVertex), vertices.data());
}

void ShadowManagerComponent::GenerateStaticShadows() {
    if (mStaticBuffer != INVALID_RESOURCE_HANDLE) {
        // Kept alive to the end of the frame for a job that still draws it.
        if (mRenderer) mRenderer->ReleaseVertexBuffer(mStaticBuffer);
        // Forgotten before the rebuild, so that a simulation without static shadows does not leave
        // the released handle in place.
        mStaticBuffer = INVALID_RESOURCE_HANDLE;
    }
    if (const std::vector<cComponent*>* shadows = GetShadows(StaticShadowComponent::kComponentID))
        mStaticBuffer = BuildShadowBuffer(*shadows);
}
