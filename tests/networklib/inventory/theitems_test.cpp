// TheItems on the fake item service: the bodies it sends, each kind's answer as the script
// receives it and its effect on the inventory, one request per kind at a time, the host's
// confirmation of a barter, and the WXP curve.
#include <regex>

#include "script_objects_fixture.h"
#include "support/flavour_scope.h"

namespace invtest {
namespace {

// Drives TheItems against the fake item service. A test scripts the answer for a path, calls a
// method from Lua, pumps until the completion has recorded its arguments, and compares that text,
// the body sent and the inventory. Answered bundles these steps for one call, which must therefore
// pass rec or another completion that records.
class TheItems : public ScriptObjectsTest {
protected:
    // The body the service received last.
    static std::string LastBody() { return webtest::Service().Requests().back().body; }
    // Sends the call (which must report true) with the one answer scripted and waits for it.
    std::string Answered(const std::string& path, const std::string& call, const std::string& answer) {
        Answers({{path, {answer}}});
        // Counted before the call, because some completions run before the method returns, and
        // such a record must still count as the new one.
        const size_t before = Got();
        EXPECT_EQ(Eval(call), "true") << call;
        EXPECT_TRUE(WaitGot(before + 1)) << call;
        return Last();
    }
};

TEST_F(TheItems, TheWXPCurve) {
    for (auto [level, wxp] : {std::pair{0u, 0u}, {1u, 2200u}, {2u, 5998u}, {3u, 10784u}, {10u, 61577u}}) {
        EXPECT_EQ(cItemServerLuaProxy::GetWXPForLevel(level), wxp);
        EXPECT_EQ(Eval("TheItems:GetWXPForLevel(" + std::to_string(level) + ")"), std::to_string(wxp));
    }
    // A level's threshold has to be passed, not just met. GetWXPForLevel(1) is 2200, yet 2200
    // still gives level 0 and 2201 gives 1; in the same way 5998 gives 1 and 5999 gives 2.
    for (auto [wxp, level] :
         {std::pair{0u, 0u}, {2200u, 0u}, {2201u, 1u}, {5998u, 1u}, {5999u, 2u}, {100000u, 13u}}) {
        EXPECT_EQ(cItemServerLuaProxy::GetLevelForWXP(wxp), level) << wxp;
        EXPECT_EQ(Eval("TheItems:GetLevelForWXP(" + std::to_string(wxp) + ")"), std::to_string(level));
    }
    EXPECT_EQ(cItemServerLuaProxy::GetLevelForWXP(UINT32_MAX), 22248u);
}

TEST_F(TheItems, ImplausibleEmberwingReportsAreRefusedUnsent) {
    const std::string path = "/clientitems/GLR/ReportMission/EMBERWING_GAME";
    const std::string done = Reply(R"({"Error": false, "Result": "DONE_ALREADY"})");
    // With a score of 10 and Rotten at 0, 5 Eggs are refused and 6 go out; with Rotten at 1, even
    // 0 Eggs pass. A nil count is refused like a low one.
    EXPECT_EQ(Eval("TheItems:ReportEmberwingGame(10, 5, 0, rec)"), "false");
    EXPECT_EQ(Eval("TheItems:ReportEmberwingGame(10, nil, 0, rec)"), "false");
    EXPECT_TRUE(log.Contains("Someone is trying to cheat with bad data :)"));
    EXPECT_EQ(Answered(path, "TheItems:ReportEmberwingGame(10, 6, 0, rec)", done), "ALREADY_REDEEMED,");
    // The 10.9 travels as 10: the fraction is cut, not rounded.
    EXPECT_EQ(Answered(path, "TheItems:ReportEmberwingGame(10.9, 0, 1, rec)", done), "ALREADY_REDEEMED,");
    EXPECT_EQ(LastBody(), R"({"Score": 10, "Eggs": 0, "Rotten": 1, "ClientToken": "token-hero"})");
    EXPECT_EQ(webtest::Service().Requests().size(), 2u);
}

TEST_F(TheItems, OneRequestOfAKindAtATimeAndTheNextFromItsCompletion) {
    Answers({{"/clientitems/GLR/RedeemCode", {Reply(R"({"Error": true, "ErrorCode": "E_INVALID_CODE"})")}}});
    // The completion records its own answer before it asks again, and keeps the return value in
    // second. That value can be true only if the kind is no longer pending when its completion
    // runs.
    Run("second = nil function first(...) rec(...) second = TheItems:RedeemCode('again', rec) end");
    EXPECT_EQ(Eval("TheItems:RedeemCode('CODE-1', first)"), "true");
    // A refused call is dropped, not queued. The three records awaited below are those of CODE-1,
    // the frostwing report and the repeat made by first.
    EXPECT_EQ(Eval("TheItems:RedeemCode('CODE-2', rec)"), "false");
    EXPECT_TRUE(log.Contains("RedeemCode called again before completing."));
    // Another kind is not held up.
    EXPECT_EQ(Eval("TheItems:ReportFrostwingGame(3, rec)"), "true");
    ASSERT_TRUE(WaitGot(3));
    EXPECT_EQ(Eval("second"), "true");
    // The two kinds may finish in either order, so the answer to CODE-1 can be first or second;
    // the repeat starts from it and cannot come earlier. The fields are success, result, item
    // type, currency, amount, category and message.
    EXPECT_EQ(Eval("got[1] == 'false,INVALID_CODE,,,0,,' or got[2] == 'false,INVALID_CODE,,,0,,'"), "true");

    // Numbers keep their low 32 bits; the token travels but is never logged.
    EXPECT_EQ(Answered("/clientitems/GLR/ReportMission/ROOK_GAME", "TheItems:ReportRookGame(4294967297, -1, rec)",
                       Reply(R"({"Error": false, "Result": "DONE"})")),
              "FAILED_TO_CONTACT,");
    EXPECT_EQ(LastBody(), R"({"Score": 1, "Moves": 4294967295, "ClientToken": "token-hero"})");
    EXPECT_TRUE(log.Contains(R"(ReportRookGame post body {"Score": 1, "Moves": 4294967295})"));
    EXPECT_FALSE(log.Contains(kToken));
    EXPECT_TRUE(log.Contains("[ReportRookGame_Complete Success:200]"));
}

TEST_F(TheItems, RedeemCodeAnswers) {
    const std::string path = "/clientitems/GLR/RedeemCode";
    // The newest modified time before the first answer. The granted item is checked below for 50,
    // which is this 40 plus 10.
    inventory->AddItem(Item(5, "hat", 1, 40.0f));
    struct Case {
        std::string answer;
        const char* expected;
    };
    // Success needs a category together with an item or a gain above zero. Row two fails for its
    // zero gains, yet its new balances are stored, and the empty balance object of row three
    // leaves them alone. When two currencies gain, the script gets the later one, here ORVU_POINTS
    // 3. Error codes match in exact case, an answer without the Error field is treated as an
    // error, and a status of 500 fails whatever the body says.
    const Case cases[] = {
        {Reply(R"({"Error": false, "Category": "gift", "Message": "hi", "ItemID": 77, "ItemType": "CAPE"})"),
         "true,ACCEPTED,cape,,0,gift,hi"},
        {Reply(R"({"Error": false, "Category": "c", "CurrencyGains": {"SKEINS": 0, "RIVETS": 0}, )"
               R"("NewCurrencyBalance": {"SKEINS": 500, "RIVETS": 7.9, "ORVU_POINTS": "x"}})"),
         "false,FAILED_TO_CONTACT,,RIVETS,0,c,"},
        {Reply(R"({"Error": false, "Category": "c", "CurrencyGains": {"SKEINS": 25.0, "ORVU_POINTS": 3}, )"
               R"("NewCurrencyBalance": {}})"),
         "true,ACCEPTED,,ORVU_POINTS,3,c,"},
        {Reply(R"({"Error": false, "Message": "m", "ItemID": 78, "ItemType": "cape"})"), "false,FAILED_TO_CONTACT,,,0,,m"},
        {Reply(R"({"Error": false, "Category": "c"})"), "false,FAILED_TO_CONTACT,,,0,c,"},
        {Reply(R"({"Error": true, "ErrorCode": "E_ALREADY_USED"})"), "false,ALREADY_REDEEMED,,,0,,"},
        {Reply(R"({"Error": true, "ErrorCode": "e_already_used"})"), "false,FAILED_TO_CONTACT,,,0,,"},
        {Reply(R"({"ErrorCode": "E_INVALID_CODE"})"), "false,INVALID_CODE,,,0,,"},
        {Reply("not json"), "false,FAILED_TO_CONTACT,,,0,,"},
        {Reply(R"({"Error": false, "Category": "c", "ItemID": 79, "ItemType": "hat"})", 500),
         "false,FAILED_TO_CONTACT,,,0,,"},
    };
    for (const Case& c : cases) EXPECT_EQ(Answered(path, "TheItems:RedeemCode('CODE', rec)", c.answer), c.expected);
    EXPECT_TRUE(log.Contains("Error parsing JSON"));
    // The granted item is opened and newer than every owned one; the balances were set.
    const auto granted = std::find_if(inventory->GetItems().begin(), inventory->GetItems().end(),
                                      [](const InventoryItem& item) { return item.itemId == 77; });
    ASSERT_NE(granted, inventory->GetItems().end());
    EXPECT_EQ(granted->context, 1);
    EXPECT_EQ(granted->modified, 50.0f);
    EXPECT_EQ(inventory->GetCurrencyAmount(), 500);
    // 7.9 is cut to 7.
    EXPECT_EQ(inventory->GetVirtualIAPCurrencyAmount(), 7);
    EXPECT_EQ(inventory->GetOrvuPointsAmount(), 0);
    // A code that is no text is left out of the body.
    Answered(path, "TheItems:RedeemCode({}, rec)", Reply("{}"));
    EXPECT_EQ(LastBody(), R"({"ClientToken": "token-hero"})");
}

TEST_F(TheItems, MissionsBoxesAndSwaps) {
    const std::string frostwing = "/clientitems/GLR/ReportMission/FROSTWING_GAME";
    EXPECT_EQ(Answered(frostwing, "TheItems:ReportFrostwingGame(9, rec)",
                       Reply(R"({"Error": false, "Result": "DONE", "ItemID": 31, "ItemType": "HAT"})")),
              "ACCEPTED,hat");
    // Result has to be text: the number 1 counts as no usable answer.
    EXPECT_EQ(Answered(frostwing, "TheItems:ReportFrostwingGame(9, rec)", Reply(R"({"Error": false, "Result": 1})")),
              "FAILED_TO_CONTACT,");
    EXPECT_EQ(Answered("/clientitems/GLR/ReportMission/ROOKLING_GAME", "TheItems:ReportRooklingGame(1, 2, rec)",
                       Reply(R"({"Error": false, "Result": "DONE_ALREADY"})")),
              "ALREADY_REDEEMED,");
    EXPECT_EQ(LastBody(), R"({"Score": 1, "Steps": 2, "ClientToken": "token-hero"})");

    const std::string open = "/clientitems/GLR/OpenMysteryBox";
    inventory->AddItem(Item(40, "cape", 3));
    // The box leaves the inventory even when the answer names no contents: Listed shows just the
    // hat that the first mission granted.
    EXPECT_EQ(Answered(open, "TheItems:OpenBox('40', rec)", Reply(R"({"Error": false})")), "true,{}");
    EXPECT_EQ(LastBody(), R"({"ItemID": 40, "ClientToken": "token-hero"})");
    EXPECT_EQ(Listed(), (std::vector<std::string>{"hat:1"}));
    inventory->AddItem(Item(41, "cape", 3));
    // Entry 42 has no type and entry 44 a type without a name, so both are dropped and success
    // turns false. Scarf 43 is still added and handed to the script, and box 41 is still removed.
    // An id may be a number or its text, as 41 and '40' show.
    EXPECT_EQ(Answered(open, "TheItems:OpenBox(41, rec)",
                       Reply(R"({"Error": false, "Items": [{"ItemID": 42}, {"ItemID": 43, "ItemType": "scarf", )"
                             R"("Context": 4, "Modified": 2.5}, {"ItemID": 44, "ItemType": "nameless_kind"}]})")),
              "false,{scarf}");
    EXPECT_TRUE(log.Contains("Malformed item entry received from item server"));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"hat:1", "scarf:4"}));
    for (const InventoryItem& item : inventory->GetItems())
        if (item.itemId == 43) { EXPECT_EQ(item.modified, 2.5f); }
    // An error answer leaves the item where it was, so two entries are still listed.
    EXPECT_EQ(Answered(open, "TheItems:OpenBox('43', rec)", Reply(R"({"Error": true})")), "false,{}");
    EXPECT_TRUE(log.Contains("Error trying to open pallet item."));
    EXPECT_EQ(Listed().size(), 2u);

    const std::string swap = "/clientitems/GLR/Swap";
    // A text in place of the item table gives an empty Items list. The service reports no error,
    // but without an item in its answer the swap counts as failed.
    EXPECT_EQ(Answered(swap, "TheItems:SwapItems('three', 'none', rec)", Reply(R"({"Error": false})")),
              "false,Error swapping items,");
    EXPECT_EQ(LastBody(), R"({"SwapType": "three", "Items": [], "ClientToken": "token-hero"})");
    EXPECT_TRUE(log.Contains(R"(SwapItem post body {"SwapType": "three", "Items": []})"));
    // Ids may mix text and numbers. Both items given, hat 31 and scarf 43, are taken out, and
    // boots 50 comes in as opened.
    EXPECT_EQ(Answered(swap, "TheItems:SwapItems('three', {'31', 43}, rec)",
                       Reply(R"({"Error": false, "ItemID": 50, "ItemType": "boots"})")),
              "true,Items swapped,boots");
    EXPECT_EQ(Listed(), (std::vector<std::string>{"boots:1"}));
    EXPECT_EQ(Answered(swap, "TheItems:SwapItems('three', {}, rec)", Reply("{}", 503)),
              "false,Failed to contact server,");
}

