/*
 * Lays out a string, optionally with an editing cursor, and draws it either through its node's
 * world matrix or at a screen position that follows a point in the world. Setters record values
 * and mark the node dirty; the next CacheRenderJob calls Rebuild, which picks the visible part of
 * the text, builds the vertex buffers and measures the caret. The job copies the parameters,
 * buffer handles and caret, and Execute works from these copies. Offsets into the text are bytes
 * of UTF-8, and the scrolling code cuts it at character starts.
 */
#include "game/render/textnode.h"

#include <algorithm>
#include <cfloat>
#include <new>

#include "game/render/imagenode.h"
#include "gamelib/framescratch.h"
#include "renderlib/fontmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/texturemanager.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"

namespace {

// In UTF-8 the second and later bytes of a character have the form 10xxxxxx. For é, bytes C3 A9,
// C3 masks to C0 and starts a character, while A9 masks to 80 and continues it.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The character starts of text in [begin, end], end itself included as a boundary.
std::vector<size_t> CharacterStarts(const std::string& text, size_t begin, size_t end) {
    std::vector<size_t> starts;
    for (size_t i = begin; i < end; ++i)
        if (!IsContinuationByte(text[i])) starts.push_back(i);
    // For "aé" from 0 to 3 the result is 0, 1, 3. Because end is added unconditionally the list is
    // never empty, and ScrollWindow can index its last element.
    starts.push_back(end);
    return starts;
}

// The first index of the ascending candidates for which fits holds, given that it holds for a
// suffix of them; candidates.size() when it never does.
template <class Fits>
size_t FirstFitting(const std::vector<size_t>& candidates, Fits fits) {
    // A binary search, because each test lays out text. Candidates before lo are known to fail and
    // those from hi on to fit; with four candidates of which the last two fit, mid 2 sets hi to 2,
    // mid 1 sets lo to 2, and 2 is returned.
    size_t lo = 0, hi = candidates.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (fits(candidates[mid]))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

}  // namespace

TextNode::TextNode(Simulation* sim, const HashedString& name)
    : SceneGraphNode(sim ? sim->GetScene() : nullptr, name), mSim(sim), mRenderer(GameRendererOf(sim)) {
    mRenderParams.m_font = INVALID_RESOURCE_HANDLE;
    mRenderParams.size = 10.0f;
    mRenderParams.squeeze = 1.0f;
    mRenderParams.regionWidth = FLT_MAX;
    mRenderParams.regionHeight = FLT_MAX;
    mRenderParams.wordWrap = 0;
    mRenderParams.whitespaceWrap = false;
    mRenderParams.horizontalAlignment = kAlignCentre;
    mRenderParams.verticalAlignment = kAlignCentre;
    mRenderParams.colour = 0xFFFFFFFFu;
    mRenderParams.secondColour = 0;
    mBuffers.fonts.fill(INVALID_RESOURCE_HANDLE);
    mBuffers.vertexBuffers.fill(INVALID_RESOURCE_HANDLE);
    mBuffers.modes.fill(0);
}

TextNode::~TextNode() { ReleaseBuffers(); }

void TextNode::ReleaseBuffers() {
    for (ResourceHandle& buffer : mBuffers.vertexBuffers) {
        if (buffer != INVALID_RESOURCE_HANDLE && mRenderer) mRenderer->ReleaseVertexBuffer(buffer);
        buffer = INVALID_RESOURCE_HANDLE;
    }
}

void TextNode::SetFont(const HashedString& name) {
    mRenderParams.m_font = mRenderer ? mRenderer->GetFontManager().GetFontHandle(name.GetHash()) : INVALID_RESOURCE_HANDLE;
    ORVU_ASSERT_TEXT(static_cast<ResourceHandle>(mRenderParams.m_font) != INVALID_RESOURCE_HANDLE,
                     "static_cast<ResourceHandle>(mRenderParams.m_font) != INVALID_RESOURCE_HANDLE");
    mDirty = true;
    // Looked up on the first call, and again on later ones while it is still missing; without it
    // the job shows no cursor.
    if (mCursorTexture == INVALID_RESOURCE_HANDLE) {
        TextureManager* textures = mRenderer ? mRenderer->GetTextureManager() : nullptr;
        mCursorTexture = textures ? textures->FindHandle(HashedString("images/square.tex").GetHash())
                                  : INVALID_RESOURCE_HANDLE;
        ORVU_ASSERT_TEXT(mCursorTexture != INVALID_RESOURCE_HANDLE, "mTexHandle != INVALID");
    }
}

void TextNode::SetString(const std::string& text) {
    if (text != mText) mDirty = true;
    mText = text;
    const auto length = static_cast<uint32_t>(mText.size());
    // The cursor moves to the end, so setting the same text again still marks the node dirty if
    // the cursor stood elsewhere. A caller that wants another position sets it after the text.
    if (mCursorPos != length) mDirty = true;
    mCursorPos = length;
}

void TextNode::SetEditCursorPos(uint32_t position) {
    const uint32_t clamped = std::min(position, static_cast<uint32_t>(mText.size()));
    if (clamped != mCursorPos) mDirty = true;
    mCursorPos = clamped;
}

void TextNode::SetSize(float size) {
    mRenderParams.size = size;
    mDirty = true;
}

void TextNode::SetColour(uint32_t colour) {
    mRenderParams.colour = colour;
    mDirty = true;
}

void TextNode::SetRegionSize(float width, float height) {
    mRenderParams.regionWidth = width;
    mRenderParams.regionHeight = height;
    mAutoSizeRegion = false;
    mDirty = true;
}

void TextNode::ResetRegionSize() {
    if (mAutoSizeRegion) return;
    mAutoSizeRegion = true;
    mDirty = true;
}

void TextNode::SetHAlign(int32_t alignment) {
    if (alignment == mRenderParams.horizontalAlignment) return;
    mRenderParams.horizontalAlignment = alignment;
    mDirty = true;
}

void TextNode::SetVAlign(int32_t alignment) {
    if (alignment == mRenderParams.verticalAlignment) return;
    mRenderParams.verticalAlignment = alignment;
    mDirty = true;
}

void TextNode::SetEditable(bool editable) {
    if (editable == mEditable) return;
    mEditable = editable;
    mDirty = true;
}

void TextNode::SetScrollEditWindow(bool scroll) {
    if (scroll == mScrollEditWindow) return;
    mScrollEditWindow = scroll;
    mDirty = true;
}

BitmapFont* TextNode::ResolveFont() const {
    if (!mRenderer || static_cast<ResourceHandle>(mRenderParams.m_font) == INVALID_RESOURCE_HANDLE) return nullptr;
    return mRenderer->GetFontManager().GetResource(mRenderParams.m_font);
}

Vector2 TextNode::GetRegionSize() {
    // Measures ahead of the rebuild, so that callers get the size of the new text at once. mDirty
    // stays set because the buffers are still the old ones.
    if (mAutoSizeRegion && mDirty) {
        if (const BitmapFont* font = ResolveFont()) {
            TextRenderParams params = mRenderParams;
            params.regionWidth = params.regionHeight = FLT_MAX;
            const TextBounds bounds = font->MeasureText(mText.c_str(), params);
            mRenderParams.regionWidth = bounds.Width();
            mRenderParams.regionHeight = bounds.Height();
        } else {
            mRenderParams.regionWidth = mRenderParams.regionHeight = FLT_MAX;
        }
    }
    return {mRenderParams.regionWidth, mRenderParams.regionHeight};
}

bool TextNode::HasOverflow() {
    const BitmapFont* font = ResolveFont();
    if (mAutoSizeRegion || !font) return false;
    TextRenderParams params = mRenderParams;
    // The side under test is opened and the other kept: wrapped text in a 200 x 50 region is laid
    // out 200 wide, and a height of 60 means overflow. Unwrapped text is tested by its width.
    const bool wrap = params.wordWrap != 0;
    (wrap ? params.regionHeight : params.regionWidth) = FLT_MAX;
    const TextBounds bounds = font->MeasureText(mText.c_str(), params);
    return wrap ? bounds.Height() > mRenderParams.regionHeight : bounds.Width() > mRenderParams.regionWidth;
}

float TextNode::MeasureWidth(const BitmapFont& font, size_t begin, size_t end) const {
    // An empty text measures as its aligned pen, not as nothing.
    if (begin >= end) return 0.0f;
    TextRenderParams params = mRenderParams;
    params.regionWidth = params.regionHeight = FLT_MAX;
    const std::string part = mText.substr(begin, end - begin);
    return font.MeasureText(part.c_str(), params).Width();
}

// Moves the window to show the cursor, then cuts the text at the region's width. If each character
// measures 10 and the region 50, "abcdefgh" with the cursor at 8 and the window at 0 moves the
// start to 3 and shows "defgh". Putting the cursor at 1 then makes Rebuild clamp the start to 1;
// it moves no further, and the cut at 6 shows "bcdef".
void TextNode::ScrollWindow(const BitmapFont& font) {
    const float region = mRenderParams.regionWidth;
    const size_t length = mText.size();
    size_t first = mFirstVisible;
    // Widen to the left: the smallest start from which the rest still fits.
    if (first > 0 && MeasureWidth(font, first, length) < region) {
        std::vector<size_t> starts = CharacterStarts(mText, 0, first);
        const size_t i = FirstFitting(starts, [&](size_t s) { return MeasureWidth(font, s, length) <= region; });
        first = starts[std::min(i, starts.size() - 1)];
    }
    // Bring the cursor in: the smallest start from which the text up to the cursor fits.
    const size_t cursor = std::max<size_t>(mCursorPos, first);
    if (MeasureWidth(font, first, cursor) > region) {
        // The last candidate is the cursor itself, with width 0, so when not even one character
        // fits the window starts at the cursor.
        std::vector<size_t> starts = CharacterStarts(mText, first, cursor);
        const size_t i = FirstFitting(starts, [&](size_t s) { return MeasureWidth(font, s, cursor) <= region; });
        first = starts[std::min(i, starts.size() - 1)];
    }
    mFirstVisible = static_cast<uint32_t>(first);
    // Cut the end: the longest text from the first visible byte that fits.
    size_t end = length;
    if (MeasureWidth(font, first, length) > region) {
        std::vector<size_t> ends = CharacterStarts(mText, first, length);
        // The test is turned round to suit FirstFitting: it finds the first end that is too wide,
        // and the end before it is the longest that fits.
        const size_t i = FirstFitting(ends, [&](size_t e) { return MeasureWidth(font, first, e) > region; });
        end = ends[i == 0 ? 0 : i - 1];
    }
    mDisplayed = mText.substr(first, end - first);
}

void TextNode::Rebuild(BitmapFont& font) {
    ReleaseBuffers();
    const auto length = static_cast<uint32_t>(mText.size());
    // Keeps the window's start at or before the cursor and inside a shortened text.
    mFirstVisible = std::min({mFirstVisible, mCursorPos, length});
    mDisplayed.clear();
    const bool scrolls = mEditable && mScrollEditWindow && !mAutoSizeRegion;
    // A window clamped to the end of a shortened text would show nothing: it widens back first.
    if (mFirstVisible < length || (scrolls && mFirstVisible > 0)) {
        mDisplayed = mText.substr(mFirstVisible);
        if (mAutoSizeRegion) {
            TextRenderParams params = mRenderParams;
            params.regionWidth = params.regionHeight = FLT_MAX;
            const TextBounds bounds = font.MeasureText(mDisplayed.c_str(), params);
            mRenderParams.regionWidth = bounds.Width();
            mRenderParams.regionHeight = bounds.Height();
        } else if (scrolls) {
            ScrollWindow(font);
        }
        if (BitmapFontRenderer* fonts = mRenderer ? mRenderer->GetFontRenderer() : nullptr)
            fonts->BuildTextBuffers(mRenderParams, mDisplayed.c_str(), mBuffers);
    }
    if (mEditable) {
        const std::string shown = mText.substr(std::min(mFirstVisible, length));
        // The caret is measured in text that begins at the window, so the offset is made relative:
        // cursor 5 with first visible 3 gives 2.
        const size_t bytes = mCursorPos >= mFirstVisible ? mCursorPos - mFirstVisible : 0;
        const BitmapFont::Caret caret = font.MeasureCaret(shown.c_str(), mRenderParams, std::min(bytes, shown.size()));
        mLayoutOrigin = caret.origin;
        mCaretPen = caret.pen;
        mCursorHeight = mRenderParams.size;
        mCursorWidth = mRenderParams.size * 0.1f;
    }
    mDirty = false;
}

void TextNode::CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs) {
    if (static_cast<ResourceHandle>(mRenderParams.m_font) == INVALID_RESOURCE_HANDLE || (mText.empty() && !mEditable)) return;
    // Taken before the rebuild, so a full arena leaves mDirty set and the work waits for a later
    // call. A font that doesn't resolve leaves it set too, and is tried again on the next call.
    void* memory = FrameScratchAlloc(sizeof(TextRenderJob));
    if (!memory) return;
    if (mDirty) {
        if (BitmapFont* font = ResolveFont())
            Rebuild(*font);
        else
            ReleaseBuffers();  // a released font leaves nothing to draw
    }
    jobs.push_back(new (memory) TextRenderJob(*this, world));
}

