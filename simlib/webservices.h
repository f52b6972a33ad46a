#pragma once
// Base URLs (scheme included) of the web services that the online layer talks to. They are
// settings: the application replaces these defaults from its configuration.
#include <string>

struct WebServiceSettings {
    // The item and inventory service; mission reports go to its "/clientitems/GLR/ReportMission/".
    std::string itemServiceURL = "https://items.gloamreach.net";
};

WebServiceSettings& GetWebServiceSettings();
