// The SoundEmitter component between a server without sound and a client that hears it, in one
// process: what the server records, the bits its channel carries, and what the client plays.
#include <gtest/gtest.h>

#include <string>

#include "component_sides.h"
#include "game/components/soundemittercomponent.h"
#include "soundlib/soundevent.h"
#include "soundlib/soundsystem.h"
#include "support/sound/loopback_sound.h"

namespace {

using RakNet::BitStream;
using testsupport::Bits;
using testsupport::Field;
using testsupport::Strip;

// Both events play the same short file, but "hum" loops, so after the file's length one has ended
// and the other has not. "hum" also has two parameters, which allows records with one and with
// several.
const char* kProject = R"({"project": "test", "categories": {"sfx": {}},
  "events": {"tone": {"category": "sfx", "sources": ["tone.ogg"]},
             "hum": {"category": "sfx", "sources": ["tone.ogg"], "loop": true,
                     "parameters": {"level": {"min": 0, "max": 1, "default": 1}, "pitch": {}}}}})";

// A RakString's bits when it starts at the given bit offset: its 16-bit length, zeros up to the
// next byte, its bytes.
std::string StringBits(const std::string& text, size_t offset) {
    std::string bits = Field(text.size(), 16);
    // At offset 41 the length ends at bit 57, so 7 zeros lead to bit 64. The outer % 8 turns a
    // full 8 into 0 when the length already ends on a byte boundary, as at offset 160.
    bits += std::string((8 - (offset + 16) % 8) % 8, '0');
    for (unsigned char c : text) bits += Field(c, 8);
    return bits;
}

// The channel and the map of named events identify a sound by this hash, which ignores case.
constexpr uint32_t kHum = HashStringNoCase("hum");

class SoundEmitterTest : public componenttest::SidesTest {
protected:
    void SetUp() override {
        componenttest::SidesTest::SetUp();
        WriteData("sound/test.fev", kProject);
        WriteData("sound/tone.ogg", testsupport::EncodeToneOgg({440.0f, 0.5f}));
        sound = loopback.Make();
        ASSERT_NE(sound, nullptr);
        ASSERT_NE(sound->LoadEventProject("sound/test.fev"), nullptr);
        client.game.SetSoundSystem(sound.get());
        server.game.SetSoundSystem(nullptr);  // as the dedicated server's game
        for (componenttest::Side* side : {&server, &client})
            side->manager().GetFactory().RegisterPool<cSoundEmitterComponent>(8);
        // The emitters come last, when both games already have the sound system, or the lack of
        // one, that the tests expect.
        onServer = Emitter(server);
        onClient = Emitter(client);
    }
    void TearDown() override {
        // The simulations go first because their emitters may still hold events of the sound
        // system. Then the game drops its pointer, and only after that is the system destroyed.
        server.sim.reset();
        client.sim.reset();
        client.game.SetSoundSystem(nullptr);
        sound.reset();
        componenttest::SidesTest::TearDown();
    }

    cSoundEmitterComponent* Emitter(componenttest::Side& side) {
        // The prefab name "hero" reappears in the error messages that tests look for in the log.
        Entity* e = side.Make(false, "hero");
        return side.manager().AddComponent<cSoundEmitterComponent>(e);
    }
    // The server's channel, applied to the client; its bits.
    std::string Send(bool initial = false, cSoundEmitterComponent* to = nullptr) {
        BitStream out;
        onServer->Serialize(out, initial);
        // The view is limited to the bits written, not to whole bytes, so padding can't be taken
        // for another record. The dirty state is left alone here; EndUpdate clears it.
        BitStream in = BitStream::ReadOnlyView(out.GetData(), out.GetNumberOfBitsUsed());
        (to ? to : onClient)->Deserialize(in);
        return Bits(out);
    }
    // The end of a network update: the dirty bits go and the update count moves on.
    void EndUpdate() {
        onServer->ClearDirty();
        server.net.GetReplicaManager().RunPass();
    }
    SoundEvent* ClientNamed(uint32_t hash) {
        auto it = onClient->GetNamedEvents().find(hash);
        return it == onClient->GetNamedEvents().end() ? nullptr : it->second;
    }

    testsupport::LoopbackSound loopback;
    std::unique_ptr<SoundSystem> sound;
    cSoundEmitterComponent* onServer = nullptr;
    cSoundEmitterComponent* onClient = nullptr;
};

