// RurIze's storage, settings and file families driven by script chunks over a temporary storage
// root and data folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "gamelib/droskloader.h"
#include "platform/store/cloudsaves.h"
#include "simlib/asyncfilesexist.h"
#include "game/script_fixture.h"
#include "support/file_layer_fixture.h"
#include "systemlib/filesystem/memoryfilesystem.h"
#include "systemlib/filesystem/workshopfilesystem.h"
#include "systemlib/fileutil.h"
#include "systemlib/inifile.h"
#include "systemlib/orvufile.h"
#include "systemlib/persistentstorage.h"
#include "util/compressedstring.h"

namespace {

// A storage root ("<root>/storage") with its user folders, the ini set, and the file layer over
// the data folder "<root>/data", which is the working folder.
class StorageScriptTest : public scripttest::ScriptFixture {
protected:
    // The order matters: the working folder is remembered before it changes, the data folder
    // exists before it is entered, and the file layer starts only after that, since "DEV" reads
    // relative to the working folder. A failed ASSERT here skips the test body, but gtest still
    // calls TearDown.
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        oldCwd = cwd;
        std::filesystem::create_directories(root.Sub("data"));
        ASSERT_EQ(::chdir(root.Sub("data").c_str()), 0);
        ASSERT_TRUE(OrvuFile::Initialize(OrvuFile::Settings{}));
        ASSERT_NE(OrvuFile::Mount(new WorkshopFileSystem, "DEV", false), nullptr);

        // The storage state is static and outlives a test, so it is cleared first; the root must
        // be set before the two folder calls, which create below it.
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(root.Sub("storage"));
        PersistentStorage::CreateAgreementsFolders();
        PersistentStorage::CreateUserFolders();
        storage = std::make_unique<PersistentStorage>();
        // The helpers join this path and a relative name with no separator between them, so it has
        // to end in a slash.
        user = PersistentStorage::GetUserStoragePath();
        // Written before LoadAll, so that "server = local" is what GetLocalSetting finds in the
        // settings test.
        root.Write("bin/settings.ini", "[ACCOUNT]\nserver = local\n");
        ini.LoadAll();
        // The global set is a plain pointer to a member of this fixture, so TearDown has to clear
        // it before the fixture ends.
        SetIniFileSet(&ini);
    }
    // Undoes SetUp from the top down: the checker thread stops before the file layer it reads
    // through is shut down, and the storage object goes before the static state is reset. The
    // members, the temporary root among them, are destroyed only after this returns, by which time
    // the process has left the data folder.
    void TearDown() override {
        FilesExistAsyncThread::Get().Abort();
        SetIniFileSet(nullptr);
        // The slot test installs a service that is a local of its body and has ended by now, so
        // the pointer must not stay behind for the next test.
        SetCloudSaveService(nullptr);
        storage.reset();
        PersistentStorage::ResetState();
        OrvuFile::Shutdown();
        ASSERT_EQ(::chdir(oldCwd.c_str()), 0);
    }

    // A file below the user storage folder, and its content.
    void Put(const std::string& relative, const std::string& content) {
        // Parent folders are made on demand, so a test can lay out a deep slot tree with one call
        // for each file. The ASSERT leaves only this helper: a failed write marks the test as
        // failed, but its body goes on.
        std::filesystem::path path(user + relative);
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(FileUtil::WriteWholeFile(path.string(), content.data(), content.size()));
    }
    // A missing file reads as empty text too, so an expected "" can also mean that the file is
    // gone; use Exists to tell the two apart.
    std::string Get(const std::string& relative) { return testsupport::ReadFile(user + relative); }
    bool Exists(const std::string& relative) { return std::filesystem::exists(user + relative); }

    // Declared first and therefore destroyed last of these members, so the folders outlast the
    // storage object and the ini set that work in them.
    testsupport::TempDir root;
    std::string oldCwd;
    std::unique_ptr<PersistentStorage> storage;
    std::string user;
    IniFileSet ini;
};

