// TheGameService: achievements registered and awarded by name through the platform game service,
// the class without a constructor, and the dedicated server, which registers none.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/script_fixture.h"
#include "gameservicelib/gameservice.h"
#include "support/flavour_scope.h"

namespace {

// The platform service in place of the default: it keeps what was submitted.
class RecordingGameService : public GameService {
public:
    explicit RecordingGameService(std::vector<GameServiceRequest>& submitted) : mSubmitted(submitted) {}
    void AddPlayer(const GameServiceRequest&) override {}
    void Submit(const GameServiceRequest& request) override {
        mSubmitted.push_back(request);
        request.Complete(kGameServiceNotSupported);
    }
    bool IsInitialized() const override { return true; }
    bool IsPlayerSignedIn(const PlayerId&) const override { return true; }
    bool IsPlayerSignedInAt(uint32_t) const override { return true; }
    const PlayerId* GetPlayer(uint32_t) const override { return &mPlayer; }
    void Update() override {}

private:
    std::vector<GameServiceRequest>& mSubmitted;
    PlayerId mPlayer = PlayerId::FromString("QU_alice");
};

class GameServiceScriptTest : public scripttest::ScriptFixture {
protected:
    GameServiceScriptTest() {
        DestroyGameService();
        InstallGameService(std::make_unique<RecordingGameService>(submitted));
    }
    // The service records into this test's list: it must not outlive the test.
    ~GameServiceScriptTest() override { DestroyGameService(); }
    std::vector<GameServiceRequest> submitted;
};

TEST_F(GameServiceScriptTest, AchievementsAreRegisteredAndAwardedByName) {
    EXPECT_EQ(Run(R"(
        TheGameService:RegisterAchievement("first_night", "ACH_OLD")
        TheGameService:RegisterAchievement("First_Night", "ACH_FIRST_NIGHT_SURVIVED_WITH_A_LONG_NAME")
        TheGameService:AwardAchievement("never_registered")
        TheGameService:AwardAchievement("first_night")
    )"),
              "");
    EXPECT_TRUE(log.Contains("[GameService] AwardAchievement failed: never_registered is not a valid achievement."));
    ASSERT_EQ(submitted.size(), 1u);  // the unknown name submitted nothing
    const GameServiceRequest& award = submitted[0];
    EXPECT_EQ(award.kind, GameServiceRequest::kAwardAchievement);
    EXPECT_EQ(award.player, PlayerId::FromString("QU_alice"));
    // The second registration of the name (case does not matter) replaced the first, cut to 31.
    EXPECT_STREQ(award.achievement.GetString(), "ACH_FIRST_NIGHT_SURVIVED_WITH_A");
    EXPECT_EQ(award.progress, 1.0f);
    EXPECT_EQ(award.context, &application.gameService);
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(GameServiceScriptTest, TheClassHasNoConstructorAndChecksItsObject) {
    EXPECT_EQ(Run(R"(
        eq(GameService.new, nil, "no new")
        eq(getmetatable(GameService).__call, nil, "no __call")
        eq(string.sub(tostring(TheGameService), 1, 13), "GameService (", "text")
    )"),
              "");
    EXPECT_NE(Run("GameService.AwardAchievement({}, 'first_night')").find("Bad argument supplied."), std::string::npos);
    EXPECT_EQ(Run("TheGameService:AwardAchievement()"), "");  // no name: reported, nothing else
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(submitted.empty());
}

TEST_F(GameServiceScriptTest, TheDedicatedServerRegistersNoAchievement) {
    testsupport::FlavourScope flavour{ProcessFlavour::DedicatedServer};
    EXPECT_EQ(Run(R"(
        TheGameService:RegisterAchievement("first_night", "ACH_FIRST")
        TheGameService:AwardAchievement("first_night")
    )"),
              "");
    EXPECT_NE(Run("TheGameService:RegisterAchievement({}, 'x')"), "");  // the name must be a text
    EXPECT_TRUE(log.Contains("[GameService] AwardAchievement failed: first_night is not a valid achievement."));
    EXPECT_TRUE(submitted.empty());
}

}  // namespace