void TextNode::Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                      bool destroyAfter) {
    if (!job) return;
    auto* game = dynamic_cast<GameRenderer*>(&renderer);
    if (game && game->GetCurrentPass() == GameRenderer::kPassNormal) {
        // Sprites queued so far are drawn first; the text doesn't go through the batch and would
        // otherwise land beneath sprites queued before it.
        game->FlushSpriteBatch();
        job->Execute(renderer, view, pass);
    }
    if (destroyAfter) job->~RenderJob();
}

TextRenderJob::TextRenderJob(TextNode& node, const Matrix4& world)
    : RenderJob(&node),
      mParams(node.mRenderParams),
      mBuffers(node.mBuffers),
      mWorld(world),
      mCamera(node.mScreenFollow ? ScreenCamera::Of(node.mSim) : ScreenCamera::SizeOf(node.mSim)),
      mScreenFollow(node.mScreenFollow),
      mWorldOffset(node.mWorldOffset),
      mUIOffset(node.mUIOffset),
      mCursorTexture(node.mCursorTexture),
      mShowCursor(node.mEditable && node.mCursorVisible && node.mCursorTexture != INVALID_RESOURCE_HANDLE),
      mLayoutOrigin(node.mLayoutOrigin),
      mCaretPen(node.mCaretPen),
      mCursorWidth(node.mCursorWidth),
      mCursorHeight(node.mCursorHeight),
      mCursorColour(node.mCursorColour) {}