// Looks each name up in the class table Sim and calls none of them, so a dropped binding is
// reported here by name. Run returns the error text of a chunk, and an empty string means that it
// passed.
TEST_F(StorageScriptTest, EveryMethodOfTheFamiliesIsBound) {
    const char* names[] = {"DecodeOrvuData",
                           "ZipAndEncodeString",
                           "DecodeAndUnzipString",
                           "LoadUserFile",
                           "GetPersistentString",
                           "SetPersistentString",
                           "ErasePersistentString",
                           "CheckPersistentStringExists",
                           "GetPersistentStringInClusterSlot",
                           "SetPersistentStringInClusterSlot",
                           "InitSaveString",
                           "AppendSaveString",
                           "RemoveLastCommaSaveString",
                           "GetSaveString",
                           "FinalizeSaveString",
                           "GetSaveFiles",
                           "GetUserPresetFiles",
                           "GetNextCloudSaveSlot",
                           "GetFolderForCloudSaveSlot",
                           "ConvertSlotToCloudOrLocal",
                           "DuplicateSlot",
                           "EnsureShardIndexPathExists",
                           "CopyLegacySessionToSlot",
                           "OpenDocumentsFolder",
                           "OpenSaveFolder",
                           "HasEnoughFreeDiskSpace",
                           "GetSetting",
                           "SetSetting",
                           "GetLocalSetting",
                           "ShouldPlayIntroMovie",
                           "GetDataCollectionSetting",
                           "SetDataCollectionSetting",
                           "IsDataCollectionDisabled",
                           "CanWriteConfigurationDirectory",
                           "CanReadConfigurationDirectory",
                           "GetFileModificationTime",
                           "UserChooseDirectory",
                           "VerifyFileExistsAsync",
                           "AddBatchVerifyFileExists",
                           "StartFileExistsAsync",
                           "AbortFileExistsAsync",
                           "PauseFileExistsAsync",
                           "OnAssetPathResolve",
                           "ClearFileSystemAliases",
                           "LoadDroskFile",
                           "LoadDroskString",
                           "PreloadFile",
                           "HasValidLogFile"};
    // The name is also the third argument of eq, so a failure says which method is missing.
    for (const char* name : names)
        EXPECT_EQ(Run(std::string("eq(type(Sim.") + name + "), 'function', '" + name + "')"), "");
}

