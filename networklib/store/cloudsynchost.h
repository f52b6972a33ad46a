#pragma once
// The cloud saves' view of the process's network manager (platform/store/cloudsaves.h): what it
// hosts and the scripts it calls. Installed while a network manager is the process's.
class cNetworkManager;

void InstallCloudSyncHost(cNetworkManager* manager);
