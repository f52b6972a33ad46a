/*
 * Sends each line to the innermost scope's holder if that holds the link, and to the peer log
 * otherwise; the scopes form a chain per thread, so they must end in reverse order.
 */
#include "networklib/networklog.h"

#include <cstdio>

#include "systemlib/logger.h"

namespace {

thread_local const NetLinkScope* tInnermostLink = nullptr;

}  // namespace

NetLinkScope::NetLinkScope(NetLinkLines* lines, uint64_t link) : mOuter(tInnermostLink), mLines(lines), mLink(link) {
    tInnermostLink = this;
}

NetLinkScope::~NetLinkScope() { tInnermostLink = mOuter; }

void NetLog(int level, uint32_t channels, const char* format, ...) {
    va_list args;
    va_start(args, format);
    NetLogV(level, channels, format, args);
    va_end(args);
}

void NetLogV(int level, uint32_t channels, const char* format, va_list args) {
    if (const NetLinkScope* scope = tInnermostLink; scope && scope->mLines && scope->mLines->Holds(scope->mLink)) {
        // A held line is formatted now because the arguments don't outlive the call; text beyond
        // the buffer is cut.
        char line[Logger::kLineBufferSize];
        std::vsnprintf(line, sizeof line, format, args);
        scope->mLines->Hold(scope->mLink, level, channels, line);
        return;
    }
    PeerLogV(level, channels, format, args);
}
