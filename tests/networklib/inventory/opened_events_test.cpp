// Opening items, the daily gift, the seasonal events' status and the chat emoji filter.
#include "inventory_fixture.h"
#include "networklib/inventory/emojitable.h"

namespace invtest {
namespace {

using InventoryOpened = InventoryTest;
using InventoryEvents = InventoryTest;
using InventoryEmoji = InventoryTest;

// Opening works in two stages: the item changes from context 3 to 1 locally at once, and the
// service's answer later sets its modified time. The two replies are used in turn by the two
// openings, and the second names item 99 on purpose.
TEST_F(InventoryOpened, OpeningRecordsAtOnceAndTakesTheServicesTime) {
    Answers({{"/clientitems/GLR/SetItemOpened",
              {Reply(R"({"Error": false, "ItemID": 41, "Modified": 66.5})"),
               Reply(R"({"Error": false, "ItemID": 99, "Modified": 1})")}}});
    inventory->AddItem(Item(41, "hat", 3));
    // The notice to the others needs both a network game and the second argument set to true.
    network.inNetworkGame = true;
    inventory->SetItemOpened(41, true);
    EXPECT_EQ(Listed(), std::vector<std::string>{"hat:1"});
    EXPECT_TRUE(inventory->OwnsItem(Type("hat")));
    EXPECT_EQ(network.openedNotices, std::vector<uint64_t>{41});
    EXPECT_EQ(inventory->GetItems().size(), 1u + inventory->GetFreeItems().size());  // derived again
    // The answer brings 66.5, so a time above 60 shows that it has been applied to the item.
    ASSERT_TRUE(Pump([&] { return inventory->GetItems()[0].modified > 60.0f; }));
    EXPECT_TRUE(
        log.Contains(R"([SetItemOpened_Complete Success:200] {"Error": false, "ItemID": 41, "Modified": 66.5})"));

    // The second opening sends again; its answer names an item that is not listed.
    inventory->SetItemOpened(41, false);
    // The game is still a network game, but the second argument was false, so the count stays at
    // the one notice from before.
    EXPECT_EQ(network.openedNotices.size(), 1u);
    ASSERT_TRUE(Pump([&] { return log.Contains("SetItemOpened_Complete item not found in local inventory: 99"); }));
    EXPECT_EQ(webtest::Service().Requests().size(), 2u);
    // The body names the item alone; the modified time comes from the service and is not sent to
    // it.
    EXPECT_EQ(webtest::Service().Requests()[0].body, R"({"ClientToken": "token-hero", "ItemID": 41})");
}

// Item 0 is opened locally and never reported to the service. Item 77 is the opposite: it is not
// in the local inventory, yet the request goes out.
TEST_F(InventoryOpened, ItemZeroAndUnlistedItemsAreHandledLocally) {
    inventory->AddItem(Item(0, "scarf", 3));
    inventory->SetItemOpened(0, true);  // outside a network game: no notice either
    EXPECT_EQ(Listed(), std::vector<std::string>{"scarf:1"});
    inventory->SetItemOpened(77, true);
    EXPECT_TRUE(log.Contains("SetItemOpened item not found in local inventory: 77"));
    ASSERT_TRUE(webtest::Service().WaitForRequests(1));
    // A request for item 0 could still be on its way when the first one has arrived, so the count
    // is checked only after a pause.
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(webtest::Service().Requests().size(), 1u);  // only item 77 went out
    EXPECT_TRUE(network.openedNotices.empty());
}

// The script call needs status 200, an Error that is present and false, GiftReceived true and an
// ItemType that is text. The last four cases each break one of these. A bad answer costs only the
// script call and does not stop the download.
TEST_F(InventoryOpened, TheDailyGiftReachesTheScriptsOnlyWhenOneWasGiven) {
    struct Case {
        std::string reply;
        bool called;
    } cases[] = {
        {Reply(R"({"Error": false, "GiftReceived": true, "ItemType": "scarf"})"), true},
        {Reply(R"({"Error": false, "GiftReceived": false, "ItemType": "scarf"})"), false},
        {Reply(R"({"Error": false, "GiftReceived": true, "ItemType": 5})"), false},
        {Reply(R"({"GiftReceived": true, "ItemType": "scarf"})"), false},
        {Reply(R"({"Error": false, "GiftReceived": true, "ItemType": "scarf"})", 503), false},
    };
    AcceptSkins();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.reply);
        // Calls and requests are cleared for each case, since the checks below count calls and
        // look at the last path.
        network.scriptCalls.clear();
        webtest::Service().ClearRequests();
        Answers({{"/clientitems/GLR/DailyGift", {test.reply}}});
        inventory->StartGetAllItems();
        ASSERT_TRUE(Pump([&] { return !inventory->IsDownloadingAllItems(); }));
        EXPECT_EQ(network.scriptCalls.size(), test.called ? 1u : 0u);
        EXPECT_EQ(Paths().back(), "/clientitems/GLR/GetAllItems");  // the flow went on
    }
}

