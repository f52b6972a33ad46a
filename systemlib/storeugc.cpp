/*
 * Ties one sent query to its handler so that a pending query is cancelled and released exactly
 * once.
 */
#include "systemlib/storeugc.h"

#include <utility>

void UGCQueryCallResult::Set(StoreUGC& ugc, StoreUGCQueryHandle query, StoreAPICall call,
                             StoreUGC::QueryHandler handler) {
    // Comes before the members change, since it needs the old call and query to let go of them.
    Cancel();
    if (call == kInvalidStoreAPICall) return;
    mUGC = &ugc;
    mQuery = query;
    mCall = call;
    ugc.SetQueryCallResult(call, [this, handler = std::move(handler)](const StoreUGCQueryCompleted& completed,
                                                                     bool ioFailure) {
        // Done before the handler runs: it may bind the next page's query here.
        mCall = kInvalidStoreAPICall;
        mQuery = kInvalidUGCQueryHandle;
        handler(completed, ioFailure);
    });
}

void UGCQueryCallResult::Cancel() {
    // Once an answer came, mCall is already invalid, so the query is not released here a second
    // time.
    if (mCall != kInvalidStoreAPICall && mUGC) {
        mUGC->CancelCallResult(mCall);
        mUGC->ReleaseQueryUGCRequest(mQuery);
    }
    mCall = kInvalidStoreAPICall;
    mQuery = kInvalidUGCQueryHandle;
}
