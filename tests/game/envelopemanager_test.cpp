/*
 * Tests envelopes registered from Lua. A component on the owner entity turns script tables of
 * keys, each a position and a value, into typed envelopes in the game's registry, where they are
 * found again by the hash of their name. The component keeps the slots it took and they become
 * free when its entity is removed; scripts have 253 of them to use.
 */
#include <gtest/gtest.h>

#include <string>

#include "particles_fixture.h"

namespace componenttest {
namespace {

class EnvelopeManagerTest : public ParticlesTest {
protected:
    void SetUp() override {
        ParticlesTest::SetUp();
        owner = Spawn({0, 0, 0}, "ENV");
        Run("M = ENV.entity:AddEnvelopeManager()");
    }
    EnvelopeRegistry& Registry() { return server.game.GetEnvelopes(); }
    // Null for a name that is not registered and also for one registered with another value type,
    // which dynamic_cast turns away.
    template <typename T>
    const Envelope<T>* Named(const char* name) {
        return dynamic_cast<const Envelope<T>*>(Registry().Get(Registry().FindByHash(HashStringNoCase(name))));
    }
    Entity* owner = nullptr;
};

TEST_F(EnvelopeManagerTest, ScriptsRegisterTheThreeKinds) {
    Run(R"(M:AddColourEnvelope("fire", { { 0, { 1.2, -0.1, 0.5, 1 } }, { 1, { 0, 0, 1, 1 } } })
        M:AddFloatEnvelope("heat", { { 0, 3 }, { 0.5, 4 } })
        M:AddVector2Envelope("size", { { 0, { 1, 2 } } })
        M:AddColourEnvelope("none", {}))");
    const Envelope<PackedColour>* fire = Named<PackedColour>("fire");
    ASSERT_NE(fire, nullptr);
    ASSERT_EQ(fire->GetNumPoints(), 2u);
    const PackedColour first = fire->GetPoint(0).value;
    EXPECT_EQ(first.r, 255);  // 1.2 clamps
    EXPECT_EQ(first.g, 0);    // -0.1 clamps
    // 0.5 * 255 is 127.5, rounded up.
    EXPECT_EQ(first.b, 128);
    ASSERT_NE(Named<float>("heat"), nullptr);
    EXPECT_EQ(Named<float>("heat")->GetPoint(1).value, 4.0f);
    EXPECT_EQ(Named<Vector2>("size")->GetPoint(0).value, Vector2(1, 2));
    // An envelope without points still takes a slot, which makes four.
    EXPECT_EQ(Named<PackedColour>("none")->GetNumPoints(), 0u);
    EXPECT_EQ(owner->GetComponent<EnvelopeComponent>()->GetSlots().size(), 4u);

    // The entity's envelopes go with it.
    Remove(owner);
    EXPECT_EQ(Named<PackedColour>("fire"), nullptr);
    EXPECT_EQ(Registry().GetFreeCount(), 253u);
}

TEST_F(EnvelopeManagerTest, ABadKeyRaisesTheScriptErrorAndRegistersNothing) {
    // The first case has a good key before the bad one, so nothing may stay registered from the
    // part that was read.
    const char* bad[] = {
        R"(M:AddColourEnvelope("bad", { { 0, { 1, 1, 1, 1 } }, { 0.5, { 1, "x", 1, 1 } } }))",
        R"(M:AddVector2Envelope("bad", { { 0 } }))",
        R"(M:AddFloatEnvelope("bad", { { "soon", 1 } }))",
        R"(M:AddFloatEnvelope("bad", { 5 }))",
        R"(M:AddFloatEnvelope({}, {}))",
    };
    for (const char* code : bad) {
        EXPECT_NE(Error(code), "") << code;
        EXPECT_EQ(Registry().FindByHash(HashStringNoCase("bad")), EnvelopeRegistry::kInvalidIndex) << code;
    }
    EXPECT_EQ(Registry().GetFreeCount(), 253u);
}

TEST_F(EnvelopeManagerTest, TwoHundredFiftyThreeFitBesideTheBuiltInsAndDuplicatesFindTheLowerSlot) {
    const uint64_t before = asserts.Count();  // the renderer's missing font effects
    // The pair named twice takes 2 slots and the loop from 3 to 253 another 251, which makes 253
    // and leaves none.
    Run(R"(M:AddVector2Envelope("twice", { { 0, { 1, 1 } } })
        M:AddVector2Envelope("twice", { { 0, { 2, 2 } } })
        for i = 3, 253 do M:AddFloatEnvelope("e" .. i, { { 0, i } }) end)");
    EXPECT_EQ(Named<Vector2>("twice")->GetPoint(0).value, Vector2(1, 1));
    EXPECT_EQ(asserts.Count(), before);
    // One too many: it asserts once and registers nothing.
    Run(R"(M:AddFloatEnvelope("late", { { 0, 1 } }))");
    EXPECT_EQ(asserts.Count(), before + 1);
    EXPECT_TRUE(log.Contains("mFreeIndex > 0"));
    EXPECT_EQ(Named<float>("late"), nullptr);
}

}  // namespace
}  // namespace componenttest