TEST_F(SoundEmitterTest, AServerWithoutSoundRecordsAndAClientWithoutSoundIgnores) {
    EXPECT_FALSE(onServer->IsSoundEnabled());
    EXPECT_TRUE(onClient->IsSoundEnabled());
    EXPECT_EQ(onClient->GetPendingRecords(), nullptr) << "records are the server's";
    onServer->PlayNamedSound(HashedString("hum"), "test/hum", 1.0f, false);
    // The server hears nothing but still keeps track of what is playing, which it needs for later
    // stops and for joining clients.
    EXPECT_TRUE(onServer->PlayingSound(HashedString("hum")));
    EXPECT_EQ(onServer->GetPendingRecords()->size(), 1u);

    client.game.SetSoundSystem(nullptr);
    // A new emitter is made after the sound system was taken away, so it starts out without sound.
    cSoundEmitterComponent* deaf = Emitter(client);
    EXPECT_FALSE(deaf->IsSoundEnabled());
    Send(false, deaf);
    EXPECT_TRUE(deaf->GetNamedEvents().empty());
    EXPECT_FALSE(deaf->PlayingSound(HashedString("hum")));
}

// The dedicated server's sound system is made but never initialised: with no event system its
// emitters record as without one and play nothing, and received records are ignored.
TEST_F(SoundEmitterTest, ASoundSystemWithoutAnEventSystemOnlyRecords) {
    SoundSystem idle;
    server.game.SetSoundSystem(&idle);
    cSoundEmitterComponent* emitter = Emitter(server);
    EXPECT_FALSE(emitter->IsSoundEnabled());
    emitter->PlayUnnamedSound("test/tone", {}, 1.0f, false);
    emitter->PlayUnnamedSound("test/tone", {}, 1.0f, false);  // once per name and update
    emitter->PlayNamedSound(HashedString("hum"), "test/hum", 1.0f, false);
    ASSERT_NE(emitter->GetPendingRecords(), nullptr);
    // The two plays of the tone count as one record, and the hum is the second.
    EXPECT_EQ(emitter->GetPendingRecords()->size(), 2u);
    EXPECT_TRUE(emitter->PlayingSound(HashedString("hum")));
    EXPECT_TRUE(emitter->GetNamedEvents().empty());
    EXPECT_FALSE(log.Contains("Can't play event"));

    client.game.SetSoundSystem(&idle);
    cSoundEmitterComponent* listener = Emitter(client);
    EXPECT_FALSE(listener->IsSoundEnabled());
    onServer->PlayNamedSound(HashedString("hum"), "test/hum", 1.0f, false);
    Send(false, listener);
    EXPECT_TRUE(listener->GetNamedEvents().empty());
    // Both games must let go of idle before this function returns: it is a local, and the
    // fixture's teardown still uses the games afterwards.
    server.game.SetSoundSystem(nullptr);
    client.game.SetSoundSystem(sound.get());
}

TEST_F(SoundEmitterTest, NamedPlaysStopsAndVolumesTravelAsRecords) {
    onServer->PlayNamedSound(HashedString("hum"), "test/hum", 0.5f, false);
    onServer->PlayNamedSound(HashedString("hum"), "test/hum", 0.5f, false);  // one play record
    // The first two bits are stop-all and mute. The seven flag bits 0001010 are 0x02 for a play
    // and 0x08 for a volume. With 2 + 7 + 32 bits before it, the name starts at offset 41.
    EXPECT_EQ(Send(), Strip("0 0 0001010" + Field(kHum, 32) + StringBits("test/hum", 41) +
                            componenttest::FloatBits(0.5f)));
    SoundEvent* hum = ClientNamed(kHum);
    ASSERT_NE(hum, nullptr);
    EXPECT_EQ(hum->GetVolume(), 0.5f);
    EXPECT_EQ(hum->GetState(), SoundEvent::kStatePlaying | SoundEvent::kStateChannelsActive);
    EndUpdate();
    EXPECT_EQ(Send(), "") << "records go out once";

    // Stopped and started again in one update: one record with 0x04 and 0x02.
    onServer->KillSound(HashedString("hum"));
    onServer->PlayNamedSound(HashedString("hum"), "test/hum", 1.0f, false);
    // No 0x08 and no float this time: a volume of 1 is left out, and the client takes 1 for a
    // missing volume.
    EXPECT_EQ(Send(), Strip("0 0 0000110" + Field(kHum, 32) + StringBits("test/hum", 41)));
    ASSERT_NE(ClientNamed(kHum), nullptr);
    EXPECT_EQ(ClientNamed(kHum)->GetVolume(), 1.0f) << "a new event";
    EndUpdate();

    onServer->SetVolume(HashedString("hum"), 0.25f);
    // A change to a running sound needs only the hash; the event name goes out just with a play.
    EXPECT_EQ(Send(), Strip("0 0 0001000" + Field(kHum, 32) + componenttest::FloatBits(0.25f)));
    EXPECT_EQ(ClientNamed(kHum)->GetVolume(), 0.25f);
    EndUpdate();
    onServer->SetVolume(HashedString("nothing"), 0.25f);
    onServer->KillSound(HashedString("nothing"));
    EXPECT_EQ(Send(), "") << "commands about a sound that is not playing are not recorded";

    onServer->KillSound(HashedString("hum"));
    // A stop is the flag 0x04 and the hash, with nothing after them.
    EXPECT_EQ(Send(), Strip("0 0 0000100" + Field(kHum, 32)));
    EXPECT_EQ(ClientNamed(kHum), nullptr);
    EXPECT_FALSE(onServer->PlayingSound(HashedString("hum")));
}

