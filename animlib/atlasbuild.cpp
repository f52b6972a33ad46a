// A build made from a texture atlas: one symbol with one frame and one textured quad per atlas
// element, so that the animation node can draw any element as a figure.
#include <cmath>
#include <memory>

#include "animlib/animationfile.h"
#include "animlib/atlassource.h"
#include "renderlib/hwtexture.h"
#include "renderlib/renderer.h"
#include "renderlib/texturemanager.h"
#include "systemlib/logger.h"

// mBuild is replaced only after the atlas, its elements and its texture have all been found. Each
// early return leaves it as it was, which is how CreateBuildFromAtlas notices the failure.
void AnimationFile::LoadFromAtlas(Renderer* renderer, AtlasSource* atlases, const char* atlasName, float scale) {
    const ResourceHandle atlas =
        atlases ? atlases->FindAtlas(HashedString(atlasName).GetHash()) : INVALID_RESOURCE_HANDLE;
    if (atlas == INVALID_RESOURCE_HANDLE) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Error converting build to atlas. No atlas handle.");
        return;
    }
    ResourceHandle texture = INVALID_RESOURCE_HANDLE;
    std::vector<AtlasElementRect> elements;
    if (!atlases->GetAtlas(atlas, texture, elements)) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Error converting build to atlas. No atlas handle resource.");
        return;
    }
    // The texture's pixel size gives each quad its aspect. Taken without asking for a load.
    TextureManager* textures = renderer ? renderer->GetTextureManager() : nullptr;
    const HWTexture* object = textures ? textures->GetTexture(texture, true) : nullptr;
    // This also covers a missing renderer or texture manager, so textures can be used below
    // without another test.
    if (!object) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Error converting build to atlas. No atlas handle resource.");
        return;
    }
    const float width = static_cast<float>(object->Width());
    const float height = static_cast<float>(object->Height());

    const uint32_t n = static_cast<uint32_t>(elements.size());
    mBuild = std::make_unique<AnimBuild>();
    mBuild->owner = this;
    mBuild->name = atlasName;
    mBuild->symbolCount = n;
    mBuild->frameTotal = n;
    // Both vectors get their final size before the loop, because each symbol keeps the address of
    // its frame.
    mBuild->frames.resize(n);
    mBuild->symbols.resize(n);
    mBuild->textures.push_back(texture);
    if (!TextureManager::IsStreamingEnabled()) mBuild->texturesLoaded = true;
    // The build holds its own reference to the atlas's texture, given back in
    // AnimManager::OnRelease.
    textures->AddRef(texture);

    std::vector<BuildVertex> vertices;
    vertices.reserve(6 * n);
    // Half the quad's width; the height follows from the element's aspect. An element of 200 by
    // 100 pixels at scale 2 gives h = 1 and k = 1 * 100 / 200 = 0.5, a quad 2 wide and 1 high.
    const float h = scale * 0.5f;
    for (uint32_t i = 0; i < n; ++i) {
        const AtlasElementRect& e = elements[i];
        // A zero-size element or texture has no aspect: its quad is flat and its box empty.
        const float pixelsWide = (e.u2 - e.u1) * width;
        const float pixelsHigh = (e.v2 - e.v1) * height;
        const bool sized = pixelsWide != 0.0f && pixelsHigh != 0.0f && std::isfinite(pixelsWide / pixelsHigh);
        const float k = sized ? h * pixelsHigh / pixelsWide : 0.0f;

        BuildFrame& frame = mBuild->frames[i];
        frame.frameNumber = 0;
        frame.duration = 1;
        // The vertices are not shared between quads: element 2 owns numbers 12 to 17.
        frame.firstVertex = 6 * i;
        frame.vertexCount = 6;
        if (sized) {
            frame.bounds = AABB(Vector3(-h * 0.5f, -k * 0.5f, 0.0f), Vector3(h * 0.5f, k * 0.5f, 0.0f));
            frame.diagonal = std::sqrt(h * h + k * k);
        } else {
            frame.bounds = AABB();
            frame.diagonal = 0.0f;
        }
        BuildSymbol& symbol = mBuild->symbols[i];
        // Nothing is sorted here. The symbols take the order of the elements, which the source
        // delivers by ascending name hash.
        symbol.name = e.name;
        symbol.frames = &frame;
        symbol.frameCount = 1;

        // Two triangles that share the diagonal from (-h, -k) to (h, k) and run the same way
        // round. v1 goes with the upper edge and v2 with the lower.
        vertices.push_back({-h, -k, 0.0f, e.u1, e.v2, 0.0f});
        vertices.push_back({-h, k, 0.0f, e.u1, e.v1, 0.0f});
        vertices.push_back({h, k, 0.0f, e.u2, e.v1, 0.0f});
        vertices.push_back({-h, -k, 0.0f, e.u1, e.v2, 0.0f});
        vertices.push_back({h, k, 0.0f, e.u2, e.v1, 0.0f});
        vertices.push_back({h, -k, 0.0f, e.u2, e.v2, 0.0f});
    }
    mBuild->CreateVertexBuffers(renderer, vertices);
    // Each z above is 0, so the refusal of vertices off that plane cannot occur and the result is
    // not tested.
    mBuild->SetVertexPositions(static_cast<uint32_t>(vertices.size()), vertices.data());
}
