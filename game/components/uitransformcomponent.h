#pragma once
// The UITransform component: places an interface entity on the screen. Like the Transform it
// composes local and world matrices from a position, a rotation (about the screen's normal) and a
// scale, and it is the entity's transform provider; on top it anchors the entity to an edge or the
// centre of the window, lets the scale follow the window against a 1280 x 720 reference, and
// clips the entity's subtree to a scissor rectangle.
//
// An entity with an anchor or a window-driven scale is screen-placed: its matrices and its scene
// node ignore the parent's transform. Otherwise it is placed relative to its parent.
//
// Scissors: the entity's own rectangle goes through its world matrix into a screen rectangle that
// its node, the node's children and every descendant UITransform point at (render jobs copy it
// when they are cached). The pointers never outlive the rectangle: a destroyed component clears
// every node of its subtree that still points into it, and a re-parented entity takes its new
// parent's rectangle (or none) at once.
#include <array>
#include <cstdint>
#include <memory>

#include "mathlib/matrix.h"
#include "mathlib/vector.h"
#include "simlib/component.h"
#include "simlib/entity.h"
#include "simlib/uiclip.h"
#include "util/event.h"
#include "util/hashedstring.h"

class SceneGraphNode;

class UITransformComponent : public cComponent, public TransformProvider, public UIClip {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("UITransform");
    static constexpr float kDegToRad = 0.017453292f;
    static constexpr float kReferenceWidth = 1280.0f;
    static constexpr float kReferenceHeight = 720.0f;
    static constexpr int32_t kNoAnchor = 3;
    static constexpr int32_t kNoFacing = 8;
    // The window's resize as the game's update tells it on its main dispatcher, on the update
    // thread (the window's own resize event comes on the render thread, where no entity is
    // touched): it re-places the entity and tells it "windowresize".
    static constexpr int32_t kInputEventWindowResized = 5;

    // x, y, width, height; x == -1: no rectangle.
    using ScissorRect = std::array<int16_t, 4>;

    UITransformComponent();
    ~UITransformComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "UITransform"; }
    void GetDebugString(StringBuilder& builder) override;
    void OnParentChanged(Entity*) override { UpdateTransform(); }
    void OnAttached() override;

    // --- TransformProvider ---
    const Matrix4& GetLocalMatrix() const override { return mLocalMatrix; }
    const Matrix4& GetLocalInverseMatrix() const override { return mLocalInverse; }
    const Matrix4& GetWorldMatrix() const override { return mWorldMatrix; }
    const Matrix4& GetWorldInverseMatrix() const override { return mWorldInverse; }
    // The larger of the x and y scale.
    float GetBoundsExtent() const override { return mScale.x > mScale.y ? mScale.x : mScale.y; }
    Vector3 GetLocalPosition() const override { return mPosition; }
    Vector3 GetWorldPosition() const override { return mWorldPosition; }
    bool IsUISpace() const override { return true; }
    bool IsWorldSpace() const override { return false; }

    // --- UIClip: the world scissor, unless the entity's scissors were cleared ---
    bool GetClipRect(float& x, float& y, float& width, float& height) const override;

    // Every setter ends in UpdateTransform.
    void SetPosition(const Vector3& position);
    void SetScale(const Vector3& scale);
    void SetRotation(float degrees);
    float GetRotationDegrees() const { return mRotation / kDegToRad; }
    const Vector3& GetScale() const { return mScale; }
    void SetFacing(int32_t facing);
    int32_t GetFacing() const { return mFacing; }
    // Offsets from the window size W x H: 0 centre (W/2, H/2); 1 (0, H); 2 (W, 0); 3 none.
    // The horizontal anchor takes the first value, the vertical one the second.
    void SetHAnchor(int32_t anchor);
    void SetVAnchor(int32_t anchor);
    int32_t GetHAnchor() const { return mHAnchor; }
    int32_t GetVAnchor() const { return mVAnchor; }
    // 0: as set; 1: fill the pick bounds; 2: proportional; 3 and 4: stretch; others act as 0.
    void SetScaleMode(int32_t mode);
    int32_t GetScaleMode() const { return mScaleMode; }
    void SetMaxPropUpscale(float limit);
    void SetScissor(int32_t x, int32_t y, int32_t width, int32_t height);
    // For good: no scissor, own or inherited, clips the entity or its descendants afterwards.
    void ClearScissor();
    bool IsScissorCleared() const { return mScissorCleared; }
    const ScissorRect* GetWorldScissor() const { return mWorldScissor.get(); }

    // Recomputes the matrices of the entity and of every UITransform below it, and the scissors.
    void UpdateTransform();

    // A float corner of the world scissor as 16 bits: saturated, NaN as 0.
    static int16_t ToScissorValue(float value);

private:
    class Listener : public cEventListener {
    public:
        explicit Listener(UITransformComponent& owner) : mOwner(owner) {}
        bool HandleEvent(const cEvent& event) override;

    private:
        UITransformComponent& mOwner;
    };

    // The window size and the anchor offset; false when the entity is screen-placed.
    bool ComposeLocal();
    void ComposeWorld(bool parentRelative);
    void PlaceNode(bool parentRelative);
    void UpdateScissor();
    // The rectangle the entity's node, its children and the UITransforms below take.
    // rect: the first of four values (x, y, width, height), or null for none.
    void ApplyScissor(const int16_t* rect);
    // What children inherit: the own world rectangle, else the one the node was given.
    const int16_t* EffectiveScissor() const;
    void SetNodeScissors(const int16_t* rect);
    static UITransformComponent* Of(const Entity* entity);

    int32_t mHAnchor = kNoAnchor;
    int32_t mVAnchor = kNoAnchor;
    int32_t mScaleMode = 0;
    Vector3 mPosition;
    Vector3 mWorldPosition;
    Vector3 mScale{1.0f, 1.0f, 1.0f};
    float mRotation = 0.0f;  // radians, in [-pi, pi)
    int32_t mFacing = kNoFacing;
    Matrix4 mLocalMatrix;
    Matrix4 mLocalInverse;
    Matrix4 mWorldMatrix;
    Matrix4 mWorldInverse;
    float mMaxPropUpscale = 3.0f;
    std::unique_ptr<ScissorRect> mScissor;
    std::unique_ptr<ScissorRect> mWorldScissor;
    bool mScissorCleared = false;
    Listener mWindowListener{*this};
};
