// Port mapping against a stand-in internet gateway on 127.0.0.1 (the fake web service serving
// plain HTTP: the gateway's description and its UPnP actions), found without SSDP; and the
// firewall that confirms no port.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../network_fixture.h"
#include "networklib/hosting/firewall.h"
#include "networklib/hosting/natpunchthroughclient.h"
#include "networklib/hosting/upnp.h"
#include "support/fake_web_service.h"
#include "transport/peer_harness.h"
#include "transport/rakpeer.h"

namespace {

using testsupport::FakeWebService;

constexpr const char* kServiceType = "urn:schemas-upnp-org:service:WANIPConnection:1";

// The gateway's description: an internet gateway with its common interface and one IP connection
// whose actions answer at /ctl/IPConn. It is connected and has a public address (the library
// takes no gateway whose outside address is a private or reserved one).
const char* kDescription = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><friendlyName>Gate</friendlyName>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/ctl/CmnIfCfg</controlURL>
<eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>
<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>
</device></deviceList></device></deviceList></device></root>)";

// A successful reply of one action: its result element is the action's name plus "Response" in the
// namespace of the IP connection service. The values go in as they are, so they must be
// well-formed XML; an empty string leaves an empty element, which is how AddPortMapping is
// answered here.
std::string Soap(const std::string& action, const std::string& values) {
    return std::string(R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )") +
           R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:)" + action +
           R"(Response xmlns:u="urn:schemas-upnp-org:service:WANIPConnection:1">)" + values + "</u:" + action +
           "Response></s:Body></s:Envelope>";
}

// A failed action's reply. UPnP puts its own error code into the detail of a SOAP fault, and the
// tests send it with status 500. The code and the description come back in the mapper's messages,
// such as "failed with code 714 (NoSuchEntryInArray)".
std::string Fault(int code, const char* description) {
    return std::string(R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">)") +
           R"(<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>)" +
           R"(<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>)" + std::to_string(code) +
           "</errorCode><errorDescription>" + description +
           "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
}

// A JSON string of the text.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // The bodies are XML full of quotes, which would end the JSON string early without the
        // backslash.
        if (c == '"' || c == '\\') out += '\\';
        // A raw line break is not allowed inside a JSON string. The breaks of the description
        // stand between elements, so a space does as well there. Other control characters pass
        // unchanged and must not occur in the text.
        out += c == '\n' ? ' ' : c;
    }
    return out + "\"";
}

// One scripted answer as a JSON object whose body is a string: Answer(500, "x") gives {"status":
// 500, "delay_ms": 0, "body": "x"}. The brackets of the list around it come from the caller.
std::string Answer(int status, const std::string& body, int delayMs = 0) {
    return R"({"status": )" + std::to_string(status) + R"(, "delay_ms": )" + std::to_string(delayMs) +
           R"(, "body": )" + Quoted(body) + "}";
}

// The answers of a gateway on which everything works. A test changes the fields it cares about and
// then calls Json(), which puts them into the script; a change made after that has no effect on
// the text already built.
struct GatewayScript {
    // A whole answer with its status, not just a body, so a test can replace it by a fault with
    // status 500.
    std::string addMapping = Answer(200, Soap("AddPortMapping", ""));
    // The entry names inner port 1 whatever port was mapped. The success test maps 10999 and still
    // expects success, so these tests do not require the inner port of the confirmation to match.
    std::string confirm = Answer(200, Soap("GetSpecificPortMappingEntry",
                                           "<NewInternalPort>1</NewInternalPort><NewInternalClient>127.0.0.1"
                                           "</NewInternalClient><NewEnabled>1</NewEnabled>"
                                           "<NewPortMappingDescription>x</NewPortMappingDescription>"
                                           "<NewLeaseDuration>0</NewLeaseDuration>"));
    // Holds back the description alone, which the mapper has to read before it can know where the
    // actions are.
    int descriptionDelayMs = 0;

