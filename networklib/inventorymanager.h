#pragma once
// The player's item inventory as the scripts' skin code sees it. Until the item service is
// connected it answers as the default inventory service does: every user shares one id per name.
#include "simlib/inventoryservice.h"

class cInventoryManager : public InventoryService {};
