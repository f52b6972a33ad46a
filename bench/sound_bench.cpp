// Sound: a server tick of 2,000 SoundEmitters that each start a one-shot and a named sound
// (recorded, serialized for the clients, dirty bits cleared, the named sound stopped again),
// beside writing the same two records' fields straight into a bit stream; and the mixing cost of
// 64 voices per rendered second on OpenAL Soft's loopback device.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "game/components/soundemittercomponent.h"
#include "gamelib/game.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"
#include "soundlib/OpenAL/openaloutput.h"
#include "soundlib/soundsystem.h"
#include "tools/tones/toneogg.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"

namespace {

// Both emitter benchmarks use this count, so one timed iteration means 2,000 emitters in each and
// their times can be compared directly.
constexpr int kEmitters = 2000;
const char* const kOneShot = "gloamreach/common/fire_crackle";
const char* const kHumEvent = "gloamreach/common/campfire_hum";
// The key under which each emitter holds its hum: KillSound must get the same key that
// PlayNamedSound was given, or the hum would keep playing into the next tick.
const HashedString kHum("campfire_hum");

// A server without sound and its emitters.
class Server {
public:
    // The order matters: the logger is installed before anything that may log, and the game gets
    // its network manager and its null sound system before the simulation is built on it.
    Server() {
        mLogger.SetStdoutEnabled(false);
        SetLogger(&mLogger);
        mNet.SetRoles(true, false);
        mGame.SetNetworkManager(&mNet);
        mGame.SetSoundSystem(nullptr);
        mSim = std::make_unique<Simulation>(&mGame);
        mSim->CreateLuaState();
        cEntityManager& manager = *mSim->GetEntityManager();
        manager.GetFactory().RegisterPool<cSoundEmitterComponent>(kEmitters);
        for (int i = 0; i < kEmitters; ++i)
            mEmitters.push_back(manager.AddComponent<cSoundEmitterComponent>(manager.CreateEntity()));
    }
    // The simulation goes first, while the game, the network manager and the logger it may use are
    // still alive. The global logger pointer is then cleared, because mLogger is destroyed right
    // after this body and the pointer would dangle.
    ~Server() {
        mSim.reset();
        SetLogger(nullptr);
    }
    const std::vector<cSoundEmitterComponent*>& Emitters() const { return mEmitters; }
    // The end of a network update.
    void EndUpdate() { mNet.GetReplicaManager().RunPass(); }

private:
    Logger mLogger;
    cNetworkManager mNet;
    cGame mGame;
    std::unique_ptr<Simulation> mSim;
    // Borrowed pointers to components made through the entity manager; they must not be used once
    // mSim is reset.
    std::vector<cSoundEmitterComponent*> mEmitters;
};

void BM_EmitterTick(benchmark::State& state) {
    Server server;
    const cSoundEmitterComponent::Params none;
    // Built before the timed loop so that constructing the strings is not counted as part of a
    // tick.
    const std::string oneShot = kOneShot, hum = kHumEvent;
    RakNet::BitStream out;
    for (auto _ : state) {
        for (cSoundEmitterComponent* emitter : server.Emitters()) {
            emitter->PlayUnnamedSound(oneShot, none, 1.0f, false);
            emitter->PlayNamedSound(kHum, hum, 0.5f, false);
            // Emptied for each emitter, so the stream holds one emitter's output at a time instead
            // of growing to all 2,000.
            out.Reset();
            emitter->Serialize(out, false);
            emitter->ClearDirty();
            // The hum is stopped only after Serialize has written its start, and before the next
            // tick starts it again under the same key.
            emitter->KillSound(kHum);
            emitter->PostUpdate();
        }
        server.EndUpdate();
        benchmark::DoNotOptimize(out.GetData());
    }
    state.SetItemsProcessed(state.iterations() * kEmitters);
}
BENCHMARK(BM_EmitterTick)->Unit(benchmark::kMillisecond);

// The same bits, written field by field from values at hand.
void BM_EmitterTickBitStreamOnly(benchmark::State& state) {
    const RakNet::RakString oneShot(kOneShot), hum(kHumEvent);
    RakNet::BitStream out;
    for (auto _ : state) {
        for (int i = 0; i < kEmitters; ++i) {
            out.Reset();
            out.Write(false);
            out.Write(false);
            const uint8_t play = SoundRecord::kPlayUnnamed;
            // WriteBits takes the low seven bits of the byte, so a flag value has to stay below
            // 128.
            out.WriteBits(&play, 7);
            oneShot.Serialize(out);
            // Only this record announces a volume, the 0.5 written last. The one-shot plays at 1.0
            // and its record carries neither the flag nor a float.
            const uint8_t named = SoundRecord::kPlayNamed | SoundRecord::kVolumeSet;
            out.WriteBits(&named, 7);
            out.Write(kHum.GetHash());
            hum.Serialize(out);
            out.Write(0.5f);
            benchmark::DoNotOptimize(out.GetData());
        }
    }
    state.SetItemsProcessed(state.iterations() * kEmitters);
}
BENCHMARK(BM_EmitterTickBitStreamOnly)->Unit(benchmark::kMillisecond);

std::unique_ptr<SoundOutput> MakeLoopback() { return OpenALOutput::CreateLoopback(); }

// One iteration renders one second (60 frames of updates) of 64 looping 3D voices around the
// listener.
void BM_MixSixtyFourVoicesPerRenderedSecond(benchmark::State& state) {
    benchsupport::ScriptDataFolder data("");
    std::filesystem::create_directories("sound");
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the sound system opens it.
    std::ofstream("sound/loop.ogg", std::ios::binary) << tones::EncodeToneOgg({440.0f, 2.0f, 1, 0.25f});
    std::ofstream("sound/bench.fev") << R"({"project": "bench", "categories": {"sfx": {}},
        "events": {"loop": {"category": "sfx", "sources": ["loop.ogg"], "loop": true, "3d": {"min": 1, "max": 50}}}})";
    // Registered before Initialize so that the system gets a loopback output; the cast to
    // OpenALOutput further down depends on it.
    RegisterSoundOutputFactory(&MakeLoopback);
    {
        SoundSystem sound;
        if (!sound.Initialize("sound/", 0) || !sound.LoadEventProject("sound/bench.fev")) std::abort();
        for (int i = 0; i < SoundOutput::kVoices; ++i) {
            std::string error;
            SoundEvent* event = sound.GetFMODSystem()->GetEvent("bench/loop", error);
            // Places the voices on an 8 x 8 grid, one unit apart: voice 0 at (-4, 0, -4), voice 36
            // at the origin, voice 63 at (3, 0, 3). The farthest is about 5.7 units from the
            // origin, well inside the event's maximum of 50.
            event->Set3DAttributes({static_cast<float>(i % 8) - 4.0f, 0.0f, static_cast<float>(i / 8) - 4.0f});
            if (!event->Start(error)) std::abort();
        }
        auto& output = static_cast<OpenALOutput&>(sound.GetFMODSystem()->GetOutput());
        constexpr int kFrame = SoundOutput::kSampleRate / 60;
        // Two floats per sample frame, for interleaved stereo.
        std::vector<float> block(static_cast<size_t>(kFrame) * 2);
        for (auto _ : state) {
            for (int frame = 0; frame < 60; ++frame) {
                sound.Update();
                output.Render(block.data(), kFrame);
            }
            benchmark::DoNotOptimize(block.data());
        }
        state.counters["voices"] = SoundOutput::kVoices;
    }
    // Runs after the inner block has destroyed the sound system, so the factory is not withdrawn
    // while that system exists.
    RegisterSoundOutputFactory(nullptr);
}
BENCHMARK(BM_MixSixtyFourVoicesPerRenderedSecond)->Unit(benchmark::kMillisecond);

}  // namespace
