// The sound system's own rules over a scripted device: initialisation, projects, the default-device
// switch, filters, remapping, categories, reverb presets and the file callbacks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "soundlib/soundfile.h"
#include "soundlib/soundsystem.h"
#include "support/file_layer_fixture.h"
#include "systemlib/filesystem/localfilesystem.h"

namespace {

// Records what the sound system asks of its device; voices play until told otherwise.
class ScriptedOutput : public SoundOutput {
public:
    // The sound system owns the device, and this bare pointer lets a test look inside it. It does
    // not keep the device alive, so it must not be used once the owner is gone.
    static inline ScriptedOutput* last = nullptr;
    // Static, because a test has to choose the outcome before Initialize makes the device.
    static inline bool opens = true;

    // The attempt is recorded even when it fails.
    bool Open(std::string& error) override {
        calls.push_back("open");
        if (!opens) error = "no device here";
        return opens;
    }
    bool IsConnected() override { return connected; }
    // The device counts as connected again even when reopenResult is an error, so one loss leads
    // to one switch and not to a new try at each update.
    int32_t ReopenDefault() override {
        calls.push_back("reopen");
        connected = true;
        return reopenResult;
    }
    // A fixed number, so voices never run out in these tests.
    int32_t GetFreeVoices() override { return 64; }
    // Ids count up from 1 and are shared with the streams. The settings are kept so that a test
    // can see what a new voice was given.
    VoiceId StartFile(const std::string& path, bool, const SoundVoiceSettings& settings, std::string&) override {
        calls.push_back("start " + path);
        lastSettings = settings;
        return ++voices;
    }
    VoiceId StartStream(const SoundPcmSource&, const SoundVoiceSettings&, bool) override { return ++voices; }
    // Holds the settings sent last, whichever voice they were for, so a test that reads them
    // should keep one event playing.
    void SetVoice(VoiceId, const SoundVoiceSettings& settings) override { lastSettings = settings; }
    void SetVoicePaused(VoiceId, bool) override {}
    SoundVoiceState GetVoiceState(VoiceId) override { return SoundVoiceState::kPlaying; }
    uint64_t GetVoiceFramesPlayed(VoiceId) override { return 0; }
    void StopVoice(VoiceId) override { calls.push_back("stop"); }
    void SetListener(const Vector3&, const Vector3&, const Vector3&) override {}
    void SetReverb(const SoundReverbProperties& properties) override { reverb = properties; }

    std::vector<std::string> calls;
    bool connected = true;
    int32_t reopenResult = 0;
    VoiceId voices = 0;
    SoundVoiceSettings lastSettings;
    SoundReverbProperties reverb;
};

// Notes the device's address before ownership passes to the caller. It has the plain function form
// that RegisterSoundOutputFactory takes.
std::unique_ptr<SoundOutput> MakeScripted() {
    auto output = std::make_unique<ScriptedOutput>();
    ScriptedOutput::last = output.get();
    return output;
}

const char* kProject = R"({"project": "p", "categories": {"music": {"volume": 0.5}},
  "events": {"a": {"category": "music", "sources": ["a.ogg"]}, "b": {"category": "music", "sources": ["b.ogg"]},
             "c": {"category": "music", "sources": ["c.ogg"]}},
  "reverb": {"cave": {"room": -1000, "decayTime": 2.5}}})";

// Gives each test a new, uninitialised sound system, the scripted device's factory and a project
// on disk. A test calls Ready when it needs an open device with the project loaded, and works on
// the sound member directly when it does not.
class SoundSystemTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        testsupport::FileLayerTest::SetUp();
        // The statics outlive a test, so what an earlier one left behind is put back here.
        ScriptedOutput::opens = true;
        ScriptedOutput::last = nullptr;
        RegisterSoundOutputFactory(&MakeScripted);
        WriteData("sound/p.fev", kProject);
    }
    void TearDown() override {
        // The sound system goes first, while the factory, the log and the file layer it was built
        // on are still in place.
        sound.reset();
        RegisterSoundOutputFactory(nullptr);
        testsupport::FileLayerTest::TearDown();
    }
    SoundSystem& Ready() {
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and
        // this method returns a reference.
        EXPECT_TRUE(sound->Initialize("sound/", 0));
        EXPECT_NE(sound->LoadEventProject("sound/p.fev"), nullptr);
        return *sound;
    }
    // Valid only once Initialize has made a device; until then the pointer is null.
    ScriptedOutput& out() { return *ScriptedOutput::last; }

    std::unique_ptr<SoundSystem> sound = std::make_unique<SoundSystem>();
};

