#pragma once
// The scene node that draws every blob shadow of a simulation, owned by the ShadowManager
// component, and its render job. The node holds the shadow texture (with a reference of its own),
// the effect "shaders/splat.qsh" and the 20-byte position and texture-coordinate layout. It is
// never culled: its bounds are a fixed box of 20000 units.
//
// Once a frame, while the simulation stands still, the node copies into its job the handle of the
// static shadows' buffer and writes the dynamic shadows' quads (from the shadows, which keep their
// entities' positions and sleep, and the camera heading) into the frame's scratch memory. In the final pass
// the job draws the static buffer, then makes a buffer of those quads, draws and releases it: the
// render thread never reads simulation data.
#include <cstdint>
#include <vector>

#include "game/render/shadowquads.h"
#include "simlib/scenegraphnode.h"
#include "util/resourcemanager.h"

class Renderer;
class ShadowManagerComponent;

class ShadowRenderer : public SceneGraphNode {
public:
    static constexpr int kLayer = 5;
    static constexpr const char* kEffectName = "shaders/splat.qsh";

    // Registers the layout and loads the effect through the renderer's managers (none: no
    // resources, nothing is drawn).
    ShadowRenderer(ShadowManagerComponent* manager, Renderer* renderer);
    // Gives back the effect, the layout and the texture.
    ~ShadowRenderer() override;

    bool IsTransparent() const override { return true; }
    int8_t GetSortOrder() const override { return 1; }
    void CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs) override;
    void Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                bool destroyAfter) override;
    AABB GetBounds(const Matrix4& world, const Matrix4& view) override;

    // The loaded texture of that name (a reference is taken), or none; the previous one is given
    // back. Nothing is loaded here.
    void SetTexture(const char* name);
    ResourceHandle GetTexture() const { return mTexture; }
    ResourceHandle GetEffect() const { return mEffect; }
    ResourceHandle GetVertexDescription() const { return mVertexDescription; }

private:
    ResourceHandle mTexture = INVALID_RESOURCE_HANDLE;
    ResourceHandle mVertexDescription = INVALID_RESOURCE_HANDLE;
    ResourceHandle mEffect = INVALID_RESOURCE_HANDLE;
    ShadowManagerComponent* mManager;
    Renderer* mRenderer;
};

class ShadowRenderJob : public RenderJob {
public:
    explicit ShadowRenderJob(ShadowRenderer& node);
    // Draws in the final pass only: the static shadows, then the dynamic ones.
    void Execute(Renderer& renderer, const ViewData& view, const PassData* pass) override;

    ResourceHandle mVertexDescription;
    ResourceHandle mEffect;
    ResourceHandle mTexture;
    ResourceHandle mStaticBuffer = INVALID_RESOURCE_HANDLE;
    // In the frame's scratch memory.
    const ShadowVertex* mDynamicVertices = nullptr;
    uint32_t mDynamicCount = 0;
};
