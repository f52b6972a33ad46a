/*
 * Draws rows of wave quads that travel with the camera while their pattern scrolls against its
 * movement. Scripts set size, lengths, texture and effect, then call Init, which bakes size and
 * lengths into a vertex buffer; later changes to them reach the vertices only through another
 * Init. Update advances the clock, CacheForRender copies the simulation's values into a WaveDraw,
 * and Render draws from that copy. The scroll offsets stay in the component, where Follow updates
 * them on each draw. The motion settings are shared by all wave components.
 */
#include "game/components/wavecomponent.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gamelib/game.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/texturemanager.h"
#include "simlib/camera.h"
#include "simlib/entity.h"
#include "simlib/luaargs.h"
#include "simlib/scenegraphnode.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "util/pcg32.h"

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.14159265f;
constexpr uint32_t kWaveMatrixP = HashStringNoCase("matrixp");
constexpr uint32_t kWaveMatrixV = HashStringNoCase("matrixv");

// A length the scroll may divide by.
bool UsableLength(float length) { return std::isfinite(length) && length != 0.0f; }

}  // namespace

// Returns a reference to one static object, so an assignment through it changes every wave
// component at its next Update and CacheForRender.
WaveMotion& WaveComponent::Motion() {
    static WaveMotion motion;
    return motion;
}

WaveComponent::~WaveComponent() {
    if (mRenderer && mVertexBuffer != INVALID_RESOURCE_HANDLE) mRenderer->ReleaseVertexBuffer(mVertexBuffer);
}

void WaveComponent::OnAttached() {
    Entity* entity = GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    // Without a cGame behind the simulation no renderer is set here; later calls then find no
    // texture or effect and build no buffer.
    if (auto* game = sim ? dynamic_cast<cGame*>(&sim->GetGame()) : nullptr) mRenderer = game->GetRenderer();
}

void WaveComponent::Update(float dt) {
    if (!mBuilt) return;
    // The clock wraps after one full period of the sine, so the sway does not jump: a frequency of
    // 2 wraps at about 3.14. A frequency of 0 gives an infinite period, and fmod then leaves the
    // time as it is.
    mPhaseTime = std::fmod(mPhaseTime + dt, kTwoPi / Motion().frequency);
}

// The three values are replaced together or not at all, so a refused call keeps the earlier set.
// Negative lengths are accepted.
void WaveComponent::SetWaveParams(float uLength, float spacing, float baseHeight) {
    // The scroll divides by both lengths every frame: a 0 or a non-number would leave the offsets
    // NaN for good.
    if (!UsableLength(uLength) || !UsableLength(spacing) || !std::isfinite(baseHeight)) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL,
            "[WaveComponent] SetWaveParams(%g, %g, %g) ignored: u length and spacing must be finite and not 0, "
            "the base height finite.",
            uLength, spacing, baseHeight);
        return;
    }
    mULength = uLength;
    mSpacing = spacing;
    mBaseHeight = baseHeight;
}

// Only stored; the vertices take the size at the next BuildGeometry.
void WaveComponent::SetWaveSize(float width, float height) {
    mSize[0] = width;
    mSize[1] = height;
}

void WaveComponent::SetWaveTexture(const char* name) {
    TextureManager* textures = mRenderer ? mRenderer->GetTextureManager() : nullptr;
    // The name is hashed without regard to case. A null name or a missing renderer gives the
    // invalid handle.
    mTexture = textures && name ? textures->FindHandle(HashStringNoCase(name)) : INVALID_RESOURCE_HANDLE;
    // A device without textures loaded none: the invalid handle is no fault there.
    if (mRenderer && !mRenderer->HasGraphicsObjects()) return;
    ORVU_ASSERT_TEXT(mTexture != INVALID_RESOURCE_HANDLE, "mWaveParameters.mTexture != INVALID_RESOURCE_HANDLE");
}

void WaveComponent::SetWaveEffect(const char* name) {
    EffectManager* effects = mRenderer ? mRenderer->GetEffectManager() : nullptr;
    mEffect = effects && name ? effects->FindHandle(HashStringNoCase(name)) : INVALID_RESOURCE_HANDLE;
    // Unlike the texture, the effect is checked even on a device without graphics objects.
    ORVU_ASSERT_TEXT(mEffect != INVALID_RESOURCE_HANDLE, "mWaveParameters.mEffect != INVALID_RESOURCE_HANDLE");
}

