// TwitchOptions over the idle broadcast stream: the answers of a fresh service, login and forget,
// the visible-chat setting saved with the client settings, the dedicated server's difference, and
// the chat, login and status events reaching the scripts.
#include <gtest/gtest.h>

#include "game/script_fixture.h"
#include "gamelib/broadcaststream.h"
#include "support/flavour_scope.h"
#include "systemlib/inifile.h"
#include "systemlib/persistentstorage.h"

namespace {

TEST(BroadcastStream, StateTexts) {
    const char* texts[] = {
        "Uninitialized", "Stream Logged Out",     "Authenticating",      "Streaming Authenticated", "Logging In",
        "Logged In",     "Finding Ingest Server", "Found Ingest Server", "Ready To Stream",         "Streaming",
        "Paused"};
    // The array index is the state number, so the order of the texts matters. The eleven entries
    // cover 0 to 10, and the checks below take the nearest value outside each end.
    for (int32_t state = 0; state <= 10; ++state) EXPECT_STREQ(BroadcastStream::GetStateText(state), texts[state]);
    EXPECT_STREQ(BroadcastStream::GetStateText(11), "Invalid State");
    EXPECT_STREQ(BroadcastStream::GetStateText(-1), "Invalid State");
    BroadcastStream stream(nullptr);
    stream.SetStateOverride("Offline for maintenance");
    EXPECT_EQ(stream.GetStreamingStateString(), "Offline for maintenance");
}

class TwitchOptionsTest : public scripttest::ScriptFixture {
protected:
    // The storage root must point at the temporary directory before the folders are created and
    // the settings loaded, or those steps would work on another location. The settings are
    // installed before the script creates the component. EXPECT_EQ is used because gtest's ASSERT
    // macros cannot be used in a constructor.
    TwitchOptionsTest() {
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(storage.Path());
        PersistentStorage::CreateAgreementsFolders();
        PersistentStorage::CreateUserFolders();
        settings.LoadAll();
        SetIniFileSet(&settings);
        EXPECT_EQ(Run("twitch = RurIze:CreateEntity():AddTwitchOptions()"), "");
    }
    ~TwitchOptionsTest() override {
        // The destructor body runs before the members are destroyed, so the installed pointer is
        // cleared while settings still exists.
        SetIniFileSet(nullptr);
        PersistentStorage::ResetState();
    }

    // Members are destroyed in reverse order, so settings goes before the directory that holds its
    // files.
    testsupport::TempDir storage;
    IniFileSet settings;
};

TEST_F(TwitchOptionsTest, AFreshServiceLoginAndForget) {
    // Before Login, SetBroadcastingEnabled(true) leaves the flag false; Login is what turns it on.
    // Forget does not return to state 0: the text becomes "Stream Logged Out", which counts as
    // initialised but not as past it.
    EXPECT_EQ(Run(R"(
        eq(twitch:IsInitialized(), false, "initialised")
        eq(twitch:GetStreamingStateString(), "Uninitialized", "text")
        eq(twitch:GetStreamingState(), 0, "state")
        eq(twitch:GetVisibleChatEnabled(), true, "chat")
        eq(twitch:IsStreaming(), false, "streaming")
        eq(twitch:Start(), false, "start")
        eq(twitch:SupportedByPlatform(), false, "supported")
        eq(twitch:GetUserName() .. twitch:GetChannelURL() .. twitch:GetChannelName(), "", "texts")
        twitch:ToggleStreaming() twitch:Stop() twitch:SetBroadcastingEnabled(true)
        eq(twitch:GetBroadcastingEnabled(), false, "setting it changes nothing")
        twitch:Login()
        eq(twitch:GetBroadcastingEnabled(), true, "after login")
        twitch:Forget()
        eq(twitch:IsInitialized(), true, "forgotten: initialised")
        eq(twitch:IsPastInitializedState(), false, "but not past it")
        eq(twitch:GetStreamingStateString(), "Stream Logged Out", "forgotten")
        eq(TwitchOptions.new, nil, "no constructor")
    )"),
              "");
    // The dot call passes self explicitly, which lets the test give Login something other than the
    // twitch component. Run returns the error text, so the message is searched for within it.
    EXPECT_NE(Run("TwitchOptions.Login(TheGameService)").find("Bad argument supplied."), std::string::npos);
}

TEST_F(TwitchOptionsTest, VisibleChatIsSavedWithTheClientSettingsExceptOnTheServer) {
    EXPECT_EQ(Run("twitch:SetVisibleChatEnabled(false) twitch:SaveSettings()"), "");
    // A separate IniFile reads the file back from disk, which shows that SaveSettings wrote it and
    // did not only change the settings in memory.
    IniFile saved;
    ASSERT_TRUE(saved.Load(IniFileSet::ClientPath()));
    EXPECT_STREQ(saved.GetValue("TWITCH", "visible_chat", ""), "false");

    testsupport::FlavourScope flavour{ProcessFlavour::DedicatedServer};
    EXPECT_EQ(Run("twitch:SetVisibleChatEnabled(true) eq(twitch:GetVisibleChatEnabled(), true, 'flag')"), "");
    // The flag in the component is now true, yet the client settings still hold the "false" stored
    // earlier, so on a dedicated server the setter does not reach them.
    EXPECT_STREQ(settings.GetClientIni()->GetValue("TWITCH", "visible_chat", ""), "false");
}

TEST_F(TwitchOptionsTest, ChatLoginAndStatusEventsReachTheScripts) {
    // The handlers append to the global table heard, which outlives this chunk and is read by the
    // last Run.
    EXPECT_EQ(Run(R"(
        heard = {}
        function OnTwitchMessageReceived(user, text, colour) heard[#heard + 1] = user .. ":" .. text .. ":" .. colour end
        function OnTwitchLoginAttempt(ok, code) heard[#heard + 1] = "login:" .. tostring(ok) .. ":" .. code end
        function OnTwitchChatStatusUpdate(status) heard[#heard + 1] = "status:" .. status end
    )"),
              "");
    cEventDispatcher& events = *game.GetSecondEventDispatcher();
    cEvent message;
    // Type 3 reaches the message handler with mText as user, mDetails as text and mValue as
    // colour, giving "scout:hello camp:7".
    message.type = 3;
    message.mText = "scout";
    message.mDetails = "hello camp";
    message.mValue = 7;
    EXPECT_TRUE(events.Dispatch(message));
    cEvent login;
    // For type 4, mDown becomes the ok argument and mValue the code, giving "login:true:200".
    login.type = 4;
    login.mDown = true;
    login.mValue = 200;
    EXPECT_TRUE(events.Dispatch(login));
    cEvent status;
    status.type = 5;
    status.mValue = 2;
    EXPECT_TRUE(events.Dispatch(status));
    cEvent other;
    // Nothing handles type 6 on this dispatcher, so Dispatch returns false and heard stays at
    // three entries.
    other.type = 6;
    EXPECT_FALSE(events.Dispatch(other));
    EXPECT_EQ(Run("eq(table.concat(heard, ' '), 'scout:hello camp:7 login:true:200 status:2', 'heard')"), "");
}

}  // namespace
