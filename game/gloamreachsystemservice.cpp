/*
 * Carries storage requests and system events between the platform layer and the game's Lua
 * scripts. A request leaves with a handler from mHandlers; when its completion comes back, that
 * handler passes the result on to the script or the requester, in most cases after recording the
 * status and updating the storage cache. Scripts are reached through registry references that
 * belong to one script state: SetSimulation has to run once the scripts have defined their
 * functions, and ClearSimulation before that state closes. Outside that span, focus changes and
 * pending answers do not reach the scripts.
 */
#include "game/gloamreachsystemservice.h"

#include <lua.hpp>

#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"

GloamreachSystemService::GloamreachSystemService() : mStorageCache(std::make_unique<SystemStorageCache>()) {
    ORVU_ASSERT(NULL != mStorageCache);
    // Each entry holds this object's address, so the service must stay where it is for as long as
    // the platform can complete requests.
    mHandlers[kStoragePrepared] = {this, &Dispatch<&GloamreachSystemService::OnStoragePrepared>};
    mHandlers[kStorageOverwritten] = {this, &Dispatch<&GloamreachSystemService::OnStorageOverwritten>};
    mHandlers[kFileLoaded] = {this, &Dispatch<&GloamreachSystemService::OnFileLoaded>};
    mHandlers[kFileSaved] = {this, &Dispatch<&GloamreachSystemService::OnFileSaved>};
    mHandlers[kFileErased] = {this, &Dispatch<&GloamreachSystemService::OnFileErased>};
    mHandlers[kPlainCompletion] = {this, &Dispatch<&GloamreachSystemService::OnPlainCompletion>};
    mHandlers[kCacheFlushSaved] = {this, &Dispatch<&GloamreachSystemService::OnCacheFlushSaved>};
    SystemEventHandler events;
    events.context = this;
    events.function = [](void* context, int32_t kind, int32_t value) {
        static_cast<GloamreachSystemService*>(context)->OnSystemEvent(kind, value);
    };
    // Created last: once the platform exists it may report back, and the handler table is filled
    // by then.
    mPlatform = CreatePlatformSystemService(events);
}

GloamreachSystemService::~GloamreachSystemService() {
    // The script side goes first and the cache last, so a completion delivered while the platform
    // shuts down would still find a cache, and no script to call.
    ClearSimulation();
    mPlatform.reset();
    mStorageCache.reset();
}

void GloamreachSystemService::SetSimulation(Simulation* sim) {
    ORVU_ASSERT(NULL != sim);
    ORVU_ASSERT(NULL != sim->GetLuaState());
    mSimulation = sim;
    mLuaState = sim ? sim->GetLuaState() : nullptr;
    mSaveLoadErrorRef = TakeGlobalRef("OnSaveLoadError");
    mSetPauseRef = TakeGlobalRef("SetPauseFromCode");
}

void GloamreachSystemService::ClearSimulation() {
    // The references are dropped without luaL_unref, as their registry entries go when the state
    // closes. A storage callback still pending gets no answer.
    mPrepareRef = mOverwriteRef = mSaveLoadErrorRef = mSetPauseRef = kNoRef;
    mSimulation = nullptr;
    mLuaState = nullptr;
}

int GloamreachSystemService::TakeGlobalRef(const char* name) {
    if (!mLuaState) return kNoRef;
    lua_getglobal(mLuaState, name);
    if (!lua_isfunction(mLuaState, -1)) {
        lua_pop(mLuaState, 1);
        return kNoRef;
    }
    // luaL_ref pops the function, as lua_pop does on the other path, so the stack is level either
    // way.
    return luaL_ref(mLuaState, LUA_REGISTRYINDEX);
}

void GloamreachSystemService::ReleaseRef(int& ref) {
    if (ref != kNoRef && mLuaState) luaL_unref(mLuaState, LUA_REGISTRYINDEX, ref);
    ref = kNoRef;
}

void GloamreachSystemService::AnswerPending(int& ref, bool value) {
    if (ref == kNoRef) return;
    const int function = ref;
    // Cleared before the call, so a function that starts a new request from inside can store its
    // reference here without losing it afterwards.
    ref = kNoRef;
    if (!mLuaState || !mSimulation) return;
    lua_rawgeti(mLuaState, LUA_REGISTRYINDEX, function);
    luaL_unref(mLuaState, LUA_REGISTRYINDEX, function);
    lua_pushboolean(mLuaState, value);
    mSimulation->CallLua(1, 0);
}

void GloamreachSystemService::Update() {
    if (mPlatform) mPlatform->Update();
}

void GloamreachSystemService::OnSystemEvent(int32_t kind, int32_t value) {
    switch (kind) {
        case 1:
            break;
        case 2:
            // Recorded even when no script listens. Value 1 sends false to SetPauseFromCode,
            // anything else sends true.
            mHasFocus = value == 1;
            if (mSetPauseRef != kNoRef && mLuaState && mSimulation) {
                lua_rawgeti(mLuaState, LUA_REGISTRYINDEX, mSetPauseRef);
                lua_pushboolean(mLuaState, !mHasFocus);
                mSimulation->CallLua(1, 0);
            }
            break;
        default:
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[SystemService] Unhandled system event:%d", kind);
            break;
    }
}