    // The description is keyed by its path and each action by the control path, a '#' and the
    // action's name, because all actions are posted to the same /ctl/IPConn. Each key holds a list
    // of answers. addMapping and confirm are inserted unescaped and must be complete JSON objects;
    // the final "]}}" closes the last list, "paths" and the script.
    std::string Json() const {
        return std::string(R"({"paths": {)") + R"("/rootDesc.xml": [)" +
               Answer(200, kDescription, descriptionDelayMs) + "], " + R"("/ctl/IPConn#GetStatusInfo": [)" +
               Answer(200, Soap("GetStatusInfo", "<NewConnectionStatus>Connected</NewConnectionStatus>"
                                                 "<NewLastConnectionError>ERROR_NONE</NewLastConnectionError>"
                                                 "<NewUptime>100</NewUptime>")) +
               "], " + R"("/ctl/IPConn#GetExternalIPAddress": [)" +
               Answer(200, Soap("GetExternalIPAddress", "<NewExternalIPAddress>81.2.69.160</NewExternalIPAddress>")) +
               "], " + R"("/ctl/IPConn#AddPortMapping": [)" + addMapping + "], " +
               R"("/ctl/IPConn#GetSpecificPortMappingEntry": [)" + confirm + "]}}";
    }
};

// The gateway is shared by the tests of this fixture while its record of requests is emptied
// before each one. A test that expects answers installs its own script first.
class UPnPMapping : public nettest::NetworkTest {
protected:
    // Both statics are set on the first call, so the service starts once and later calls reuse it.
    // The check stands outside the initialisation and runs on each call: a failed start is
    // reported in every test that uses the gateway, not just in the first.
    static FakeWebService& Gateway() {
        static FakeWebService gateway{FakeWebService::PlainHttp{}};
        static const bool started = gateway.Start();
        EXPECT_TRUE(started) << "the gateway stand-in did not start";
        return gateway;
    }
    void SetUp() override {
        nettest::NetworkTest::SetUp();
        // The shared gateway still holds the requests of the test before. BodyOf takes the first
        // match and NoGatewayNoMapping expects no request at all, so both would go wrong with old
        // ones left.
        Gateway().ClearRequests();
    }
    static UPNPDiscovery StandIn() {
        const std::string url = Gateway().Base("127.0.0.1") + "/rootDesc.xml";
        return [url](int) { return MakeUPNPDeviceList(url, "urn:schemas-upnp-org:device:InternetGatewayDevice:1"); };
    }
    // What the thread reports for one attempt on the port.
    struct Outcome {
        // Tells a reported failure from no report at all, since success is false in both cases.
        bool reported = false;
        bool success = false;
        std::vector<std::string> progress;
    };
    // Runs the mapping in the calling thread, so the outcome is complete on return. The callbacks
    // hold the local outcome by reference, which works because nothing is started in the
    // background here; with a real thread they would write to a variable that is gone.
    static Outcome Map(uint16_t port) {
        Outcome outcome;
        UPNPOpenRequest request;
        request.port = port;
        request.discovery = StandIn();
        request.progress = [&](const std::string& message) { outcome.progress.push_back(message); };
        request.result = [&](bool success, uint16_t) {
            outcome.reported = true;
            outcome.success = success;
        };
        UPNPPortMappingThread(request);
        return outcome;
    }
    // The body of the first recorded request for the action, or an empty string when it was not
    // sent. Callers pass the name with its '#', which ties the match to the start of the action's
    // name in the header.
    static std::string BodyOf(const char* action) {
        for (const FakeWebService::Request& request : Gateway().Requests())
            if (request.Header("soapaction").find(action) != std::string::npos) return request.body;
        return std::string();
    }
    // Looks for the text inside each message, so a test can give just the telling part of a longer
    // line.
    static bool Contains(const std::vector<std::string>& messages, const std::string& text) {
        for (const std::string& message : messages)
            if (message.find(text) != std::string::npos) return true;
        return false;
    }

    testsupport::LogCapture log;
};

