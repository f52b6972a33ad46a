/*
 * Runs each port mapping attempt on its own thread: discover devices, choose a gateway, request
 * the mapping, then read it back, and only the read-back decides success. The mapper keeps every
 * thread with a done flag, joins finished ones when the next attempt starts or the count is asked
 * for, and joins the rest in Stop. A shared cancel flag is checked between the steps, and the
 * result goes to the client stored last.
 */
#include "networklib/hosting/upnp.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "networklib/hosting/natpunchthroughclient.h"
#include "systemlib/logger.h"
#include "transport/rakpeer.h"

namespace {

// The format must take exactly two strings; text beyond 1023 characters is cut off.
std::string Format(const char* format, const char* a, const char* b) {
    char text[1024];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

UPNPDev* DiscoverUPNPDevices(int timeoutMs) {
    int error = 0;
    return upnpDiscover(timeoutMs, nullptr, nullptr, 0, 0, 2, &error);
}

UPNPDev* MakeUPNPDeviceList(const std::string& descriptionUrl, const std::string& serviceType) {
    // One allocation holding the node and its two texts, as freeUPNPDevlist expects.
    const size_t size = sizeof(UPNPDev) + descriptionUrl.size() + 1 + serviceType.size() + 1;
    // Zeroed memory leaves pNext null, so the list ends after this node.
    auto* device = static_cast<UPNPDev*>(std::calloc(1, size));
    if (!device) return nullptr;
    char* text = reinterpret_cast<char*>(device) + sizeof(UPNPDev);
    device->descURL = text;
    std::memcpy(text, descriptionUrl.c_str(), descriptionUrl.size() + 1);
    device->st = text + descriptionUrl.size() + 1;
    std::memcpy(device->st, serviceType.c_str(), serviceType.size() + 1);
    // Points at the terminator of st, so it needs no byte of its own in the size.
    device->usn = device->st + serviceType.size();  // an empty text
    return device;
}

// Blocks until the attempt ends. The cancel flag is read through a pointer, so its owner must
// outlive this call.
void UPNPPortMappingThread(const UPNPOpenRequest& request) {
    const auto stopped = [&request] { return request.cancelled && request.cancelled->load(); };
    const auto progress = [&request](const std::string& message) {
        if (request.progress) request.progress(message);
    };
    UPNPDev* devices = request.discovery ? request.discovery(request.discoveryTimeoutMs)
                                         : DiscoverUPNPDevices(request.discoveryTimeoutMs);
    bool success = false;
    // Without devices the steps are skipped, but the result below still reports failure.
    if (devices && !stopped()) {
        progress("List of UPNP devices found on the network :\n");
        for (const UPNPDev* device = devices; device; device = device->pNext)
            progress(Format(" desc: %s\n st: %s\n\n", device->descURL, device->st));
        UPNPUrls urls{};
        IGDdatas data{};
        char localAddress[64] = {};
        const int found = UPNP_GetValidIGD(devices, &urls, &data, localAddress, sizeof localAddress);
        // 1 means a connected internet gateway; other nonzero values are devices that do not
        // qualify.
        if (found == 1 && !stopped()) {
            char port[8];
            std::snprintf(port, sizeof port, "%d", request.port);
            const int added = UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, port, port, localAddress,
                                                  nullptr, "UDP", nullptr, "0");
            // A refusal is only logged: the query below still runs, so a mapping that already
            // exists on the gateway can count as success.
            if (added != 0)
                LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "AddPortMapping(%s, %s, %s) failed with code %d (%s)", port,
                    port, localAddress, added, strupnperror(added));
            char client[40] = {}, internalPort[8] = {}, description[80] = {}, enabled[8] = {}, lease[16] = {};
            // Once stopped, an error code stands in for the answer and no request is sent.
            const int confirmed =
                stopped() ? UPNPCOMMAND_UNKNOWN_ERROR
                          : UPNP_GetSpecificPortMappingEntry(urls.controlURL, data.first.servicetype, port, "UDP",
                                                             nullptr, client, internalPort, description, enabled,
                                                             lease);
            if (confirmed != 0) {
                char message[128];
                std::snprintf(message, sizeof message, "GetSpecificPortMappingEntry() failed with code %d (%s)\n",
                              confirmed, strupnperror(confirmed));
                progress(message);
            } else {
                progress("UPNP success.\n");
                success = true;
            }
        }
        // The URLs are filled for every nonzero result, not just for 1, so they are freed here for
        // all of them.
        if (found != 0) FreeUPNPUrls(&urls);
    }
    freeUPNPDevlist(devices);
    if (request.result && !stopped()) request.result(success, request.port);
}

UPNPPortMapper::~UPNPPortMapper() { Stop(); }

// Threads still running from earlier calls report to this client too, since the pointer is read
// only when a result arrives.
void UPNPPortMapper::OpenUPNP(NatPunchthroughClient& client, uint16_t port) {
    mClient.store(&client);
    const RakNet::SystemAddress bound = mPeer ? mPeer->GetMyBoundAddress() : RakNet::UNASSIGNED_SYSTEM_ADDRESS;
    if (bound != RakNet::UNASSIGNED_SYSTEM_ADDRESS)
        port = bound.GetPort();
    else
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "OpenUPNP - Failed to find external port");

    UPNPOpenRequest request;
    request.port = port;
    request.discoveryTimeoutMs = kDiscoveryTimeoutMs;
    // A copy, so a later SetDiscovery does not affect this attempt.
    request.discovery = mDiscovery;
    request.cancelled = &mCancelled;
    // Captures the mapper itself, which is why the destructor must join the threads before the
    // members go.
    request.result = [this](bool success, uint16_t) {
        // On success the gateway maps ports; a failure leaves the NAT type as it was.
        if (NatPunchthroughClient* remembered = mClient.load()) remembered->OnPortMappingResult(success);
    };
    // Shared by the thread and its list entry, so the flag stays valid when the entry moves within
    // the vector.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(mLock);
    ReapFinished();
    mAttempts.push_back({std::thread([request = std::move(request), done] {
                             // Linux allows 15 characters in a thread name, and this one uses all
                             // of them.
                             pthread_setname_np(pthread_self(), "UPNPPortMapping");
                             UPNPPortMappingThread(request);
                             // Set as the last step, so joining a thread marked done hardly waits.
                             done->store(true);
                         }),
                         done});
}

// The caller must hold mLock. Attempts still running are passed over, so this does not wait for
// the network.
void UPNPPortMapper::ReapFinished() {
    for (auto it = mAttempts.begin(); it != mAttempts.end();) {
        if (!it->done->load()) {
            ++it;
            continue;
        }
        it->thread.join();
        it = mAttempts.erase(it);
    }
}

void UPNPPortMapper::Stop() {
    // Set before the joins, so that threads skip their remaining steps.
    mCancelled.store(true);
    std::vector<Attempt> attempts;
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Taken out under the lock but joined outside it, so the lock is not held while a
        // discovery runs out.
        attempts.swap(mAttempts);
    }
    for (Attempt& attempt : attempts) attempt.thread.join();
    // Cleared only after the joins, so the stopped threads have seen it and a later OpenUPNP can
    // run.
    mCancelled.store(false);
}

// Finished threads are joined first, so they do not count.
size_t UPNPPortMapper::GetThreadCount() {
    std::lock_guard<std::mutex> lock(mLock);
    ReapFinished();
    return mAttempts.size();
}
