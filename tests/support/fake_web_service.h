#pragma once
// A scripted HTTPS service for tests and benchmarks (tests/support/fake_web_service.py): Python's
// http.server over TLS on 127.0.0.1, with a certificate authority made by the openssl tool at
// start. The test scripts the answers per path and reads back the requests it received. Made with
// PlainHttp it serves plain HTTP on one port instead (an internet gateway's UPnP services).
#include <jansson.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "systemlib/childprocess.h"

#ifndef GLR_FAKE_WEB_SERVICE_SCRIPT
#error "GLR_FAKE_WEB_SERVICE_SCRIPT names tests/support/fake_web_service.py"
#endif

namespace testsupport {

class FakeWebService {
public:
    struct Request {
        std::string method, path, host, body;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string Header(const std::string& name) const {
            auto found = headers.find(name);
            return found == headers.end() ? std::string() : found->second;
        }
    };

    // The host names its certificate holds (beside localhost and 127.0.0.1).
    static std::vector<std::string> DefaultNames() {
        return {"login.test",  "lobby.test", "lobby-eu.test",    "lobby-us.test", "content.test",
                "items.test", "events.test", "prod.events.test", "hooks.test"};
    }

    explicit FakeWebService(std::vector<std::string> names = DefaultNames()) : mNames(std::move(names)) {
        std::string pattern = (std::filesystem::temp_directory_path() / "glr-fakeweb-XXXXXX").string();
        if (::mkdtemp(pattern.data())) mFolder = pattern;
    }
    struct PlainHttp {};
    explicit FakeWebService(PlainHttp) : FakeWebService(std::vector<std::string>{}) { mPlain = true; }
    ~FakeWebService() {
        if (mProcess) {
            mProcess->Terminate(false);
            mProcess->WaitForExit();
        }
        std::error_code ignored;
        if (!mFolder.empty()) std::filesystem::remove_all(mFolder, ignored);
    }
    FakeWebService(const FakeWebService&) = delete;
    FakeWebService& operator=(const FakeWebService&) = delete;

    // Starts the service and waits (at most 30 s) until it listens.
    bool Start() {
        if (mFolder.empty()) return false;
        std::vector<std::string> arguments{GLR_FAKE_WEB_SERVICE_SCRIPT, mFolder};
        if (mPlain) arguments.push_back("--plain");
        arguments.insert(arguments.end(), mNames.begin(), mNames.end());
        mProcess = std::make_unique<ChildProcess>("/usr/bin/python3", arguments, std::string());
        if (!mProcess->Start(std::string(), std::string())) return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream ports(mFolder + "/ports");
            if (ports >> mPort >> mForeignPort) return true;
            if (mProcess->HasExited()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    int Port() const { return mPort; }
    // A port whose certificate another authority signed.
    int ForeignPort() const { return mForeignPort; }
    std::string CaFile() const { return mFolder + "/ca.pem"; }
    const std::string& Folder() const { return mFolder; }
    // "https://host:port" ("http://" when plain; no trailing "/").
    std::string Base(const std::string& host, int port = 0) const {
        return (mPlain ? "http://" : "https://") + host + ":" + std::to_string(port ? port : mPort);
    }
    // Every name on both ports pinned to 127.0.0.1, for the request manager's resolve list.
    std::vector<std::string> ResolveList() const {
        std::vector<std::string> entries;
        for (const std::string& name : mNames)
            for (int port : {mPort, mForeignPort}) entries.push_back(name + ":" + std::to_string(port) + ":127.0.0.1");
        return entries;
    }

    // Replaces the answers (see the script's own description of the form).
    void Script(const std::string& json) {
        std::string temp = mFolder + "/script.json.tmp";
        {
            std::ofstream out(temp, std::ios::trunc);
            out << json;
        }
        std::filesystem::rename(temp, mFolder + "/script.json");
    }

    std::vector<Request> Requests() const {
        std::vector<Request> requests;
        std::ifstream log(mFolder + "/requests.log");
        std::string line;
        while (std::getline(log, line)) {
            // A binary body (an uploaded archive) holds zero bytes.
            json_t* root = json_loads(line.c_str(), JSON_ALLOW_NUL, nullptr);
            if (!root) continue;
            Request request;
            request.method = Text(root, "method");
            request.path = Text(root, "path");
            request.host = Text(root, "host");
            request.body = Text(root, "body");
            const char* key;
            json_t* value;
            json_object_foreach(json_object_get(root, "headers"), key, value) {
                std::string name(key);
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                request.headers[name] = json_is_string(value) ? json_string_value(value) : "";
            }
            requests.push_back(std::move(request));
            json_decref(root);
        }
        return requests;
    }
    void ClearRequests() { std::ofstream(mFolder + "/requests.log", std::ios::trunc); }

    // Waits (at most the time given) until at least count requests were received.
    bool WaitForRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (Requests().size() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    static std::string Text(json_t* object, const char* key) {
        json_t* value = json_object_get(object, key);
        return json_is_string(value) ? std::string(json_string_value(value), json_string_length(value)) : "";
    }

    std::vector<std::string> mNames;
    bool mPlain = false;
    std::string mFolder;
    std::unique_ptr<ChildProcess> mProcess;
    int mPort = 0;
    int mForeignPort = 0;
};

}  // namespace testsupport
