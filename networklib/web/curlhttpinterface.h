#pragma once
// An endpoint with at most one request in flight: sending again (or taking a new request) while
// one is pending cancels it, and its completion never runs.
#include "networklib/web/httpinterface.h"

class CurlHttpInterface : public CurlHttpInterfaceBase {
public:
    CurlHttpInterface() = default;
    ~CurlHttpInterface() override { Cancel(); }
    CurlHttpInterface(const CurlHttpInterface&) = delete;
    CurlHttpInterface& operator=(const CurlHttpInterface&) = delete;

    void Send() override;
    void Cancel() override;
    bool HasPending() const override { return mPending; }

private:
    // Calls the completion the current request holds at that moment; the callee may delete us.
    static void Forward(const std::string& body, bool succeeded, int32_t status, void* self);

    bool mPending = false;
    uint32_t mRequestId = 0;
};
