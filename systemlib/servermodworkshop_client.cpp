// ServerModWorkshop: the client's workshop operations, which the dedicated server does not have.
// The scripts' calls of them do nothing: nothing is subscribed, downloading or locked here.
#include "systemlib/servermodworkshop.h"

void ServerModWorkshop::CancelPendingDownloads() {}
void ServerModWorkshop::Subscribe(const std::string&) {}
void ServerModWorkshop::CleanAllMods() {}
void ServerModWorkshop::StartWorkshopQuery() {}
void ServerModWorkshop::UpdateMod(const std::string&) {}
bool ServerModWorkshop::QueueTempDownload(const std::string&, const std::string&) { return false; }
bool ServerModWorkshop::StartTempDownloads(const void*, DownloadsComplete) { return false; }
std::string ServerModWorkshop::GetVersion(const std::string&) { return std::string(); }
std::string ServerModWorkshop::GetVersionCompatible(const std::string&) { return std::string(); }
std::vector<ModDownloadRecord> ServerModWorkshop::GetClientModsDownloading() { return {}; }
std::vector<ModDownloadRecord> ServerModWorkshop::GetServerModsDownloading() { return {}; }
bool ServerModWorkshop::TryLockModDir() { return true; }
void ServerModWorkshop::LockModDir() {}
void ServerModWorkshop::UnlockModDir() {}
void ServerModWorkshop::QueryTopMods(const void*, TopModsComplete) {}
void ServerModWorkshop::QueryModName(const void*, uint64_t, ModNameComplete) {}
std::vector<std::string> ServerModWorkshop::GetInstalledItemFolders() { return {}; }
