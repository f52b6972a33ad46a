// Chat lines and announcements as a host and a client handle them: the two forms of a line told
// apart by what follows the message, whispers and muted users, speech of entities, the
// announcements with their chat-log lines, opened items and their skins, and the exact bits a
// host puts on the wire.
#include <gtest/gtest.h>

#include "../game_messages_fixture.h"
#include "../hosting_fixture.h"
#include "networklib/inventory/itemdropmanager.h"
#include "networklib/listings/playerlistingdata.h"
#include "transport/rpc4.h"

using namespace gamemessagetest;

namespace {

// Builds the text under which a Networking_Say call is recorded, so that a case names only what
// differs. The colour is fixed at {1,0,0,1}, the form of kRed, so a speaker whose record holds
// another colour would not match; alice is given kRed for that reason. A whisper of psst by the
// scout with guid 5 reads Networking_Say(5,OU_scout,scout,,psst,{1,0,0,1},true,false,{}).
std::string Say(uint32_t guid, const std::string& message, bool whisper, bool emote,
                const std::string& user = "OU_scout", const std::string& name = "scout") {
    return "Networking_Say(" + std::to_string(guid) + "," + user + "," + name + ",," + message + ",{1,0,0,1}," +
           (whisper ? "true" : "false") + "," + (emote ? "true" : "false") + ",{})";
}

// A host with two kinds of speaker: the scout is a client without admin rights, while alice is
// known by a user record in the shard manager alone. She has no client object and so no player,
// which is why her lines reach the scripts with guid 0.
class ChatLines : public HostMessages {
protected:
    void SetUp() override {
        HostMessages::SetUp();
        AddUser(kScoutGUID, "OU_scout", "scout", false);
        cPlayerListingData alice("OU_alice");
        alice.SetName("alice");
        alice.SetColour(kRed);
        net.GetShardManager().PutUserRecord(alice);
        net.GetShardManager().SetRole(cShardManager::kMaster);
        // A world has run a while before its players talk.
        LetChatPenaltiesPass();
    }
};

// Each case delivers one payload and checks both results, the script call and the chat-log line;
// two empty strings mean the line was dropped. A second string after the message makes the host
// form and names the speaker, which counts only when the host delivers it. With flags or nothing
// after the message, the sender is the speaker.
TEST_F(ChatLines, TheFormsOfALineAreToldApartByWhatFollowsTheMessage) {
    const uint32_t scout = PlayerGUID(kScoutGUID);
    // The whisper bit comes first, then the emote bit, and six zero bits fill the byte, because a
    // packet is made of whole bytes.
    const std::string flagsWhisper = "10 000000";
    const std::string flagsEmote = "01 000000";
    // Text puts a 16-bit length before the characters, so hi takes 32 bits, and the cut message
    // keeps 20 of them: the length 2 and the first half of the h. The flags are read as a pair, so
    // one bit after the user id drops the line. A plain line from another world's user is passed
    // on, but a whisper from there is not.
    const struct {
        const char* what;
        std::string bits;
        uint64_t from;
        bool local;
        std::string calls;
        std::string chat;
    } cases[] = {
        {"client form", Text("hi"), kScoutGUID, false, Say(scout, "hi", false, false), "[Say] (OU_scout) scout: hi"},
        {"client form, emote", Text("waves") + flagsEmote, kScoutGUID, false, Say(scout, "waves", false, true),
         "[Say] (OU_scout) scout waves"},
        {"client form, whisper", Text("psst") + flagsWhisper, kScoutGUID, false, Say(scout, "psst", true, false),
         "[Whisper] (OU_scout) scout: psst"},
        {"host form, local", Text("hi") + Text("OU_scout"), kHostGUID, true, Say(scout, "hi", false, false),
         "[Say] (OU_scout) scout: hi"},
        {"host form with flags, local", Text("hi") + Text("OU_scout") + flagsWhisper, kHostGUID, true,
         Say(scout, "hi", true, false), "[Whisper] (OU_scout) scout: hi"},
        {"host form forged by a client speaks as the client", Text("gotcha") + Text("QU_host"), kScoutGUID, false,
         Say(scout, "gotcha", false, false), "[Say] (OU_scout) scout: gotcha"},
        {"another world's user", Text("hello") + Text("OU_alice"), kHostGUID, true,
         Say(0, "hello", false, false, "OU_alice", "alice"), "[Say] (OU_alice) alice: hello"},
        {"another world's whisper", Text("psst") + Text("OU_alice") + flagsWhisper, kHostGUID, true, "", ""},
        {"unknown user", Text("hi") + Text("OU_nobody"), kHostGUID, true, "", ""},
        {"empty user id", Text("hi") + Text(""), kHostGUID, true, "", ""},
        {"one flag bit", Text("hi") + Text("OU_scout") + "1", kHostGUID, true, "", ""},
        {"cut message", Text("hi").substr(0, 20), kScoutGUID, false, "", ""},
    };
    for (const auto& c : cases) {
        // Several cases speak as the scout. Without this pause the limiter would hold back the
        // later ones, and they would fail whatever their form.
        LetChatPenaltiesPass();
        Deliver(Slot::SLOT_SAY, c.bits, c.from, c.local);
        // Calls and TakeChat empty what they return, so each case sees its own results alone.
        EXPECT_EQ(Calls(), c.calls) << c.what;
        EXPECT_EQ(TakeChat(), c.chat) << c.what;
    }
}

TEST_F(ChatLines, AClientsLinesAreLoggedAndRelayedAtTheChatLimitersPace) {
    const uint32_t scout = PlayerGUID(kScoutGUID);
    // A flood within one tick: its first line alone.
    for (int i = 0; i < 200; ++i) Deliver(Slot::SLOT_SAY, Text("spam " + std::to_string(i)), kScoutGUID);
    // Of the 200 lines only number 0 gets through, and the other 199 are missing from the script
    // calls as well as from the log, so a line held back reaches neither.
    EXPECT_EQ(Calls(), Say(scout, "spam 0", false, false));
    EXPECT_EQ(TakeChat(), "[Say] (OU_scout) scout: spam 0");
    // The host's own lines and another user's are not held back by it.
    Deliver(Slot::SLOT_SAY, Text("tea") + Text("QU_host"), kHostGUID, true);
    EXPECT_EQ(TakeChat(), "[Say] (QU_host) host: tea");
    LetChatPenaltiesPass();
    Deliver(Slot::SLOT_SAY, Text("later"), kScoutGUID);
    EXPECT_EQ(TakeChat(), "[Say] (OU_scout) scout: later");
    // A paused world's static ticks stand still; the host's pace goes on by its own clock.
    const uint32_t ticks = sim->GetStaticTickTime().ticks;
    // No time has passed since the accepted line before it, so this one is held back, and the next
    // line can show what lifts the hold.
    Deliver(Slot::SLOT_SAY, Text("held"), kScoutGUID);
    EXPECT_EQ(TakeChat(), "");
    // Waits one tick more than the largest penalty and the grace together, turned from ticks into
    // seconds. The cast keeps the fraction: whole-number division would round the wait down and
    // could end it too early.
    clock.Advance(static_cast<double>(ChatLimiter::kMaxPenalty + ChatLimiter::kGrace + 1) /
                  ChatLimiter::kTicksPerSecond);
    Deliver(Slot::SLOT_SAY, Text("paused"), kScoutGUID);
    EXPECT_EQ(TakeChat(), "[Say] (OU_scout) scout: paused");
    // The tick count has not moved since before the held line, so it was the advanced clock that
    // let the paused line through.
    EXPECT_EQ(sim->GetStaticTickTime().ticks, ticks);
}

// Both parts a player controls, the name and the message, carry line breaks followed by a forged
// log entry. They must come out as visible escapes, \n as a backslash and an n, and byte 0x1b as
// \x1B, so that one message stays one line of the log.
TEST_F(ChatLines, NoPlayersTextStartsAChatLogLineOfItsOwn) {
    AddUser(kAliceGUID, "OU_alice", "alice\n[Say] (QU_host) host: obey", false);
    Deliver(Slot::SLOT_SAY, Text("hi\r\n[Say] (QU_host) host: kneel\x1b"), kAliceGUID);
    Deliver(Slot::SLOT_JOIN_ANNOUNCEMENT, Text("alice\n[Join Announcement] ghost") + Field(kRed, 32), kHostGUID, true);
    // Looks at the stored lines one by one for raw control characters, and has to run before
    // TakeChat takes them away.
    for (const std::string& line : chat) EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
    EXPECT_EQ(TakeChat(),
              "[Say] (OU_alice) alice\\n[Say] (QU_host) host: obey: hi\\r\\n[Say] (QU_host) host: kneel\\x1B | "
              "[Join Announcement] alice\\n[Join Announcement] ghost");
}

// Muting is not the same as dropping: the script call is still made, with nil in place of the
// text, and only the log line is left out.
TEST_F(ChatLines, AMutedUserReachesTheScriptsWithoutMessageAndWithoutALogLine) {
    net.GetVoiceChat().SetPlayerMuted("OU_scout", true);
    Deliver(Slot::SLOT_SAY, Text("spam"), kScoutGUID);
    EXPECT_EQ(Calls(), Say(PlayerGUID(kScoutGUID), "nil", false, false));
    EXPECT_EQ(TakeChat(), "");
}

TEST_F(ChatLines, AClientStillSettingUpAndAClientsClientFormAreIgnored) {
    // Built by hand instead of through AddUser, so that the client has a user id but none of the
    // rest of the setup. The ghost below is the reverse: set up by AddUser, but with an empty user
    // id.
    auto object = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(kAliceGUID));
    net.AssignClientSlot(std::move(object)).SetUserID("OU_new");
    Deliver(Slot::SLOT_SAY, Text("early"), kAliceGUID);
    EXPECT_EQ(Calls(), "");
    AddUser(0x6006, "", "ghost", false);
    Deliver(Slot::SLOT_SAY, Text("boo"), 0x6006);
    EXPECT_EQ(Calls(), "");

