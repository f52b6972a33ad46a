#pragma once
// A component of the world that maps keep a pointer to (the layer manager, the road manager).
// Such a component may go before the map does (its entity removed first): it then tells every
// map that registered with it, and the maps forget it and whatever they handed it on to.
#include <algorithm>
#include <vector>

#include "simlib/component.h"

class MapComponentBase;

class MapPartnerComponent : public cComponent {
public:
    void AddUser(MapComponentBase* map) {
        if (std::find(mUsers.begin(), mUsers.end(), map) == mUsers.end()) mUsers.push_back(map);
    }
    void RemoveUser(MapComponentBase* map) { std::erase(mUsers, map); }
    const std::vector<MapComponentBase*>& GetUsers() const { return mUsers; }

protected:
    ~MapPartnerComponent() override;

private:
    std::vector<MapComponentBase*> mUsers;
};
