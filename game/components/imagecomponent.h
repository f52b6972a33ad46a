#pragma once
// The Image component: a picture drawn on screen where its entity stands. It owns one image node
// under the entity's scene node that follows the entity's projected position (moved by a world
// offset before the projection and a pixel offset after it), moves the node when the entity's
// parent changes, and forwards the script's settings to it.
#include <cstdint>
#include <memory>
#include <string>

#include "game/render/imagenode.h"
#include "mathlib/vector.h"
#include "simlib/component.h"
#include "util/hashedstring.h"

class Entity;

// A name the scripts gave as text or as a bare hash; the text of a hash is the one known for it.
struct ScriptName {
    HashedString hash;
    std::string text;

    static ScriptName FromText(const char* text);
    static ScriptName FromHash(uint32_t hash);
};

// Selects the atlas element after checking that the atlas is loaded and holds it; each failure
// logs its warning and leaves the node as it was.
bool SetImageTextureFromAtlas(ImageNode& node, const ScriptName& atlas, const ScriptName& region);

class ImageComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("Image");

    ImageComponent() = default;
    ~ImageComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Image"; }
    void OnParentChanged(Entity* newParent) override;
    void OnAttached() override;

    void Enable(bool enabled) { mNode->mHidden = !enabled; }
    void SetUIOffset(const Vector3& offset) { mNode->mUIOffset = offset; }
    void SetWorldOffset(const Vector3& offset) { mNode->mWorldOffset = offset; }
    bool SetTexture(const ScriptName& atlas, const ScriptName& region) {
        return SetImageTextureFromAtlas(*mNode, atlas, region);
    }
    void SetTextureHandle(ResourceHandle handle);
    void SetTint(uint32_t tint) { mNode->mTint = tint; }
    void SetBlendMode(int mode) { mNode->mBlendMode = mode; }
    void SetAlphaRange(float min, float max) {
        mNode->mAlphaRange[0] = min;
        mNode->mAlphaRange[1] = max;
    }
    void SetEffect(const char* name) { mNode->SetEffect(name); }
    void SetSize(float width, float height) { mNode->SetSize(width, height); }
    Vector2 GetSize() const { return {mNode->GetWidth(), mNode->GetHeight()}; }

    ImageNode* GetNode() const { return mNode.get(); }

private:
    std::unique_ptr<ImageNode> mNode;
};

// Hangs a component's node last under the scene node of the entity, or of the component's own
// entity when there is none (or it has no node).
void AttachToEntityNode(SceneGraphNode& node, Entity* entity, Entity* own);
