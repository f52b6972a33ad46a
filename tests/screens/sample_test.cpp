// The sample game as a new player meets it: the whole client on the bundled data folder, camping
// alone and joined to a dedicated server process, against reference screenshots; the player's
// input and a script error as the player sees them; and every file the sample's run loads is in
// the data folder.
//
// Both worlds grow from a fixed seed and a small size, and the client steps its frames with the
// fixed time step, so that the frame counted from the moment everything is there shows the same
// picture every run. The frame rate at the end of the interface line is the machine's: its part of
// the line is painted over before any comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../e2e/programrun.h"
#include "client_run.h"
#include "simlib/simulation.h"
#include "support/lua_eval.h"
#include "systemlib/orvufile.h"

namespace screens {
namespace {

constexpr auto kReadyBound = std::chrono::seconds(180);
constexpr const char* kSettings = "world_seed = 3\nworld_size = 64\n";

// Serves nothing and notes every path loaded through the file layer: mounted in front of every
// other file system, it sees each whole-file load and each read stream the game asks for.
class LoadRecorder : public FileSystem {
public:
    static std::set<std::string> Paths() {
        std::lock_guard<std::mutex> lock(sMutex);
        return sPaths;
    }
    static void Clear() {
        std::lock_guard<std::mutex> lock(sMutex);
        sPaths.clear();
    }

    bool IsAvailable() override { return true; }
    bool Exists(FileHandle*) override { return false; }
    bool Open(FileHandle* handle) override { return Note(handle); }
    bool OpenStream(FileHandle* handle) override { return Note(handle); }
    bool Write(FileHandle*) override { return false; }
    bool WriteFile(FileHandle*) override { return false; }
    bool OpenWriteStream(FileHandle*) override { return false; }
    bool Read(FileHandle*) override { return false; }
    bool Seek(FileHandle*) override { return false; }
    void Close(FileHandle*) override {}
    uint32_t Tell(FileHandle*) override { return 0; }
    char* Gets(FileHandle*, char*, int) override { return nullptr; }
    uint32_t PreloadArchive(uint32_t, const void*) override { return kInvalidGroup; }
    bool UnloadGroup(uint32_t) override { return false; }

private:
    static bool Note(FileHandle* handle) {
        std::lock_guard<std::mutex> lock(sMutex);
        sPaths.insert(handle->mPath);
        return false;
    }
    static inline std::mutex sMutex;
    static inline std::set<std::string> sPaths;
};

class SampleScreens : public ClientRun {
protected:
    void SetUp() override {
        ClientRun::SetUp();
        CopySampleData();
        LoadRecorder::Clear();
    }
    // The client's own sample settings, in its save folder.
    void WriteSampleSettings(const std::string& lines) const {
        root.Write("storage/Gloamreach/client_save/multiplayer_settings", lines);
    }
    // The file layer made before the client makes it, with the recorder in front.
    static void RecordLoads() {
        ASSERT_TRUE(OrvuFile::Initialize(OrvuFile::Settings{}));
        ASSERT_NE(OrvuFile::Mount(new LoadRecorder, "DEV", true), nullptr);
    }
    // The loaded paths the data folder does not hold.
    std::vector<std::string> MissingLoads() const {
        std::vector<std::string> missing;
        for (const std::string& path : LoadRecorder::Paths())
            if (!std::filesystem::exists(root.Sub("data/" + path))) missing.push_back(path);
        return missing;
    }
    std::string Lua(const std::string& expression) {
        return testsupport::LuaEval(app.GetGame()->GetSimulation()->GetLuaState(), expression);
    }
    // Where the campfire (the world's origin) shows across the screen: as the camera follows the
    // player, it moves left when the player walks right.
    double FireOnScreen() { return std::stod(Lua("(RurIze:GetScreenPos(0, 0, 0))")); }
    static void Key(SDL_Scancode code, bool down) {
        SDL_Event key{};
        key.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        key.key.keysym.scancode = code;
        Push(key);
    }
    static void WindowEvent(SDL_WindowEventID what) {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = what;
        Push(event);
    }
    // Frames until the scripts have the ground, the player and at least `stones` stones, within
    // the bound; then a few more, so that what arrived last has been drawn.
    bool FramesUntilReady(int stones) {
        const std::string ready = "Scene.IsReady(" + std::to_string(stones) + ")";
        const auto deadline = std::chrono::steady_clock::now() + kReadyBound;
        while (Lua(ready) != "true") {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (!Frames(1)) return false;
        }
        return Frames(10);
    }

