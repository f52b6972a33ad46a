/*
 * Reading and installing go through the same ServiceSlot, keyed by the service type.
 */
#include "simlib/storeutilsservice.h"

#include "simlib/serviceslot.h"

StoreUtilsService& GetStoreUtilsService() { return ServiceSlot<StoreUtilsService>::Get(); }
void InstallStoreUtilsService(StoreUtilsService* service) { ServiceSlot<StoreUtilsService>::Install(service); }