TEST_F(SoundEmitterTest, OneParameterCarries0x40AndNoCount) {
    onServer->PlayNamedSound(HashedString("hum"), "test/hum", 1.0f, false);
    Send();
    EndUpdate();
    onServer->SetParameter(HashedString("hum"), "level", 0.5f);
    // 0x20 says that parameters follow and 0x40 that there is exactly one, so its name comes
    // straight after the hash at offset 41.
    EXPECT_EQ(Send(), Strip("0 0 1100000" + Field(kHum, 32) + StringBits("level", 41) +
                            componenttest::FloatBits(0.5f)));
    float level = 0.0f;
    ASSERT_TRUE(ClientNamed(kHum)->GetParameter("level", level));
    EXPECT_EQ(level, 0.5f);
}

TEST_F(SoundEmitterTest, ThirtyTwoParametersAreDroppedWithTheirLineAndTheNextRecordStillGoes) {
    cSoundEmitterComponent::Params many;
    // One more than the largest count that can be sent, 31.
    for (int i = 0; i < 32; ++i) many["p" + std::to_string(i)] = 1.0f;
    onServer->PlayUnnamedSound("test/tone", many, 1.0f, false);
    onServer->PlayUnnamedSound("test/tone", {}, 1.0f, false);
    // The oversized record must leave no bits behind, not even its flags: the stream starts as if
    // the second sound were the first. Unnamed records carry no hash, so the name starts at offset
    // 9.
    EXPECT_EQ(Send(), Strip("0 0 0000001" + StringBits("test/tone", 9)));
    EXPECT_TRUE(log.Contains("[SoundEmitter] Error serializing param count for entity hero[" +
                             std::to_string(onServer->GetEntity()->GetGUID()) +
                             "] - 32 params; exceeds maximum size of 31"));
    EXPECT_EQ(onClient->CountOneShots(), 1u);
}

TEST_F(SoundEmitterTest, AParameterlessOneShotStartsOncePerTick) {
    onServer->PlayUnnamedSound("test/tone", {}, 1.0f, false);
    onServer->PlayUnnamedSound("test/tone", {}, 1.0f, false);
    onServer->PlayUnnamedSound("test/tone", {{"level", 0.5f}}, 1.0f, false);
    onServer->PlayUnnamedSound("test/tone", {{"level", 0.5f}}, 1.0f, false);
    // The two plain plays share one record, while each play with parameters gets its own: 1 + 2.
    EXPECT_EQ(onServer->GetPendingRecords()->size(), 3u);
    // PostUpdate ends the tick, so the same sound may be recorded again. It does not empty the
    // pending list, which therefore grows to 4.
    onServer->PostUpdate();
    onServer->PlayUnnamedSound("test/tone", {}, 1.0f, false);
    EXPECT_EQ(onServer->GetPendingRecords()->size(), 4u) << "the next tick";

    onClient->PlayUnnamedSound("test/tone", {}, 1.0f, false);
    onClient->PlayUnnamedSound("test/tone", {}, 1.0f, false);
    // Local plays on the client follow the same rule as recorded ones on the server.
    EXPECT_EQ(onClient->CountOneShots(), 1u);
}

TEST_F(SoundEmitterTest, APlayingNameIsKeptAndLogged) {
    onClient->PlayNamedSound(HashedString("hum"), "test/hum", 1.0f, false);
    SoundEvent* first = ClientNamed(kHum);
    // A name belongs to the first event until that one stops, even when the second call asks for a
    // different event. Comparing the pointers shows that it was not restarted either.
    onClient->PlayNamedSound(HashedString("hum"), "test/tone", 1.0f, false);
    EXPECT_EQ(ClientNamed(kHum), first);
    EXPECT_TRUE(log.Contains("cSoundEmitterComponent::PlaySound() already playing sound named ["));
}

