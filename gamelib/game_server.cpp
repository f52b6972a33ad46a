// The dedicated server's own steps of the game's frame: the world pauses while the network
// manager says so, and a cloud server reports its players and performance to its hosting
// backend and ends itself when nobody uses it.
#include <cstdint>
#include <cstdio>
#include <lua.hpp>

#include "gamelib/game.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"

void cGame::UpdatePauseState() {
    // Nobody in the cluster may keep the world paused once no admin is left.
    const bool adminPresent = mNetworkManager && mNetworkManager->GetShardManager().IsAdminPresent();
    if (!adminPresent && mSimulation) mSimulation->ClearPauseRequests();
    const bool pause = mNetworkManager && mNetworkManager->ShouldPauseSimulation();
    if (pause == mSimPaused) return;
    mSimPaused = pause;
    if (pause) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Sim paused");
        CallScriptGlobal("OnSimPaused", nullptr);
    } else {
        mHasRun = true;
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Sim unpaused");
        CallScriptGlobal("OnSimUnpaused", nullptr);
    }
}

void cGame::UpdateCloudServerIdle(float dt) {
    // The shutdown already asked for ends the game in this frame.
    if (mCloudShutdownRequested || !mNetworkManager) return;
    const int32_t players = mNetworkManager->GetPlayerCount();
    if (players != mLastReportedPlayerCount) {
        char line[256];
        std::snprintf(line, sizeof line, "GLR_NumPlayersChanged|%d", players);
        mNetworkManager->SendMessageToBackend(line);
    }
    mLastReportedPlayerCount = players;
    if (players > 0) {
        mIdleTime = 0.0f;
        mReservationIdleTime = 0.0f;
        return;
    }
    if (mCloudServer.killAfterUse && mHasRun) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Server has run and all clients are gone; shutting down.");
        RequestCloudShutdown();
        return;
    }
    mIdleTime += dt;
    if (mCloudServer.timeout > 0 && mIdleTime > static_cast<float>(mCloudServer.timeout)) {
        // Nothing is saved: the process ends here.
        mIdleExitRequested = true;
        mExit(kIdleExitCode);
        return;
    }
    // A reservation counts down only while players may join and someone reserved the server.
    if (!mNetworkManager->GetAllowNewPlayersToConnect() || mNetworkManager->GetCloudServerInitiator().empty()) return;
    mReservationIdleTime += dt;
    if (mCloudServer.reservationTimeout <= 0 ||
        !(mReservationIdleTime > static_cast<float>(mCloudServer.reservationTimeout)))
        return;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Server was up for %f after a reservation with no joins; cycling.",
        mReservationIdleTime);
    RequestCloudShutdown();
}

void cGame::RequestCloudShutdown() {
    if (PushScriptGlobal("c_shutdown")) {
        lua_pushboolean(mSimulation->GetLuaState(), 1);
        mSimulation->CallLua(1, 0);
    }
    mCloudShutdownRequested = true;
}

void cGame::SendServerStats(float dt) {
    if (!mSimulation) return;
    // A paused frame leaves the step duration of the last running one.
    if (!mSimPaused) mLastStepDuration = mSimulation->GetLastFrameTime();
    mServerStats.Record(mLastStepDuration * 1000.0f, mSimulation->GetScriptTime() * 1000.0f,
                        mSimulation->GetPhysicsTime() * 1000.0f);
    if (!mServerStats.AddTime(dt) || !mNetworkManager) return;
    char line[256];
    std::snprintf(line, sizeof line, "GLR_Stats|%f,%f,%f,%d,%d", mServerStats.Average(ServerStats::kStep),
                  mServerStats.Average(ServerStats::kScript), mServerStats.Average(ServerStats::kPhysics),
                  static_cast<int>(static_cast<uint16_t>(mNetworkManager->GetPlayerCount())),
                  static_cast<int>(mNetworkManager->GetMaxPlayers()));
    mNetworkManager->SendMessageToBackend(line);
}