Matrix4 TextRenderJob::LayoutMatrix(bool pixelsRunDownwards) const {
    Matrix4 region;
    // Moves the region's centre to the origin: a 200 x 50 region shifts by -100 and -25. Matrices
    // apply from right to left, so this comes before the turn, scale or placement.
    region.MakeTranslationXYZ(-mParams.regionWidth * 0.5f, -mParams.regionHeight * 0.5f, 0.0f);
    if (!mScreenFollow) {
        if (!pixelsRunDownwards) return mWorld * region;
        // The region is centred on the origin, so turning it over keeps its place and alignment.
        Matrix4 turn;
        Matrix4Scale(turn, 1.0f, -1.0f, 1.0f);
        return mWorld * turn * region;
    }
    const Vector3 pixel = mCamera.PixelPosition(Vector3(mWorld[3], mWorld[7], mWorld[11]), mWorldOffset, mUIOffset);
    // Text that follows the world scales with the screen against 1280 x 720.
    const float k = std::min(mCamera.mWidth / 1280.0f, mCamera.mHeight / 720.0f);
    Matrix4 place, scale;
    place.MakeTranslationXYZ(pixel.x, pixel.y, 0.0f);
    Matrix4Scale(scale, k, k, k);
    return place * scale * region;
}

bool TextRenderJob::IsCulled(const Matrix4& a) const {
    auto corner = [&](float x, float y) {
        Vector4 out;
        Matrix4::TransformVector4(out, a, Vector4(x, y, 0.0f, 1.0f));
        const float w = out.w != 0.0f ? out.w : 1.0f;
        return Vector2(out.x / w, out.y / w);
    };
    const Vector2 p = corner(0.0f, mParams.regionHeight);
    const Vector2 q = corner(mParams.regionWidth, 0.0f);
    // Either corner may have the larger y, depending on the turn in LayoutMatrix, hence min and
    // max. A box that just touches the screen edge is kept.
    return std::min(p.x, q.x) > mCamera.mWidth || std::max(p.x, q.x) < 0.0f || std::max(p.y, q.y) < 0.0f ||
           std::min(p.y, q.y) > mCamera.mHeight;
}