// Stored text opens with 11 characters: the 4 of "ORVU", the version in a field of 6 ("     1"),
// then one flag, a space for plain or D for compressed. The exact bytes are compared because files
// already on disk have to stay readable.
TEST_F(StorageScriptTest, PersistentStringsAreWrittenWithTheExactHeaderAndReadBack) {
    // The third argument may be the compression flag or the callback, and with a flag the callback
    // comes fourth. "called" is checked straight after each call, so the callback has to run
    // before SetPersistentString returns.
    ASSERT_EQ(Run(R"lua(
        RurIze:SetPersistentString("profile", "abc", false)
        RurIze:SetPersistentString("packed", "abc", true)
        local called
        RurIze:SetPersistentString("x", "abc", function(ok) called = ok end)
        eq(called, true, "callback as third argument")
        RurIze:SetPersistentString("y", "abc", true, function(ok) called = "y" end)
        eq(called, "y", "callback after the flag")
        RurIze:SetPersistentString("z", "abc", "not a function")
    )lua"),
              "");
    EXPECT_EQ(Get("client_save/profile"), "ORVU     1 abc");
    // The expected body comes from CompressString itself, so this checks the header and the choice
    // of codec, not the compressed bytes against a fixed sample.
    EXPECT_EQ(Get("client_save/packed"), "ORVU     1D" + CompressString("abc"));
    EXPECT_EQ(Get("client_save/x"), "ORVU     1 abc");
    // A string is true in Lua, yet as the third argument it does not switch compression on: the
    // text is stored plain.
    EXPECT_EQ(Get("client_save/z"), "ORVU     1 abc");

    // Text without the header, put on disk directly; reading it has to give it back whole instead
    // of cutting 11 characters off.
    Put("client_save/raw", "hello");
    // read() returns what the callback stored, so it depends on the callback running before
    // GetPersistentString returns; otherwise got is nil and indexing it raises. A missing file and
    // a path that climbs out of the storage give the same answer, false with an empty text.
    EXPECT_EQ(Run(R"lua(
        local function read(name)
            local got
            RurIze:GetPersistentString(name, function(ok, text) got = {ok, text} end)
            return got
        end
        eq(read("packed")[2], "abc", "compressed")
        eq(read("profile")[2], "abc", "plain")
        eq(read("raw")[2], "hello", "no header")
        local missing = read("missing")
        eq(missing[1], false, "missing") eq(missing[2], "", "missing text")
        local refused = read("../../../../outside")
        eq(refused[1], false, "escape") eq(refused[2], "", "escape text")

        local exists
        RurIze:CheckPersistentStringExists("profile", function(e) exists = e end) eq(exists, true, "exists")
        RurIze:ErasePersistentString("profile", function(ok) exists = ok end) eq(exists, true, "erased")
        RurIze:CheckPersistentStringExists("profile", function(e) exists = e end) eq(exists, false, "gone")
        RurIze:GetPersistentString("packed")  -- no callback: nothing to call
    )lua"),
              "");
    // The script was told that the string is gone; this confirms it on disk.
    EXPECT_FALSE(Exists("client_save/profile"));
}

// A shard name leads to the save folder of that shard, while nil leads to the cluster folder
// itself. Writing does not create the save folder: the first write fails, and the same write
// passes once EnsureShardIndexPathExists has run.
TEST_F(StorageScriptTest, ClusterSlotStringsGoToTheSaveFolderOfTheShard) {
    ASSERT_EQ(Run(R"lua(
        local ok
        RurIze:SetPersistentStringInClusterSlot(3, "Master", "index", "world", true, function(r) ok = r end)
        eq(ok, false, "no save folder yet")
        RurIze:EnsureShardIndexPathExists(3)
        RurIze:SetPersistentStringInClusterSlot(3, "Master", "index", "world", true, function(r) ok = r end)
        eq(ok, true, "written")
        RurIze:SetPersistentStringInClusterSlot(3, nil, "cluster_note", "note")
        RurIze:GetPersistentStringInClusterSlot(3, "Master", "index", function(r, text) ok = text end)
        eq(ok, "world", "read back")
    )lua"),
              "");
    // The first 11 characters are the whole header. D follows from the flag true in the second
    // write, while the note below was written without a flag and stays plain.
    EXPECT_EQ(Get("Cluster_3/Master/save/index").substr(0, 11), "ORVU     1D");
    EXPECT_EQ(Get("Cluster_3/cluster_note"), "ORVU     1 note");
}

// A write refused before it reaches the storage (for want of one here; a text the codec refuses
// or one too long for a file take the same way) is told as failed and counted as a failed save,
// as the storage counts its own refusals; a read is no save.
TEST_F(StorageScriptTest, AWriteRefusedBeforeTheStorageIsCountedAsAFailedSave) {
    // The script object stays alive without a storage object, so each call below has to answer
    // through its callback instead of reaching for one.
    storage.reset();
    // Opens the count just before the calls, so that only failures from this chunk are in it.
    PersistentStorage::OpenSaveFailureCount();
    EXPECT_EQ(Run(R"lua(
        local ok
        RurIze:SetPersistentString("profile", "abc", function(r) ok = r end) eq(ok, false, "plain")
        RurIze:SetPersistentStringInClusterSlot(1, "Master", "index", "world", function(r) ok = r end)
        eq(ok, false, "cluster slot")
        RurIze:GetPersistentString("profile", function(r) ok = r end) eq(ok, false, "a read")
    )lua"),
              "");
    // The count is read after closing it. Traced: the plain write adds 1, the cluster slot write
    // adds 1 and the read adds 0, which makes 2.
    PersistentStorage::CloseSaveFailureCount();
    EXPECT_EQ(PersistentStorage::GetSaveFailureCount(), 2u);
}

