/*
 * Builds the text node when the component attaches and turns script anchors into its alignment;
 * the anchor setters need that node, so OnAttached has to run first.
 */
#include "game/components/textwidget.h"

#include "game/components/widgetpick.h"
#include "simlib/entity.h"
#include "simlib/simulation.h"

TextWidget::~TextWidget() = default;

void TextWidget::OnAttached() {
    mNode = std::make_unique<TextNode>(mEntity->GetSimulation(), HashedString("text"));
    AttachToUINode(*mNode, mEntity);
}

int32_t TextWidget::MapAnchor(int32_t anchor) {
    static constexpr int32_t kMapped[4] = {TextNode::kAlignCentre, TextNode::kAlignStart, TextNode::kAlignEnd,
                                           TextNode::kAlignStart};
    // The result -1 makes both setters keep the current alignment, for instance for anchor 4.
    return anchor >= 0 && anchor <= 3 ? kMapped[anchor] : -1;
}

void TextWidget::SetHAnchor(int32_t anchor) {
    if (const int32_t mapped = MapAnchor(anchor); mapped >= 0) mNode->SetHAlign(mapped);
}

void TextWidget::SetVAnchor(int32_t anchor) {
    if (const int32_t mapped = MapAnchor(anchor); mapped >= 0) mNode->SetVAlign(mapped);
}
