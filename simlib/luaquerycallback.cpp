/*
 * Tracks web queries started for Lua and carries their results back to the simulation that asked.
 * PostWebQuery files a record under a new handle, and the HTTP completion turns that record into a
 * queued result. Lua is entered only in DeliverCompletions, so results wait until it is called for
 * their simulation. One mutex guards both the records and the queue.
 */
#include "simlib/luaquerycallback.h"

#include <algorithm>
#include <cinttypes>
#include <mutex>

#include <lua.hpp>

#include "simlib/httpclient.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"

uint64_t LuaQueryCallbackTable::NewHandle(Simulation* sim, int callbackRef) {
    std::lock_guard<Mutex> lock(mLock);
    uint64_t handle = ++mNextHandle;
    mRecords[handle] = Record{sim, callbackRef, 0};
    return handle;
}

uint64_t LuaQueryCallbackTable::PostWebQuery(Simulation* sim, int callbackRef, const std::string& url,
                                             const char* method, const std::string& body, int timeoutSeconds,
                                             const std::string& extraText) {
    // The record must exist before the request starts, since a completion that finds no record is
    // logged and dropped.
    uint64_t handle = NewHandle(sim, callbackRef);
    // The handle travels as the request's user data.
    void* userData = reinterpret_cast<void*>(static_cast<uintptr_t>(handle));
    uint32_t request = GetHttpClient().Request(&LuaQueryCallbackTable::QueryServerComplete, userData, url, body,
                                               timeoutSeconds, 0, std::string(), extraText);
    std::lock_guard<Mutex> lock(mLock);
    // The lock was free during Request, so the record may already be completed or cancelled; the
    // handle is looked up again and a missing record is left alone.
    auto found = mRecords.find(handle);
    if (found != mRecords.end()) found->second.request = request;
    return handle;
}

void LuaQueryCallbackTable::QueryServerComplete(const std::string& response, bool success, int32_t status,
                                                void* handle) {
    GetLuaQueryCallbackTable().Complete(response, success, status, reinterpret_cast<uintptr_t>(handle));
}

void LuaQueryCallbackTable::Complete(const std::string& response, bool success, int status, uint64_t handle) {
    std::unique_lock<Mutex> lock(mLock);
    auto found = mRecords.find(handle);
    if (found == mRecords.end()) {
        lock.unlock();
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_LIFETIME,
            "QueryServerComplete for non-existent handle [%" PRIu64 "] %s, HTTP %i: [%s]", handle,
            success ? "ok" : "failed", status, response.c_str());
        return;
    }
    Record record = found->second;
    // Removing the record here means a handle completes at most once.
    mRecords.erase(found);
    // -1 and -2 both mean no callback; 0 is never a reference of ours.
    if (record.callback <= 0) return;
    mFinished.push_back(Finished{record.sim, record.callback, response, success, status});
}

void LuaQueryCallbackTable::CancelAll(Simulation* sim) {
    std::vector<uint32_t> requests;
    {
        std::lock_guard<Mutex> lock(mLock);
        for (auto it = mRecords.begin(); it != mRecords.end();) {
            if (it->second.sim != sim) {
                ++it;
                continue;
            }
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_LIFETIME, "Cancelling LuaQueryCallback handle [%" PRIu64 "]", it->first);
            requests.push_back(it->second.request);
            it = mRecords.erase(it);
        }
        // Results already queued but not delivered are dropped too, so no callback runs for a
        // cancelled query.
        std::erase_if(mFinished, [sim](const Finished& finished) { return finished.sim == sim; });
    }
    // Outside the lock: a completion that arrives meanwhile finds no record.
    for (uint32_t request : requests)
        if (request != 0) GetHttpClient().CancelRequest(request);
}

void LuaQueryCallbackTable::DeliverCompletions(Simulation* sim) {
    std::vector<Finished> ready;
    {
        std::lock_guard<Mutex> lock(mLock);
        if (mFinished.empty()) return;
        // Moves this simulation's results to the back, keeping arrival order: for A, the queue A1
        // B1 A2 becomes B1 A1 A2, and A1 A2 are taken.
        auto mine = std::stable_partition(mFinished.begin(), mFinished.end(),
                                          [sim](const Finished& finished) { return finished.sim != sim; });
        ready.assign(std::make_move_iterator(mine), std::make_move_iterator(mFinished.end()));
        mFinished.erase(mine, mFinished.end());
    }
    // The lock is released by now, so a callback can post another query, which takes the same
    // lock.
    lua_State* L = sim->GetLuaState();
    if (!L) return;
    for (const Finished& finished : ready) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, finished.callback);
        lua_pushlstring(L, finished.response.data(), finished.response.size());
        lua_pushboolean(L, finished.success);
        lua_pushinteger(L, finished.status);
        // The function is already on the stack, so its reference can go before the call; each
        // callback runs once.
        luaL_unref(L, LUA_REGISTRYINDEX, finished.callback);
        sim->CallLua(3, 0);
    }
}

// Counts queries still awaiting completion; results queued for delivery no longer have a record.
size_t LuaQueryCallbackTable::GetPendingCount(Simulation* sim) const {
    std::lock_guard<Mutex> lock(mLock);
    size_t count = 0;
    for (const auto& [handle, record] : mRecords)
        if (record.sim == sim) ++count;
    return count;
}

LuaQueryCallbackTable& GetLuaQueryCallbackTable() {
    static LuaQueryCallbackTable table;
    return table;
}