// Covers the text decoders, then which files LoadUserFile agrees to open. Text that does not start
// with the full magic comes back unchanged, and broken compressed text gives an empty string
// rather than an error.
TEST_F(StorageScriptTest, DecodersAndUserFiles) {
    Put("client_save/level.txt", "ORVU     1D" + CompressString("level data"));
    root.Write("outside.txt", CompressString("secret"));
    ASSERT_EQ(Run(R"lua(
        eq(RurIze:DecodeOrvuData("ORVU     1 hi"), "hi", "plain")
        eq(RurIze:DecodeOrvuData("ORV"), "ORV", "short")
        eq(RurIze:DecodeOrvuData("plain text"), "plain text", "no magic")
        local packed = RurIze:ZipAndEncodeString("round trip")
        eq(RurIze:DecodeAndUnzipString(packed), "round trip", "codec")
        eq(RurIze:DecodeOrvuData("ORVU     1D" .. packed), "round trip", "compressed body")
        eq(RurIze:DecodeAndUnzipString("not a compressed string"), "", "broken")
    )lua"),
              "");
    // An absolute path is accepted here because it leads into the storage folder, and the file's
    // header and compression are undone on the way.
    const std::string inside = user + "client_save/level.txt";
    EXPECT_EQ(Run("eq(RurIze:LoadUserFile('" + inside + "'), 'level data', 'inside the storage')"), "");
    // The working folder is "<root>/data", so "../outside.txt" and the absolute path below name
    // the same existing file; both are refused for where they lead, not for being absent.
    // select('#') tells no return value at all from a returned nil.
    EXPECT_EQ(Run("eq(select('#', RurIze:LoadUserFile('../outside.txt')), 0, 'outside')"), "");
    EXPECT_EQ(Run("eq(select('#', RurIze:LoadUserFile('" + root.Sub("outside.txt") + "')), 0, 'absolute')"), "");
    // One line for each of the two refusals; the file inside the storage added none.
    EXPECT_EQ(log.Count("is outside the data and storage folders"), 2u);
}

// One text is under construction at a time, from InitSaveString until GetSaveString hands it out
// or FinalizeSaveString drops it; after either, GetSaveString gives nil. Only a comma at the very
// end is removed: "a," becomes "a", but "a,b" keeps its comma. With true, the text is handed out
// compressed.
TEST_F(StorageScriptTest, SaveTextIsBuiltPieceByPiece) {
    ASSERT_EQ(Run(R"lua(
        RurIze:InitSaveString()
        RurIze:AppendSaveString("a,")
        RurIze:RemoveLastCommaSaveString()
        eq(RurIze:GetSaveString(), "a", "comma removed")
        eq(RurIze:GetSaveString(), nil, "taken")
        RurIze:InitSaveString()
        RurIze:AppendSaveString("a,b")
        RurIze:RemoveLastCommaSaveString()
        eq(RurIze:DecodeAndUnzipString(RurIze:GetSaveString(true)), "a,b", "compressed")
        RurIze:InitSaveString()
        RurIze:FinalizeSaveString()
        eq(RurIze:GetSaveString(), nil, "finalized")
    )lua"),
              "");
}