// Writes six vertices for each wave, so kVertices must equal kWaves * 6. The lengths must be
// usable ones, as uLength is a divisor.
void WaveComponent::WriteVertices(std::span<WaveVertex, kVertices> out, float width, float height, float uLength,
                                  float spacing, float baseHeight) {
    // u counts texture repeats across the width: a width of 100 with a u length of 20 gives 5,
    // which relies on the Repeat address mode set in Render.
    const float hw = width * 0.5f, u = width / uLength;
    const float bottom = baseHeight, top = baseHeight + height;
    WaveVertex* v = out.data();
    for (int i = 0; i < kWaves; ++i) {
        const float w = static_cast<float>(i);
        // z falls as the wave number rises: with a spacing of 2, wave 0 lies at 66.71654 and wave
        // 1 at 64.71654.
        const float z = spacing * 33.0f + 0.71654f - w * spacing;
        // Two triangles share the diagonal from top left to bottom right. Each vertex carries its
        // wave number, and the vertical texture coordinate stays 0.02 inside the edges, away from
        // the seam where Repeat brings in the opposite side.
        const WaveVertex quad[6] = {{-hw, top, z, w, u, 0.98f},       {hw, top, z, w, 0.02f, 0.98f},
                                    {hw, bottom, z, w, 0.02f, 0.02f}, {-hw, top, z, w, u, 0.98f},
                                    {hw, bottom, z, w, 0.02f, 0.02f}, {-hw, bottom, z, w, u, 0.02f}};
        for (const WaveVertex& corner : quad) *v++ = corner;
    }
}

void WaveComponent::BuildGeometry(float, float) {
    // Set even without a renderer, so the clock runs once Init has been called.
    mBuilt = true;
    constexpr float kDraw = 1.0f / 4294967296.0f;
    for (int i = 0; i < kWaves; ++i) {
        // Scales a 32-bit draw to an angle between 0 and two pi: 2147483648 gives half a turn.
        mPhases[i] = static_cast<float>(pcg32_rand32()) * kDraw * kTwoPi;
        // A phase too close to its neighbour's would make both waves move almost alike, so it is
        // pushed on by 0.6 or more. With a neighbour at 1.0, a draw of 1.2 becomes at least 1.8.
        // Phases may pass two pi, which the sine tolerates.
        if (i > 0 && std::fabs(mPhases[i - 1] - mPhases[i]) < 0.6f)
            mPhases[i] += static_cast<float>(pcg32_rand32()) * kDraw * kPi + 0.6f;
    }
    if (!mRenderer) return;
    std::vector<WaveVertex> vertices(kVertices);
    WriteVertices(std::span<WaveVertex, kVertices>(vertices.data(), kVertices), mSize[0], mSize[1], mULength,
                  mSpacing, mBaseHeight);
    // The new handle replaces the old one before the old buffer is released, so the member never
    // names a released buffer.
    const ResourceHandle previous = mVertexBuffer;
    mVertexBuffer = mRenderer->CreateVertexBuffer(BufferUsage::Static, kVertices, sizeof(WaveVertex), vertices.data());
    if (previous != INVALID_RESOURCE_HANDLE) mRenderer->ReleaseVertexBuffer(previous);
    if (auto* game = dynamic_cast<GameRenderer*>(mRenderer))
        mVertexDescription = game->GetSharedDescription(GameRenderer::kDescriptionD);
}

WaveDraw WaveComponent::CacheForRender() const {
    WaveDraw draw;
    draw.built = mBuilt;
    Entity* entity = GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    if (const Camera* camera = sim ? sim->GetMainCamera() : nullptr) {
        // Stays unset without a main camera, and Render then skips the waves.
        draw.hasCamera = true;
        draw.position = camera->GetPosition();
        draw.direction = camera->GetDirection();
        draw.up = camera->GetUp();
    }
    std::copy(mPhases, mPhases + kWaves, draw.phases);
    draw.phaseTime = mPhaseTime;
    draw.spacing = mSpacing;
    draw.uLength = mULength;
    // Copied by value, so a later SetWaveMotion does not alter a draw already cached.
    draw.motion = Motion();
    draw.texture = mTexture;
    draw.effect = mEffect;
    draw.vertexBuffer = mVertexBuffer;
    draw.vertexDescription = mVertexDescription;
    return draw;
}

