#pragma once
// The scene node of a UTF-8 text in a registered bitmap font, inside a region with alignment,
// wrapping and a colour, optionally with an edit cursor. Text widgets, text-edit widgets and the
// Label component own one each. The node lays nothing out per frame: when its text or
// parameters change it has the font renderer build up to six vertex buffers (the font and its
// fallbacks) and keeps them until the next change, so a clean node costs one job copy a frame.
// Editable text keeps a scroll window, moved only to character starts, that holds the cursor
// inside the region.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/render/screenfollow.h"
#include "mathlib/vector.h"
#include "renderlib/bitmapfontrenderer.h"
#include "renderlib/textlayout.h"
#include "simlib/scenegraphnode.h"
#include "util/resourcemanager.h"

class BitmapFont;
class GameRenderer;
class Simulation;

class TextNode : public SceneGraphNode {
public:
    // Alignment in the layout's numbering: 0 left or top, 1 right or bottom, 2 centred.
    enum Alignment : int32_t { kAlignStart = 0, kAlignEnd = 1, kAlignCentre = 2 };

    TextNode(Simulation* sim, const HashedString& name);
    // Gives the vertex buffers back.
    ~TextNode() override;

    bool IsTransparent() const override { return true; }
    // No job without a font, or for empty text that is not editable; rebuilds the buffers first
    // when the node is dirty.
    void CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs) override;
    void Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                bool destroyAfter) override;

    // An unregistered name is reported and leaves the node without a font. The first font also
    // finds the cursor's texture ("images/square.tex", no reference taken).
    void SetFont(const HashedString& name);
    // The cursor moves to the end of the text.
    void SetString(const std::string& text);
    // Limited to the text's length.
    void SetEditCursorPos(uint32_t position);
    const std::string& GetString() const { return mText; }
    uint32_t GetEditCursorPos() const { return mCursorPos; }

    // The setters that change the layout mark the node dirty; those of word wrap, whitespace
    // wrap and squeeze take effect at the next rebuild.
    void SetSize(float size);
    void SetColour(uint32_t colour);
    void SetRegionSize(float width, float height);
    void ResetRegionSize();
    void SetHAlign(int32_t alignment);
    void SetVAlign(int32_t alignment);
    void SetEditable(bool editable);
    void SetScrollEditWindow(bool scroll);
    void SetWordWrap(bool wrap) { mRenderParams.wordWrap = wrap ? 1 : 0; }
    void SetWhitespaceWrap(bool wrap) { mRenderParams.whitespaceWrap = wrap; }
    void SetHorizontalSqueeze(float squeeze) { mRenderParams.squeeze = squeeze; }

    // With an automatic region, the measured size of the whole text (FLT_MAX without a font).
    Vector2 GetRegionSize();
    // Whether the text runs out of a set region: downwards with word wrap, sideways without.
    bool HasOverflow();

    const TextRenderParams& GetRenderParams() const { return mRenderParams; }
    bool IsDirty() const { return mDirty; }
    void MarkDirty() { mDirty = true; }
    bool IsEditable() const { return mEditable; }
    bool HasAutoRegion() const { return mAutoSizeRegion; }
    uint32_t GetFirstVisible() const { return mFirstVisible; }
    // The bytes shown after the last rebuild.
    const std::string& GetDisplayedText() const { return mDisplayed; }
    const TextBuffers& GetTextBuffers() const { return mBuffers; }
    ResourceHandle GetCursorTexture() const { return mCursorTexture; }

    bool mScreenFollow = false;
    Vector3 mWorldOffset;
    Vector3 mUIOffset;
    bool mCursorVisible = true;
    uint32_t mCursorColour = 0xFFFFFFFFu;

private:
    friend class TextRenderJob;

    BitmapFont* ResolveFont() const;
    void ReleaseBuffers();
    void Rebuild(BitmapFont& font);
    // Width of text[begin, end) laid out without a region.
    float MeasureWidth(const BitmapFont& font, size_t begin, size_t end) const;
    void ScrollWindow(const BitmapFont& font);

    Simulation* mSim;
    GameRenderer* mRenderer;
    bool mDirty = true;
    TextRenderParams mRenderParams;
    TextBuffers mBuffers;
    bool mAutoSizeRegion = true;
    std::string mText;
    std::string mDisplayed;
    bool mEditable = false;
    bool mScrollEditWindow = true;
    uint32_t mCursorPos = 0;
    uint32_t mFirstVisible = 0;
    ResourceHandle mCursorTexture = INVALID_RESOURCE_HANDLE;
    Vector3 mLayoutOrigin;
    Vector3 mCaretPen;
    float mCursorWidth = 0.0f;
    float mCursorHeight = 0.0f;
};

// The node's state as the render thread draws it.
class TextRenderJob : public RenderJob {
public:
    TextRenderJob(TextNode& node, const Matrix4& world);
    void Execute(Renderer& renderer, const ViewData& view, const PassData* pass) override;

    // The layout's transform in the interface's pixel space (before any re-basing). The layout
    // runs upwards (a line's top above its bottom, later lines below); drawn where the pixels
    // count downwards it is turned over about the region's centre, so that it reads the right way
    // up there too.
    Matrix4 LayoutMatrix(bool pixelsRunDownwards = false) const;
    // Whether the region lies wholly off the camera's screen under the transform, whichever way
    // the transform turns it.
    bool IsCulled(const Matrix4& layout) const;
    // Whether the renderer's current projection (the interface's pixels) counts y downwards.
    // Screen-followed text builds its own upward pixel space and is never turned.
    bool DrawsInDownwardPixels(const Renderer& renderer) const;

    TextRenderParams mParams;
    TextBuffers mBuffers;
    Matrix4 mWorld;
    ScreenCamera mCamera;
    bool mScreenFollow;
    Vector3 mWorldOffset, mUIOffset;
    ResourceHandle mCursorTexture;
    bool mShowCursor;
    Vector3 mLayoutOrigin, mCaretPen;
    float mCursorWidth, mCursorHeight;
    uint32_t mCursorColour;
};
