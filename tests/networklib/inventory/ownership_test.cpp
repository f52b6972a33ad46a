// The skins dataset, the ownership questions, the per-user skin hashes and the derived entries.
#include "inventory_fixture.h"
#include "networklib/inventory/skinhash.h"

namespace invtest {
namespace {

using InventoryOwnership = InventoryTest;

// An entry counts only when it is opened as well as of the right type and derived flag, so an
// unopened copy makes this false.
bool HasEntry(const cInventoryManager& inventory, HashedString type, bool derived) {
    for (const InventoryItem& item : inventory.GetItems())
        if (item.itemType == type && item.derived == derived && item.IsOpened()) return true;
    return false;
}

// Derived and service entries count alike, opened or not, and the bool comparison adds 0 or 1. A
// set held both ways would therefore give 2, which is how the test below notices a duplicate.
size_t CountEntries(const cInventoryManager& inventory, HashedString type) {
    size_t count = 0;
    for (const InventoryItem& item : inventory.GetItems()) count += item.itemType == type;
    return count;
}

// The number given with each set input names an alternative: 1 needs hat and scarf, 2 needs cape
// alone. The set becomes owned through a derived entry, and that entry appears only after a
// rebuild, so each change of items is followed by one before the question is asked.
TEST_F(InventoryOwnership, ASetIsOwnedWhenAllItemsOfOneAlternativeAre) {
    inventory->AddSkinSetInput("set_hero", 1, "hat");
    inventory->AddSkinSetInput("set_hero", 1, "scarf");
    inventory->AddSkinSetInput("set_hero", 2, "cape");
    const HashedString set = Type("set_hero");

    inventory->AddItem(Item(1, "hat", 1, 5.0f));
    inventory->RebuildDerivedItems();
    // The hat fills half of alternative 1 and nothing of alternative 2, so neither is complete.
    EXPECT_FALSE(inventory->OwnsItem(set));
    inventory->AddItem(Item(2, "cape", 1, 9.0f));
    inventory->AddItem(Item(3, "cape", 1, 4.0f));
    inventory->RebuildDerivedItems();
    inventory->RebuildDerivedItems();  // derived entries are made again, never twice
    // This has to stop the test on failure, because the search below is dereferenced without
    // comparing it with the end of the list.
    ASSERT_EQ(CountEntries(*inventory, set), 1u);
    // The reference points into the manager's own list, so it is read before the next AddItem,
    // which may move the entries.
    const InventoryItem& derived = *std::find_if(inventory->GetItems().begin(), inventory->GetItems().end(),
                                                 [&](const InventoryItem& item) { return item.itemType == set; });
    EXPECT_TRUE(derived.derived);
    EXPECT_EQ(derived.itemId, 0u);
    // Alternative 2 is the complete one, and its cape is held twice, at 9 and 4. The derived entry
    // takes the later time; the hat's 5 belongs to the unfinished alternative.
    EXPECT_FLOAT_EQ(derived.modified, 9.0f);
    EXPECT_STREQ(derived.itemType.GetString(), "set_hero");

    // Owned from the service already: no derived copy.
    inventory->AddItem(Item(4, "set_hero", 1));
    // The rebuild drops the derived entry made earlier and makes no new one, so the count stays at
    // 1 and the remaining entry is the service's.
    inventory->RebuildDerivedItems();
    EXPECT_EQ(CountEntries(*inventory, set), 1u);
    EXPECT_FALSE(HasEntry(*inventory, set, true));

    // The same on a server, for a client's types.
    const std::string scout = "QU_scout";
    // A client has its own record of types, apart from the local items above. The cape already
    // held locally does not help it, which is why the first check still fails with only the hat.
    inventory->CreateClientRecords(scout, false);
    inventory->AddClientItem(scout, Type("hat"));
    inventory->RebuildClientDerivedItems(scout);
    EXPECT_FALSE(inventory->CheckOwnership(scout, set));
    inventory->AddClientItem(scout, Type("cape"));
    inventory->RebuildClientDerivedItems(scout);
    EXPECT_TRUE(inventory->CheckOwnership(scout, set));
}

// No item is added here, so everything owned must come from the free list. The exact size of 45
// for the owned items also rules out duplicates after the second rebuild.
TEST_F(InventoryOwnership, TheFreeItemsAreEveryonesOnlineAndOffline) {
    // The fixed positions read below, 9 and 20, are valid only if the size is right, so a wrong
    // size ends the test here.
    ASSERT_EQ(inventory->GetFreeItems().size(), 45u);
    EXPECT_STREQ(inventory->GetFreeItems().front().GetString(), "bellox_horn_war");
    EXPECT_STREQ(inventory->GetFreeItems()[9].GetString(), "bellox_tail_doll");
    EXPECT_STREQ(inventory->GetFreeItems().back().GetString(), "bellox_tail_beast");
    for (bool online : {true, false}) {
        SCOPED_TRACE(online);
        network.online = online;
        inventory->RebuildDerivedItems();
        // A new vector for each pass keeps the first pass's 45 entries out of the second count.
        std::vector<InventoryItem> owned;
        inventory->GetOwnedItems(owned);
        EXPECT_EQ(owned.size(), 45u);
        for (const HashedString& free : inventory->GetFreeItems()) EXPECT_TRUE(inventory->OwnsItem(free));
        inventory->CreateClientRecords("QU_scout", false);
        inventory->RebuildClientDerivedItems("QU_scout");
        EXPECT_TRUE(inventory->CheckOwnership("QU_scout", inventory->GetFreeItems()[20]));
    }
}

// Ownership is looked up along the links: cape leads to scarf and scarf to boots, so holding boots
// answers for cape two steps away. The same walk has to end when the links form a ring.
TEST_F(InventoryOwnership, LinksAreFollowedAndACycleEndsAsNotOwned) {
    inventory->AddSkinLinkInput("cape", "scarf");
    inventory->AddSkinLinkInput("scarf", "boots");
    inventory->AddItem(Item(1, "boots", 1, 3.0f));
    inventory->AddItem(Item(2, "boots", 1, 8.0f));
    inventory->AddItem(Item(3, "boots", 4, 20.0f));
    EXPECT_TRUE(inventory->OwnsItem(Type("cape")));
    float modified = -1.0f;
    EXPECT_TRUE(inventory->CheckOwnershipGetLatest(Type("cape"), modified));
    // Of the three boots entries, the one at 20 has context 4 and is passed over. The later of the
    // other two, 3 and 8, is reported.
    EXPECT_FLOAT_EQ(modified, 8.0f);
    EXPECT_FALSE(inventory->CheckOwnershipGetLatest(Type("hat"), modified));
    // A failed question overwrites the output with 0, so the 8 from the call before cannot be
    // mistaken for an answer.
    EXPECT_FLOAT_EQ(modified, 0.0f);

    inventory->CreateClientRecords("QU_scout", false);
    EXPECT_TRUE(inventory->CheckOwnership("QU_scout", HashedString("")));  // the empty name
    EXPECT_FALSE(inventory->CheckOwnership("QU_nobody", HashedString("")));
    // The boots held so far are the local user's; the client's own record is still empty.
    EXPECT_FALSE(inventory->CheckOwnership("QU_scout", Type("cape")));
    inventory->AddClientItem("QU_scout", Type("boots"));
    EXPECT_TRUE(inventory->CheckOwnership("QU_scout", Type("cape")));

    // hat -> cape -> hat: every question about the cycle ends.
    inventory->AddSkinLinkInput("hat", "cape");
    // A name has one link target, so this replaces cape's link to scarf. Cape no longer reaches
    // the boots, which both users still hold, and the walk from either name meets only hat and
    // cape.
    inventory->AddSkinLinkInput("cape", "hat");
    for (const char* item : {"hat", "cape"}) {
        EXPECT_FALSE(inventory->OwnsItem(Type(item)));
        EXPECT_FALSE(inventory->CheckOwnership("QU_scout", Type(item)));
        EXPECT_FALSE(inventory->CheckOwnershipGetLatest(Type(item), modified));
    }
    EXPECT_FALSE(inventory->IsSkinHashValid(1, "hat", "QU_scout"));
}

// The static question finds the manager through the installed pointer and takes the character as a
// hash. A character without a link passes with nothing owned; a linked one passes only when the
// user holds the link's target.
TEST_F(InventoryOwnership, ACharacterLinkedToAnItemNeedsItsOwner) {
    const uint32_t hero = Type("hero").GetHash();
    EXPECT_TRUE(cInventoryManager::CheckOwnershipViaLink("QU_scout", hero));  // no manager installed
    InstallInventoryManager(inventory.get());
    inventory->AddSkinLinkInput("hero", "hero_formal");
    inventory->CreateClientRecords("QU_scout", false);
    EXPECT_FALSE(cInventoryManager::CheckOwnershipViaLink("QU_scout", hero));
    EXPECT_TRUE(cInventoryManager::CheckOwnershipViaLink("QU_scout", Type("scout").GetHash()));
    inventory->AddClientItem("QU_scout", Type("hero_formal"));
    EXPECT_TRUE(cInventoryManager::CheckOwnershipViaLink("QU_scout", hero));
    // The installed pointer does not own the manager, so it is reset before the fixture's manager
    // goes away.
    InstallInventoryManager(nullptr);
}

// Until a signature arrives the digest is plain text, a tag and the arguments of each call joined
// without separators. The set call, for example, adds "assi", "set_hero", "-1" and "hat".
// Reordering the four calls would change the text, and so the hash made from it.
TEST_F(InventoryOwnership, TheDigestCoversTheInputsInOrderAndTheSignatureHashesIt) {
    inventory->AddRestrictedBuildFromLua("build_hero", "scarf", true);
    inventory->AddSkinSetInput("set_hero", -1, "hat");
    inventory->AddSkinLinkInput("cape", "scarf");
    inventory->AddEmoji("hat", "smile", ":-)");
    EXPECT_EQ(inventory->GetSkinsDataset().GetDigest(),
              "arbflbuild_heroscarftrueassiset_hero-1hataslicapescarfaehatsmile:-)");
    EXPECT_TRUE(inventory->HasHashedKey(Type("build_hero")));
    EXPECT_EQ(inventory->GetSkinsDataset().GetHandshakeExcluded(), std::vector<HashedString>{Type("scarf")});
    // From here GetDigest returns 64 hex digits in place of the text collected so far.
    inventory->ValidateWithSignature("sig-1");
    EXPECT_EQ(inventory->GetSkinsDataset().GetDigest(),
              "433c3db819760686451c4cbe6224023964a2c622bfb4d4613e8f53ced6bbe7e5");
    EXPECT_EQ(inventory->GetSkinsDataset().GetSignature(), "sig-1");

    inventory->ClearSkinsDataset();
    EXPECT_EQ(inventory->GetSkinsDataset().GetDigest(), "");
    EXPECT_FALSE(inventory->HasHashedKey(Type("build_hero")));
    EXPECT_TRUE(inventory->GetEmojiTable().GetEntries().empty());
}

// The single link added before acceptance is the whole dataset. Each kind of later change is then
// tried once, including a new signature and a clear, and must leave no trace: the link count stays
// 1, and the signature stays empty.
TEST_F(InventoryOwnership, AnAcceptedDatasetIsFrozen) {
    inventory->AddSkinLinkInput("cape", "scarf");
    AcceptSkins();
    const std::string digest = inventory->GetSkinsDataset().GetDigest();
    inventory->AddRestrictedBuildFromLua("build_hero", "scarf", false);
    inventory->AddSkinSetInput("set_hero", 1, "hat");
    inventory->AddSkinLinkInput("hat", "boots");
    inventory->AddEmoji("hat", "smile", ":-)");
    inventory->ValidateWithSignature("sig-2");
    inventory->ClearSkinsDataset();
    EXPECT_EQ(inventory->GetSkinsDataset().GetDigest(), digest);
    EXPECT_EQ(inventory->GetSkinsDataset().GetSignature(), "");
    EXPECT_FALSE(inventory->HasHashedKey(Type("build_hero")));
    EXPECT_TRUE(inventory->GetSkinsDataset().GetSkinSets().empty());
    EXPECT_EQ(inventory->GetSkinsDataset().GetLinkCount(), 1u);
    EXPECT_TRUE(inventory->GetEmojiTable().GetEntries().empty());
}

TEST_F(InventoryOwnership, SkinHashesNameTheItemAndItsUser) {
    // The expected values are fixed numbers, not results of a second calculation, so a change to
    // the hash shows up here. The row with bytes above 0x7F matters because plain char is signed
    // on some platforms and unsigned on others.
    struct Case {
        const char* name;
        const char* user;
        uint32_t hash;
    } cases[] = {
        {"hero_formal", "QU_hero", 747777798u},
        {"", "QU_hero", 740634616u},
        {"hat\xc3\xa9", "QU_hero", 885682529u},  // bytes above 0x7F count as negative
        {"scarf", kOfflineUser, 2042800704u},
    };
    for (const Case& test : cases) EXPECT_EQ(cInventoryManager::HashItemForUser(test.name, test.user), test.hash);
    EXPECT_EQ(InventoryCheckHash(""), 5381u);
    EXPECT_EQ(InventoryCheckHash(R"({"Error": false})"), 460936336u);
    // The length of 21 is 16 characters of JSON, the NUL and the four of "tail". Without it the
    // string constructor would itself stop at the NUL and the case would test nothing new.
    EXPECT_EQ(InventoryCheckHash(std::string("{\"Error\": false}\0tail", 21)), 460936336u);  // up to the first NUL

    EXPECT_EQ(inventory->HashItemForLocalUser("hero_formal"), 747777798u);
    network.online = false;
    // Offline, the local user's hash is the one for kOfflineUser, the same number as in the
    // table's last row.
    EXPECT_EQ(inventory->HashItemForLocalUser("scarf"), 2042800704u);
}

TEST_F(InventoryOwnership, ASkinHashIsValidThroughALinkEitherWay) {
    inventory->AddSkinLinkInput("cape", "scarf");
    const std::string scout = "QU_scout";
    // Widening the unsigned 32-bit hash to 64 bits keeps it non-negative, so the -1 tried below
    // cannot equal the hash of any name.
    auto hash = [&](const char* name) { return static_cast<int64_t>(cInventoryManager::HashItemForUser(name, scout)); };
    EXPECT_TRUE(inventory->IsSkinHashValid(hash("cape"), "cape", scout));
    EXPECT_TRUE(inventory->IsSkinHashValid(hash("scarf"), "cape", scout));  // the name's target
    EXPECT_TRUE(inventory->IsSkinHashValid(hash("cape"), "scarf", scout));  // an item linked to the name
    EXPECT_FALSE(inventory->IsSkinHashValid(hash("hat"), "cape", scout));
    // The user is part of the hash, so a value made for one user is refused for another, even for
    // the same item.
    EXPECT_FALSE(inventory->IsSkinHashValid(hash("cape"), "cape", "QU_hero"));
    EXPECT_FALSE(inventory->IsSkinHashValid(hash("cape"), "cape", ""));
    EXPECT_FALSE(inventory->IsSkinHashValid(-1, "cape", scout));
    EXPECT_TRUE(inventory->IsSkinHashValidForLocalUser(cInventoryManager::HashItemForUser("cape", kUser), "scarf"));

    // Replacing a link forgets the old target both ways.
    inventory->AddSkinLinkInput("cape", "boots");
    // Both directions are checked because cape's old target and the scarf's list of linked items
    // must change together.
    EXPECT_FALSE(inventory->IsSkinHashValid(hash("scarf"), "cape", scout));
    EXPECT_FALSE(inventory->IsSkinHashValid(hash("cape"), "scarf", scout));
    EXPECT_TRUE(inventory->IsSkinHashValid(hash("cape"), "boots", scout));
}

// The hash cannot be turned back into a name. The build's items are the candidates, and the one
// whose hash for the given user matches is returned; an empty name means no match or an unknown
// build.
TEST_F(InventoryOwnership, ARestrictedBuildNamesTheItemBehindASkinHash) {
    inventory->AddRestrictedBuildFromLua("build_hero", "hat", false);
    inventory->AddRestrictedBuildFromLua("build_hero", "hero_formal", false);
    const HashedString build = Type("build_hero");
    const std::string scout = "QU_scout";
    const int64_t formal = cInventoryManager::HashItemForUser("hero_formal", scout);
    EXPECT_STREQ(inventory->FindRestrictedBuildItem(formal, build, &scout).GetString(), "hero_formal");
    // A null user stands for the local user, whose hash for the same item differs from the
    // scout's.
    EXPECT_EQ(inventory->FindRestrictedBuildItem(formal, build, nullptr), HashedString());  // the local user's?
    EXPECT_EQ(inventory->FindRestrictedBuildItem(formal, Type("build_scout"), &scout), HashedString());
    EXPECT_TRUE(inventory->IsRestrictedBuildItem(cInventoryManager::HashItemForUser("hat", kUser), build));
    EXPECT_FALSE(inventory->IsRestrictedBuildItem(-1, build));
    EXPECT_FALSE(inventory->IsRestrictedBuildItem(formal, build));
}

}  // namespace
}  // namespace invtest