TEST_F(UPnPMapping, AConfirmedMappingIsASuccess) {
    Gateway().Script(GatewayScript().Json());
    const Outcome outcome = Map(10999);
    EXPECT_TRUE(outcome.reported);
    EXPECT_TRUE(outcome.success);
    EXPECT_TRUE(Contains(outcome.progress, "List of UPNP devices found on the network :\n"));
    EXPECT_TRUE(Contains(outcome.progress, " desc: " + Gateway().Base("127.0.0.1") + "/rootDesc.xml\n st: "));
    EXPECT_TRUE(Contains(outcome.progress, "UPNP success.\n"));
    // The same port outside and inside, to this machine, over UDP, without expiry.
    const std::string body = BodyOf("#AddPortMapping");
    for (const char* field :
         {"<NewExternalPort>10999</NewExternalPort>", "<NewInternalPort>10999</NewInternalPort>",
          "<NewProtocol>UDP</NewProtocol>", "<NewInternalClient>127.0.0.1</NewInternalClient>",
          "<NewLeaseDuration>0</NewLeaseDuration>"})
        EXPECT_NE(body.find(field), std::string::npos) << field << " in " << body;
    // The question for confirmation has to name the outer port that was just mapped.
    EXPECT_NE(BodyOf("#GetSpecificPortMappingEntry").find("<NewExternalPort>10999</NewExternalPort>"),
              std::string::npos);
}

