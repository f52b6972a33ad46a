#pragma once
// What the entity core asks of a UITransform component when it hit-tests the interface: the
// rectangle the entity's subtree is clipped to.
class UIClip {
public:
    virtual ~UIClip() = default;
    // False when the entity does not clip; otherwise the rectangle's corner, width and height.
    virtual bool GetClipRect(float& x, float& y, float& width, float& height) const = 0;
};
