#pragma once
// A store stand-in world per workshop test: "<root>/data" is the working folder (so the mods
// folder is "<root>/mods"), the store installs under "<root>/store", legacy items' archives are
// built in "<root>/archives", and the store's items come from the settings text the test writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/store/gameserver.h"
#include "platform/store/localugc.h"
#include "platform/store/storeworld.h"
#include "support/file_layer_fixture.h"
#include "support/zip_builder.h"
#include "systemlib/storeplatform.h"

namespace workshoptest {

inline const std::string kContent = "/content/" + std::to_string(kStoreAppId);

class WorkshopWorld : public testsupport::FileLayerTest {
protected:
    // The store's settings; the store reads them when it is made.
    void Settings(const std::string& text) { ASSERT_TRUE(world.LoadText(text)); }
    // A legacy item's section: its archive holds modmain.lua with the text.
    std::string LegacyItem(uint64_t id, const std::string& modmain, const std::string& extra = "") {
        const std::string archive = Sub("archives/" + std::to_string(id) + ".zip");
        std::filesystem::create_directories(Sub("archives"));
        testzip::WriteArchive(archive, {{"modmain.lua", modmain}});
        return "[ITEM." + std::to_string(id) + "]\ntitle = Item " + std::to_string(id) + "\narchive = " + archive +
               "\n" + extra;
    }
    // A current item's section: the store installs a folder holding modmain.lua.
    std::string CurrentItem(uint64_t id, const std::string& extra = "") {
        Write("sources/" + std::to_string(id) + "/modmain.lua", "current " + std::to_string(id));
        return "[ITEM." + std::to_string(id) + "]\ntitle = Item " + std::to_string(id) +
               "\nmetadata = {\"ugc\": true}\ncontent = " + Sub("sources/" + std::to_string(id)) + "\n" + extra;
    }
    static std::string Ids(uint64_t first, uint64_t count) {
        std::string text;
        for (uint64_t id = first; id < first + count; ++id) text += (text.empty() ? "" : ", ") + std::to_string(id);
        return text;
    }
    bool Exists(const std::string& relative) const { return std::filesystem::exists(Sub(relative)); }
    std::string Read(const std::string& relative) const { return testsupport::ReadFile(Sub(relative)); }
    // The ids of each details query sent, and the pages of each list query.
    std::vector<size_t> DetailsQuerySizes(const LocalStoreUGC& ugc) const {
        std::vector<size_t> sizes;
        for (const auto& query : ugc.GetSentQueries())
            if (query.kind == LocalStoreUGC::QueryKind::kDetails) sizes.push_back(query.ids.size());
        return sizes;
    }

    StoreWorld world;
};

// A started, logged-on game server over the world, with its workshop in "<root>/ugc".
class GameServerWorld : public WorkshopWorld {
protected:
    void StartGameServer() {
        const std::string settings = Write("gameserver.ini", "[GAMESERVER]\nregistry = " + Sub("registry") + "\n");
        std::filesystem::create_directories(Sub("registry"));
        ::setenv(StoreGameServer::kSettingsVariable, settings.c_str(), 1);
        server.SetWorld(&world);
        ASSERT_TRUE(server.Init(0, 0, 10999, 41000, 2, "1"));
        ::unsetenv(StoreGameServer::kSettingsVariable);
        server.LogOnAnonymous();
        ASSERT_TRUE(server.BInitWorkshopForGameServer(kStoreAppId, Sub("ugc")));
    }

    StoreGameServer server;
};

}  // namespace workshoptest
