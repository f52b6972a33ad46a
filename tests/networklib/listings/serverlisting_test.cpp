/*
 * Checks how a server listing is written to and read from the lobby's JSON, and how listings
 * compare, copy, sort and have their mode texts normalised. Writing is compared with exact text,
 * either for a whole listing or for its difference from an earlier one. Reading starts from
 * literal JSON and looks at the fields, including what happens to members that are absent or of
 * the wrong type. The tests share no listing; those that read mods depend on the running game's
 * version number.
 */
#include "networklib/listings/serverlisting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "systemlib/appversion.h"

namespace {

using JsonPtr = std::unique_ptr<json_t, decltype(&json_decref)>;

// Bad JSON gives an empty pointer, for which the deleter is not run. The pointer owns the one
// reference json_loads returns.
JsonPtr Parse(const std::string& text) { return JsonPtr(json_loads(text.c_str(), 0, nullptr), &json_decref); }

std::string Dump(json_t* object) {
    // Sorted keys and compact output make the text independent of the order in which members were
    // set, so whole strings can be compared. Jansson allocates the text, hence the copy and the
    // free; a failed dump becomes an empty string.
    char* text = json_dumps(object, JSON_SORT_KEYS | JSON_COMPACT);
    std::string out = text ? text : "";
    free(text);
    return out;
}

std::string Written(const cServerListing& listing, const cServerListing* previous) {
    JsonPtr object(json_object(), &json_decref);
    listing.WriteJson(object.get(), previous);
    return Dump(object.get());
}

TEST(ServerListingJson, ANewListingWritesEveryMemberAndAnEqualOneNothing) {
    cServerListing fresh;
    // An unset owner or clan leaves no member at all, while an unset steamid is written as empty
    // text. The room id travels as text, "0", not as a number.
    EXPECT_EQ(Written(fresh, nullptr),
              R"({"allownewplayers":true,"clanonly":false,"clienthosted":true,"clientmodsoff":false,"connected":0,)"
              R"("data":"","dedicated":false,"desc":"","fo":false,"guid":"UNASSIGNED_RAKNET_GUID","host":"",)"
              R"("intent":"","lanonly":false,"maxconnections":0,"mode":"","mods":false,"mods_info":[],"name":"",)"
              R"("nat":5,"password":false,"platform":0,"players":"","port":0,"pvp":false,"season":"",)"
              R"("secondaries":{},"serverpaused":false,"session":"","steamid":"","steamroom":"0","tags":"",)"
              R"("tick":15,"v":-1,"worldgen":""})");
    cServerListing copy = fresh;
    EXPECT_EQ(Written(fresh, &copy), "{}");
}

TEST(ServerListingJson, ADifferenceWritesOnlyTheMembersThatChanged) {
    cServerListing before;
    before.name = "Camp";
    // The owner is set before the copy, so it is equal in both listings and must stay out of the
    // differences below. It shows up again when the whole listing is written. The number passed
    // with each identity is the length of its text.
    before.ownernetid.FromString("76561198000000001", 17);
    cServerListing after = before;
    after.desc = "New words";
    EXPECT_EQ(Written(after, &before), R"({"desc":"New words"})");

    // A mod becomes five consecutive elements of one flat array, not an object of its own. An
    // identity starting with "P:" goes out as psnid in place of steamid. desc appears again
    // because the comparison is still with the untouched first listing.
    after.mods_info.push_back({"m", "workshop-1", "1.0", "1.0", true});
    after.steamclanid.FromString("103582791429521408", 18);
    after.steamid.FromString("P:player", 8);
    after.secondaries["2"] = {"10.0.0.2", "2", "P:cave", 11000};
    EXPECT_EQ(Written(after, &before),
              R"({"desc":"New words","mods_info":["m","workshop-1","1.0","1.0",true],"psnid":"P:player",)"
              R"("secondaries":{"2":{"__addr":"10.0.0.2","id":"2","port":11000,"steamid":"P:cave"}},)"
              R"("steamclanid":"103582791429521408"})");
    // Without a previous listing a set owner is written, a PSN clan is not.
    after.steamclanid.FromString("P:clan", 6);
    std::string whole = Written(after, nullptr);
    EXPECT_NE(whole.find(R"("ownernetid":"76561198000000001")"), std::string::npos);
    EXPECT_EQ(whole.find("steamclanid"), std::string::npos);
}

TEST(ServerListingJson, ReadingTheLobbyForm) {
    const std::string version = std::to_string(AppVersion::GetVersionNumber());
    struct Case {
        const char* what;
        std::string json;
        size_t mods;
        bool modsFailed;
    };
    // Mods are read only when v equals the running version; otherwise, or without the member, the
    // failure flag is set. Elements are taken in groups of five: seven make one mod, and the two
    // left over are dropped without setting the flag.
    const Case cases[] = {
        {"other version", R"({"v": 1, "mods_info": ["a","b","c","d",true]})", 0, true},
        {"no mods member", R"({"v": )" + version + "}", 0, true},
        {"seven elements", R"({"v": )" + version + R"(, "mods_info": ["a","b","c","d",true,"e","f"]})", 1, false},
        {"non-text elements", R"({"v": )" + version + R"(, "mods_info": [1,"b",null,"d","yes"]})", 1, false},
    };
    for (const Case& c : cases) {
        cServerListing listing;
        JsonPtr object = Parse(c.json);
        ASSERT_TRUE(object) << c.what;
        EXPECT_TRUE(listing.ReadLobbyJson(object.get()));
        EXPECT_EQ(listing.mods_info.size(), c.mods) << c.what;
        EXPECT_EQ(listing.mods_failed_deserialization, c.modsFailed) << c.what;
    }
    cServerListing odd;
    JsonPtr oddObject = Parse(R"({"v": )" + version + R"(, "mods_info": [1,"b",null,"d","yes"]})");
    odd.ReadLobbyJson(oddObject.get());
    // A wrong type spoils just its own element: 1 and null become empty texts and "yes" becomes
    // false, while "b" and "d" keep their places.
    EXPECT_EQ(odd.mods_info[0], (ServerModInfo{"", "b", "", "d", false}));
}

TEST(ServerListingJson, IdentitiesSecondariesAndWrongTypes) {
    cServerListing listing;
    JsonPtr object = Parse(R"({"__addr": "1.2.3.4", "__rowId": "row-7", "name": 5, "port": "10999",
        "connected": 3, "maxconnections": 6, "steamroom": "77", "guid": "12345", "pvp": "true",
        "dedicated": true, "psnid": "P:psn-host", "ownernetid": "76561198000000002",
        "secondaries": {"2": {"__addr": "5.6.7.8", "id": "2", "steamid": "", "port": 11001},
                        "3": {"__addr": "5.6.7.9", "id": "3", "steamid": ""},
                        "4": "not an object"}})");
    // These two are set beforehand to show the difference between keeping and replacing: the name
    // survives a member of the wrong type, but the old shard "9" is gone after the read.
    listing.name = "kept";
    listing.secondaries["9"] = {};
    listing.ReadLobbyJson(object.get());
    EXPECT_EQ(listing.ip, "1.2.3.4");
    EXPECT_EQ(listing.row, "row-7");
    EXPECT_EQ(listing.name, "kept") << "a member of the wrong type is skipped";
    EXPECT_EQ(listing.port, 0) << "an integer member of another type reads as 0";
    EXPECT_EQ(listing.connected, 3);
    EXPECT_EQ(listing.steamroom, 77u);
    EXPECT_EQ(listing.guid.g, 12345u);
    EXPECT_FALSE(listing.pvp);
    EXPECT_TRUE(listing.dedicated);
    EXPECT_EQ(listing.steamid.ToString(), "P:psn-host") << "psnid counts without steamid";
    EXPECT_EQ(listing.ownernetid.GetKind(), NetID::STEAM);
    // "3" has no port and "4" is not an object, so both are dropped and "2" alone is left.
    ASSERT_EQ(listing.secondaries.size(), 1u);
    EXPECT_EQ(listing.secondaries["2"], (SecondaryShardAddress{"5.6.7.8", "2", "", 11001}));