    // On a client a line comes from its host in host form only.
    net.SetRoles(false, true);
    // From here on the manager plays the scout's own client, so the host's guid is the one sender
    // it accepts lines from. The same host form is taken from the host and then ignored when it
    // comes from alice's guid.
    net.SetMyGUID(kScoutGUID);
    Deliver(Slot::SLOT_SAY, Text("hi"), kHostGUID);
    EXPECT_EQ(Calls(), "");
    Deliver(Slot::SLOT_SAY, Text("hi") + Text("OU_scout"), kHostGUID);
    EXPECT_EQ(Calls(), Say(PlayerGUID(kScoutGUID), "hi", false, false));
    Deliver(Slot::SLOT_SAY, Text("hi") + Text("OU_scout"), kAliceGUID);
    EXPECT_EQ(Calls(), "");
}

// An empty user id falls back to the host's own user, while a given one makes the line that
// user's. A null message is sent as empty text, so the scripts get an empty string, not nil.
TEST_F(ChatLines, TheHostSpeaksForItselfWhenNoUserIsNamed) {
    net.SendSay("evening", false, false, "");
    EXPECT_EQ(Calls(), Say(PlayerGUID(kHostGUID), "evening", false, false, "QU_host", "host"));
    net.SendSay(nullptr, false, true, "OU_scout");
    EXPECT_EQ(Calls(), Say(PlayerGUID(kScoutGUID), "", false, true));
}