    // The frame rate's part of the interface line (the right of its row) painted black.
    static testsupport::Image WithoutFrameRate(testsupport::Image shot) {
        for (int y = 6; y < 36 && y < shot.height; ++y)
            for (int x = 540; x < shot.width; ++x) std::fill_n(&shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3], 3, 0);
        return shot;
    }
    // The pixels of the box [x0, x1) x [y0, y1) that the test picks.
    template <class Pick>
    static int Count(const testsupport::Image& shot, int x0, int y0, int x1, int y1, Pick pick) {
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) count += pick(shot.At(x, y)) ? 1 : 0;
        return count;
    }
    // Guards a reference against a frame of one colour: the ground's layers, the figures, the
    // stones and the text give many colours, a black or blank frame a handful.
    static size_t Colours(const testsupport::Image& shot) {
        std::set<uint32_t> colours;
        for (size_t i = 0; i < shot.rgb.size(); i += 3)
            colours.insert((uint32_t(shot.rgb[i]) >> 3 << 10) | (uint32_t(shot.rgb[i + 1]) >> 3 << 5) |
                           (uint32_t(shot.rgb[i + 2]) >> 3));
        return colours.size();
    }
    // The player's warm label above the middle of the screen, where the camera keeps the player.
    static bool LabelInTheMiddle(const testsupport::Image& shot) {
        return Count(shot, 240, 60, 400, 180,
                     [](const uint8_t* p) { return p[0] > 220 && p[1] > 200 && p[2] < 190 && p[0] > p[2] + 50; }) > 20;
    }
    // What the comparison's tolerance would let go missing on its own, checked by itself: the
    // interface line's light text (the world's name and players, left of the frame rate) and the
    // player's label. Without a reference, only these.
    void ExpectTheCamp(const testsupport::Image& shot, const std::string& reference = std::string()) {
        ASSERT_EQ(shot.width, kWidth);
        EXPECT_GT(Colours(shot), 40u);
        EXPECT_GT(Count(shot, 0, 6, 400, 36, [](const uint8_t* p) { return p[0] > 200 && p[1] > 190 && p[2] > 160; }),
                  200);
        EXPECT_TRUE(LabelInTheMiddle(shot));
        if (!reference.empty()) EXPECT_TRUE(testsupport::MatchesReference(WithoutFrameRate(shot), reference));
    }

    // Where the sample's message stands: its band along the bottom of the screen; and the middle,
    // where the camera keeps the player's figure with its label over it, which no message covers
    // (the fire's flame, whose edges come close to the message's colour, stands further off).
    struct Box {
        int x0, y0, x1, y1;
    };
    static constexpr Box kBand{20, kHeight - 140, 620, kHeight};
    static constexpr Box kFigure{280, 120, 360, 200};
    // The pixels of the sample's message colour (a light red) in the box.
    static int MessagePixels(const testsupport::Image& shot, Box box = kBand) {
        return Count(shot, box.x0, box.y0, box.x1, box.y1,
                     [](const uint8_t* p) { return p[0] > 200 && p[1] > 80 && p[1] < 150 && p[2] > 50 && p[2] < 130; });
    }
    // The pixels of its status colour (the interface's pale yellow) there: what the game is doing.
    static int StatusPixels(const testsupport::Image& shot, Box box = kBand) {
        return Count(shot, box.x0, box.y0, box.x1, box.y1,
                     [](const uint8_t* p) { return p[0] > 200 && p[1] > 190 && p[2] > 170; });
    }
    // A message shows in its band and leaves the player's figure and label to be seen.
    static void ExpectTheMessageBesideThePlayer(const testsupport::Image& shot,
                                                int (*pixels)(const testsupport::Image&, Box)) {
        EXPECT_GT(pixels(shot, kBand), 150);
        EXPECT_EQ(pixels(shot, kFigure), 0);
        EXPECT_TRUE(LabelInTheMiddle(shot));
    }
    // What the interface line and the message say.
    std::string Line() { return Lua("(select(1, Scene.Texts()))"); }
    std::string Message() { return Lua("(select(2, Scene.Texts()))"); }
    // Frames until the message says the text, within the bound.
    bool FramesUntilMessage(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + kReadyBound;
        while (Message().find(text) == std::string::npos)
            if (std::chrono::steady_clock::now() > deadline || !Frames(1)) return false;
        return true;
    }
    // The ground the campfire's light warms (the unlit ground is a dim brown), in the box round
    // where the fire shows.
    int FireGlow(const testsupport::Image& shot) {
        const int x = static_cast<int>(FireOnScreen());
        const int y = kHeight - static_cast<int>(std::stod(Lua("(select(2, RurIze:GetScreenPos(0, 0, 0)))")));
        return Count(shot, std::max(0, x - 60), std::max(0, y - 40), std::min(kWidth, x + 60),
                     std::min(kHeight, y + 40), [](const uint8_t* p) { return p[0] > 125 && p[0] > p[2] + 55; });
    }
    // The flame's bright red, orange and yellow (brighter than any ground the fire lights), over
    // where the fire stands on the ground.
    int FlamePixels(const testsupport::Image& shot) {
        const int x = static_cast<int>(FireOnScreen());
        const int y = kHeight - static_cast<int>(std::stod(Lua("(select(2, RurIze:GetScreenPos(0, 0, 0)))")));
        return Count(shot, std::max(0, x - 30), std::max(0, y - 60), std::min(kWidth, x + 30),
                     std::min(kHeight, y + 10), [](const uint8_t* p) { return p[0] > 200 && p[1] > 40 && p[2] < 110; });
    }
};

