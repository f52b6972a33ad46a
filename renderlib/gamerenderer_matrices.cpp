// The game renderer's matrix sets: ten sets over two storage pairs, the stack of the set in use
// and the per-frame reset of their projections.
#include <cmath>

#include "renderlib/gamerenderer.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "util/hashedstring.h"

namespace {

// Pushes and pops must name the constants by the same hashes, or a pop would miss its push.
constexpr uint32_t kMatrixProjection = HashStringNoCase("matrixp");
constexpr uint32_t kMatrixView = HashStringNoCase("matrixv");
constexpr int kWorldPair = 6;
constexpr int kScreenPair = 8;
constexpr int kFirstScreenSet = 8;
// Relies on a default Matrix4 being the identity. It has static storage because GetMatrix returns
// a reference to it.
const Matrix4 kIdentity;

}  // namespace

// Set 5 refers to pair 6 and set 9 to pair 8. The pointers lead into this object's own storage
// array.
void GameRenderer::InitializeMatrixSets() {
    for (int set = 0; set < kMatrixSetCount; ++set)
        mSets[static_cast<size_t>(set)].pair =
            &mMatrixStorage[set < kFirstScreenSet ? kWorldPair : kScreenPair];
}

// The index is not checked here; callers pass a set that PushMatrixSet has already accepted.
void GameRenderer::MakeCurrent(int set) {
    mCurrentSet = set;
    const MatrixPair& pair = *mSets[static_cast<size_t>(set)].pair;
    SetCurrentMatrices(pair.view, pair.projection);
}

void GameRenderer::PushMatrixSet(int set) {
    const bool known = set >= 0 && set < kMatrixSetCount;
    ORVU_ASSERT_TEXT(known, "set >= 0 && set < 10");
    // An unknown set never reaches the stack, since the test stops before Push.
    const bool room = known && mSetStack.Push(set);
    if (!room) {
        if (known) {
            ORVU_ASSERT_TEXT(false, "mHead < 8");
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "PushMatrixSet: matrix set %d refused, %zu sets already pushed",
                set, mSetStack.Size());
        }
        // With eight sets pushed, a ninth push raises this to 1. The next pop only brings it back
        // to 0, and the one after that removes the eighth set.
        ++mRefusedPushes;
        return;
    }
    MakeCurrent(set);
    const MatrixPair& pair = *mSets[static_cast<size_t>(set)].pair;
    PushShaderConstantMatrix(kMatrixProjection, pair.projection);
    PushShaderConstantMatrix(kMatrixView, pair.view);
}

void GameRenderer::PopMatrixSet() {
    if (mRefusedPushes > 0) {
        --mRefusedPushes;
        return;
    }
    ORVU_ASSERT_TEXT(!mSetStack.Empty(), "mHead > 0");
    // A pop on an empty stack ends here, before it could take away constants that no push put
    // there.
    if (!mSetStack.Pop()) return;
    PopShaderConstant(kMatrixView);
    PopShaderConstant(kMatrixProjection);
    // The set below is what the constants show again; it is current until the next push.
    if (!mSetStack.Empty()) MakeCurrent(mSetStack.Top());
}

int GameRenderer::GetCurrentMatrixSet() const {
    ORVU_ASSERT_TEXT(!mSetStack.Empty(), "mHead > 0");
    return mSetStack.Empty() ? -1 : mSetStack.Top();
}

void GameRenderer::SetMatrix(int which, const Matrix4& matrix) {
    ORVU_ASSERT_TEXT(!mSetStack.Empty(), "mHead > 0");
    if (mSetStack.Empty()) return;
    MatrixSet& set = mSets[static_cast<size_t>(mSetStack.Top())];
    // Any value other than kViewMatrix is treated as the projection.
    if (which == kViewMatrix) {
        set.pair->view = matrix;
        set.viewStamp = mPushCounter;
    } else {
        set.pair->projection = matrix;
        set.projectionStamp = mPushCounter;
    }
    // The stamp is the counter before this step: at 40, the matrix is stamped 40 and the next one
    // set gets 41, so readers see a difference.
    ++mPushCounter;
    if (mCurrentSet == mSetStack.Top()) SetCurrentMatrices(set.pair->view, set.pair->projection);
}

const Matrix4& GameRenderer::GetMatrix(int which) const {
    ORVU_ASSERT_TEXT(!mSetStack.Empty(), "mHead > 0");
    if (mSetStack.Empty()) return kIdentity;
    return GetSetMatrix(which, mSetStack.Top());
}

// An out-of-range set is clamped: -1 reads set 0 and 12 reads set 9. The reference is to live
// storage, so a later SetMatrix through any set sharing the pair shows through it.
const Matrix4& GameRenderer::GetSetMatrix(int which, int set) const {
    const MatrixPair& pair = *mSets[static_cast<size_t>(ClampSet(set))].pair;
    return which == kViewMatrix ? pair.view : pair.projection;
}

bool GameRenderer::BeginFrame() {
    // The result is only passed on; the matrices are reset even when the base reports failure.
    const bool result = Renderer::BeginFrame();
    const float w = std::trunc(static_cast<float>(mWindowWidth));
    const float h = std::trunc(static_cast<float>(mWindowHeight));
    // A window not yet sized (headless) counts as one pixel rather than dividing by zero.
    const float width = w > 0.0f ? w : 1.0f;
    // Each side is replaced separately, so a 1280 by 0 window counts as 1280 by 1.
    const float height = h > 0.0f ? h : 1.0f;
    Matrix4 perspective;
    perspective.MakePerspective(45.0f, width / height, 0.0f, -2500.0f);
    // Pixel coordinates, y growing downwards: top 0, bottom the height.
    Matrix4 orthographic;
    orthographic.MakeOrthographic(0.0f, width, 0.0f, height, 1000.0f, -1000.0f);
    // SetMatrix acts only on the top set, hence the push and pop around it. All ten sets are
    // visited although they share two pairs, because each has its own stamps to renew. Starting
    // from an empty stack, set 9 remains the current set afterwards.
    for (int set = 0; set < kMatrixSetCount; ++set) {
        PushMatrixSet(set);
        SetMatrix(kProjectionMatrix, set < kFirstScreenSet ? perspective : orthographic);
        SetMatrix(kViewMatrix, kIdentity);
        PopMatrixSet();
    }
    return result;
}