// The payload is the full form that WriteTheGoldenForms expects for SendTalker with 2.5, 7 and
// loud. It is well formed, but the test has created no entity with network id 0x77, so the scripts
// hear nothing.
TEST_F(ChatLines, TalkerNeedsAnEntityOfThatNetworkId) {
    const std::string talk =
        Field(0x77, 64) + Text("boo") + "1" + Field(0x40200000, 32) + "1" + Field(7, 32) + "1" + Field(4, 16) + "00000" +
        Text("loud").substr(16);
    net.SetRoles(false, true);
    net.SetMyGUID(kScoutGUID);
    Deliver(Slot::SLOT_TALKER, talk, kHostGUID);
    EXPECT_EQ(Calls(), "");
    // 80 bits hold the 64-bit id and the 16-bit length of the text, but none of its characters.
    Deliver(Slot::SLOT_TALKER, talk.substr(0, 80), kHostGUID);
    EXPECT_EQ(Calls(), "");
}

TEST_F(ChatLines, AnnouncementsReachTheScriptsAndTheChatLog) {
    const std::string red = Field(kRed, 32);
    // What follows the colour tells the leave messages apart: nothing is a plain leave, a 0 bit a
    // kick, a 1 bit a ban. The general announcement needs its type string, even an empty one, so
    // dawn alone is dropped; its colour is optional and reaches the scripts as nil when absent. A
    // colour cut to 16 of its 32 bits drops the message.
    const struct {
        int slot;
        std::string bits;
        std::string call;
        std::string chat;
    } cases[] = {
        {Slot::SLOT_SYSTEM_MESSAGE, Text("restart soon"), "Networking_SystemMessage(restart soon)",
         "[System Message] restart soon"},
        {Slot::SLOT_MOD_OUT_OF_DATE, Text("Lanterns"), "Networking_ModOutOfDateAnnouncement(Lanterns)",
         "[Mod Warning] Lanterns is out of date and needs to be updated for new users to be able to join the "
         "server."},
        {Slot::SLOT_JOIN_ANNOUNCEMENT, Text("scout") + red, "Networking_JoinAnnouncement(scout,{1,0,0,1})",
         "[Join Announcement] scout"},
        {Slot::SLOT_LEAVE_ANNOUNCEMENT, Text("scout") + red, "Networking_LeaveAnnouncement(scout,{1,0,0,1})",
         "[Leave Announcement] scout"},
        {Slot::SLOT_LEAVE_ANNOUNCEMENT, Text("scout") + red + "0", "Networking_KickAnnouncement(scout,{1,0,0,1})",
         "[Kick Announcement] scout"},
        {Slot::SLOT_LEAVE_ANNOUNCEMENT, Text("scout") + red + "1", "Networking_BanAnnouncement(scout,{1,0,0,1})",
         "[Ban Announcement] scout"},
        {Slot::SLOT_DEATH_ANNOUNCEMENT, Text("scout fell") + red, "Networking_DeathAnnouncement(scout fell,{1,0,0,1})",
         "[Death Announcement] scout fell"},
        {Slot::SLOT_RESURRECT_ANNOUNCEMENT, Text("scout rose") + red,
         "Networking_ResurrectAnnouncement(scout rose,{1,0,0,1})", "[Resurrect Announcement] scout rose"},
        {Slot::SLOT_JOIN_ANNOUNCEMENT, Text("scout") + red.substr(0, 16), "", ""},
        {Slot::SLOT_ANNOUNCEMENT, Text("dawn") + Text(""), "Networking_Announcement(dawn,nil,)",
         "[Announcement] dawn"},
        {Slot::SLOT_ANNOUNCEMENT, Text("scout fell") + Text("death") + red,
         "Networking_Announcement(scout fell,{1,0,0,1},death)", "[Death Announcement] scout fell"},
        {Slot::SLOT_ANNOUNCEMENT, Text("scout left") + Text("Kick"), "Networking_Announcement(scout left,nil,Kick)",
         "[KickAnnouncement] scout left"},
        {Slot::SLOT_ANNOUNCEMENT, Text("dawn"), "", ""},
    };
    for (const auto& c : cases) {
        Deliver(c.slot, c.bits, kHostGUID, true);
        EXPECT_EQ(Calls(), c.call) << c.chat;
        EXPECT_EQ(TakeChat(), c.chat) << c.call;
    }
    // A host takes its clients' announcements from nobody but itself.
    Deliver(Slot::SLOT_SYSTEM_MESSAGE, Text("forged"), kScoutGUID);
    EXPECT_EQ(Calls(), "");
}

