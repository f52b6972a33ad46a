#pragma once
// The network manager's log lines: level 0 on the general channel unless a line says otherwise.
// They are peer lines (systemlib/peerlog.h): while a peer's message is handled, what it makes the
// manager log is held to the peer's limit and escaped. On a host, the lines about a connection
// that is not a player yet are the connection's own while a NetLinkScope names it: the host's
// record of such connections may hold them back until the connection is a player
// (networklib/messages/linklines.h).
#include <cstdarg>
#include <cstdint>

#include "systemlib/peerlog.h"

// Takes the lines of the connections it holds back.
class NetLinkLines {
public:
    virtual bool Holds(uint64_t link) const = 0;
    // A line about a connection it holds, formatted, with its level and channels.
    virtual void Hold(uint64_t link, int level, uint32_t channels, const char* line) = 0;

protected:
    ~NetLinkLines() = default;
};

// Marks the network lines this thread writes, until the scope ends, as about the connection. Scopes
// nest: the innermost names the connection. Without lines (null), the lines it marks are nobody's.
class NetLinkScope {
public:
    NetLinkScope(NetLinkLines* lines, uint64_t link);
    ~NetLinkScope();
    NetLinkScope(const NetLinkScope&) = delete;
    NetLinkScope& operator=(const NetLinkScope&) = delete;

private:
    friend void NetLogV(int level, uint32_t channels, const char* format, va_list args);
    const NetLinkScope* mOuter;
    NetLinkLines* mLines;
    uint64_t mLink;
};

void NetLog(int level, uint32_t channels, const char* format, ...) GLR_PRINTF_FORMAT(3, 4);
void NetLogV(int level, uint32_t channels, const char* format, va_list args);

#define NET_LOG(...) ::NetLog(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, __VA_ARGS__)