TEST_F(TheItems, BarterAnswersAndBodies) {
    inventory->SetCurrencyAmount(300);
    inventory->AddItem(Item(60, "hat", 1));
    inventory->AddItem(Item(61, "scarf", 1));
    const std::string gain = "/iap/GLR/BarterGainItem";
    // The price is 2^32 + 100 and goes out as 100. ExpectedBalance is the balance before the
    // barter, 300, which the answer's NewCurrency then replaces.
    EXPECT_EQ(Answered(gain, "TheItems:BarterGainItem('cape', 4294967396, rec)",
                       Reply(R"({"Error": false, "ItemID": 62, "ItemType": "cape", "NewCurrency": 200})")),
              "true,ACCEPTED,cape");
    EXPECT_EQ(inventory->GetCurrencyAmount(), 200);
    const std::string body = LastBody();
    // TransID is matched by its form, 16 upper-case hex digits, since the test cannot know its
    // value.
    EXPECT_TRUE(std::regex_match(body, std::regex(R"(\{"ItemType": "CAPE", "ExpectedPrice": 100, "ExpectedBalance": )"
                                                  R"(300, "TransID": "[0-9A-F]{16}", "CurrencyName": "SKEINS", )"
                                                  R"("ClientToken": "token-hero"\})")))
        << body;
    for (const char* code : {"E_PRICE_MISMATCH", "E_CURRENCY_MISMATCH", "E_BALANCE_MISMATCH"})
        EXPECT_EQ(Answered(gain, "TheItems:BarterGainItem('cape', 1, rec)",
                           Reply(std::string(R"({"Error": true, "ErrorCode": ")") + code + "\"}")),
                  "false,UNEXPECTED_PRICE,");
    // Without NewCurrency the gain is a failure and item 63 is not added: the inventory is empty
    // further down once 62 is removed.
    EXPECT_EQ(Answered(gain, "TheItems:BarterGainItem('cape', 1, rec)",
                       Reply(R"({"Error": false, "ItemID": 63, "ItemType": "cape"})")),
              "false,FAILED_TO_CONTACT,");

    const std::string lose = "/iap/GLR/BarterLoseItem";
    EXPECT_EQ(Answered(lose, "TheItems:BarterLoseItem('60', 5, rec)", Reply(R"({"Error": false, "NewCurrency": 205})")),
              "true,ACCEPTED");
    EXPECT_TRUE(std::regex_search(LastBody(), std::regex(R"(^\{"ItemID": 60, "ExpectedPrice": 5, "ExpectedBalance": 200, "TransID": ")")));
    // The script is told of a failure and the balance stays 205, but scarf 61 is gone all the
    // same. A failed answer here does not mean an unchanged inventory.
    EXPECT_EQ(Answered(lose, "TheItems:BarterLoseItem('61', 5, rec)", Reply(R"({"Error": false})")),
              "false,FAILED_TO_CONTACT");
    EXPECT_EQ(Listed(), (std::vector<std::string>{"cape:1"})) << "removed though the balance was missing";
    EXPECT_EQ(inventory->GetCurrencyAmount(), 205);

    const std::string dupes = "/iap/GLR/BarterDuplicateItems";
    // Item 62 is removed although the list also holds an entry that is no id; that entry turns the
    // success flag false while the result stays ACCEPTED. The balance is the answer's 209, not a
    // sum of 205 and the price.
    EXPECT_EQ(Answered(dupes, "TheItems:BarterLoseDuplicateItems('cape', 2, rec)",
                       Reply(R"({"Error": false, "RemovedItems": [62, "x"], "NewCurrency": 209})")),
              "false,ACCEPTED");
    EXPECT_TRUE(Listed().empty());
    EXPECT_EQ(inventory->GetCurrencyAmount(), 209);
    EXPECT_EQ(LastBody(), R"({"ItemType": "CAPE", "ExpectedPrice": 2, "ExpectedBalance": 205, "CurrencyName": )"
                          R"("SKEINS", "ClientToken": "token-hero"})");
    EXPECT_EQ(Answered(dupes, "TheItems:BarterLoseDuplicateItems('cape', 2, rec)",
                       Reply(R"({"Error": false, "RemovedItems": []})")),
              "false,FAILED_TO_CONTACT");
}

TEST_F(TheItems, ABarterInANetworkGameWaitsForTheHost) {
    // In a network game the completion waits for two answers: the item service's, and then the
    // host's word on the appended item. The message in toHost marks the time between the two.
    network.inNetworkGame = true;
    Answers({{"/iap/GLR/BarterGainItem",
              {Reply(R"({"Error": false, "ItemID": 70, "ItemType": "hat", "NewCurrency": 1})")}}});
    EXPECT_EQ(Eval("TheItems:BarterGainItem('hat', 1, rec)"), "true");
    ASSERT_TRUE(Pump([&] { return !network.toHost.empty(); }));
    EXPECT_EQ(Got(), 0u) << "no answer before the host's";
    // The kind stays pending through the wait for the host, so a second barter is refused.
    EXPECT_EQ(Eval("TheItems:BarterGainItem('hat', 1, rec)"), "false");
    // The host refused, but the item service granted the item: the barter is reported done.
    inventory->OnInventoryAppendedNotified(false);
    EXPECT_EQ(Last(), "true,ACCEPTED,hat");
    EXPECT_TRUE(log.Contains("cItemServerLuaProxy::OnClientInventoryAppended for barter. 0"));
    EXPECT_TRUE(log.Contains("ERROR!: In-game barter failed to be confirmed by the host."));
    // Nothing waits now: a later answer reaches no one.
    inventory->OnInventoryAppendedNotified(true);
    EXPECT_EQ(Got(), 1u);
}

TEST_F(TheItems, PurchasesEventStatusDefinitionsAndTheLeaderboards) {
    // Without a definition the purchase ends at once, before StartPurchase returns.
    EXPECT_EQ(Eval("TheItems:StartPurchase('cape', 50, rec), #got"), "true,1");
    EXPECT_EQ(Last(), "false,FAILED_DEFAULT");

    // A known event answers before GetEventStatus returns.
    inventory->StoreEventStatus(true, Type("festival_winter"), 2, 100);
    EXPECT_EQ(Eval("TheItems:GetEventStatus('festival_winter', rec), got[#got]"), "true,true");

    // Without definitions the list is empty and the prices are 0 rather than nil.
    EXPECT_EQ(Eval("#TheItems:GetIAPDefs(), TheItems:GetBarterBuyPrice('cape'), TheItems:GetBarterSellPrice('x')"),
              "0,0,0");
    purchases.AddIAPDefinition(Type("cape"), "USD", 199, 99, 50, 1234);
    purchases.AddBarterDefinition(Type("hat"), 120, 30);
    EXPECT_EQ(Eval("(function() local d = TheItems:GetIAPDefs()[1] return #TheItems:GetIAPDefs(), d.iap_type, "
                   "d.item_type, d.sale_percent, d.sale_end, d.currency_code, d.cents, d.sale_cents end)()"),
              "1,0,cape,50,1234,USD,199,99");
    EXPECT_EQ(Eval("TheItems:GetBarterBuyPrice('HAT'), TheItems:GetBarterSellPrice('hat')"), "120,30");

    EXPECT_EQ(Eval("TheLeaderboards.GetScores, TheLeaderboards.anything"), "nil,nil");
    EXPECT_EQ(Eval("tostring(TheLeaderboards):match('^EventLeaderboardProxy %(')"), "EventLeaderboardProxy (");
    EXPECT_EQ(Eval("TheItems.new, ItemServerProxy.new"), "nil,nil");
}

TEST_F(TheItems, TheServerSellsNothingAndStartsNothing) {
    // Both passes use the same data, so a difference in the answers comes from the process
    // flavour.
    purchases.AddIAPDefinition(Type("cape"), "USD", 199, 99, 50, 1234);
    purchases.AddBarterDefinition(Type("hat"), 120, 30);
    inventory->StoreEventStatus(true, Type("festival_winter"), 2, 100);
    struct Case {
        const char* call;
        const char* client;
        const char* server;
    };
    // On the server GetIAPDefs returns no value at all: select counts 0, and the inner parentheses
    // turn nothing into one nil, without which type would raise an argument error. On the client
    // StartPurchase('hat') ends at once, as hat has a barter price but no purchase definition.
    const Case cases[] = {
        {"TheItems:GetBarterBuyPrice('hat')", "120", "0"},
        {"TheItems:GetBarterSellPrice('hat')", "30", "0"},
        {"type((TheItems:GetIAPDefs())), select('#', TheItems:GetIAPDefs())", "table,1", "nil,0"},
        {"TheItems:StartPurchase('hat', 0, rec)", "true", "false"},
        {"TheItems:GetEventStatus('festival_winter', rec)", "true", "false"},
    };
    {
        // Lasts to the end of the block; the second pass over the table runs as a client again.
        testsupport::FlavourScope server(ProcessFlavour::DedicatedServer);
        for (const Case& c : cases) EXPECT_EQ(Eval(c.call), c.server) << c.call;
        // Neither a priced purchase nor an event the client would have to ask about goes out.
        EXPECT_EQ(Eval("TheItems:StartPurchase('cape', 0, rec), TheItems:GetEventStatus('festival_spring', rec)"),
                  "false,false");
        PumpFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(webtest::Service().Requests().empty());
        EXPECT_EQ(Got(), 0u);
        // A kind left pending would make the client calls below answer false.
        EXPECT_FALSE(cItemServerLuaProxy::Instance()->IsPending(cItemServerLuaProxy::kStartPurchase));
        EXPECT_FALSE(cItemServerLuaProxy::Instance()->IsPending(cItemServerLuaProxy::kGetEventStatus));
    }
    for (const Case& c : cases) EXPECT_EQ(Eval(c.call), c.client) << c.call;
    EXPECT_EQ(Eval("got[1], got[2]"), "false,FAILED_DEFAULT,true");
}

TEST_F(TheItems, ArgumentsThatAreNeitherTextNorNumberRaiseTheArgumentError) {
    // Each call has one argument of the wrong kind or shape; in the last it is the object itself.
    // {a = '1'} holds a value but no entry 1 and is refused, while an empty table is a valid list
    // for SwapItems.
    const char* calls[] = {
        "TheItems:OpenBox({}, rec)",
        "TheItems:BarterLoseItem(nil, 1, rec)",
        "TheItems:SwapItems('t', {{}}, rec)",
        "TheItems:SwapItems('t', {a = '1'}, rec)",
        "TheItems:SwapItems(nil, {}, rec)",
        "TheItems:BarterGainItem({}, 1, rec)",
        "TheItems:BarterLoseDuplicateItems(true, 1, rec)",
        "TheItems:StartPurchase(nil, 1, rec)",
        "TheItems:GetBarterBuyPrice({})",
        "TheItems:GetEventStatus(nil, rec)",
        "TheItems:GetWXPForLevel('x')",
        "TheItems.RedeemCode(TheInventory, 'x', rec)",
    };
    for (const char* call : calls) EXPECT_NE(Eval(call).find(" expected, got "), std::string::npos) << call << Eval(call);
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(webtest::Service().Requests().empty());
    // None of them is left pending.
    for (int kind = 0; kind < cItemServerLuaProxy::kKindCount; ++kind)
        EXPECT_FALSE(cItemServerLuaProxy::Instance()->IsPending(static_cast<cItemServerLuaProxy::Kind>(kind)));
}

}  // namespace
}  // namespace invtest
