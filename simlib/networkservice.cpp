/*
 * Backs the defaults that return references with function-local statics, built on first call and
 * shared by all instances, so no reference dangles when a service is destroyed.
 */
#include "simlib/networkservice.h"

#include "simlib/sleeppredicate.h"

const std::vector<NetworkService::User>& NetworkService::GetUsers() const {
    static const std::vector<User> none;
    return none;
}

const std::string& NetworkService::GetSessionIdentifier() const {
    static const std::string none;
    return none;
}

cSleepPredicate& NetworkService::GetCurrentSleepPredicate() {
    // Handed out non-const, so a change made through the reference is seen by later callers.
    static cLocalSleepPredicate local;
    return local;
}
