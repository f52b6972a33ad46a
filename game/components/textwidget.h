#pragma once
// The TextWidget component: a block of text under a user-interface entity's node (captions,
// labels, body text and the visible part of text-entry fields). It owns one text node and
// forwards the script's settings to it; it is not pickable.
#include <cstdint>
#include <memory>

#include "game/render/textnode.h"
#include "simlib/component.h"
#include "util/hashedstring.h"

class TextWidget : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("TextWidget");

    TextWidget() = default;
    ~TextWidget() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "TextWidget"; }
    void OnAttached() override;

    // Script anchors (0 centre, 1 left or top, 2 right or bottom, 3 as 1) in the node's
    // alignment numbering; -1 for a value outside 0..3.
    static int32_t MapAnchor(int32_t anchor);
    void SetHAnchor(int32_t anchor);
    void SetVAnchor(int32_t anchor);

    TextNode* GetNode() const { return mNode.get(); }

private:
    std::unique_ptr<TextNode> mNode;
};
