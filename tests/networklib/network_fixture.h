#pragma once
// What the network manager's in-process tests share: settings documents written from text, a
// game shell whose dispatcher records the network events, and a hosting manager on a free port.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "networklib/networkmanager.h"
#include "simlib/gameshell.h"
#include "support/test_support.h"
#include "systemlib/inifile.h"
#include "systemlib/persistentstorage.h"
#include "util/event.h"

namespace nettest {

// Every test of the network manager keeps the folders it makes in a temporary storage root.
class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(mRoot.Path());
    }
    void TearDown() override { PersistentStorage::ResetState(); }

private:
    testsupport::TempDir mRoot;
};

// cluster.ini and server.ini of the ini set, from the texts given.
class SettingsDocuments {
public:
    SettingsDocuments(const std::string& cluster, const std::string& server) {
        mInis.GetRegistry().Load(IniFileSet::kCluster, mDir.Write("cluster.ini", cluster).c_str());
        mInis.GetRegistry().Load(IniFileSet::kServer, mDir.Write("server.ini", server).c_str());
        SetIniFileSet(&mInis);
    }
    ~SettingsDocuments() { SetIniFileSet(nullptr); }
    IniFile& Cluster() { return *mInis.GetClusterIni(); }

private:
    testsupport::TempDir mDir;
    IniFileSet mInis;
};

// A game shell whose dispatcher keeps the network events it sees.
class RecordingShell : public GameShell, public cEventListener {
public:
    RecordingShell() {
        mDispatcher.AddListener(this, cNetworkManager::kEventNetworkDisconnect);
        mDispatcher.AddListener(this, cNetworkManager::kEventPopupDialog);
    }
    cEventDispatcher* GetEventDispatcher() const override { return &mDispatcher; }
    // Not handled: the listeners after it (TheNet) get the event too.
    bool HandleEvent(const cEvent& event) override {
        events.push_back(event);
        return false;
    }

    std::vector<cEvent> events;

private:
    mutable cEventDispatcher mDispatcher;
};

// A network manager with the given command line that hosts an offline game on a free port of
// 127.0.0.1 (nothing starts it: the test calls StartServer).
inline NetworkCommandLine HostOnFreePort() {
    NetworkCommandLine line;
    line.port = 0;
    line.bindAddress = "127.0.0.1";
    return line;
}

}  // namespace nettest
