// The script class "Network": the entity's network id, its classified target, and the owner's
// player listing, which the setters change and mark for the player list's replication.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game/components/networkcomponent.h"
#include "game/script_fixture.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"

namespace {

using scripttest::ScriptFixture;

constexpr uint64_t kOwner = 0x5151;

// Each test starts with one client slot registered under kOwner. A component reaches that record
// through its owner's id, so what a script sets on n can be read back here through Listing().
class NetworkScriptTest : public ScriptFixture {
protected:
    void SetUp() override {
        net = cNetworkManager::Get();
        ASSERT_NE(net, nullptr);
        auto client = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(kOwner));
        client->SetUserID("QU_owner");
        client->SetName("Owner");
        record = &net->AssignClientSlot(std::move(client));
        // Filling in the record may leave marks of its own; cleared here, a later GetDirty() shows
        // just what the script's calls marked.
        record->GetListing().ClearDirty();
    }
    // The manager is fetched rather than built by the fixture, so a server role set in one test
    // would carry over into the next.
    void TearDown() override { net->SetRoles(false, false); }
    // Makes an entity with a Network component by script (globals e and n) and gives it the owner.
    cNetworkComponent& MakeOwned(uint64_t owner) {
        EXPECT_EQ(Run("e = RurIze:CreateEntity() n = e:AddNetwork()"), "");
        lua_getglobal(L(), "e");
        lua_getfield(L(), -1, "GetGUID");
        // Moves the entity below the function it was just asked for, so the stack reads function,
        // e and the call passes e as self, like e:GetGUID() in script.
        lua_insert(L(), -2);
        lua_call(L(), 1, 1);
        const auto guid = static_cast<uint32_t>(lua_tonumber(L(), -1));
        lua_pop(L(), 1);
        auto* component = manager().GetEntityByGUID(guid)->GetComponent<cNetworkComponent>();
        component->SetOwner(owner);
        return *component;
    }
    cPlayerListingData& Listing() { return record->GetListing(); }

    cNetworkManager* net = nullptr;
    cNetworkClientObject2* record = nullptr;
};

TEST_F(NetworkScriptTest, TheNetworkIdOfAScriptEntity) {
    cNetworkComponent& component = MakeOwned(0);
    // rawget bypasses metamethods, so this shows that the component is stored in the entity's own
    // table and not found through a lookup.
    EXPECT_EQ(Run("eq(n:GetNetworkID(), -1, 'no id yet') eq(rawget(Ents[e:GetGUID()], 'Network'), n, 'Ents')"), "");
    component.SetNetworkID(4242);
    EXPECT_EQ(Run("eq(n:GetNetworkID(), 4242, 'given id')"), "");
}

TEST_F(NetworkScriptTest, AForeignValueIsABadArgument) {
    MakeOwned(kOwner);
    // The dot passes no implicit self, so the getter receives in turn nothing, the entity instead
    // of its component, a plain table and a string.
    for (const char* call : {"n.GetUserID()", "n.GetUserID(e)", "n.GetUserID({})", "n.GetUserID('n')"})
        EXPECT_NE(Run(call).find("Bad argument supplied."), std::string::npos) << call;
}