// Alone, the client hosts its camp: the ground of the generated world round the fire with the
// world's roads over it and a pool of its shallows drawn by the ocean pass, the ring of stones, the
// player's figure with its name over it, the resting figures and the interface line.
// Every file the run loaded (its scripts' prefabs, font and chunks, and the effects of the passes
// its frames ran) is in the data folder. Also the performance graphs over the same frame: the ping
// graph's top grid line (0.55 of the height, 0.55 to 0.95 of the width) is white, as no ping
// reaches it in a game without a network.
TEST_F(SampleScreens, TheCampAloneUnderTheCameraThatFollowsThePlayer) {
    WriteSampleSettings(kSettings);
    ASSERT_NO_FATAL_FAILURE(RecordLoads());
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(FramesUntilReady(0));
    const testsupport::Image shot = Shot();
    ExpectTheCamp(shot, "sample_camp");
    EXPECT_GT(FlamePixels(shot), 30);
    EXPECT_GT(LoadRecorder::Paths().size(), 20u);
    EXPECT_EQ(MissingLoads(), std::vector<std::string>{});

    app.GetGame()->SetPerfGraphEnabled(true);
    const testsupport::Image graphs = Shot();
    auto white = [](const testsupport::Image& image, int x, int y) {
        for (int row : {y - 1, y})
            if (image.At(x, row)[0] == 255 && image.At(x, row)[1] == 255 && image.At(x, row)[2] == 255) return true;
        return false;
    };
    const int x = kWidth * 3 / 4, y = static_cast<int>(0.55f * kHeight);
    EXPECT_FALSE(white(shot, x, y));
    EXPECT_TRUE(white(graphs, x, y));
}