// --- Events ---------------------------------------------------------------------------------------

struct StatusAnswers {
    // One entry per call, so the size also tells whether a callback came twice or not at all.
    std::vector<bool> results;
    // The callback is a plain function with an untyped pointer, so it has to be static and gets
    // its object back by a cast. The pointer passed along must be a StatusAnswers that lives until
    // the answer comes or the callback is cleared.
    static void Record(void* self, bool success) { static_cast<StatusAnswers*>(self)->results.push_back(success); }
};

// Achievements unlocked locally are temporary: a good answer replaces the whole list for its
// event. The 7 between the two names is skipped with a log line, and the names around it are kept
// in order.
TEST_F(InventoryEvents, AnAnswerIsRecordedAndItsAchievementsReplaceTheOldOnes) {
    Answers(
        {{"/gameevents/GLR/GetStatus",
          {Reply(
              R"({"KU": "k", "Experience": 120, "Level": 3.0, "UnlockedAchievements": ["first_frost", 7, "yule"]})")}}});
    const HashedString winter = Type("festival_winter");
    inventory->SetAchievementTempUnlocked(winter, Type("old"));
    inventory->SetAchievementTempUnlocked(winter, Type("old"));
    std::vector<HashedString> unlocked;
    inventory->GetAllUnlockedAchievements(winter, unlocked);
    EXPECT_EQ(unlocked.size(), 2u);  // duplicates kept

    StatusAnswers answers;
    inventory->GetEventStatus("festival_winter", &StatusAnswers::Record, &answers);
    ASSERT_TRUE(Pump([&] { return !answers.results.empty(); }));
    EXPECT_EQ(answers.results, std::vector<bool>{true});
    EXPECT_EQ(webtest::Service().Requests()[0].body, R"({"Token": "token-hero", "Event": "festival_winter"})");
    // The level arrives as 3.0 and is read as the whole number 3.
    EXPECT_EQ(inventory->GetEventLevel(winter), 3);
    EXPECT_EQ(inventory->GetWXP(winter), 120);
    EXPECT_TRUE(log.Contains("Adding unlocked event achievement: first_frost"));
    EXPECT_TRUE(log.Contains("Malformed event status entry received from item server. Non-string achievement?"));
    // Emptied first, so that the two names checked below can only come from this call.
    unlocked.clear();
    inventory->GetAllUnlockedAchievements(winter, unlocked);
    ASSERT_EQ(unlocked.size(), 2u);
    EXPECT_STREQ(unlocked[0].GetString(), "first_frost");
    EXPECT_STREQ(unlocked[1].GetString(), "yule");
    // Names match without regard to case, and the achievements belong to their event: the same
    // name under festival_summer is not unlocked.
    EXPECT_TRUE(inventory->IsAchievementUnlocked(winter, Type("YULE")));
    EXPECT_FALSE(inventory->IsAchievementUnlocked(winter, Type("old")));
    EXPECT_FALSE(inventory->IsAchievementUnlocked(Type("festival_summer"), Type("yule")));

    // Known now: the next question is answered at once.
    inventory->GetEventStatus("FESTIVAL_WINTER", &StatusAnswers::Record, &answers);
    EXPECT_EQ(answers.results.size(), 2u);
    // The repeated question wrote the event's name in capitals and was still recognised as the
    // same event, so no second request went out.
    EXPECT_EQ(webtest::Service().Requests().size(), 1u);
}

