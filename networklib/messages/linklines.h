#pragma once
// The lines about the host's connections that are not players yet. A connection that never
// becomes one is a stranger whatever it sends, and a stranger's connections cost it nothing: their
// lines follow the rule of the lines about strangers (transport/admission/strangerlines.h), so
// that they stay bounded whatever the number of sources. The first few connections of a window
// write their lines as they come, so that a quiet host's log tells each join as it happens; the
// others' are held back (a NetLinkScope names the connection, networklib/networklog.h), written
// once the connection becomes a player, whose own lines they are, and otherwise, when it ends,
// only counted, in one line for its source a window.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "networklib/networklog.h"
#include "transport/admission/fairshare.h"
#include "transport/admission/strangerlines.h"
#include "transport/raknettypes.h"

class cLinkLines : public NetLinkLines {
public:
    static constexpr uint64_t kWindowMs = 10000;
    // Connections a window whose lines are written as they come.
    static constexpr uint32_t kToldPerWindow = 8;
    // Lines held for one connection, and their length; what comes past them is counted.
    static constexpr size_t kHeldLines = 8;
    static constexpr size_t kHeldLineLength = 256;
    // Connections whose lines are held at once; past them a connection's lines are written.
    static constexpr size_t kMostHeld = 4096;
    // A connection not heard of for this long is taken for ended (its end was missed).
    static constexpr uint64_t kForgetMs = 300000;

    cLinkLines();

    // A connection arrived: it writes its lines as they come while the window has room for it,
    // else they are held until it is a player or ends.
    void Arrived(const RakNet::RakNetGUID& guid, const RakNet::Source& source, uint64_t nowMs);
    // It is a player: the lines it held are written, and its lines are its own from now on.
    void BecamePlayer(const RakNet::RakNetGUID& guid);
    // It ended without becoming one: its held lines are counted for its source.
    void Ended(const RakNet::RakNetGUID& guid, uint64_t nowMs);
    // The game ended: the held lines go with it.
    void Clear() { mLinks.clear(); }
    // Tells the counts of windows that have passed, and ends the connections forgotten.
    void Flush(uint64_t nowMs);

    bool Holds(uint64_t link) const override { return mLinks.count(link) != 0; }
    void Hold(uint64_t link, int level, uint32_t channels, const char* line) override;
    size_t CountHeld() const { return mLinks.size(); }

private:
    struct Line {
        int level = 0;
        uint32_t channels = 0;
        std::string text;
    };
    struct Link {
        RakNet::Source source;
        uint64_t sinceMs = 0;
        std::vector<Line> lines;
        uint32_t unheld = 0;  // lines past those held
    };

    static void LogUntold(const std::string& from, uint32_t count);

    std::unordered_map<uint64_t, Link> mLinks;
    uint64_t mWindowStart = 0;
    uint32_t mTold = 0;
    RakNet::SourceLines mUntold;
};
