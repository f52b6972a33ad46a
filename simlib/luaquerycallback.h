#pragma once
// The process-wide table of web queries made for scripts: each binds one request of the web
// client to the simulation and the Lua callback waiting for it, so that a simulation can cancel
// what it still waits for when it ends.
//
// The web client finishes requests during its Update on the main thread. The finished query
// leaves the table there and then; its callback is queued and runs on the simulation's own
// thread when that thread delivers (DeliverCompletions, once per frame), never while the table's
// lock is held.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "systemlib/mutex.h"

class Simulation;

class LuaQueryCallbackTable {
public:
    // A query whose callback reference is this has no callback (fire-and-forget reports).
    static constexpr int kNoCallback = -2;

    // A new record {sim, callback, no request yet}; returns its handle (never 0).
    uint64_t NewHandle(Simulation* sim, int callbackRef);
    // Queues the request with the web client and records it. The method text is not passed on:
    // the web client decides the request's method. The timeout covers both the connection and
    // the transfer; the extra text is the request's bearer token. Returns the query's handle.
    uint64_t PostWebQuery(Simulation* sim, int callbackRef, const std::string& url, const char* method,
                          const std::string& body, int timeoutSeconds, const std::string& extraText);
    // The web client's completion; the handle is the request's user value.
    static void QueryServerComplete(const std::string& response, bool success, int32_t status, void* handle);
    void Complete(const std::string& response, bool success, int status, uint64_t handle);
    // Cancels every query of the simulation: its requests, its records and its undelivered
    // callbacks (whose registry references are left to the closing Lua state).
    void CancelAll(Simulation* sim);
    // On the simulation's thread: calls the callbacks of its finished queries with
    // (response text, success, HTTP status), in the order they finished.
    void DeliverCompletions(Simulation* sim);

    // Queries of the simulation still waiting for the web client.
    size_t GetPendingCount(Simulation* sim) const;

private:
    struct Record {
        Simulation* sim = nullptr;
        int callback = kNoCallback;
        uint32_t request = 0;  // none yet
    };
    struct Finished {
        Simulation* sim = nullptr;
        int callback = kNoCallback;
        std::string response;
        bool success = false;
        int status = 0;
    };

    mutable Mutex mLock;
    std::map<uint64_t, Record> mRecords;
    std::vector<Finished> mFinished;
    uint64_t mNextHandle = 0;
};

LuaQueryCallbackTable& GetLuaQueryCallbackTable();
