// The web layer: requests per second through the request manager to the local fake service,
// and reading a 5,000-listing region file into the server browser.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "networklib/web/curlrequestmanager.h"
#include "networklib/web/lobbyclient.h"
#include "networklib/listings/masterserverrequest.h"
#include "networklib/listings/serverlistingbrowser.h"
#include "systemlib/appversion.h"
#include "tests/support/fake_web_service.h"

namespace {

// The benchmark library may call a benchmark function several times while it settles on an
// iteration count, so one service is started on first use and shared until the process ends. The
// service must be declared before started, whose initializer uses it.
testsupport::FakeWebService& Service() {
    static testsupport::FakeWebService service;
    static bool started = service.Start();
    if (!started) std::abort();
    return service;
}

// The user data is the current batch's counter. Failed answers are not counted, so a batch with
// one waits until its 30-second deadline.
void CountAnswer(const std::string&, bool succeeded, int32_t, void* count) {
    if (succeeded) ++*static_cast<int*>(count);
}

// Batches of requests queued at once, each batch waited for through Update.
void BM_RequestsThroughTheManager(benchmark::State& state) {
    testsupport::FakeWebService& service = Service();
    service.Script(R"({"default": {"status": 200, "body": "{\"Error\": false}"}})");
    CurlOptions options;
    // The service's certificate file and resolve list let the request go to the host name
    // login.test and still end at the local service, without a DNS lookup.
    options.caFile = service.CaFile();
    options.resolve = service.ResolveList();
    auto manager = NewCurlRequestManager(options);
    const int batch = static_cast<int>(state.range(0));
    HttpRequest request;
    request.url = service.Base("login.test") + "/bench";
    request.callback = &CountAnswer;
    int64_t answered = 0;
    for (auto _ : state) {
        int count = 0;
        // The counter is new in each iteration, so its address has to be set again before the
        // batch is queued.
        request.userData = &count;
        for (int n = 0; n < batch; ++n) manager->Queue(request);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (count < batch && std::chrono::steady_clock::now() < deadline) {
            manager->Update();
            // The short sleep keeps the wait from spinning; it also limits how finely a batch's
            // end is noticed.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        answered += count;
    }
    // Counts successful answers rather than queued requests, so failures lower the reported rate.
    state.SetItemsProcessed(answered);
    service.ClearRequests();
}
// Real time is needed because this thread mostly sleeps while it waits, and its CPU time would
// make the rate look far too high.
BENCHMARK(BM_RequestsThroughTheManager)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string RegionFile(int listings) {
    const std::string version = std::to_string(AppVersion::GetVersionNumber());
    std::string text = R"({"GET": [)";
    for (int n = 0; n < listings; ++n) {
        if (n) text += ",";
        text += R"({"__addr": "10.1.)" + std::to_string(n / 250) + "." + std::to_string(n % 250) +
                R"(", "__rowId": "row-)" + std::to_string(n) + R"(", "guid": ")" + std::to_string(5000 + n) +
                R"(", "name": "A server with a name of ordinary length )" + std::to_string(n) +
                R"(", "desc": "Come and play, we are friendly", "host": "QU_host)" + std::to_string(n) +
                R"(", "session": "8F3A2B1C4D5E6F70", "tags": "survival,english,relaxed", "mode": "survival",)"
                R"( "intent": "relaxed", "season": "autumn", "port": 10999, "connected": )" +
                std::to_string(n % 6) +
                R"(, "maxconnections": 6, "steamroom": "0", "steamid": "76561198000000100", "nat": 5,)"
                R"( "tick": 15, "v": )" +
                version +
                R"(, "platform": 1, "dedicated": true, "clienthosted": false, "pvp": false, "mods": false,)"
                R"( "password": false, "fo": false, "clanonly": false, "lanonly": false, "allownewplayers": true,)"
                R"( "serverpaused": false, "mods_info": []})";
    }
    return text + "]}";
}

// The text, the browser and the reader are built once outside the timing, and every pass parses
// the same text into the same browser. The count must be exactly 5000 after each pass, so listings
// that pile up from earlier passes are reported as well as lost ones.
void BM_ParseRegionFileIntoTheBrowser(benchmark::State& state) {
    const std::string file = RegionFile(5000);
    LobbyClient lobby;
    cServerListingBrowser browser(lobby);
    MasterServerRequest reader(browser, lobby);
    for (auto _ : state) {
        browser.SetLANSearch(false);
        reader.ParseServerResponse(file, true, 200, MasterServerRequest::kListingFile, "US");
        if (browser.GetListingCount() != 5000) state.SkipWithError("listings were lost");
    }
    state.SetItemsProcessed(state.iterations() * 5000);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_ParseRegionFileIntoTheBrowser)->Unit(benchmark::kMillisecond);

}  // namespace
