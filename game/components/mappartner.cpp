#include "game/components/mappartner.h"

#include "game/components/mapcomponentbase.h"

MapPartnerComponent::~MapPartnerComponent() {
    // A copy: a map forgetting this component leaves the list.
    const std::vector<MapComponentBase*> users = mUsers;
    for (MapComponentBase* map : users) map->OnPartnerGone(this);
    mUsers.clear();
}