// In both cases the gateway knows no such entry when asked for confirmation. The second accepts
// AddPortMapping and must still fail: the confirmation decides, not the accepted request.
TEST_F(UPnPMapping, ARefusedOrUnconfirmedMappingIsNoSuccess) {
    const struct {
        const char* name;
        bool refuse;
        // Null when no line about AddPortMapping is expected in the log.
        const char* logLine;
        const char* progress;
    } cases[] = {
        {"refused", true, "AddPortMapping(11000, 11000, 127.0.0.1) failed with code 718 (ConflictInMappingEntry)",
         "GetSpecificPortMappingEntry() failed with code 714"},
        {"unconfirmed", false, nullptr, "GetSpecificPortMappingEntry() failed with code 714 (NoSuchEntryInArray)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture spans both cases, and the count below has to be that of this case alone.
        log.Clear();
        GatewayScript script;
        // Without a refusal the default answer with status 200 stays.
        if (c.refuse) script.addMapping = Answer(500, Fault(718, "ConflictInMappingEntry"));
        script.confirm = Answer(500, Fault(714, "NoSuchEntryInArray"));
        Gateway().Script(script.Json());
        const Outcome outcome = Map(11000);
        EXPECT_TRUE(outcome.reported);
        EXPECT_FALSE(outcome.success);
        EXPECT_FALSE(Contains(outcome.progress, "UPNP success."));
        // For the refused case this also shows that the mapper goes on to ask for the entry after
        // the refusal.
        EXPECT_TRUE(Contains(outcome.progress, c.progress));
        if (c.logLine) {
            EXPECT_TRUE(log.Contains(c.logLine));
        }
        // One line for the refusal, none when the request was accepted.
        EXPECT_EQ(log.Count("AddPortMapping("), c.logLine ? 1u : 0u);
    }
}

TEST_F(UPnPMapping, NoGatewayNoMapping) {
    UPNPOpenRequest request;
    request.port = 10999;
    request.discovery = [](int) -> UPNPDev* { return nullptr; };
    // Starts as true, so that it can end as false only if the result callback was called with a
    // failure.
    bool success = true;
    request.result = [&](bool ok, uint16_t) { success = ok; };
    UPNPPortMappingThread(request);
    EXPECT_FALSE(success);
    EXPECT_TRUE(Gateway().Requests().empty());
}

// The mapper maps its peer's port (the given one without sockets) and tells the client; a second
// call maps again with its own thread.
TEST_F(UPnPMapping, TheMapperReportsToTheClientAndMapsThePeersPort) {
    Gateway().Script(GatewayScript().Json());
    // Declared before the mapper and so destroyed after it: the mapping threads report into this
    // client.
    NatPunchthroughClient client;
    UPNPPortMapper mapper;
    mapper.SetDiscovery(StandIn());
    // No peer is set yet, so the port given here is the one mapped, and the log says that the
    // external port was not found.
    mapper.OpenUPNP(client, 12345);
    EXPECT_TRUE(log.Contains("OpenUPNP - Failed to find external port"));
    // The thread sets the NAT type and sends the requests, so both are read after it has ended.
    ASSERT_TRUE(peertest::Eventually([&] { return mapper.GetThreadCount() == 0; }));
    EXPECT_EQ(client.GetNatType(), kNatTypeSupportsUPnP);
    EXPECT_NE(BodyOf("#AddPortMapping").find("<NewExternalPort>12345</NewExternalPort>"), std::string::npos);

    // Drops the requests for 12345; the loop below expects the peer's port in every mapping it
    // finds.
    Gateway().ClearRequests();
    RakNet::RakPeer peer;
    // Port 0 lets the system choose, so the real port is known only after Startup.
    RakNet::SocketDescriptor socket(0, "127.0.0.1");
    ASSERT_EQ(peer.Startup(2, &socket, 1), RakNet::RAKNET_STARTED);
    const std::string bound = std::to_string(peer.GetMyBoundAddress().GetPort());
    mapper.SetPeer(&peer);
    log.Clear();
    // Ports 1 and 2 are given to show that they are ignored once a peer is set: both calls must
    // map the bound port. The second comes without waiting for the first thread, and neither may
    // be lost.
    mapper.OpenUPNP(client, 1);
    mapper.OpenUPNP(client, 2);
    ASSERT_TRUE(peertest::Eventually([&] { return mapper.GetThreadCount() == 0; }));
    EXPECT_FALSE(log.Contains("Failed to find external port"));
    size_t mappings = 0;
    for (const FakeWebService::Request& request : Gateway().Requests()) {
        // Status, address and confirmation requests are recorded as well and are passed over.
        if (request.Header("soapaction").find("#AddPortMapping") == std::string::npos) continue;
        ++mappings;
        EXPECT_NE(request.body.find("<NewExternalPort>" + bound + "</NewExternalPort>"), std::string::npos);
    }
    EXPECT_EQ(mappings, 2u);
    peer.Shutdown(0);
}

// A manager that goes while its mapping thread waits for the gateway: it waits for the thread,
// which takes no further step and reports nothing (ASan sees any write into the freed client).
TEST_F(UPnPMapping, TheManagerWaitsForItsMappingThread) {
    GatewayScript script;
    // Long enough to destroy the manager while the thread still waits for the description. The
    // other answers are those of a working gateway, so the mapping would go through if the thread
    // went on.
    script.descriptionDelayMs = 700;
    Gateway().Script(script.Json());
    auto net = std::make_unique<cNetworkManager>(nettest::HostOnFreePort());
    net->GetPortMapper().SetDiscovery(StandIn());
    net->GetPortMapper().OpenUPNP(net->GetNatPunchthroughClient(), 10999);
    // Once this request has arrived, the thread is known to be at work; without the wait the
    // manager could go before the thread had reached the gateway.
    ASSERT_TRUE(Gateway().WaitForRequests(1));
    net.reset();
    // Time for a stray request to arrive, so that the check below does not pass just by being
    // early.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(BodyOf("#AddPortMapping").empty());
}

// The two answers are independent: AuthorizeApp reports success while IsPortOpen says false and
// logs a warning that the port could not be confirmed.
TEST(Firewall, ConfirmsNoPortOpen) {
    testsupport::LogCapture log;
    Firewall firewall;
    EXPECT_TRUE(firewall.AuthorizeApp());
    EXPECT_FALSE(firewall.IsPortOpen(10999, Firewall::kUDP));
    EXPECT_TRUE(log.Contains("[Warning] Could not confirm port 10999 is open in the firewall. "));
}

}  // namespace
