#pragma once
// What the game-specific simulation sets up for the components: one pool per component type in
// the entity manager's factory, and one script class per component with its "Add" method on
// the Entity class.
struct lua_State;
class ComponentFactory;

void RegisterGameComponentPools(ComponentFactory& factory);
// Entity must be registered first (RurIze's installation does that).
void RegisterGameComponentScriptClasses(lua_State* L);