TEST_F(SoundSystemTest, InitializeReportsTheRealOutcomeAndASecondCallRetries) {
    ScriptedOutput::opens = false;
    EXPECT_FALSE(sound->Initialize("sound/", 0));
    // The text that Open put in its error string reaches the log behind the prefix.
    EXPECT_TRUE(log.Contains("FMOD Error: no device here"));
    EXPECT_EQ(sound->GetFMODSystem(), nullptr);
    // 7 is a marker: a failed query must leave the caller's variable as it was.
    float volume = 7.0f;
    EXPECT_FALSE(sound->SetCategoryVolume("music", 1.0f));
    EXPECT_FALSE(sound->GetCategoryVolume("music", volume));
    EXPECT_EQ(volume, 7.0f);
    ScriptedOutput::opens = true;
    EXPECT_TRUE(sound->Initialize("sound/", 0));
    EXPECT_TRUE(sound->Initialize("sound/", 0)) << "one event system, kept";
    // Open ran twice, yet this list holds one entry. The failed try was made on an earlier device
    // object, and the third Initialize opened nothing.
    EXPECT_EQ(out().calls, std::vector<std::string>{"open"});

    // With no factory registered, Initialize fails with a line of its own and not with a device's
    // error.
    RegisterSoundOutputFactory(nullptr);
    SoundSystem deviceless;
    EXPECT_FALSE(deviceless.Initialize("sound/", 0));
    EXPECT_TRUE(log.Contains("FMOD Error: this program has no sound device"));
}

TEST_F(SoundSystemTest, ProjectsLoadFromTheDataFolderOnly) {
    WriteData("sound/junk.fev", "project");
    WriteData("sound/broken.fev", R"({"project": "q", "events": {"x": {"category": "none", "sources": ["x.ogg"]}}})");
    // The content is a valid project, so its refusal below comes from where the file lies.
    Write("outside.fev", kProject);
    testsupport::AssertCounter asserts;
    SoundSystem& s = Ready();
    const struct {
        const char* path;
        const char* line;
        bool breaks;
    } cases[] = {
        {"sound/missing.fev", "--- ERROR LOADING sound/missing.fev", true},
        {"../outside.fev", "--- ERROR LOADING ../outside.fev", true},
        {"sound/junk.fev", "FMOD Error: sound/junk.fev: not a project", false},
        {"sound/broken.fev", "FMOD Error: sound/broken.fev: event q/x: \"category\" must name a declared category", false},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so a line found below comes from this load.
        log.Clear();
        const uint64_t before = asserts.Count();
        EXPECT_EQ(s.LoadEventProject(c.path), nullptr) << c.path;
        EXPECT_TRUE(log.Contains(c.line)) << c.path;
        // A file that cannot be had breaks as well as logs; a file that is read but makes no sense
        // gives its reason alone.
        EXPECT_EQ(log.Contains("Break at: "), c.breaks) << c.path;
        (void)before;
    }
    // The one project is the one Ready loaded. Refused files leave nothing behind.
    EXPECT_EQ(s.GetFMODSystem()->GetProjects().size(), 1u);
}

// The dedicated server's sound system is never initialised: it reads and reports nothing.
TEST_F(SoundSystemTest, WithoutAnEventSystemNoProjectIsReadOrReported) {
    testsupport::AssertCounter asserts;
    EXPECT_EQ(sound->LoadEventProject("sound/missing.fev"), nullptr);
    EXPECT_EQ(sound->LoadEventProject("sound/p.fev"), nullptr) << "no event system, no project";
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(asserts.Count(), 0u);
    // SetUp set the pointer to null, so it would differ if the factory had run.
    EXPECT_EQ(ScriptedOutput::last, nullptr) << "no device was made";
}