// One layout of slots is taken through listing, copying, the move to the cloud and the legacy
// import. The steps build on each other: 12 is copied to 13 and 13 to 14, then 12 moves away and
// 14 receives the old session.
TEST_F(StorageScriptTest, SlotsAreListedCopiedAndMovedByScripts) {
    CloudSaves cloud;
    // Has to be installed before the chunk runs, since its cloud slot calls work through this
    // service.
    SetCloudSaveService(&cloud);
    // The id becomes the folder name of the slot once it moves to the cloud,
    // "CloudSaves/00000000000000AB".
    Put("Cluster_12/cluster.ini", "[NETWORK]\ncluster_cloud_id = 00000000000000AB\n");
    Put("Cluster_12/Master/save/session/A/0000000001", "world");
    // The folder is there but empty, and the list still gives false for caves: a shard folder
    // without a save does not count.
    std::filesystem::create_directories(user + "Cluster_12/Caves");
    // Neither this folder nor the next may be listed: "7b" is not a whole number although it
    // starts with one, and the Master folder of slot 4 holds no save.
    Put("Cluster_7b/Master/save/x", "m");
    std::filesystem::create_directories(user + "Cluster_4/Master");
    // The extension decides the list, wsp for settings and wgp for world generation, and the names
    // come back without it.
    Put("client_save/world_presets/CUSTOM_forest.wsp", "{}");
    Put("client_save/world_presets/CUSTOM_caves.wgp", "{}");
    Put("client_save/session/OLD/0000000002", "legacy");

    // GetSaveFiles is keyed by slot number, with a boolean for caves as the value, so false still
    // means listed and only nil means absent. The path "../../client_save" resolves from the
    // session folder to client_save, which exists, so its refusal is about leaving the folder.
    // Free space depends on the machine, so just the type is checked.
    ASSERT_EQ(Run(R"lua(
        local function keys(t) local n = 0 for k, v in pairs(t) do n = n + 1 end return n end
        local slots = RurIze:GetSaveFiles()
        eq(keys(slots), 1, "only slot 12") eq(slots[12], false, "no caves")
        local settings, worldgen = RurIze:GetUserPresetFiles()
        eq(settings[1], "CUSTOM_forest", "settings preset") eq(worldgen[1], "CUSTOM_caves", "worldgen preset")

        eq(RurIze:DuplicateSlot(12, 12), false, "onto itself")
        eq(RurIze:DuplicateSlot(12, 13, true), true, "zipped copy")
        eq(RurIze:DuplicateSlot(13, 14), true, "back to folders")
        eq(RurIze:GetSaveFiles()[14], false, "listed")

        local cloudSlot = RurIze:GetNextCloudSaveSlot()
        eq(cloudSlot, 100001, "first cloud slot")
        eq(RurIze:ConvertSlotToCloudOrLocal(12, cloudSlot), cloudSlot, "into the cloud")
        eq(RurIze:GetFolderForCloudSaveSlot(cloudSlot), "CloudSaves/00000000000000AB", "cloud folder")
        eq(RurIze:GetSaveFiles()[12], nil, "moved away")
        eq(RurIze:GetSaveFiles()[cloudSlot], false, "listed in the cloud")

        eq(RurIze:CopyLegacySessionToSlot(14, "OLD"), true, "legacy session")
        eq(RurIze:CopyLegacySessionToSlot(14, "../../client_save"), false, "escape")
        eq(RurIze:EnsureShardIndexPathExists(20), true, "shard index")
        eq(type(RurIze:HasEnoughFreeDiskSpace()), "boolean", "free space")
        RurIze:OpenSaveFolder(14)
        RurIze:OpenDocumentsFolder()
    )lua"),
              "");
    EXPECT_EQ(Get("Cluster_12/Master/save/session/A/0000000001"), "");  // gone with the move
    // The third argument true of the copy from 12 to 13 packed the shard into one archive.
    EXPECT_TRUE(Exists("Cluster_13/Master.zip"));
    // This content went from the folders of 12 through the archive of 13 and out again, so both
    // directions of the packing are covered.
    EXPECT_EQ(Get("Cluster_14/Master/save/session/A/0000000001"), "world");
    EXPECT_EQ(Get("Cluster_14/Master/save/session/OLD/0000000002"), "legacy");
    // The move into the cloud packs the shard too, although the script passed no such flag.
    EXPECT_TRUE(Exists("CloudSaves/00000000000000AB/Master.zip"));
    // Slot 20 did not exist at all, so every level down to save had to be made.
    EXPECT_TRUE(std::filesystem::is_directory(user + "Cluster_20/Master/save"));
    // The log line is the visible result of OpenSaveFolder(14) and shows which folder the number
    // led to.
    EXPECT_TRUE(log.Contains("Save Folder: " + user + "Cluster_14"));
}