// Adds the camera's movement since the last draw to the scroll offsets and fills sway with an x
// and y pair per slot. Only horizontal movement counts.
void WaveComponent::Follow(const WaveDraw& draw, float sway[64]) {
    const Vector3& p = draw.position;
    const Vector3& d = draw.direction;
    const Vector3 anchor(p.x, -4.0f, p.z);
    const float length = std::sqrt(d.x * d.x + d.z * d.z);
    // A camera looking straight up or down has no horizontal direction, so the last valid one is
    // kept.
    if (length > 0.0f && std::isfinite(length)) {
        mForward[0] = d.x / length;
        mForward[1] = d.z / length;
    }
    const float fx = mForward[0], fz = mForward[1];
    const float dx = anchor.x - mPreviousAnchor.x, dz = anchor.z - mPreviousAnchor.z;
    // Waves never given their lengths (they start at 0) keep still rather than scroll into NaN.
    if (UsableLength(draw.spacing) && UsableLength(draw.uLength)) {
        // The movement along the view direction, wrapped at 32 spacings. With a spacing of 2,
        // moving 3 forward from 0 gives 3, and the wrap comes at 64.
        mForwardOffset = std::fmod(dx * fx + dz * fz + mForwardOffset, draw.spacing * 32.0f);
        // The movement across the view direction, in texture repeats: 5 sideways with a u length
        // of 20 adds 0.25.
        mSideOffset += (-dx * fz + dz * fx) / draw.uLength;
    }
    // Stored even when the lengths are unusable, so the first usable draw does not scroll by the
    // whole distance travelled until then.
    mPreviousAnchor = anchor;

    const WaveMotion& motion = draw.motion;
    for (int i = 0; i < 64; ++i) sway[i] = 0.0f;
    const float steps = mForwardOffset / draw.spacing;
    // A spacing of 0 makes steps non-finite, which must not be cast to an integer. Adding 8000
    // keeps the base positive when the offset is negative: -3 steps give 7997.
    const int64_t base = (std::isfinite(steps) ? static_cast<int64_t>(steps) : 0) + 8000;
    for (int i = 0; i < kWaves; ++i) {
        const float g = draw.phases[i] + motion.frequency * draw.phaseTime;
        // Each whole step moves the phases on by one slot, while Render shifts the grid by the
        // remainder. With 32 waves, a base of 8001 puts wave 0 in slot 1. Since sway holds 64
        // floats, kWaves must not exceed 32.
        const int64_t slot = ((base + i) % kWaves + kWaves) % kWaves;
        // The x sway runs 0.23 radians ahead of the y sway and with opposite sign, so the two do
        // not peak together.
        sway[2 * slot] = -std::sin(g + 0.23f) * motion.swayX;
        sway[2 * slot + 1] = std::sin(g) * motion.swayY;
    }
}

void WaveComponent::Render(Renderer& renderer, const Matrix4&, const ViewData&, const WaveDraw& draw) {
    // Returns before any renderer state changes and before Follow, so the next real draw scrolls
    // by all the movement in between.
    if (!draw.hasCamera || !draw.built) return;
    // Draws only where the lowest stencil bit is clear.
    renderer.SetStencilFunc(CompareFunction::NotEqual, 1, 1);
    renderer.SetDepthFunc(CompareFunction::LessEqual);
    renderer.SetDepthWrite(false);
    renderer.SetBlendMode(BlendMode::Premultiplied);
    renderer.SetEffect(draw.effect);
    renderer.SetTexture(0, draw.texture);
    renderer.SetTextureAddressMode(0, TextureAddressMode::Repeat);
    renderer.SetVertexBuffer(draw.vertexBuffer);
    renderer.SetVertexDescription(draw.vertexDescription);

    const Vector3& p = draw.position;
    const Vector3& d = draw.direction;
    const Vector3& up = draw.up;
    // In degrees: a camera looking along +x gives 180, and the rotation below then gets -270.
    const float heading = std::atan2(d.z, d.x) * 180.0f / kPi + 180.0f;
    // The third value is the horizontal length of a unit up vector: an up.y of 0.8 gives 0.6. The
    // clamp keeps rounding just above 1 from producing NaN.
    const float upConstant[3] = {0.0f, up.y, std::sqrt(std::max(0.0f, 1.0f - up.y * up.y))};
    renderer.PushShaderConstant(kUpConstant, 3, upConstant);
    float sway[64];
    // Must run before the offsets are read below, since it updates them.
    Follow(draw, sway);
    // Only the part within one spacing; the whole steps are already in the sway slots. An offset
    // of 3 with a spacing of 2 leaves 1.
    const float offsets[2] = {mSideOffset, std::fmod(mForwardOffset, draw.spacing)};
    renderer.PushShaderConstant(kOffsetConstant, 2, offsets);
    renderer.PushShaderConstant(kSwayConstant, 64, sway);
    const auto* game = dynamic_cast<const GameRenderer*>(&renderer);
    // A GameRenderer supplies its stored matrices 1 and 0; another renderer supplies its current
    // projection and view.
    renderer.PushShaderConstantMatrix(kWaveMatrixP, game ? game->GetMatrix(1) : renderer.GetCurrentProjection());
    renderer.PushShaderConstantMatrix(kWaveMatrixV, game ? game->GetMatrix(0) : renderer.GetCurrentView());
    Matrix4 translation, rotation;
    // The grid follows the camera in x and z but keeps a fixed height, whatever the camera's own.
    Matrix4Translation(translation, Vector3(p.x, -4.0f, p.z));
    Matrix4RotationY(rotation, -heading - 90.0f);
    renderer.DrawTransformed(translation * rotation, 0, PrimitiveType::TriangleList);
    // Every pushed constant is popped, in reverse order, so that none remains for later draws.
    renderer.PopShaderConstant(kWaveMatrixV);
    renderer.PopShaderConstant(kWaveMatrixP);
    renderer.PopShaderConstant(kSwayConstant);
    renderer.PopShaderConstant(kOffsetConstant);
    renderer.PopShaderConstant(kUpConstant);
    // Only the depth and stencil tests are switched off again; depth writing and the blend mode
    // stay as set above.
    renderer.SetDepthFunc(CompareFunction::TestOff);
    renderer.SetStencilFunc(CompareFunction::TestOff, 1, 1);
}

