#pragma once
// The player's item inventory as the scripts' skin code sees it. Until the item service is
// connected it answers as the default inventory service does: every user shares one id per name.
// The game object makes the process's one manager and installs it.
#include "simlib/inventoryservice.h"

class cInventoryManager : public InventoryService {};

// Null until the game object installs its manager.
cInventoryManager* GetInventoryManager();
// Also installs it as the simulation's inventory service; null takes both away.
void InstallInventoryManager(cInventoryManager* manager);