TEST_F(SoundEmitterTest, MutingSendsOnlyTheMuteBitAndStopsTheClientsNamedSounds) {
    onServer->PlayNamedSound(HashedString("hum"), "test/hum", 1.0f, false);
    Send();
    EndUpdate();
    onServer->SetMute(true);
    // Stop-all is 0 and mute is 1, with no stop record for the hum: the client ends its named
    // sounds on seeing the mute.
    EXPECT_EQ(Send(), "01");
    EXPECT_TRUE(onClient->IsMuted());
    EXPECT_TRUE(onClient->GetNamedEvents().empty());
    onServer->PlayNamedSound(HashedString("hum"), "test/hum", 1.0f, false);
    // The hum was playing before the mute, so this also shows that muting removed it from the
    // server's own list.
    EXPECT_FALSE(onServer->PlayingSound(HashedString("hum"))) << "muted: nothing plays";
    EndUpdate();
    onServer->SetMute(false);
    onServer->SetMute(true);
    // Mute is compared with what was last sent, not counted per call. A full update writes it
    // regardless.
    EXPECT_EQ(Send(), "") << "unmuted and muted again: no change to send";
    EXPECT_EQ(Send(true), "01") << "a joining client learns the mute";
}

TEST_F(SoundEmitterTest, ALoneOneBitStopsAllNamedSounds) {
    onServer->PlayNamedSound(HashedString("hum"), "test/hum", 1.0f, false);
    onClient->PlayUnnamedSound("test/tone", {}, 1.0f, false);
    Send();
    EndUpdate();
    onServer->KillAllSounds();
    // Stop-all is the first bit, and when it is all there is to say the channel ends there,
    // without even a mute bit.
    EXPECT_EQ(Send(), "1");
    EXPECT_TRUE(onClient->GetNamedEvents().empty());
    EXPECT_EQ(onClient->CountOneShots(), 1u) << "one-shots play on";
    EXPECT_FALSE(onClient->IsMuted());
}

TEST_F(SoundEmitterTest, AJoiningClientGetsThePlayingSoundWithItsLastVolumeAndParameters) {
    onServer->PlayNamedSound(HashedString("hum"), "test/hum", 1.0f, false);
    // The play record is dropped here, so what a joining client gets below has to come from the
    // server's memory of playing sounds.
    EndUpdate();
    onServer->SetVolume(HashedString("hum"), 0.5f);
    onServer->SetParameter(HashedString("hum"), "level", 0.25f);
    EndUpdate();
    onServer->PlayUnnamedSound("test/tone", {}, 1.0f, false);
    const std::string snapshot = Send(true);
    // Play, volume and a single parameter in one record: 0x02, 0x08, 0x20 and 0x40. The name ends
    // at 41 + 16 + 7 + 64 = 128 and the volume at 160, where "level" begins; its length ends on a
    // byte boundary and needs no padding.
    const std::string expected = "0 0 1101010" + Field(kHum, 32) + StringBits("test/hum", 41) +
                                 componenttest::FloatBits(0.5f) + StringBits("level", 41 + 16 + 7 + 64 + 32) +
                                 componenttest::FloatBits(0.25f);
    // Only the beginning is compared, because the record of the pending one-shot comes after it.
    ASSERT_EQ(snapshot.substr(0, Strip(expected).size()), Strip(expected));
    SoundEvent* hum = ClientNamed(kHum);
    ASSERT_NE(hum, nullptr);
    EXPECT_EQ(hum->GetVolume(), 0.5f);
    float level = 0.0f;
    ASSERT_TRUE(hum->GetParameter("level", level));
    EXPECT_EQ(level, 0.25f);
    EXPECT_EQ(onClient->CountOneShots(), 1u) << "the pending one-shot follows the snapshot";
}

TEST_F(SoundEmitterTest, RunStateTwoStartsNoNamedSoundButOneShots) {
    client.game.SetRunState(GameShell::RUN_STATE_NEITHER);
    onServer->PlayNamedSound(HashedString("hum"), "test/hum", 1.0f, false);
    onServer->PlayUnnamedSound("test/tone", {}, 1.0f, false);
    Send();
    // In this run state the named play is read but not started. The one-shot recorded after it
    // must still be reached.
    EXPECT_TRUE(onClient->GetNamedEvents().empty());
    EXPECT_EQ(onClient->CountOneShots(), 1u);
}

