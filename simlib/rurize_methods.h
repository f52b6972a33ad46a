#pragma once
// The method families of RurIze, one function per file. SimLuaProxy::Methods lists them in
// kFamilies (simlib/rurize.cpp); a new family is declared here and added there.
#include <span>

#include "simlib/rurize.h"

using RurIzeMethods = std::span<const SimLuaProxy::Method>;

// Simulation control, application state (simlib/rurize.cpp).
RurIzeMethods RurIzeSimulationMethods();
// Entities, tag queries, picking and prefabs (simlib/rurize_entities.cpp).
RurIzeMethods RurIzeEntityMethods();