bool TextRenderJob::DrawsInDownwardPixels(const Renderer& renderer) const {
    // The projection's y scale is negative exactly when larger y lies lower on the screen.
    return !mScreenFollow && renderer.GetCurrentProjection()[5] < 0.0f;
}

void TextRenderJob::Execute(Renderer& renderer, const ViewData&, const PassData*) {
    auto* game = dynamic_cast<GameRenderer*>(&renderer);
    BitmapFontRenderer* fonts = game ? game->GetFontRenderer() : nullptr;
    if (!fonts) return;
    Matrix4 a = LayoutMatrix(DrawsInDownwardPixels(renderer));
    // Tested before rebasing, while the matrix still gives pixels that can be compared with the
    // screen size.
    if (IsCulled(a)) return;
    if (mScreenFollow) a = RebaseToCurrentMatrices(renderer, mCamera, a);

    // A first element of -1 means no scissor. Scissoring ends before the cursor's quad is queued.
    const bool scissor = mScissor[0] != -1;
    if (scissor) renderer.EnableScissor(mScissor[0], mScissor[1], mScissor[2], mScissor[3]);
    for (size_t slot = 0; slot < mBuffers.fonts.size(); ++slot)
        if (static_cast<ResourceHandle>(mBuffers.fonts[slot]) != INVALID_RESOURCE_HANDLE && mBuffers.vertexBuffers[slot] != INVALID_RESOURCE_HANDLE)
            fonts->DrawTextBuffer(a, mBuffers.fonts[slot], mBuffers.modes[slot], mBuffers.vertexBuffers[slot]);
    if (scissor) renderer.DisableScissor();

    SpriteBatch* batch = game->GetUIRenderer() ? game->GetUIRenderer()->GetSpriteBatch() : nullptr;
    if (!mShowCursor || !batch) return;
    Matrix4 quad, size;
    // The pen's y is subtracted from the origin's, then half the height is added: origin 40, pen
    // 12 and height 10 give 40 - 12 + 5 = 33.
    quad.MakeTranslationXYZ(mLayoutOrigin.x + mCaretPen.x, mLayoutOrigin.y - mCaretPen.y + mCursorHeight * 0.5f,
                            mLayoutOrigin.z + mCaretPen.z);
    Matrix4Scale(size, mCursorWidth, mCursorHeight, 1.0f);
    static constexpr float kFullUV[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    batch->SetTexture(0, mCursorTexture);
    batch->SetEffect(game->GetUIRenderer()->GetEffect(UIRenderer::kEffectUI));
    // The quad is sized, then moved to the caret, then taken through the same matrix as the text,
    // so the cursor stays with it.
    batch->AddQuad(a * quad * size, mCursorColour, kFullUV);
}