    // When both identities are present, steamid wins and psnid is ignored.
    JsonPtr both = Parse(R"({"steamid": "76561198000000003", "psnid": "P:ignored"})");
    cServerListing second;
    second.ReadLobbyJson(both.get());
    EXPECT_EQ(second.steamid.ToString(), "76561198000000003");
}

TEST(ServerListing, EqualityAssignmentAndOrder) {
    cServerListing a;
    a.secondaries["2"] = {"addr", "2", "", 1};
    cServerListing b;
    // Equality ignores the secondaries, though the JSON difference above does write them. Code
    // that must notice a changed shard can't rely on == alone.
    EXPECT_TRUE(a == b) << "secondaries do not count";
    b.desc = "x";
    EXPECT_FALSE(a == b);
    b.secondaries["3"] = {};
    a.Assign(b);
    EXPECT_EQ(a.desc, "x");
    ASSERT_EQ(a.secondaries.size(), 1u);
    EXPECT_TRUE(a.secondaries.count("2")) << "assignment keeps the secondaries";

    auto make = [](uint16_t max, uint16_t connected, bool allowNew) {
        cServerListing listing;
        listing.maxconnections = max;
        listing.connected = connected;
        listing.allownewplayers = allowNew;
        return listing;
    };
    // Listings sort by free slots, fewest first: 6 - 5 = 1 comes before 6 - 4 = 2. Full servers
    // and those closed to new players count as 7, which puts them behind an empty six-slot server
    // with its 6.
    EXPECT_TRUE(make(6, 5, true) < make(6, 4, true));   // one free slot before two
    EXPECT_TRUE(make(6, 4, true) < make(6, 6, true));   // full: 7
    EXPECT_TRUE(make(6, 0, true) < make(6, 0, false));  // closed to new players: 7
    // Both count as 7, so neither comes before the other, as a strict ordering requires of equals.
    EXPECT_FALSE(make(6, 6, true) < make(6, 0, false));
}

TEST(ServerListing, NormalisersLowerOnlyTheTableTexts) {
    const std::pair<std::string, std::string> modes[] = {
        {"Survival", "survival"}, {"EMBERPIT", "emberpit"}, {"Custom Mode", "Custom Mode"}, {"", ""}};
    // The binding copies each pair, so the normaliser can change the text in place although the
    // table is const.
    for (auto [text, expected] : modes) {
        cServerListing::NormaliseGameMode(text);
        EXPECT_EQ(text, expected);
    }
    std::string style = "LightsOut";
    cServerListing::NormalisePlaystyle(style);
    EXPECT_EQ(style, "lightsout");
    // A text that matches no table entry keeps its capitals; it is not lowered anyway.
    style = "Relaxing";
    cServerListing::NormalisePlaystyle(style);
    EXPECT_EQ(style, "Relaxing");
}

}  // namespace