// An answer has to have KU, a numeric Experience and Level, and an UnlockedAchievements field,
// which may be null but not missing. If one is wrong, the callback gets false, the level stays 0
// and the local achievements are untouched.
TEST_F(InventoryEvents, MalformedAnswersRecordAFailure) {
    struct Case {
        std::string reply;
        const char* line;  // null: none
    } cases[] = {
        {Reply("{}", 500), nullptr},
        {Reply("[", 200), nullptr},
        {Reply(R"({"Error": true, "KU": "k", "Experience": 1, "Level": 1, "UnlockedAchievements": null})"),
         "[Warning] The connection to the inventory server has failed. Error received."},
        {Reply(R"({"Experience": 1, "Level": 1, "UnlockedAchievements": null})"),
         "Malformed event status entry received from item server. KU"},
        {Reply(R"({"KU": "k", "Experience": "1", "Level": 1, "UnlockedAchievements": null})"),
         "Malformed event status entry received from item server. Experience"},
        {Reply(R"({"KU": "k", "Experience": 1, "Level": "3", "UnlockedAchievements": null})"),
         "Malformed event status entry received from item server. Level"},
        {Reply(R"({"KU": "k", "Experience": 1, "UnlockedAchievements": null})"),
         "Malformed event status entry received from item server. Level"},
        {Reply(R"({"KU": "k", "Experience": 1, "Level": 1})"),
         "Malformed event status entry received from item server. UnlockedAchievements"},
    };
    int event = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.reply);
        // A new name for each case, festival_1 to festival_8. With a repeated name the question
        // would be answered from memory and the case's reply never read.
        const std::string name = "festival_" + std::to_string(++event);
        // Unlocked before the question, to show that a failed answer does not clear the list.
        inventory->SetAchievementTempUnlocked(HashedString(name), Type("kept"));
        Answers({{"/gameevents/GLR/GetStatus", {test.reply}}});
        log.Clear();
        StatusAnswers answers;
        inventory->GetEventStatus(name, &StatusAnswers::Record, &answers);
        ASSERT_TRUE(Pump([&] { return !answers.results.empty(); }));
        EXPECT_EQ(answers.results, std::vector<bool>{false});
        // A failed status and a broken text have no line to check here.
        if (test.line) {
            EXPECT_TRUE(log.Contains(test.line));
        }
        EXPECT_EQ(inventory->GetEventLevel(HashedString(name)), 0);
        EXPECT_TRUE(inventory->IsAchievementUnlocked(HashedString(name), Type("kept")));
        // A failure is remembered too: asked again, it answers at once with success.
        inventory->GetEventStatus(name, &StatusAnswers::Record, &answers);
        EXPECT_EQ(answers.results, (std::vector<bool>{false, true}));
    }
    // null empties the list.
    Answers({{"/gameevents/GLR/GetStatus",
              {Reply(R"({"KU": "k", "Experience": 1, "Level": 2, "UnlockedAchievements": null})")}}});
    // Again a name not asked before, so the question really reaches the service. Unlike a missing
    // field, null is a valid answer: the result is good and the unlocked entry is removed.
    inventory->SetAchievementTempUnlocked(Type("festival_nulls"), Type("kept"));
    StatusAnswers answers;
    inventory->GetEventStatus("festival_nulls", &StatusAnswers::Record, &answers);
    ASSERT_TRUE(Pump([&] { return !answers.results.empty(); }));
    EXPECT_FALSE(inventory->IsAchievementUnlocked(Type("festival_nulls"), Type("kept")));
}

// An empty event name is answered with success at once, and without a request. The download relies
// on this: with no active event it leaves out the status step and still has to arrive at the item
// list.
TEST_F(InventoryEvents, WithoutAnActiveEventNoneIsRecordedAndTheDownloadGoesOn) {
    StatusAnswers answers;
    inventory->GetEventStatus("", &StatusAnswers::Record, &answers);
    EXPECT_EQ(answers.results, std::vector<bool>{true});
    EXPECT_TRUE(log.Contains("There is no active event to get the status of."));
    EXPECT_EQ(inventory->GetEventLevel(Type("none")), 0);

    AcceptSkins();
    Answers({{"/iap/GLR/GetPricingInfo", {Reply("{}")}}});
    inventory->StartGetAllItems();
    ASSERT_TRUE(Pump([&] { return !inventory->IsDownloadingAllItems(); }));
    const std::vector<std::string> paths = Paths();
    // Counted over the whole download, so the step is shown to be skipped and not merely answered
    // early.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/gameevents/GLR/GetStatus"), 0);
    EXPECT_EQ(paths.back(), "/clientitems/GLR/GetAllItems");
}

