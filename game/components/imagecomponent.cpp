/*
 * Builds the scene nodes of the image and label components and keeps them under the right parent.
 * OnAttached creates the node, hangs it under the entity's node and makes it follow the entity on
 * screen; OnParentChanged moves it afterwards. The atlas lookup works on any image node and sets
 * the texture only once its checks have passed, using a ScriptName's hash to search and its text
 * to log.
 */
#include "game/components/imagecomponent.h"

#include "game/components/labelcomponent.h"
#include "renderlib/atlasmanager.h"
#include "renderlib/gamerenderer.h"
#include "simlib/entity.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"

namespace {

// At the same depth an entity's image sorts after its other nodes, and its label after that.
constexpr int8_t kImageFinalOffset = 1;
constexpr int8_t kLabelFinalOffset = 2;

template <class Node>
void SetUpFollowingNode(Node& node, Entity* entity, int8_t finalOffset) {
    // The entity is passed as its own fallback, so when it has no scene node the new node is left
    // without a parent.
    AttachToEntityNode(node, entity, entity);
    node.mLayer = SceneGraphNode::kDefaultLayer;
    node.mFinalOffset = finalOffset;
    node.mScreenFollow = true;
}

}  // namespace

ScriptName ScriptName::FromText(const char* text) {
    ScriptName name;
    name.hash = HashedString(text);
    name.text = text;
    return name;
}

ScriptName ScriptName::FromHash(uint32_t hash) {
    ScriptName name;
    name.hash = HashedString::FromHash(hash);
    name.text = name.hash.GetString();
    return name;
}

bool SetImageTextureFromAtlas(ImageNode& node, const ScriptName& atlasName, const ScriptName& region) {
    GameRenderer* renderer = node.GetRenderer();
    AtlasManager* atlases = renderer ? renderer->GetAtlasManager() : nullptr;
    // A missing renderer or atlas manager also yields the invalid handle, so those cases end in
    // the first warning too.
    const ResourceHandle handle = atlases ? atlases->FindHandle(atlasName.hash.GetHash()) : INVALID_RESOURCE_HANDLE;
    if (handle == INVALID_RESOURCE_HANDLE) {
        LOG(0, 1, "WARNING! Invalid resource handle for atlas '%s', did you remember to load the asset?",
            atlasName.text.c_str());
        return false;
    }
    Atlas* atlas = atlases->GetResource(handle);
    if (!atlas) {
        LOG(0, 1, "WARNING! Could not find atlas '%s', is the file valid and referenced by a prefab?",
            atlasName.text.c_str());
        return false;
    }
    if (!atlas->FindElement(region.hash.GetHash())) {
        LOG(0, 1, "WARNING! Could not find region '%s' from atlas '%s'. Is the region specified in the atlas?",
            region.text.c_str(), atlasName.text.c_str());
        return false;
    }
    node.SetTexture(atlasName.hash, region.hash);
    return true;
}

void AttachToEntityNode(SceneGraphNode& node, Entity* entity, Entity* own) {
    SceneGraphNode* parent = entity ? entity->GetNode() : nullptr;
    // A null entity, as when the parent is removed, or one without a node sends the node back
    // under its own entity. If that has no node either, the node stays where it was.
    if (!parent && own) parent = own->GetNode();
    if (parent) parent->AddChild(&node, false);
}

ImageComponent::~ImageComponent() = default;

void ImageComponent::OnAttached() {
    mNode = std::make_unique<ImageNode>(mEntity->GetSimulation(), HashedString("Image"));
    SetUpFollowingNode(*mNode, mEntity, kImageFinalOffset);
}

void ImageComponent::OnParentChanged(Entity* newParent) {
    // Before OnAttached there is no node to move, so the change is ignored.
    if (mNode) AttachToEntityNode(*mNode, newParent, mEntity);
}

void ImageComponent::SetTextureHandle(ResourceHandle handle) {
    ORVU_ASSERT_TEXT(handle != INVALID_RESOURCE_HANDLE, "handle != INVALID_RESOURCE_HANDLE");
    // Needs the node, so OnAttached must have run first.
    mNode->SetTextureHandle(handle);
}

LabelComponent::~LabelComponent() = default;

void LabelComponent::OnAttached() {
    mNode = std::make_unique<TextNode>(mEntity->GetSimulation(), HashedString("Text"));
    SetUpFollowingNode(*mNode, mEntity, kLabelFinalOffset);
}

void LabelComponent::OnParentChanged(Entity* newParent) {
    if (mNode) AttachToEntityNode(*mNode, newParent, mEntity);
}