TEST_F(SoundSystemTest, AnnouncementsAndLostDevicesGiveOneSwitchPerUpdate) {
    SoundSystem& s = Ready();
    out().calls.clear();
    // Each announcement is logged and counted, which makes 2 pending, but the next Update clears
    // them all with a single reopen.
    s.GetNotifier().OnDefaultDeviceChanged();
    s.GetNotifier().OnDefaultDeviceChanged();
    EXPECT_EQ(s.GetPendingDeviceChanges(), 2);
    s.Update();
    EXPECT_EQ(out().calls, std::vector<std::string>{"reopen"});
    EXPECT_EQ(s.GetPendingDeviceChanges(), 0);
    EXPECT_EQ(log.Count("WinAPI announced a new default audio device, setting FMOD to use it."), 2u);
    EXPECT_EQ(log.Count("FMOD detected a new audio device and set audio to the current default device."), 1u);

    // A playing event starts again on the new device; a failed switch says so.
    std::string error;
    SoundEvent* event = s.GetFMODSystem()->GetEvent("p/a", error);
    ASSERT_TRUE(event->Start(error));
    out().calls.clear();
    out().connected = false;
    // Any result other than 0 is a failed switch, and the number is repeated in the log line.
    out().reopenResult = 40961;
    // The first Update reopens, which marks the device connected, so the second finds nothing to
    // do.
    s.Update();
    s.Update();
    EXPECT_EQ(out().calls, (std::vector<std::string>{"reopen"})) << "a lost device counts once";
    EXPECT_TRUE(log.Contains("FMOD failed to setDriver to the default audio device with error id 40961."));
    EXPECT_EQ(event->GetState(), 0u) << "a one-shot without a device ends";

    out().reopenResult = 0;
    ASSERT_TRUE(event->Start(error));
    out().calls.clear();
    out().connected = false;
    s.Update();
    // The device is reopened before the event starts again, since a voice started earlier would
    // belong to the lost device.
    EXPECT_EQ(out().calls, (std::vector<std::string>{"reopen", "start sound/a.ogg"}));
}

TEST_F(SoundSystemTest, AnAnnouncementWithoutAnOwnerIsIgnored) {
    // Before Initialize the notifier has nobody to tell, so the count stays at 0 and nothing is
    // logged.
    sound->GetNotifier().OnDefaultDeviceChanged();
    EXPECT_EQ(sound->GetPendingDeviceChanges(), 0);
    EXPECT_FALSE(log.Contains("WinAPI announced"));
}

TEST_F(SoundSystemTest, FiltersAreKeptByCaseInsensitiveKeysAndLooseForUnknownCategories) {
    SoundSystem& s = Ready();
    s.SetLowPassFilter("music", 500.0f);
    s.SetLowPassFilter("MUSIC", 300.0f);  // the same key: only its cutoff changes
    const SoundFilter* low = s.FindFilter("Music", SoundFilter::kLowPass);
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->cutoff, 300.0f);
    EXPECT_NE(low->category, nullptr);
    s.SetHighPassFilter("music", 80.0f);
    // A filter for an unknown category is kept with a null category. It can still be found and its
    // cutoff changed.
    s.SetLowPassFilter("nowhere", 500.0f);
    s.SetLowPassFilter("nowhere", 900.0f);
    EXPECT_EQ(s.FindFilter("nowhere", SoundFilter::kLowPass)->category, nullptr);
    EXPECT_EQ(s.FindFilter("nowhere", SoundFilter::kLowPass)->cutoff, 900.0f);

    std::string error;
    SoundEvent* event = s.GetFMODSystem()->GetEvent("p/a", error);
    ASSERT_TRUE(event->Start(error));
    // Filters reach a voice that is already playing through Update, and both kinds apply to it
    // together.
    s.Update();
    EXPECT_EQ(out().lastSettings.lowPassCutoff, 300.0f);
    EXPECT_EQ(out().lastSettings.highPassCutoff, 80.0f);
    s.ClearDSP("music");
    EXPECT_EQ(s.FindFilter("music", SoundFilter::kLowPass), nullptr);
    EXPECT_EQ(s.FindFilter("music", SoundFilter::kHighPass), nullptr);
    s.Update();
    // A cutoff of 0 stands for no filter, so clearing has to send new settings to the playing
    // voice.
    EXPECT_EQ(out().lastSettings.lowPassCutoff, 0.0f);
    // Also removes filters whose category does not exist.
    s.ClearAllDSP();
    EXPECT_EQ(s.FindFilter("nowhere", SoundFilter::kLowPass), nullptr);
}

