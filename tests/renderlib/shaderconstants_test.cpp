// Shader constants: the predefined set, the per-constant stacks, the stack-like pool and the
// scoped push.
#include <gtest/gtest.h>

#include <vector>

#include "mathlib/matrix.h"
#include "renderlib/nullrenderdevice.h"
#include "renderlib/renderer.h"
#include "renderlib/shaderconstantset.h"
#include "support/test_support.h"
#include "util/hashedstring.h"

namespace {

// Exercises shader constants at three levels: the set that stores them, the renderer that stamps
// and forwards pushes, and the scoped object that undoes its own push. Each constant has a small
// stack of values, while their floats come from one pool shared by the whole set. The stamp given
// with a push decides whether it stores a new value or repeats the top one. Tests watch the pool's
// free index and the stack depth, since a wrong pop shows there before it shows in the values.
uint32_t Hash(const char* name) { return HashedString(name).GetHash(); }

// Copies the top value, taking its length from the constant because the value itself is read here
// only through a pointer. A constant without a value gives an empty vector. The const_cast is for
// GetConstant, which is called on a mutable set; nothing is changed through it.
std::vector<float> Top(const ShaderConstantSet& set, const char* name) {
    const ShaderConstantSet::Value* top = set.GetTop(Hash(name));
    if (!top) return {};
    const int index = set.FindIndex(Hash(name));
    const uint32_t count = const_cast<ShaderConstantSet&>(set).GetConstant(index)->mNumFloats;
    return std::vector<float>(top->mData, top->mData + count);
}

TEST(ShaderConstantSet, RegistersThePredefinedConstantsInIndexOrder) {
    ShaderConstantSet set;
    const char* names[] = {"colour_xform",  "hauntparams",   "hauntparams2",  "timeparams",        "cameraright",
                           "matrixv",       "matrixp",       "matrixw",       "matrixpvw",         "erosion_params",
                           "float_params",  "params",        "ground_col0",   "ground_col1",       "ground_col2",
                           "ground_params", "screen_params", "sprite_params", "ocean_blend_params"};
    ASSERT_EQ(set.GetNumConstants(), 19u);
    // The order is part of the contract: callers push by bare index, as the renderer tests below
    // do with 1 for hauntparams and 3 for timeparams.
    for (int i = 0; i < 19; ++i) EXPECT_EQ(set.FindIndex(Hash(names[i])), i) << names[i];
    // Five constants of 16 floats, eleven of 4 and three of 3 make 19 constants and 133 floats.
    EXPECT_EQ(set.GetPredefinedFloatCount(), 16u * 5 + 4 * 11 + 3 * 3);
    EXPECT_EQ(set.GetTop(Hash("matrixw"))->mStamp, ShaderConstantSet::kPredefinedStamp);
    EXPECT_EQ(Top(set, "matrixw"), std::vector<float>(Matrix4::Identity.m, Matrix4::Identity.m + 16));
    EXPECT_EQ(Top(set, "hauntparams"), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(Top(set, "params"), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(set.FindIndex(Hash("unknown")), -1);
}

TEST(ShaderConstantSet, PopsGiveBackOnlyThePoolsLastAllocationUntilTheReset) {
    ShaderConstantSet set;
    const uint32_t start = set.GetFreeFloatIndex();
    const float a[2] = {1, 2}, b[2] = {3, 4};
    set.Push(Hash("tint"), 1, 2, a);
    set.Push(Hash("tint"), 2, 2, b);
    EXPECT_EQ(Top(set, "tint"), (std::vector<float>{3, 4}));
    // Two pushes of two floats under different stamps take four floats from the pool.
    EXPECT_EQ(set.GetFreeFloatIndex(), start + 4);
    set.Push(Hash("other"), 3, 1, a);
    set.PopByHash(Hash("tint"));  // not the last allocation: its floats stay taken
    EXPECT_EQ(Top(set, "tint"), (std::vector<float>{1, 2}));
    // The popped value ended at start + 4 while the pool stood at start + 5, so lowering the index
    // would have handed out the float still used by "other".
    EXPECT_EQ(set.GetFreeFloatIndex(), start + 5);
    set.PopByHash(Hash("other"));
    // "other" was the last allocation, so its one float comes back. The two floats freed out of
    // order below it do not, and the index stops at start + 4.
    EXPECT_EQ(set.GetFreeFloatIndex(), start + 4);

    // A reset is what recovers such gaps. It also forgets constants that were not predefined, so
    // their indices must not be kept across it.
    set.Reset();
    EXPECT_EQ(set.GetFreeFloatIndex(), start);
    EXPECT_EQ(set.FindIndex(Hash("tint")), -1);
}

TEST(ShaderConstantSet, ASecondPushWithTheSameStampRepeatsTheTop) {
    ShaderConstantSet set;
    const uint32_t start = set.GetFreeFloatIndex();
    const float a[1] = {1}, b[1] = {2};
    set.Push(Hash("fade"), 5, 1, a);
    // Stamp 5 is already on top, so the new value 2 is ignored and the old 1 stays. The push still
    // adds a stack entry and needs its own pop.
    set.Push(Hash("fade"), 5, 1, b);
    EXPECT_EQ(Top(set, "fade"), std::vector<float>{1});
    EXPECT_EQ(set.GetFreeFloatIndex(), start + 1);
    set.PopByHash(Hash("fade"));
    EXPECT_EQ(set.GetFreeFloatIndex(), start + 1);  // the repeat owned no floats
    set.PopByHash(Hash("fade"));
    EXPECT_EQ(set.GetFreeFloatIndex(), start);
}

// Runs each refusal from a table and looks for the text of the failed condition in the log. Every
// action must trigger exactly one assertion, so the steps leading up to the refused call have to
// succeed.
TEST(ShaderConstantSet, RefusedPushesAndPopsAreReported) {
    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    ShaderConstantSet set;
    const float values[16] = {};
    struct Case {
        const char* report;
        void (*act)(ShaderConstantSet&, const float*);
    } cases[] = {
        {"mFreeIndex < MaxNumElements",
         [](ShaderConstantSet& s, const float* v) {
             // Different stamps make each push a new value; eight fit and the ninth is refused.
             for (uint32_t stamp = 1; stamp <= 9; ++stamp) s.Push(Hash("nine"), stamp, 1, v);
         }},
        {"num_floats == data_vec_info.mNumFloats",
         [](ShaderConstantSet& s, const float* v) { s.Push(Hash("matrixw"), 1, 4, v); }},
        {"i != mIndexMap.end()", [](ShaderConstantSet& s, const float*) { s.PopByHash(Hash("never pushed")); }},
        {"mFreeIndex > 0",
         [](ShaderConstantSet& s, const float*) {
             // The first pop takes the predefined value itself, which is allowed; the second finds
             // the stack empty.
             s.PopByHash(Hash("params"));
             s.PopByHash(Hash("params"));
         }},
        {"mFreeConstantIdx + num_floats <= MAX_NUM_FLOATS",
         [](ShaderConstantSet& s, const float* v) {
             // Rounds down to whole 16-float blocks, so the one extra push in the loop is the
             // first that can't fit.
             const uint32_t fitting = (ShaderConstantSet::MAX_NUM_FLOATS - s.GetFreeFloatIndex()) / 16;
             // A new name for each block keeps the limit of eight values per constant from being
             // hit before the pool runs out.
             for (uint32_t i = 0; i < fitting + 1; ++i) s.Push(Hash(("filler" + std::to_string(i)).c_str()), 1, 16, v);
         }},
    };
    for (const Case& c : cases) {
        // Without the reset, values stacked by one case would count against the limits of the
        // next.
        set.Reset();
        log.Clear();
        const uint64_t before = asserts.Count();
        c.act(set, values);
        EXPECT_EQ(asserts.Count(), before + 1) << c.report;
        EXPECT_TRUE(log.Contains(c.report)) << c.report;
    }
    // What was refused was not stored.
    set.Reset();
    for (uint32_t stamp = 1; stamp <= 9; ++stamp) set.Push(Hash("nine"), stamp, 1, values);
    EXPECT_EQ(set.GetConstant(set.FindIndex(Hash("nine")))->mFreeIndex, ShaderConstantSet::MaxNumElements);
    // The ninth push left the eighth value on top and the depth at its maximum.
    EXPECT_EQ(set.GetTop(Hash("nine"))->mStamp, 8u);
}

// Googletest builds a new fixture for each test, so stacks start with their predefined values. The
// counter is read rather than assumed, and later checks are relative to it.
class RendererConstantsTest : public testing::Test {
protected:
    RendererConstantsTest() : renderer(std::make_unique<NullRenderDevice>()) { renderer.CreateResourceManagers(); }
    ShaderConstantSet& Set() { return *renderer.GetShaderConstants(); }
    Renderer renderer;
};

TEST_F(RendererConstantsTest, PushesCarryTheCounterAndMatricesGoTransposed) {
    Matrix4 world;
    world.MakeTranslationXYZ(1, 2, 3);
    const uint32_t counter = renderer.GetPushCounter();
    renderer.PushShaderConstantMatrix(Hash("matrixw"), world);
    // The push uses the counter's current value and then advances it, which gives each renderer
    // push a fresh stamp and keeps it from being taken for a repeat.
    EXPECT_EQ(Set().GetTop(Hash("matrixw"))->mStamp, counter);
    const std::vector<float> top = Top(Set(), "matrixw");
    // After the transposition the translation lies in floats 12 to 14, and float 3 is zero.
    EXPECT_EQ(top[12], 1.0f);
    EXPECT_EQ(top[13], 2.0f);
    EXPECT_EQ(top[14], 3.0f);
    EXPECT_EQ(top[3], 0.0f);
    const float time[4] = {1, 2, 3, 4};
    renderer.PushShaderConstantByIndex(3, 4, time);
    EXPECT_EQ(Set().GetTop(Hash("timeparams"))->mStamp, counter + 1);
    renderer.PushShaderConstantMatrixByIndex(ShaderConstantSet::kMatrixWorld, Matrix4::Identity);
    EXPECT_EQ(renderer.GetPushCounter(), counter + 3);
    // Popping by index and by hash reaches the same stack: these two pops undo the two world
    // matrix pushes, and the predefined value shows again.
    renderer.PopShaderConstantByIndex(ShaderConstantSet::kMatrixWorld);
    renderer.PopShaderConstant(Hash("matrixw"));
    renderer.PopShaderConstantByIndex(3);
    EXPECT_EQ(Set().GetTop(Hash("matrixw"))->mStamp, ShaderConstantSet::kPredefinedStamp);

    // A frame start forgets every push; the counter keeps counting.
    renderer.PushShaderConstant(Hash("tint"), 1, time);
    renderer.BeginFrame();
    EXPECT_EQ(Set().FindIndex(Hash("tint")), -1);
    EXPECT_EQ(renderer.GetPushCounter(), counter + 4);
    renderer.EndFrame();
}

// The second constructor argument selects the mode: 0 pushes regardless of the current value, 1
// doesn't push, and 2 pushes when the value differs from the top. The destructor pops only if its
// constructor pushed.
TEST_F(RendererConstantsTest, ScopedConstantPushesByModeAndPopsWhatItPushed) {
    const float same[4] = {1, 1, 1, 1}, other[4] = {2, 2, 2, 2};
    const int haunt = 1;
    {
        ScopedShaderConstant unchanged(renderer, 2, haunt, 4, same);
        EXPECT_FALSE(unchanged.Pushed());
        ScopedShaderConstant never(renderer, 1, haunt, 4, other);
        EXPECT_FALSE(never.Pushed());
        EXPECT_EQ(Top(Set(), "hauntparams"), (std::vector<float>{1, 1, 1, 1}));
        ScopedShaderConstant changed(renderer, 2, haunt, 4, other);
        EXPECT_TRUE(changed.Pushed());
        ScopedShaderConstant always(renderer, 0, haunt, 4, other);
        EXPECT_TRUE(always.Pushed());
        // Predefined value, "changed" and "always" make three. The last one repeats the values
        // beneath it and still adds an entry.
        EXPECT_EQ(Set().GetConstant(haunt)->mFreeIndex, 3u);
    }
    EXPECT_EQ(Set().GetConstant(haunt)->mFreeIndex, 1u);
    EXPECT_EQ(Top(Set(), "hauntparams"), (std::vector<float>{1, 1, 1, 1}));

    // A refused push (a value of the wrong size) pops nothing: the caller's value stays on top.
    testsupport::AssertCounter asserts;
    const float wrongSize[2] = {3, 3};
    renderer.PushShaderConstantByIndex(haunt, 4, other);
    {
        // hauntparams holds four floats, so two are refused with one assertion. Were the
        // destructor to pop anyway, it would remove the value pushed just before and the depth
        // would fall to 1.
        ScopedShaderConstant refused(renderer, 0, haunt, 2, wrongSize);
        EXPECT_FALSE(refused.Pushed());
    }
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(Set().GetConstant(haunt)->mFreeIndex, 2u);
    EXPECT_EQ(Top(Set(), "hauntparams"), (std::vector<float>{2, 2, 2, 2}));
}

}  // namespace
