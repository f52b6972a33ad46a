#pragma once
// The game's sound system. The simulation reaches it as its sound service
// (simlib/soundservice.h), whose operations and queries it takes over; without an event system
// every operation does nothing (and every query fails), which is all a headless process has.
#include "simlib/soundservice.h"

class SoundSystem : public SoundService {};