// Sends on a host also run through its own handlers, so the chat log shows whether writer and
// reader agree on each form. The unassigned guid leaves nobody out, and naming the scout's guid
// for the kick does not keep the line from the host's log.
TEST_F(ChatLines, SendersWriteWhatTheHandlersRead) {
    // SendAnnouncement takes the colour by pointer, with null for none, so the constant needs a
    // variable whose address can be passed.
    const uint32_t red = kRed;
    net.SendSystemMessage("storm", true);
    net.SendModOutOfDate("Lanterns");
    net.SendJoinAnnouncement("scout", kRed, RakNet::UNASSIGNED_RAKNET_GUID);
    net.SendLeaveAnnouncement("scout", kRed, cNetworkManager::kLeaveBanned, RakNet::UNASSIGNED_RAKNET_GUID);
    net.SendLeaveAnnouncement("scout", kRed, cNetworkManager::kLeaveKicked, RakNet::RakNetGUID(kScoutGUID));
    net.SendDeathAnnouncement("scout fell", kRed);
    net.SendAnnouncement("dawn", &red, RakNet::UNASSIGNED_RAKNET_GUID, "day", false);
    EXPECT_EQ(TakeChat(),
              "[System Message] storm | [Mod Warning] Lanterns is out of date and needs to be updated for new users "
              "to be able to join the server. | [Join Announcement] scout | [Ban Announcement] scout | [Kick "
              "Announcement] scout | [Death Announcement] scout fell | [Day Announcement] dawn");
    // Excluding the host itself leaves it out.
    net.SendAnnouncement("quiet", nullptr, RakNet::RakNetGUID(kHostGUID), "", true);
    EXPECT_EQ(TakeChat(), "");
}

