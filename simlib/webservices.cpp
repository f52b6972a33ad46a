#include "simlib/webservices.h"

WebServiceSettings& GetWebServiceSettings() {
    static WebServiceSettings settings;
    return settings;
}
