/*
 * Checks the lookup from message identifier to printable name at samples from both ends of the
 * table, and past its end.
 */
#include <gtest/gtest.h>

#include "networklib/messages/gamemessageids.h"

namespace {

TEST(MessageIDToString, NamesEveryIdentifierBelowTheEndMarker) {
    struct Case {
        unsigned id;
        const char* name;
    };
    // Identifier 171 is the last with a name; 172, the end marker's own value, and 255, the
    // largest byte, must give null.
    const Case cases[] = {
        {0, "ID_CONNECTED_PING"},
        {27, "ID_TIMESTAMP"},
        {133, "ID_RESERVED_9"},
        {134, "ID_GLR_HANDSHAKE_SERVER_INFO"},
        {141, "ID_GLR_USER_KICKED"},
        {162, "ID_GLR_DESTINATION_SERVER_NOT_AVAILABLE"},
        {171, "ID_GLR_NOTIFY_INVENTORY_APPENDED"},
        {172, nullptr},
        {255, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const char* name = MessageIDToString(static_cast<unsigned char>(c.id));
        if (c.name)
            EXPECT_STREQ(name, c.name);
        else
            EXPECT_EQ(name, nullptr);
    }
    EXPECT_EQ(ID_GLR_IDLE_TIMEOUT, 165);
    EXPECT_EQ(ID_PACKET_ENUM_SIZE, 172);
}

}  // namespace