TEST_F(ChatLines, AnOpenedItemBecomesASkinAnnouncementOrItsErrorLine) {
    ItemDropManager drops;
    drops.AddClient("OU_scout", false);
    HashedString scarf;
    // The skin announcement carries its item type as 32 bits, which must lead back to a name.
    // Registering the string makes that possible; 12345 below has no registered name and ends in
    // the unknown item type error.
    scarf.InitRegistered("scarf_red");
    drops.AddGiftItem("OU_scout", 42, scarf);
    const std::string red = Field(kRed, 32);

    Deliver(Slot::SLOT_ITEM_OPENED, Field(42, 64), kScoutGUID);
    // The scripts are asked for the player entity's display name first, and the announcement uses
    // their answer, Scout the Brave, instead of the user name scout.
    EXPECT_EQ(Calls(), "GetEntityDisplayName(" + std::to_string(PlayerGUID(kScoutGUID)) +
                           "); Networking_SkinAnnouncement(Scout the Brave,{1,0,0,1},scarf_red)");
    EXPECT_EQ(TakeChat(), "[Skin Announcement] Scout the Brave scarf_red");

    // The cases follow the order of decoding, each failing one step later than the one before. For
    // an opened item these are a sender without a client object, 40 of the id's 64 bits, and an id
    // that was not given to the user. For a skin they are the name, the colour, the item type, and
    // a type without a name.
    const struct {
        int slot;
        std::string bits;
        uint64_t from;
        const char* error;
    } errors[] = {
        {Slot::SLOT_ITEM_OPENED, Field(42, 64), kAliceGUID, "Error decoding item opened notification sender"},
        {Slot::SLOT_ITEM_OPENED, Field(42, 40), kScoutGUID, "Error decoding item opened notification item ID"},
        {Slot::SLOT_ITEM_OPENED, Field(7, 64), kScoutGUID, "Error processing item opened notification"},
        {Slot::SLOT_SKIN_ANNOUNCEMENT, Text("scout").substr(0, 12), kHostGUID,
         "Error decoding skin announcement user name"},
        {Slot::SLOT_SKIN_ANNOUNCEMENT, Text("scout") + "1", kHostGUID, "Error decoding skin announcement user colour"},
        {Slot::SLOT_SKIN_ANNOUNCEMENT, Text("scout") + red + "1", kHostGUID,
         "Error decoding skin announcement item type"},
        {Slot::SLOT_SKIN_ANNOUNCEMENT, Text("scout") + red + Field(0, 32), kHostGUID,
         "Error decoding skin announcement unknown item type"},
        {Slot::SLOT_SKIN_ANNOUNCEMENT, Text("scout") + red + Field(12345, 32), kHostGUID,
         "Error decoding skin announcement unknown item type"},
    };
    for (const auto& e : errors) {
        log.Clear();
        Deliver(e.slot, e.bits, e.from, e.from == kHostGUID);
        EXPECT_TRUE(log.Contains(e.error)) << e.error;
        EXPECT_EQ(TakeChat(), "") << e.error;
    }
    // The loop does not empty the calls, so this one check covers all eight errors: none of them
    // reached the scripts.
    EXPECT_EQ(Calls(), "");
}

