#pragma once
// What the game-specific simulation sets up for the components and the scripts: one pool per
// component type in the entity manager's factory, the update passes of those types, and the
// script classes.
struct lua_State;
class ComponentFactory;
class cEntityManager;

void RegisterGameComponentPools(ComponentFactory& factory);
// The pass registrations of the game's component types, in the game's order (a pass visits its
// types in registration order).
void RegisterGameComponentPasses(cEntityManager& manager);
// Entity must be registered first (RurIze's installation does that).
void RegisterGameComponentScriptClasses(lua_State* L);
// The game simulation's whole script set-up after RurIze's installation: the component script
// classes, then the network-variable classes, then the bit library, then TheNet when the
// process has a network manager.
void RegisterGameScriptBindings(lua_State* L);
