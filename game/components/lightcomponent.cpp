#include "game/components/lightcomponent.h"

#include "simlib/entitymanager.h"

void LightComponent::UpdateMaxLightRadius() const {
    if (mEnabled) cEntityManager::RaiseMaxLightRadius(mCutoffDistance);
}