// A missing key returns no value at all rather than nil or an empty text. ShouldPlayIntroMovie
// accepts "true" in any letter case, while "yes" counts as false.
TEST_F(StorageScriptTest, SettingsAreWrittenToDiskAndReadBack) {
    ASSERT_EQ(Run(R"lua(
        eq(select('#', RurIze:GetSetting("MISC", "missing_key")), 0, "missing")
        RurIze:SetSetting("MISC", "intro_movie", "TRUE")
        eq(RurIze:GetSetting("MISC", "intro_movie"), "TRUE", "read back")
        eq(RurIze:ShouldPlayIntroMovie(), true, "any case")
        RurIze:SetSetting("MISC", "intro_movie", "yes")
        eq(RurIze:ShouldPlayIntroMovie(), false, "yes is not true")
        eq(RurIze:GetLocalSetting("ACCOUNT", "server"), "local", "local settings")
        eq(select('#', RurIze:GetLocalSetting("ACCOUNT", "other")), 0, "missing local")
    )lua"),
              "");
    // A second IniFile reads the client file afresh, so the value is proved to be on disk and not
    // just in the fixture's set. "yes" is expected because it was the last value set.
    IniFile onDisk;
    ASSERT_TRUE(onDisk.Load(IniFileSet::ClientPath()));
    EXPECT_STREQ(onDisk.GetValue("MISC", "intro_movie", ""), "yes");
}

