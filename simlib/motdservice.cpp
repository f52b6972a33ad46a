/*
 * Forwards message-of-the-day service lookup and installation to the shared ServiceSlot.
 */
#include "simlib/motdservice.h"

#include "simlib/serviceslot.h"

MOTDService& GetMOTDService() { return ServiceSlot<MOTDService>::Get(); }
void InstallMOTDService(MOTDService* motd) { ServiceSlot<MOTDService>::Install(motd); }
