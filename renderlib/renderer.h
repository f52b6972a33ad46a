#pragma once
// The graphics device as the engine sees it. This part holds the frame callbacks: functions the
// end of every drawn frame calls in the order they were added (the frame-delayed resource
// managers free what was released a frame earlier through them).
//
// Until a device sits under it, it also answers as a device-less renderer does: textures made
// from memory are records of their headers, vertex buffers are not made, and texture stages
// only record what is bound to them.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "systemlib/criticalsection.h"
#include "util/resourcemanager.h"

class EffectManager;
class TextureManager;
struct TextureLoadRequest;

class Renderer {
public:
    using FrameCallback = void (*)(void* userData);

    Renderer() = default;
    virtual ~Renderer() = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    void AddFrameCallback(FrameCallback function, void* userData);
    // Removes the first pair equal in both members; nothing when there is none.
    void RemoveFrameCallback(FrameCallback function, void* userData);
    // Calls every frame callback in list order.
    void EndFrame();

    static constexpr int kTextureStages = 8;

    // The managers the renderer's resources live in; null until the owner sets them.
    TextureManager* GetTextureManager() const { return mTextures; }
    void SetTextureManager(TextureManager* textures) { mTextures = textures; }
    EffectManager* GetEffectManager() const { return mEffects; }
    void SetEffectManager(EffectManager* effects) { mEffects = effects; }

    // A texture from the bytes of a texture file, registered under the name (with the request,
    // a streamed one); INVALID_RESOURCE_HANDLE when the bytes make no texture.
    ResourceHandle CreateTextureFromMemory(uint32_t size, const uint8_t* bytes, const char* name,
                                           const TextureLoadRequest* request);
    // A vertex buffer holding a copy of count vertices of stride bytes; without a device none is
    // made (INVALID_RESOURCE_HANDLE).
    virtual ResourceHandle CreateVertexBuffer(int kind, uint32_t count, uint32_t stride, const void* data) {
        return INVALID_RESOURCE_HANDLE;
    }
    // Drops a reference to a vertex buffer; INVALID_RESOURCE_HANDLE is ignored.
    virtual void ReleaseVertexBuffer(ResourceHandle handle) {}

    // Binds the texture to the stage; INVALID_RESOURCE_HANDLE and stages outside 0-7 are ignored.
    void SetTexture(int stage, ResourceHandle handle);
    // Magnification and minification 0 nearest / 1 linear; mip 0 none / 1 nearest / 2 linear.
    void SetTextureFilter(int stage, int magnification, int minification, int mip);
    ResourceHandle GetStageTexture(int stage) const;
    struct StageFilter {
        int magnification = -1, minification = -1, mip = -1;
    };
    StageFilter GetStageFilter(int stage) const;

private:
    // Managers register from other threads than the one that ends frames.
    CriticalSection mCallbackLock;
    std::vector<std::pair<FrameCallback, void*>> mFrameCallbacks;
    TextureManager* mTextures = nullptr;
    EffectManager* mEffects = nullptr;
    std::array<ResourceHandle, kTextureStages> mStageTextures = MakeNoTextures();
    std::array<StageFilter, kTextureStages> mStageFilters{};

    static std::array<ResourceHandle, kTextureStages> MakeNoTextures() {
        std::array<ResourceHandle, kTextureStages> none;
        none.fill(INVALID_RESOURCE_HANDLE);
        return none;
    }
};