// Gathers the calls that depend on the machine or on a window. Without a dialog
// UserChooseDirectory returns nothing, and PreloadFile must accept a name that no file has.
TEST_F(StorageScriptTest, ConsentAccessChecksFileTimesAndTheDialog) {
    Put("client_save/dated", "x");
    const std::string dated = user + "client_save/dated";
    std::filesystem::last_write_time(dated, std::filesystem::file_time_type::clock::now());
    ASSERT_EQ(Run(R"lua(
        RurIze:SetDataCollectionSetting(false)
        eq(RurIze:GetDataCollectionSetting(), false, "off")
        eq(RurIze:IsDataCollectionDisabled(), true, "disabled")
        eq(RurIze:SetDataCollectionSetting(true), true, "saved")
        eq(RurIze:CanWriteConfigurationDirectory(), true, "write")
        eq(RurIze:CanReadConfigurationDirectory(), true, "read")
        eq(select('#', RurIze:UserChooseDirectory("Pick")), 0, "no dialog headless")
        eq(RurIze:HasValidLogFile(), false, "no log file")
        RurIze:PreloadFile("anything")
    )lua"),
              "");
    EXPECT_TRUE(log.Contains("Check for write access: TRUE"));
    // Run in a chunk of its own because the path is joined into the text. The time comes back as
    // 16 lowercase hexadecimal digits, and a failure returns nil with a message. "/etc/passwd"
    // normally exists on the platform, so nil there comes from its place outside the two folders;
    // the plain find keeps the dots of the path from acting as patterns.
    EXPECT_EQ(Run("local t = RurIze:GetFileModificationTime('" + dated + R"lua(')
        eq(#t, 16, "sixteen digits") eq(t:match("^[0-9a-f]+$") ~= nil, true, t)
        local none, message = RurIze:GetFileModificationTime("scripts/missing.lua")
        eq(none, nil, "missing")
        eq(message:find("cannot obtain information from file 'scripts/missing.lua': ", 1, true), 1, message)
        local refused, why = RurIze:GetFileModificationTime("/etc/passwd")
        eq(refused, nil, "outside") eq(why:find("'/etc/passwd'", 1, true) ~= nil, true, why)
    )lua"),
              "");
}

// Names are gathered first and checked by a worker after StartFileExistsAsync. The pause on an
// empty queue must be ignored, or the worker would start paused and the Join below would wait on
// it.
TEST_F(StorageScriptTest, TheCheckerReportsMissingDataFilesOnce) {
    root.Write("data/anim/present.zip", "zip");
    ASSERT_EQ(Run(R"lua(
        RurIze:PauseFileExistsAsync(true)  -- nothing queued: ignored
        RurIze:AddBatchVerifyFileExists("anim/present.zip")
        RurIze:AddBatchVerifyFileExists("anim/missing.zip")
        RurIze:AddBatchVerifyFileExists("../../../etc/passwd")
        RurIze:StartFileExistsAsync()
    )lua"),
              "");
    // The worker writes to the log, so the log is read only after it has ended.
    FilesExistAsyncThread::Get().Join();
    EXPECT_FALSE(FilesExistAsyncThread::Get().IsPaused());
    // Of three names, one is present, one is missing and one leads out of the data folder. The
    // last is turned away when it is added, with a message of its own, so just one file is
    // reported as not found.
    EXPECT_EQ(log.Count("Error: Could not find file: "), 1u);
    EXPECT_TRUE(log.Contains("Error: Could not find file: anim/missing.zip"));
    EXPECT_TRUE(log.Contains("AddBatchVerifyFileExists: [../../../etc/passwd] is not a path in the data folder"));
    EXPECT_EQ(asserts.Count(), 1u);

    // This time a name is queued before the pause, so the pause holds and the abort drops both
    // a.zip and b.zip unchecked.
    ASSERT_EQ(Run(R"lua(
        RurIze:AddBatchVerifyFileExists("anim/a.zip")
        RurIze:PauseFileExistsAsync(true)
        RurIze:VerifyFileExistsAsync("anim/b.zip")
        RurIze:AbortFileExistsAsync()
    )lua"),
              "");
    EXPECT_EQ(log.Count("FilesExistAsyncThread aborted."), 1u);
    // Still the one report from the first batch, although neither a.zip nor b.zip exists.
    EXPECT_EQ(log.Count("Error: Could not find file: "), 1u);

    // Destroying RurIze aborts the checker too.
    FilesExistAsyncThread::Get().Queue("anim/c.zip");
    sim.reset();
    // The name queued just above was dropped with the script object, and the abort message now
    // stands twice.
    EXPECT_EQ(FilesExistAsyncThread::Get().GetQueueLength(), 0u);
    EXPECT_EQ(log.Count("FilesExistAsyncThread aborted."), 2u);
}

// Only names under "sound/" can become aliases, the target must lie in the data folder, and an
// alias onto itself has to pass without an error.
TEST_F(StorageScriptTest, SoundPathsResolveThroughAliases) {
    root.Write("data/sound/real.fsb", "bank");
    ASSERT_EQ(Run(R"lua(
        RurIze:OnAssetPathResolve("sound/alias.fsb", "sound/real.fsb")
        RurIze:OnAssetPathResolve("images/alias.tex", "sound/real.fsb")
        RurIze:OnAssetPathResolve("sound/same.fsb", "sound/same.fsb")
        RurIze:OnAssetPathResolve("sound/escape.fsb", "../../outside")
    )lua"),
              "");
    // Opens through the file layer, as the game does, and waits for the final status before
    // reading it. The handle is closed whether or not the file was found.
    auto opens = [](const char* path) {
        FileHandle* handle = OrvuFile::OpenStreamOn(path, kFileModeBinary, "DEV");
        bool found = OrvuFile::WaitForFile(handle) == kFileStatusReady;
        OrvuFile::Close(handle);
        return found;
    };
    EXPECT_TRUE(opens("sound/alias.fsb"));
    // The target is a real file, so the failure shows that the alias itself was not taken.
    EXPECT_FALSE(opens("images/alias.tex"));
    EXPECT_TRUE(log.Contains("OnAssetPathResolve: [../../outside] is not a path in the data folder"));
    ASSERT_EQ(Run("RurIze:ClearFileSystemAliases()"), "");
    // No file named alias.fsb is on disk, so with the alias gone the same open has to fail.
    EXPECT_FALSE(opens("sound/alias.fsb"));
}

// LoadDroskFile reads below "drosk/" and puts the result into the memory file system under the
// name without that folder; LoadDroskString reads below "drosk/strings/" and hands the text to the
// script function ApplyDroskToStringTable.
TEST_F(StorageScriptTest, DroskFilesLoadWithTheScriptsKey) {
    auto scrambled = [](std::string text, const char* key) {
        // Descramble also serves to scramble: applying it twice with the same key restores the
        // text. It works in place, here on the lambda's own copy.
        Drosk::Descramble(reinterpret_cast<uint8_t*>(text.data()), text.size(), key);
        return text;
    };
    root.Write("data/drosk/images/a.xml", scrambled("<atlas/>", "k3y"));
    // The length is given because the text holds a zero byte: 12 characters, the zero and "!" make
    // 14, while the plain constructor would stop at 12.
    const std::string table("STRINGS = {}\0!", 14);
    root.Write("data/drosk/strings/en.lua", scrambled(table, "k3y"));
    auto* drosk = new MemoryFileSystem;
    ASSERT_EQ(OrvuFile::Mount(drosk, "DEV=DROSK", true), drosk);
    // The scripts' loads go into this file system, so it is set before the chunk runs and cleared
    // again before TearDown shuts down the file layer.
    game.SetDroskFileSystem(drosk);

    // The missing table must not call the function, hence one entry. The raw literal passes \0 on
    // for Lua to read, so the comparison covers the text beyond the zero byte.
    ASSERT_EQ(Run(R"lua(
        applied = {}
        function ApplyDroskToStringTable(name, text) applied[#applied + 1] = {name, text} end
        RurIze:LoadDroskFile("images/a.xml", "k3y")
        RurIze:LoadDroskString("en.lua", "k3y")
        RurIze:LoadDroskString("missing.lua", "k3y")
        eq(#applied, 1, "one table") eq(applied[1][1], "en.lua", "name") eq(#applied[1][2], 14, "whole text")
        eq(applied[1][2], "STRINGS = {}\0!", "descrambled")
    )lua"),
              "");
    EXPECT_EQ(testsupport::Load("images/a.xml"), "<atlas/>");
    game.SetDroskFileSystem(nullptr);
}

// A refused argument after a long text one raises the usual error and leaves no native copy of
// the text behind (the leak checker of the sanitizer build sees one).
TEST_F(StorageScriptTest, ArgumentErrorsAfterALongNameLeaveNothingBehind) {
    // At 64 characters the name is past the inline buffer of the common std::string
    // implementations, so a native copy would be on the heap, where a leak checker can see it.
    const std::string name = "'" + std::string(64, 'n') + "'";
    // In each call the table stands where a later text argument belongs, so the name has already
    // been read when the error is raised.
    const char* const calls[] = {
        "RurIze:LoadDroskFile(%s, {})",
        "RurIze:LoadDroskString(%s, {})",
        "RurIze:SetPersistentString(%s, {})",
        "RurIze:SetPersistentStringInClusterSlot(1, nil, %s, {})",
    };
    for (const char* call : calls) {
        std::string code = call;
        code.replace(code.find("%s"), 2, name);
        // pcall catches the error and assert raises it again with the same message, which Run then
        // returns.
        const std::string error = Run("local ok, err = pcall(function() " + code + " end) assert(ok, err)");
        EXPECT_NE(error.find("string expected, got table"), std::string::npos) << call << ": " << error;
    }
}

}  // namespace
