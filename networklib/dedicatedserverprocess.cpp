/*
 * Maps a signal's suffix to a status or to the error flag; an error leaves the last status
 * standing.
 */
#include "networklib/dedicatedserverprocess.h"

void cDedicatedServerProcess::OnSignal(std::string_view suffix) {
    if (suffix == "_Starting")
        mStatus = kStarting;
    else if (suffix == "_WorldGen")
        mStatus = kWorldGen;
    else if (suffix == "_Ready")
        mStatus = kReady;
    else if (suffix == "_ErrPort" || suffix == "_ErrStartup")
        mError = true;
}
