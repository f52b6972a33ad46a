/*
 * Answers the simulation's store question by forwarding it to the platform's store function,
 * through one static instance.
 */
#include "gamelib/storeutilsanswers.h"

#include "platform/store/storeutils.h"

namespace {

class StoreUtilsAnswers : public StoreUtilsService {
public:
    bool RunsOnSteamDeck() const override { return StoreRunsOnSteamDeck(); }
};

}  // namespace

StoreUtilsService& GetStoreUtilsAnswers() {
    static StoreUtilsAnswers answers;
    return answers;
}
