// The facing an entity's AnimState shows after the entity is spawned and turned within one
// step: the client refreshes an eight-faced entity's at once, the dedicated server does not.
#include <gtest/gtest.h>

#include "component_sides.h"
#include "support/flavour_scope.h"

namespace componenttest {
namespace {

class ServerFacingTest : public SidesTest {
protected:
    // The AnimState facing of an entity made, given the model and turned 90 degrees in this step.
    int32_t AnimFacingAfterTurn(int32_t model) {
        Entity* e = server.Make(false);
        auto* anim = server.manager().AddComponent<AnimStateComponent>(e);
        Side::T(e).SetFacingModel(model, false);
        Side::T(e).SetRotation(90.0f, true, true);
        return anim->GetFacing();
    }
};

TEST_F(ServerFacingTest, OnlyTheClientRefreshesAnEightFacedSpawnAtOnce) {
    struct Row {
        int32_t model;
        int32_t client;  // the AnimState's facing after the turn
        int32_t server;
    };
    // What each model shows at heading 0; the turn to 90 degrees makes the eight-faced Transform
    // show 2, which only the client's AnimState takes at once.
    const Row rows[] = {
        {TransformComponent::kEightFaced, 2, 3}, {TransformComponent::kSixFaced, 6, 6},
        {TransformComponent::kFourFaced, 3, 3},  {TransformComponent::kTwoFaced, 0, 0},
        {TransformComponent::kNoFaced, 0, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AnimFacingAfterTurn(row.model), row.client) << "client, model " << row.model;
        testsupport::FlavourScope server(ProcessFlavour::DedicatedServer);
        EXPECT_EQ(AnimFacingAfterTurn(row.model), row.server) << "server, model " << row.model;
    }
}

TEST_F(ServerFacingTest, ALaterTurnIsTheSameOnBoth) {
    for (ProcessFlavour flavour : {ProcessFlavour::Client, ProcessFlavour::DedicatedServer}) {
        testsupport::FlavourScope scope(flavour);
        Entity* e = server.Make(false);
        auto* anim = server.manager().AddComponent<AnimStateComponent>(e);
        Side::T(e).SetFacingModel(TransformComponent::kEightFaced, false);
        const uint32_t step = server.sim->GetStepCount();
        server.sim->FrameUpdate(kTickLength * 1.5f, false);
        ASSERT_NE(server.sim->GetStepCount(), step);
        Side::T(e).SetRotation(90.0f, true, true);
        EXPECT_EQ(Side::T(e).GetFacing(), 2);
        EXPECT_EQ(anim->GetFacing(), 3);  // until the AnimState's own triggers run
    }
}

}  // namespace
}  // namespace componenttest