TEST_F(SoundEmitterTest, APredictingClientSkipsPredictedRecords) {
    onClient->GetEntity()->SetIsPredictingMovement(true);
    onServer->PlayUnnamedSound("test/tone", {}, 1.0f, true);
    onServer->PlayNamedSound(HashedString("hum"), "test/hum", 1.0f, true);
    // The unpredicted sound is recorded last, so the client has to read the two skipped records to
    // their end before it can find this one.
    onServer->PlayUnnamedSound("test/tone", {{"level", 1.0f}}, 1.0f, false);
    Send();
    EXPECT_EQ(onClient->CountOneShots(), 1u) << "only the unpredicted one";
    EXPECT_TRUE(onClient->GetNamedEvents().empty());
}

TEST_F(SoundEmitterTest, FinishedSoundsAreLetGoAndFollowTheirEntity) {
    onServer->PlayNamedSound(HashedString("hum"), "test/hum", 1.0f, false);
    Send();
    onClient->PlayUnnamedSound("test/tone", {}, 1.0f, false);
    onClient->GetEntity()->GetComponent<TransformComponent>()->TeleportTo({3, 0, 4});
    onClient->PostUpdate();
    // PostUpdate moves playing events to the entity's current position.
    EXPECT_EQ(ClientNamed(kHum)->GetPosition().x, 3.0f);
    // 0.7 s goes past the end of the half-second tone, while the looping hum starts the same file
    // over.
    loopback.Render(*sound, 0.7);
    onClient->PostUpdate();
    EXPECT_EQ(onClient->CountOneShots(), 0u) << "the half-second tone ended";
    EXPECT_NE(ClientNamed(kHum), nullptr) << "the loop plays on";
    // Only the hum's event is left in use, so the finished tone was given back to the sound system
    // and not just forgotten by the emitter.
    EXPECT_EQ(sound->GetFMODSystem()->CountEventsInUse(), 1u);
}

TEST_F(SoundEmitterTest, ATruncatedChannelStopsAtTheFieldItCannotRead) {
    onServer->PlayNamedSound(HashedString("hum"), "test/hum", 0.5f, false);
    EndUpdate();
    onServer->SetParameter(HashedString("hum"), "level", 0.25f);
    // A second parameter rules out the 0x40 short form, so the record has a count, which one of
    // the cases cuts.
    onServer->SetParameter(HashedString("hum"), "pitch", 0.75f);
    BitStream full;
    onServer->Serialize(full, true);
    // Bit offsets of the fields: the name starts at 41, its length, padding and 8 characters bring
    // the volume to 128, and the 32-bit volume brings the parameters to 160.
    const size_t name = 41, volume = 41 + 16 + 7 + 64, params = volume + 32;
    // Each entry cuts the channel inside one field. Bit 5 lies in the flags (bits 2 to 8), bit 20
    // in the hash (9 to 40), bit 51 in the name's length and bit 81 in its text. The last entry
    // lacks a single bit.
    const struct {
        size_t bits;
        const char* field;
    } cases[] = {{5, "event flags"},   {20, "named sound hash"}, {name + 10, "event name"},
                 {name + 40, "event name"}, {volume + 8, "volume"},  {params + 3, "num params"},
                 {params + 20, "param"},  {full.GetNumberOfBitsUsed() - 1, "param"}};
    for (const auto& c : cases) {
        // Without this, a message from an earlier case could satisfy the check; "event name" and
        // "param" are each expected twice.
        log.Clear();
        cSoundEmitterComponent* fresh = Emitter(client);
        BitStream in = BitStream::ReadOnlyView(full.GetData(), c.bits);
        EXPECT_FALSE(fresh->Deserialize(in)) << c.bits;
        EXPECT_TRUE(log.Contains(std::string("[SoundEmitter] Error deserializing ") + c.field + " for entity hero["))
            << c.bits << " " << c.field;
    }
}

TEST_F(SoundEmitterTest, AServerEmitterGoesWithoutRecordingIntoFreedLists) {
    // The sound is left playing on purpose, so that the emitter still has something to stop when
    // its entity is destroyed.
    onServer->PlayNamedSound(HashedString("hum"), "test/hum", 1.0f, false);
    onServer->GetEntity()->Retire();
    server.manager().PostUpdate();
    server.sim.reset();  // the sanitizers catch a record written after its list was freed
}

}  // namespace
