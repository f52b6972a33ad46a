#pragma once
// The Label component: a line of text drawn on screen where its entity stands, through one text
// node under the entity's scene node that follows the entity's projected position like the Image
// component's.
#include <cstdint>
#include <memory>
#include <string>

#include "game/render/textnode.h"
#include "mathlib/vector.h"
#include "simlib/component.h"
#include "util/hashedstring.h"

class LabelComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("Label");

    LabelComponent() = default;
    ~LabelComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Label"; }
    void OnParentChanged(Entity* newParent) override;
    void OnAttached() override;

    void Enable(bool enabled) { mNode->mHidden = !enabled; }
    void SetUIOffset(const Vector3& offset) { mNode->mUIOffset = offset; }
    void SetWorldOffset(const Vector3& offset) { mNode->mWorldOffset = offset; }
    void SetText(const std::string& text) { mNode->SetString(text); }
    void SetFont(const HashedString& font) { mNode->SetFont(font); }
    void SetFontSize(float size) { mNode->SetSize(size); }
    void SetColour(uint32_t colour) { mNode->SetColour(colour); }

    TextNode* GetNode() const { return mNode.get(); }

private:
    std::unique_ptr<TextNode> mNode;
};
