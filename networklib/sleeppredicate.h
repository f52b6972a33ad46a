#pragma once
// The sleep predicates of the network roles: the client one keeps networked entities awake, the
// server one decides by the distance to every connected player (simlib/sleeppredicate.h has the
// base and the local one).
#include "simlib/sleeppredicate.h"

class cNetworkManager;

class cClientSleepPredicate : public cSleepPredicate {
public:
    bool Execute(Entity* entity) override;
};

class cServerSleepPredicate : public cSleepPredicate {
public:
    explicit cServerSleepPredicate(cNetworkManager& network) : mNetwork(network) {}
    bool Execute(Entity* entity) override;

private:
    cNetworkManager& mNetwork;
};
