/*
 * Gives each request an inner endpoint of its own. Settings go to the current slot; Send moves
 * that slot to the in-flight list and puts a fresh one in its place; the slot's completion drops
 * it and then calls the caller back.
 */
#include "networklib/web/parallelhttpinterface.h"

#include <algorithm>

ParallelHttpInterface::ParallelHttpInterface(Factory factory) : mFactory(std::move(factory)), mCurrent(NewSlot()) {}

std::unique_ptr<ParallelHttpInterface::Slot> ParallelHttpInterface::NewSlot() {
    auto slot = std::make_unique<Slot>();
    slot->inner = mFactory();
    slot->owner = this;
    return slot;
}

void ParallelHttpInterface::SetRequest(const HttpRequest& request) {
    mCurrent->request = request;
    HttpRequest forwarded = request;
    forwarded.callback = &ParallelHttpInterface::OnSlotDone;
    forwarded.userData = mCurrent.get();
    mCurrent->inner->SetRequest(forwarded);
}

void ParallelHttpInterface::Send() {
    Slot* sending = mCurrent.get();
    // Listed and replaced before the inner Send, so a completion that ran inside it would find its
    // slot in mInFlight, and a caller preparing its next request would not touch this one.
    mInFlight.push_back(std::move(mCurrent));
    mCurrent = NewSlot();
    sending->inner->Send();
}

void ParallelHttpInterface::OnSlotDone(const std::string& body, bool succeeded, int32_t status, void* slotData) {
    auto* slot = static_cast<Slot*>(slotData);
    ParallelHttpInterface* owner = slot->owner;
    // Copied out because the erase below destroys the slot; by the time the caller runs,
    // HasPending no longer counts this request.
    const HttpCallback callback = slot->request.callback;
    void* const userData = slot->request.userData;
    auto found = std::find_if(owner->mInFlight.begin(), owner->mInFlight.end(),
                              [slot](const std::unique_ptr<Slot>& held) { return held.get() == slot; });
    if (found != owner->mInFlight.end()) {
        // The inner endpoint that is calling us touches nothing of its own after this call.
        (*found)->inner->Cancel();
        owner->mInFlight.erase(found);
    }
    if (callback) callback(body, succeeded, status, userData);
}
