/*
 * Checks which ids a NetworkIDManager gives to objects, which it accepts from them, and when an id
 * is free again. An object is attached to a manager first and gets an id when it is asked for one
 * or given one; destroying it releases the id. The managers are declared before their objects, so
 * the objects go first and can still release their ids.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/test_support.h"
#include "transport/networkidmanager.h"

using namespace RakNet;

namespace {

struct Replica : NetworkIDObject {
    int tag = 0;
};

TEST(NetworkIDManager, HandsOutIdsOfItsRangeWrappingAndSkippingLiveOnes) {
    NetworkIDManager manager;
    // Both ends belong to the range, so there are four ids to hand out.
    manager.SetRange(0x4000, 0x4003);
    std::vector<std::unique_ptr<Replica>> live;
    for (int i = 0; i < 3; ++i) {
        live.push_back(std::make_unique<Replica>());
        live.back()->SetNetworkIDManager(&manager);
    }
    EXPECT_EQ(live[0]->GetNetworkID(), 0x4000u);
    EXPECT_EQ(live[1]->GetNetworkID(), 0x4001u);
    EXPECT_EQ(live[2]->GetNetworkID(), 0x4002u);
    EXPECT_EQ(live[0]->GetNetworkID(), 0x4000u);  // an object keeps its id
    live[1].reset();                              // releases 0x4001
    // GetNewNetworkID gives an id without an object, so looking up 0x4001 below finds nothing
    // although it was just handed out.
    EXPECT_EQ(manager.GetNewNetworkID(), 0x4003u);
    // Wrapped: 0x4000 is live and skipped, 0x4001 is free again.
    EXPECT_EQ(manager.GetNewNetworkID(), 0x4001u);
    EXPECT_EQ(manager.GET_OBJECT_FROM_ID<Replica*>(0x4002), live[2].get());
    EXPECT_EQ(manager.GET_OBJECT_FROM_ID<Replica*>(0x4001), nullptr);
}

TEST(NetworkIDManager, AFullRangeGivesTheUnassignedId) {
    // Counts the one assert that the third object's request raises when both ids are taken.
    testsupport::AssertCounter asserts;
    NetworkIDManager manager;
    manager.SetRange(10, 11);
    Replica a, b, c;
    for (Replica* r : {&a, &b, &c}) r->SetNetworkIDManager(&manager);
    EXPECT_EQ(a.GetNetworkID(), 10u);
    EXPECT_EQ(b.GetNetworkID(), 11u);
    EXPECT_EQ(c.GetNetworkID(), UNASSIGNED_NETWORK_ID);
    EXPECT_EQ(asserts.Count(), 1u);
}

TEST(NetworkIDManager, GivenIdsAreTakenUnlessLiveObjectsHoldThem) {
    NetworkIDManager manager;
    Replica host, copy, clash;
    for (Replica* r : {&host, &copy, &clash}) r->SetNetworkIDManager(&manager);
    EXPECT_TRUE(copy.SetNetworkID(0x1000005));
    EXPECT_FALSE(clash.SetNetworkID(0x1000005));
    EXPECT_EQ(clash.GetNetworkID(), 0u);  // it got a fresh one instead when asked
    EXPECT_EQ(manager.GET_OBJECT_FROM_ID<Replica*>(0x1000005), &copy);
    EXPECT_TRUE(copy.SetNetworkID(0x1000006));
    EXPECT_EQ(manager.GET_OBJECT_FROM_ID<Replica*>(0x1000005), nullptr);
    {
        Replica temporary;
        temporary.SetNetworkIDManager(&manager);
        EXPECT_TRUE(temporary.SetNetworkID(7));
        // The three are copy, clash and temporary; host was attached but never asked for an id,
        // which is also why clash could get 0.
        EXPECT_EQ(manager.GetLiveCount(), 3u);
    }
    EXPECT_EQ(manager.GET_OBJECT_FROM_ID<Replica*>(7), nullptr);
    manager.Clear();
    EXPECT_EQ(copy.GetNetworkIDManager(), nullptr);
    Replica orphan;
    EXPECT_EQ(orphan.GetNetworkID(), UNASSIGNED_NETWORK_ID);
}

}  // namespace