// --- Script class ------------------------------------------------------------------------------

namespace {

using WaveMethod = LuaBinderMethod<WaveComponentLuaProxy>;

WaveComponent& Waves(WaveComponentLuaProxy& self) { return *ComponentOf(self); }

// SetWaveParams(u length, spacing[, base height = -1])
int SetWaveParams(WaveComponentLuaProxy& self, lua_State* L) {
    const float uLength = CheckFloat(L, 1), spacing = CheckFloat(L, 2);
    // An absent or nil third argument gives -1; another type raises a Lua error.
    const float base = static_cast<float>(luaL_optnumber(L, 3, -1.0));
    Waves(self).SetWaveParams(uLength, spacing, base);
    return 0;
}

// SetWaveSize(width, height)
int SetWaveSize(WaveComponentLuaProxy& self, lua_State* L) {
    // Both numbers are checked before the call, so a bad one leaves the old size whole.
    Waves(self).SetWaveSize(CheckFloat(L, 1), CheckFloat(L, 2));
    return 0;
}

// SetWaveTexture(name)
int SetWaveTexture(WaveComponentLuaProxy& self, lua_State* L) {
    Waves(self).SetWaveTexture(luaL_checkstring(L, 1));
    return 0;
}

// SetWaveEffect(name)
int SetWaveEffect(WaveComponentLuaProxy& self, lua_State* L) {
    Waves(self).SetWaveEffect(luaL_checkstring(L, 1));
    return 0;
}

// Init(a, b): both required, neither used
int InitWaves(WaveComponentLuaProxy& self, lua_State* L) {
    luaL_checknumber(L, 1);
    luaL_checknumber(L, 2);
    // Uses the size and lengths set so far, so scripts call the setters first.
    Waves(self).BuildGeometry();
    return 0;
}

// SetWaveMotion(frequency, sway x, sway y): for every wave component
int SetWaveMotion(WaveComponentLuaProxy& self, lua_State* L) {
    // All three numbers are read before the assignment, so a bad argument leaves the shared motion
    // unchanged.
    WaveComponent::Motion() = {CheckFloat(L, 1), CheckFloat(L, 2), CheckFloat(L, 3)};
    return 0;
}

const WaveMethod kWaveMethods[] = {
    {"SetWaveParams", &SetWaveParams}, {"SetWaveSize", &SetWaveSize}, {"SetWaveTexture", &SetWaveTexture},
    {"SetWaveEffect", &SetWaveEffect}, {"Init", &InitWaves},         {"SetWaveMotion", &SetWaveMotion},
};

}  // namespace

std::span<const LuaBinderMethod<WaveComponentLuaProxy>> WaveComponentLuaProxy::Methods() { return kWaveMethods; }
