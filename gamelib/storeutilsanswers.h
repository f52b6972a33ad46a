#pragma once
// The store platform's utilities as the simulation asks them (simlib/storeutilsservice.h): the
// answers of the process's store client. The game object installs it.
#include "simlib/storeutilsservice.h"

// The process's one instance.
StoreUtilsService& GetStoreUtilsAnswers();