TEST_F(SoundSystemTest, RemapsAreOneLevelAndCategoriesAndPresetsMustExist) {
    SoundSystem& s = Ready();
    // "a" leads to "b" and "b" to "c", but a look-up takes one step, so "a" gives "b". Names
    // without a remap give themselves.
    s.RemapEvent("a", "b");
    s.RemapEvent("b", "c");
    EXPECT_EQ(s.GetRemappedEvent("a"), "b");
    EXPECT_EQ(s.GetRemappedEvent("c"), "c");
    s.RemoveEventRemap("a");
    EXPECT_EQ(s.GetRemappedEvent("a"), "a");

    float volume = 0.0f;
    EXPECT_TRUE(s.GetCategoryVolume("music", volume));
    EXPECT_EQ(volume, 0.5f);
    volume = 7.0f;
    EXPECT_FALSE(s.GetCategoryVolume("nothing", volume));
    EXPECT_EQ(volume, 7.0f);
    EXPECT_FALSE(s.SetCategoryVolume("nothing", 0.2f));

    s.SetReverbPreset("cave");
    EXPECT_EQ(out().reverb.room, -1000);
    // An unknown name leaves the preset in force and does not turn the reverb off.
    s.SetReverbPreset("nothing");
    EXPECT_EQ(out().reverb.room, -1000);
    s.TurnOffReverb();
    EXPECT_EQ(out().reverb, kReverbOff);
    // Pins two values of the off setting, because presets take the members they leave out from it.
    EXPECT_EQ(kReverbOff.reflections, -2602);
    EXPECT_EQ(kReverbOff.flags, 0x33Fu);
}

// A data folder whose reads all fail.
class FailingReads : public LocalFileSystem {
public:
    // Read is the one method replaced, so a file still opens and the failure comes at the first
    // read.
    bool Read(FileHandle*) override { return false; }
};

TEST_F(SoundSystemTest, TheFileCallbacksReadTheDataFolderOnly) {
    WriteData("sound/here.ogg", "0123456789");
    Write("mods/sound/elsewhere.ogg", "abc");
    auto* mods = new LocalFileSystem;
    ASSERT_EQ(OrvuFile::Mount(mods, ("MODS=" + Sub("mods")).c_str(), true), mods);
    // The general file layer finds the file in the second mount. The callback below, given the
    // same path, must not.
    EXPECT_EQ(testsupport::Load("sound/elsewhere.ogg"), "abc") << "the file layer has it";
    uint32_t size = 0;
    void* handle = nullptr;
    EXPECT_EQ(fmod_fs_open("sound/elsewhere.ogg", &size, &handle, nullptr), kSoundFileNotFound);
    // A null name is answered with success and not as a missing file.
    EXPECT_EQ(fmod_fs_open(nullptr, &size, &handle, nullptr), kSoundFileOk);
    ASSERT_EQ(fmod_fs_open("sound/here.ogg", &size, &handle, nullptr), kSoundFileOk);
    EXPECT_EQ(size, 10u);
    char bytes[4] = {};
    uint32_t read = 0;
    // Positions count from the file's start: 6 of the 10 bytes leaves "6789", which the next read
    // takes whole.
    EXPECT_EQ(fmod_fs_seek(handle, 6, nullptr), kSoundFileOk);
    EXPECT_EQ(fmod_fs_read(handle, bytes, 4, &read, nullptr), kSoundFileOk);
    // The buffer has no ending zero, so the string is built from the count that was read.
    EXPECT_EQ(std::string(bytes, read), "6789");
    // The position is now at the file's end, where a read still succeeds, and the pointer for the
    // count may be null.
    EXPECT_EQ(fmod_fs_read(handle, bytes, 4, nullptr, nullptr), kSoundFileOk);
    EXPECT_EQ(fmod_fs_close(handle, nullptr), kSoundFileOk);
    EXPECT_EQ(fmod_fs_read(nullptr, bytes, 4, &read, nullptr), kSoundFileInvalidParam);
    EXPECT_EQ(fmod_fs_seek(nullptr, 0, nullptr), kSoundFileInvalidParam);
    EXPECT_EQ(fmod_fs_close(nullptr, nullptr), kSoundFileInvalidParam);

    auto* failing = new FailingReads;
    // Mounted over the same data folder, so the same path now opens through the file system that
    // fails its reads.
    ASSERT_EQ(OrvuFile::Mount(failing, ("DEV=" + Sub("data")).c_str(), true), failing);
    ASSERT_EQ(fmod_fs_open("sound/here.ogg", &size, &handle, nullptr), kSoundFileOk);
    EXPECT_EQ(fmod_fs_read(handle, bytes, 4, &read, nullptr), kSoundFileBadFile);
    EXPECT_TRUE(log.Contains("Failed fmod_fs_read read failed 0x"));
    fmod_fs_close(handle, nullptr);
}

}  // namespace