// Joined to a dedicated server process on the loopback: from the first frame the player reads
// which server it joins and what is happening, and the line's frame rate counts the frames drawn
// so far at their pace (the fixed step's 30 a second). Then the server's world under the camera
// that follows this client's own figure, the server's fire lighting the ground by which the
// figures have their places, its stones round it and the line with the server's name and its one
// player. The figure walks to its place and strolls round it in the server's time, so the picture
// is not the same from run to run: no reference, but what it must show. A server that dies leaves
// the client waiting out the connection's time-out: within seconds the player reads that nothing
// comes from the server, counted on until the time-out it names, then why the game ends.
TEST_F(SampleScreens, TheCampJoinedToADedicatedServerProcess) {
    constexpr int kStones = 12;
    testsupport::TempDir serverRoot;
    e2e::WriteSampleSettings(serverRoot, std::string(kSettings) + "scripted_entities = " + std::to_string(kStones) + "\n");
    e2e::ServerRun server(serverRoot, {"-offline", "-bind_ip", "127.0.0.1", "-cloudserver_os_bind_port"});
    ASSERT_TRUE(server.WaitForLog("the world is ready")) << server.Log();
    std::smatch port;
    const std::string log = server.Log();
    ASSERT_TRUE(std::regex_search(log, port, std::regex(R"(Server Started on port: (\d+))"))) << log;

    WriteSampleSettings("join = 127.0.0.1:" + port[1].str() + "\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_GT(StatusPixels(Shot()), 150);
    EXPECT_NE(Message().find("Joining 127.0.0.1:" + port[1].str() + "\n"), std::string::npos) << Message();
    ASSERT_TRUE(Frames(2));
    EXPECT_NE(Line().find("FPS: 30"), std::string::npos) << Line();
    ASSERT_TRUE(FramesUntilReady(kStones)) << server.Log();
    const testsupport::Image joined = Shot();
    ExpectTheCamp(joined);
    EXPECT_GT(FireGlow(joined), 500);
    EXPECT_GT(FlamePixels(joined), 30);
    EXPECT_EQ(Message(), "");

    // The server walks this player's figure where its keys point, and the camera follows: on
    // until the fire's flame has left the box round the figure that messages must leave clear
    // (the flame's edges come close to the message's colour), however far a slow build's frames
    // carry the figure at each step.
    WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    ASSERT_TRUE(Frames(1));
    const double fire = FireOnScreen();
    const double clear = std::min(fire - 20, kFigure.x0 - 40.0);
    Key(SDL_SCANCODE_D, true);
    const auto deadline = std::chrono::steady_clock::now() + kReadyBound;
    while (FireOnScreen() > clear && std::chrono::steady_clock::now() < deadline) ASSERT_TRUE(Frames(1));
    Key(SDL_SCANCODE_D, false);
    EXPECT_LE(FireOnScreen(), clear);
    ASSERT_TRUE(Frames(2));
    EXPECT_TRUE(LabelInTheMiddle(Shot()));

    server.Kill();
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(FramesUntilMessage("Nothing has come from the server for ")) << Message();
    EXPECT_NE(Message().find(" s; the connection gives up after 8 s of silence."), std::string::npos) << Message();
    ExpectTheMessageBesideThePlayer(Shot(), &StatusPixels);
    // The silence is counted on, second by second, until the connection gives up as it says.
    int shown = 0;
    const std::regex counted(R"(server for (\d+) s;)");
    while (Message().find("The connection to the server was lost.") == std::string::npos &&
           std::chrono::steady_clock::now() < killed + kReadyBound) {
        std::smatch seconds;
        const std::string text = Message();
        if (std::regex_search(text, seconds, counted)) shown = std::max(shown, std::stoi(seconds[1]));
        ASSERT_TRUE(Frames(1));
    }
    const double lostAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    ASSERT_TRUE(FramesUntilMessage("The connection to the server was lost.")) << Message();
    EXPECT_GE(shown, 7);
    EXPECT_LT(lostAfter, 9.5);
    ExpectTheMessageBesideThePlayer(Shot(), &MessagePixels);
}

// A join that ends shows the reason and what the network says of it, as the log has it: why a
// download of the server's world ended, in words a player reads.
TEST_F(SampleScreens, AJoinThatEndsShowsItsReasonWithWhatTheNetworkSaysOfIt) {
    WriteSampleSettings("join = 127.0.0.1:9\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NE(Message().find("Joining 127.0.0.1:9"), std::string::npos) << Message();
    Lua("OnNetworkDisconnect('DOWNLOAD_TIMED_OUT', true, false, 'only 300 bytes of it came in 30 s')");
    ASSERT_TRUE(Frames(1));
    EXPECT_EQ(Message(), "The server's world stopped coming.\nOnly 300 bytes of it came in 30 s") << Message();
}

// A join the server tells to try again after its account service kept it waiting says so while
// it tries again, not that the server takes no one.
TEST_F(SampleScreens, AJoinToldToTryAgainShowsThatTheAccountServiceIsSlow) {
    WriteSampleSettings("join = 127.0.0.1:9\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    Lua("OnNetworkDisconnect('ID_GLR_INCOMING_CONNECTIONS_DISABLED', true, false, \"The server's account service is "
        "slow: it did not vouch for this player in 31 s.\")");
    ASSERT_TRUE(Frames(1));
    EXPECT_EQ(Message().rfind("The server's account service is slow: it did not vouch for this player in 31 s.\n"
                              "Trying again for 30 s.",
                              0),
              0u)
        << Message();
}

// Every kind of input the window gives reaches the scripts, and none of it stops the game: a
// typed text, mouse buttons and the wheel, focus lost and gained, and keys. The right arrow walks
// the player's figure across the screen while the camera keeps it in the middle. Set down on the
// world's westmost ground of its row, the figure walks no further than the ground goes, and beyond
// the world the sea goes on where the screen was black.
TEST_F(SampleScreens, InputReachesTheScriptsAndTheArrowKeysWalkThePlayerOnlyOnGround) {
    WriteSampleSettings(kSettings);
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(FramesUntilReady(0));
    WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    ASSERT_TRUE(Frames(1));
    const std::string tick = Lua("RurIze:GetTick()");
    const double fire = FireOnScreen();

    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::strncpy(text.text.text, "d", sizeof text.text.text - 1);
    Push(text);
    for (const uint32_t type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event click{};
        click.type = type;
        click.button.button = SDL_BUTTON_LEFT;
        click.button.x = 300;
        click.button.y = 200;
        Push(click);
    }
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    wheel.wheel.preciseY = 1.0f;
    Push(wheel);
    Key(SDL_SCANCODE_RIGHT, true);
    // A second of game time: four world units at the walking pace, some 40 pixels across the
    // screen (strolling alone would move it a fifth of that).
    ASSERT_TRUE(Frames(30));
    Key(SDL_SCANCODE_RIGHT, false);
    WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    ASSERT_TRUE(Frames(1));
    WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    ASSERT_TRUE(Frames(5));

    EXPECT_LT(FireOnScreen(), fire - 20);
    EXPECT_TRUE(LabelInTheMiddle(Shot()));
    // Game time goes on at its pace.
    EXPECT_GT(std::stoi(Lua("RurIze:GetTick()")), std::stoi(tick) + 30);
    EXPECT_EQ(Lua("RurIze:GetTimeScale()"), "1");

    const std::string player = "RurIze:FindFirstEntityWithTag('player').Entity:AddTransform()";
    const std::string shore =
        Lua("(function() local x = -1000 while x < 0 and not Walk.IsGround(x, 0) do x = x + 1 end " + player +
            ":SetPosition(x + 0.5, 0, 0) return x end)()");
    ASSERT_LT(std::stod(shore), -20.0);
    // Two seconds westward: eight world units at the walking pace.
    Key(SDL_SCANCODE_RIGHT, true);
    ASSERT_TRUE(Frames(60));
    Key(SDL_SCANCODE_RIGHT, false);
    EXPECT_EQ(Lua("(function() local x, y, z = " + player + ":GetWorldPosition() return Walk.IsGround(x, z) end)()"),
              "true");
    const testsupport::Image edge = Shot();
    EXPECT_TRUE(LabelInTheMiddle(edge));
    EXPECT_LT(Count(edge, 0, 40, kWidth, kHeight, [](const uint8_t* p) { return p[0] + p[1] + p[2] < 12; }), 200);
}

// A script error stops game time; the sample shows the error under the player's figure, so a
// player whose own script fails sees why the game stands still. The error with its traceback is
// longer than the message's band: it is cut there, and the figure stays in sight.
TEST_F(SampleScreens, AScriptErrorIsShownOnTheScreen) {
    WriteSampleSettings(kSettings);
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(FramesUntilReady(0));
    const int before = MessagePixels(Shot());
    Lua("(function() Scene.Update = function() error('the camp has a fault') end end)()");
    EXPECT_FALSE(Frames(5));
    const testsupport::Image shot = Shot();
    EXPECT_GT(MessagePixels(shot), before + 300);
    ExpectTheMessageBesideThePlayer(shot, &MessagePixels);
}

// A file the sample loads but the data folder lacks is named: a pass's effect, a script's
// picture and its font.
TEST_F(SampleScreens, AFileTheDataFolderLacksIsNamed) {
    WriteSampleSettings(kSettings);
    for (const char* gone : {"shaders/ground.qsh", "levels/tiles/grass.tex", "fonts/gloam.zip"})
        std::filesystem::remove(root.Sub(std::string("data/") + gone));
    ASSERT_NO_FATAL_FAILURE(RecordLoads());
    ASSERT_NO_FATAL_FAILURE(Start());
    // The missing files make no script fail: the run goes on to its world.
    FramesUntilReady(0);
    EXPECT_EQ(MissingLoads(), (std::vector<std::string>{"fonts/gloam.zip", "levels/tiles/grass.tex", "shaders/ground.qsh"}));
}

}  // namespace
}  // namespace screens