// The download waits for the service's late answer about its own event when a script asks about
// another one.
class InventoryEventsDuringDownload : public InventoryTest {
protected:
    // Sets up two open questions on the same path: the download's about festival_winter, then a
    // script's about festival_summer. The active event has to be set before the download starts.
    // The reply comes 150 ms late, which leaves time to ask while the download is still waiting.
    void AskWhileTheDownloadWaits() {
        network.activeEvent = "festival_winter";
        AcceptSkins();
        Answers(
            {{"/gameevents/GLR/GetStatus",
              {R"({"status": 200, "delay_ms": 150, "body": "{\"KU\": \"k\", \"Experience\": 5, \"Level\": 1, \"UnlockedAchievements\": []}"})"}}});
        inventory->StartGetAllItems();
        // Progress 2 is where the download waits for the event's status. Asking earlier would not
        // bring the two questions together.
        ASSERT_TRUE(Pump([&] { return inventory->GetProgress() == 2; }));
        inventory->GetEventStatus("festival_summer", &StatusAnswers::Record, &answers);
    }
    // A member and not a local of the function above, because the callback keeps its address and
    // is called after that function has returned.
    StatusAnswers answers;
};

TEST_F(InventoryEventsDuringDownload, AScriptsQuestionIsAnsweredEvenWhenTheDownloadIsCancelled) {
    AskWhileTheDownloadWaits();
    // Cancelling drops the download's question only; the script's stays open and still gets its
    // answer.
    inventory->CancelGetAllItems();
    ASSERT_TRUE(Pump([&] { return !answers.results.empty(); }));
    EXPECT_EQ(answers.results, std::vector<bool>{true});
    EXPECT_EQ(inventory->GetEventLevel(Type("festival_summer")), 1);
    // Longer than the 150 ms delay, so the winter answer has had time to come in and be ignored.
    PumpFor(std::chrono::milliseconds(250));
    EXPECT_EQ(answers.results.size(), 1u);  // the download's answer is nobody's
    EXPECT_EQ(inventory->GetEventLevel(Type("festival_winter")), 0);
    const std::vector<std::string> paths = Paths();
    // The daily gift comes after the status step, so a cancelled download must not have asked for
    // it.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/clientitems/GLR/DailyGift"), 0);
}

// Both answers arrive this time. The callback is called once, for the summer question; the
// download's answer moves the download on and is not passed to the script.
TEST_F(InventoryEventsDuringDownload, TheScriptsQuestionDoesNotTakeTheDownloadsAnswer) {
    AskWhileTheDownloadWaits();
    ASSERT_TRUE(Pump([&] { return !inventory->IsDownloadingAllItems(); }));
    ASSERT_TRUE(Pump([&] { return !answers.results.empty(); }));
    EXPECT_EQ(answers.results, std::vector<bool>{true});

    // A forgotten question gets no answer.
    inventory->GetEventStatus("festival_autumn", &StatusAnswers::Record, &answers);
    // Only the callback is forgotten. The request goes on, and its answer is still recorded: the
    // experience of 5 is there afterwards, while the list of results does not grow.
    inventory->ClearEventStatusCallback();
    PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(inventory->GetWXP(Type("festival_autumn")), 5);
    EXPECT_EQ(answers.results.size(), 1u);
}

// --- Emoji ------------------------------------------------------------------------------------------

TEST_F(InventoryEmoji, TokensShowForOwnersAndPastedTextGoesBackForOthers) {
    // The player owns the hat and not the scarf, so one table shows both directions: :heart:
    // becomes its text, and the pasted text of wave goes back to :wave:. An owner's pasted text
    // and a token of an emoji that is not owned stay as they are.
    inventory->AddEmoji("hat", "heart", "<3");
    inventory->AddEmoji("scarf", "wave", "~w~");
    // The filter has to pass over an entry whose text or name is empty, since a search for nothing
    // would match at any place in the line.
    inventory->AddEmoji("boots", "blank", "");
    inventory->AddEmoji("cape", "", "<>");
    inventory->AddItem(Item(1, "hat", 1));
    struct Case {
        const char* line;
        const char* filtered;
    } cases[] = {
        {":heart: and :heart:", "<3 and <3"},
        {"pasted ~w~ and ~w~~w~", "pasted :wave: and :wave::wave:"},
        {":wave: stays, <3 stays", ":wave: stays, <3 stays"},
        {"::blank:: <> ::", "::blank:: <> ::"},  // entries without a name or text take no part
        {"", ""},
    };
    for (const Case& test : cases) {
        std::string line = test.line;
        // The line is changed in place, so each case works on a copy of its text.
        inventory->FilterChatEmoji(kUser, line);
        EXPECT_EQ(line, test.filtered) << test.line;
    }
    // A client leaves other users' lines alone.
    std::string line = ":heart: ~w~";
    // The text of wave would go back to its token if this line were the player's own. A client
    // does not judge what others own and leaves it.
    inventory->FilterChatEmoji("QU_scout", line);
    EXPECT_EQ(line, ":heart: ~w~");
    // An emoji adds "ae", its item, its name and its text, with nothing in between and in the
    // order of adding. The two incomplete entries count here although the filter ignores them:
    // boots with an empty text gives "aebootsblank".
    EXPECT_EQ(inventory->GetSkinsDataset().GetDigest(), "aehatheart<3aescarfwave~w~aebootsblankaecape<>");
}

// The entries run in the order they were added, each over the result of the one before. Entry a
// gives ":b: then :b:!", b turns that into "B then B!", and c, whose scarf is not owned, puts "B!"
// back to ":c:". Another order would give another line.
TEST_F(InventoryEmoji, EachEntrySearchesTheLineAsTheEntriesBeforeItLeftIt) {
    inventory->AddEmoji("hat", "a", ":b:");
    inventory->AddEmoji("hat", "b", "B");
    inventory->AddEmoji("scarf", "c", "B!");
    inventory->AddItem(Item(1, "hat", 1));
    std::string line = ":a: then :a:!";
    inventory->FilterChatEmoji(kUser, line);
    EXPECT_EQ(line, "B then :c:");
}

TEST_F(InventoryEmoji, TheServerFiltersBySendersOwnership) {
    network.server = true;
    inventory->AddEmoji("hat", "heart", "<3");
    // The link makes the cape count for the hat: the client below has only the cape and is still
    // treated as an owner of the hat's emoji.
    inventory->AddSkinLinkInput("hat", "cape");
    inventory->CreateClientRecords("QU_scout", false);
    inventory->AddClientItem("QU_scout", Type("cape"));
    std::string owner = ":heart:";
    inventory->FilterChatEmoji("QU_scout", owner);
    EXPECT_EQ(owner, "<3");
    std::string stranger = "<3 :heart:";
    // This sender has no records and so owns nothing. The pasted text goes back to the token, and
    // the token that was already there stays.
    inventory->FilterChatEmoji("QU_nobody", stranger);
    EXPECT_EQ(stranger, ":heart: :heart:");
    EmojiTable empty;
    std::string untouched = ":heart: <3";
    // With no entries there is nothing to search for, even though the ownership test says yes to
    // any item.
    empty.Filter(untouched, [](HashedString) { return true; });
    EXPECT_EQ(untouched, ":heart: <3");
}

// Works on the table alone, with an ownership test that always says yes, so what is checked is the
// entries and not who may use them.
TEST(EmojiTableEntries, ReplacedClearedAndCopiedTablesFilterWithTheirOwnEntries) {
    const auto owned = [](HashedString) { return true; };
    EmojiTable table;
    table.Set("heart", "<3", HashedString("hat"));
    table.Set("heart", "</3", HashedString("hat"));  // the later text holds
    std::string line = ":heart:";
    table.Filter(line, owned);
    EXPECT_EQ(line, "</3");

    // A copy outlives the table it came from.
    auto original = std::make_unique<EmojiTable>(table);
    EmojiTable copy;
    // Assigned to a table that already exists, not built from the original, so this covers the
    // assignment operator as well as the copy made above.
    copy = *original;
    // The original is destroyed before the copy is used. A copy that still pointed into the
    // original's entries would read freed memory in the next call.
    original.reset();
    line = ":heart: :heart:";
    copy.Filter(line, owned);
    EXPECT_EQ(line, "</3 </3");

    // Clearing the copy must not reach the table at the start of the chain, which is checked last
    // with the same line and still gives the replaced text.
    copy.Clear();
    line = ":heart:";
    copy.Filter(line, owned);
    EXPECT_EQ(line, ":heart:");
    line = ":heart:";
    table.Filter(line, owned);
    EXPECT_EQ(line, "</3");
}

}  // namespace
}  // namespace invtest