void GloamreachSystemService::PrepareStorage(lua_State* L, bool overwrite) {
    int& ref = overwrite ? mOverwriteRef : mPrepareRef;
    // A newer request replaces the callback of an earlier one with the same overwrite flag; the
    // earlier callback is then not called.
    ReleaseRef(ref);
    if (L && lua_isfunction(L, 1)) {
        lua_pushvalue(L, 1);
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    StorageSpaceRequest request;
    request.handler = mHandlers[overwrite ? kStorageOverwritten : kStoragePrepared];
    request.player = mPlayer;
    request.overwrite = overwrite;
    if (mPlatform) mPlatform->RequestStorageSpace(request, StorageSpaceRequest::kBytesWanted, 1);
}

// Saves one item per call, and OnCacheFlushSaved calls it again after a success. With two
// unwritten items there are two saves, and the third call finds none left and answers true.
void GloamreachSystemService::FlushCache() {
    const SystemStorageCache::Item* item = mStorageCache->FindLastUnwritten();
    if (!item) {
        AnswerPending(mOverwriteRef, true);
        return;
    }
    FileRequest request;
    request.handler = mHandlers[kCacheFlushSaved];
    request.player = mPlayer;
    request.name = item->name;
    request.size = item->size;
    request.data = item->data.data();
    if (mPlatform) mPlatform->SaveFile(request);
}

void GloamreachSystemService::RetryOperation(int32_t kind, const char* name) {
    // Flushes whatever is unwritten, not just the named file; name matters for an erase alone.
    if (kind == kOpSave) {
        FlushCache();
    } else if (kind == kOpErase && name) {
        if (PersistentStorage* storage = GetPersistentStorage())
            storage->ErasePersistentString(PersistentStorage::GetClientSavePath(), name, nullptr, 0, nullptr);
    }
}

void GloamreachSystemService::SetStalling(bool stalling) {
    if (mPlatform) mPlatform->SetStalling(stalling);
}

void GloamreachSystemService::ClearLastOperation() { RecordOperation(kOpNone, kStatusNone); }

void GloamreachSystemService::RecordOperation(int32_t operation, int32_t status) {
    mLastOperation = operation;
    mLastStatus = status;
}

void GloamreachSystemService::CallSaveLoadError(int32_t operation, const char* name, int32_t status, bool required) {
    if (mSaveLoadErrorRef == kNoRef || !mLuaState || !mSimulation) {
        if (required) ORVU_ASSERT(0);
        return;
    }
    lua_rawgeti(mLuaState, LUA_REGISTRYINDEX, mSaveLoadErrorRef);
    lua_pushinteger(mLuaState, operation);
    lua_pushstring(mLuaState, name);
    lua_pushinteger(mLuaState, status);
    mSimulation->CallLua(3, 0);
}

void GloamreachSystemService::CallUserCallback(SystemServiceCompletion& completion) {
    if (const SystemServiceRequest* request = completion.request.get();
        request && request->userCallback.IsSet() && request->userCallback.function) {
        // Success means status 0 here, so a load that ended with status 2 reports false although
        // it was recorded as 0.
        request->userCallback.function(request->userCallback.context, completion.status == 0, completion.name.c_str(),
                                       completion.data, completion.size, request->userValue, 0);
    }
    completion.request.reset();
}

void GloamreachSystemService::OnStoragePrepared(SystemServiceCompletion& completion) {
    RecordOperation(kOpStorage, completion.status);
    // Status 1 counts as available too, though it is recorded as 1.
    mStorageAvailable = completion.status == 0 || completion.status == 1;
    completion.request.reset();
    AnswerPending(mPrepareRef, mStorageAvailable);
}

void GloamreachSystemService::OnStorageOverwritten(SystemServiceCompletion& completion) {
    RecordOperation(kOpStorage, completion.status);
    completion.request.reset();
    if (completion.status == 0) {
        mStorageAvailable = true;
        mStorageCache->ClearWritten();
        // The overwrite callback is not answered here but at the end of the flush, when the cached
        // items have been saved or one has failed.
        FlushCache();
    } else {
        CallSaveLoadError(kOpSave, "Dummy", completion.status, false);
    }
}

void GloamreachSystemService::OnFileLoaded(SystemServiceCompletion& completion) {
    // A load that found nothing to load (status 2) is no failure.
    RecordOperation(kOpLoad, completion.status == 2 ? 0 : completion.status);
    if (completion.status == 0) {
        mStorageCache->Put(completion.name, completion.data, completion.size, true);
    } else if (completion.status != 2) {
        CallSaveLoadError(kOpLoad, completion.name.c_str(), completion.status, true);
    }
    CallUserCallback(completion);
}

void GloamreachSystemService::OnFileSaved(SystemServiceCompletion& completion) {
    RecordOperation(kOpSave, completion.status);
    // A failed save is marked unwritten, so a later FlushCache, for instance from RetryOperation,
    // can pick it up.
    mStorageCache->SetWritten(completion.name, completion.status == 0);
    if (completion.status != 0) CallSaveLoadError(kOpSave, completion.name.c_str(), completion.status, true);
    CallUserCallback(completion);
}

void GloamreachSystemService::OnFileErased(SystemServiceCompletion& completion) {
    RecordOperation(kOpErase, completion.status);
    if (completion.status != 0 && completion.status != 2)
        CallSaveLoadError(kOpErase, completion.name.c_str(), completion.status, true);
    CallUserCallback(completion);
}

void GloamreachSystemService::OnPlainCompletion(SystemServiceCompletion& completion) { CallUserCallback(completion); }

void GloamreachSystemService::OnCacheFlushSaved(SystemServiceCompletion& completion) {
    RecordOperation(kOpSave, completion.status);
    // Has to come before the FlushCache below, or the same item would be found unwritten and saved
    // again without end.
    mStorageCache->SetWritten(completion.name, completion.status == 0);
    completion.request.reset();
    if (completion.status != 0) {
        AnswerPending(mOverwriteRef, false);
        CallSaveLoadError(kOpSave, completion.name.c_str(), completion.status, true);
    } else {
        FlushCache();
    }
}