TEST_F(NetworkScriptTest, ListingSettersMarkWhatChanged) {
    MakeOwned(kOwner);
    // Worked numbers: 70000 - 65536 = 4464, which is already below the cap of 9999; 256 has an
    // empty low byte, so no flag is set; 5 is 4 + 1, so removing 4 leaves 1.
    EXPECT_EQ(Run(R"lua(
        eq(n:GetClientName(), "Owner", "name") eq(n:GetUserID(), "QU_owner", "user id")
        n:SetPlayerAge(12345) eq(n:GetPlayerAge(), 9999, "capped")
        n:SetPlayerAge(70000) eq(n:GetPlayerAge(), 4464, "cut to 16 bits first")
        n:AddUserFlag(256) eq(n:GetUserFlags(), 0, "only the low byte counts")
        n:AddUserFlag(5) n:RemoveUserFlag(4) eq(n:GetUserFlags(), 1, "flags")
        n:SetPlayerSkillSelection({5, 9})
        n:SetConsecutiveMatch(true) eq(n:IsConsecutiveMatch(), true, "consecutive")
        eq(n:IsPlayingWithFriends(), false, "friends") eq(n:IsServerAdmin(), false, "admin")
        local c = n:GetPlayerColour() eq(#c, 4, "four channels") eq(c[1] + c[4], 0, "no colour yet")
    )lua"),
              "");
    // Of the two numbers in the table the last one remains.
    EXPECT_EQ(Listing().GetSkillSelection(), 9u);
    // An exact comparison: SetConsecutiveMatch adds no mark to the listing, as its value is kept
    // on the client record itself.
    EXPECT_EQ(Listing().GetDirty(), cPlayerListingData::kDirtyPlayerAge | cPlayerListingData::kDirtyUserFlags |
                                        cPlayerListingData::kDirtySkillSelection);
    EXPECT_TRUE(record->IsConsecutiveMatch());

    Listing().ClearDirty();
    // Arguments are applied as they are read, so a call that fails on a missing string keeps what
    // it had already stored.
    EXPECT_NE(Run("n:SetPlayerSkin('a', 'b')").find("string expected"), std::string::npos);
    EXPECT_EQ(Listing().GetBodySkin(), HashedString("b"));  // set before the error
    EXPECT_NE(Run("n:SetPlayerSkillSelection({1, 'x'})").find("number expected"), std::string::npos);
    EXPECT_NE(Run("n:SetConsecutiveMatch(1)").find("boolean expected, got number"), std::string::npos);
    EXPECT_EQ(Run("n:SetPlayerEquip(0, 'hat') n:SetPlayerEquip(258, 'hat')"), "");
    ASSERT_EQ(Listing().GetEquipment().size(), 2u);
    EXPECT_EQ(Listing().GetEquipment()[1].item, HashedString("hat"));
    // The skill selection's mark can only come from the failed call with {1, 'x'}: the 1 was taken
    // before the 'x' raised the error.
    EXPECT_EQ(Listing().GetDirty(),
              0x60u | cPlayerListingData::kDirtyEquipment | cPlayerListingData::kDirtySkillSelection);
    EXPECT_NE(Run("n:SetPlayerEquip(1)").find("string expected"), std::string::npos);
}

TEST_F(NetworkScriptTest, WithoutAnOwnerGettersAnswerDefaultsAndSettersDoNothing) {
    // Owner 0 matches no client record, though the one under kOwner still exists.
    MakeOwned(0);
    // The skin call gets all five strings here, so a missing argument cannot be what stops it.
    EXPECT_EQ(Run(R"lua(
        eq(n:GetClientName(), "", "name") eq(n:GetUserFlags(), 0, "flags") eq(n:IsServerAdmin(), false, "admin")
        n:SetPlayerAge(3) n:AddUserFlag(1) n:SetPlayerSkin('a', 'b', 'c', 'd', 'e') n:SetConsecutiveMatch(true)
        eq(n:GetPlayerAge(), 0, "age")
    )lua"),
              "");
    // The registered client's listing must not pick up changes made through an ownerless
    // component.
    EXPECT_EQ(Listing().GetDirty(), 0u);
}

TEST_F(NetworkScriptTest, TheClassifiedTargetIsSetOnlyOnTheServer) {
    cNetworkComponent& component = MakeOwned(kOwner);
    // The result of t:AddNetwork() is not kept, so n is still the component of e.
    EXPECT_EQ(Run("t = RurIze:CreateEntity() t:AddNetwork() n:SetClassifiedTarget(Ents[t:GetGUID()])"), "");
    EXPECT_FALSE(component.GetClassifiedTarget().IsAssigned());  // not a server: nothing

    // From here on the process acts as a server, and the call that did nothing above takes effect.
    net->SetRoles(true, false);
    net->SetMyGUID(0x77);
    EXPECT_EQ(Run("n:SetClassifiedTarget(Ents[t:GetGUID()])"), "");  // the target's component has no owner
    EXPECT_EQ(component.GetClassifiedTarget(), net->GetServerGUID());
    EXPECT_EQ(Run("n:SetClassifiedTarget(Ents[e:GetGUID()])"), "");
    EXPECT_EQ(component.GetClassifiedTarget(), RakNet::RakNetGUID(kOwner));
    EXPECT_EQ(Run("n:SetClassifiedTarget()"), "");
    EXPECT_FALSE(component.GetClassifiedTarget().IsAssigned());
    EXPECT_NE(Run("n:SetClassifiedTarget(5)").find("table expected, got number"), std::string::npos);
    EXPECT_EQ(Run("n:SetClassifiedTarget({})"), "");  // no Network field: the server
    EXPECT_EQ(component.GetClassifiedTarget(), net->GetServerGUID());
}

}  // namespace