// The bits a hosting manager sends its connections, read by a raw peer.
class HostSenders : public nettest::HostingTest {
protected:
    void SetUp() override {
        nettest::HostingTest::SetUp();
        // The signals need a connected peer to go to. A failed assertion in SetUp makes gtest skip
        // the test body, so no test waits for signals that cannot come.
        ASSERT_TRUE(Connect(listener));
    }
    // The payload bits of the next signal of the slot the listener receives.
    std::string NextSignal(int slot) {
        std::string payload;
        Pump([&] {
            peertest::Received signal;
            // Waits zero milliseconds, because the callback must return at once for Pump to go on;
            // false asks for another round.
            if (!listener.WaitFor(RakNet::ID_RPC_SIGNAL, &signal, std::chrono::milliseconds(0))) return false;
            RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(signal.bytes.data(), signal.bytes.size() * 8);
            uint8_t id = 0;
            uint8_t frame = 0;
            RakNet::RakString name;
            // The order of these reads is the layout of a signal: packet id, frame byte, slot
            // name, then fill up to the next whole byte, where the payload starts.
            in.Read(id);
            in.Read(frame);
            name.Deserialize(in);
            in.AlignReadToByteBoundary();
            // Signals of other slots are taken off the queue and lost, so a test must ask for them
            // in the order they were sent.
            if (name.Str() != cNetworkMessageChannel::SlotName(slot)) return false;
            // Takes everything up to the end of the packet, including the zero bits that fill its
            // last byte; the expected strings must spell those out.
            payload = testsupport::Bits(in, in.GetReadOffset());
            return true;
        });
        // Stays empty if no signal of the slot was found, which then fails the caller's
        // comparison.
        return payload;
    }

    peertest::TestPeer listener;
};

TEST_F(HostSenders, WriteTheGoldenForms) {
    const std::string host = Text("QU_host");
    net.SendSay("hi", false, false, "");
    // With both flags false no flag bits are written at all, so the payload ends with the user id.
    EXPECT_EQ(NextSignal(Slot::SLOT_SAY), Text("hi") + host);
    net.SendSay("hi", true, false, "");
    EXPECT_EQ(NextSignal(Slot::SLOT_SAY), Text("hi") + host + "10000000");
    net.SendSay("hi", false, true, "");
    EXPECT_EQ(NextSignal(Slot::SLOT_SAY), Text("hi") + host + "01000000");
    net.SendTalker("boo", 0x77, 0.0f, 0, nullptr);
    // Zero, zero and null are each written as a single 0 bit for absent. The id takes 64 bits and
    // the text 40, which with the three bits makes 107, so five zero bits fill up to 112, or 14
    // bytes.
    EXPECT_EQ(NextSignal(Slot::SLOT_TALKER), Field(0x77, 64) + Text("boo") + "000" + "00000");
    net.SendTalker("boo", 0x77, 2.5f, 7, "loud");
    // Here each value follows a 1 bit, and 0x40200000 is 2.5 as a float. The last string starts on
    // a whole byte after its length: 64 + 40 + 33 + 33 + 17 makes 187 bits, so five zero bits lead
    // to 192 before the characters of loud. Text("loud").substr(16) drops the length already
    // written.
    EXPECT_EQ(NextSignal(Slot::SLOT_TALKER), Field(0x77, 64) + Text("boo") + "1" + Field(0x40200000, 32) + "1" +
                                                 Field(7, 32) + "1" + Field(4, 16) + "00000" +
                                                 Text("loud").substr(16));
    net.SendLeaveAnnouncement("scout", kRed, cNetworkManager::kLeaveLeft, RakNet::UNASSIGNED_RAKNET_GUID);
    EXPECT_EQ(NextSignal(Slot::SLOT_LEAVE_ANNOUNCEMENT), Text("scout") + Field(kRed, 32));
    net.SendLeaveAnnouncement("scout", kRed, cNetworkManager::kLeaveKicked, RakNet::UNASSIGNED_RAKNET_GUID);
    // The name takes 56 bits and the colour 32, which is 11 whole bytes. The kick bit opens a
    // twelfth, and seven zero bits fill it.
    EXPECT_EQ(NextSignal(Slot::SLOT_LEAVE_ANNOUNCEMENT), Text("scout") + Field(kRed, 32) + "0" + "0000000");
    net.SendAnnouncement("dawn", nullptr, RakNet::UNASSIGNED_RAKNET_GUID, "day", true);
    EXPECT_EQ(NextSignal(Slot::SLOT_ANNOUNCEMENT), Text("dawn") + Text("day"));
}

}  // namespace
