#pragma once
// What the file layer mounts at start-up, and in which order: the data folder, the zipped data
// bundles, the highest patch and the add-on folders. Every mount but the data folder's goes to
// the front, so each later one is searched before the earlier ones. Anything missing is skipped.
//
// Paths are relative to the working folder, the data folder ("../data" from the program).
#include <string>
#include <vector>

#include "systemlib/orvufile.h"

class FileSystem;

// Mounts "DEV=" + path at the front: a path ending in ".zip" (any letter case) as a zip archive,
// any other as a folder. Null, with nothing mounted, for an empty path, one that begins with '#'
// or one its file system refuses.
FileSystem* MountDataPath(const std::string& path);

// The data folder itself as "DEV", searched last.
FileSystem* MountDataFolder();

// The seven bundles under "databundles/", each logged as "Mounting file system <bundle> successful."
// or "... skipped.".
void MountDataBundles();

// Of "PATCH99" down to "PATCH01", the first folder holding "patchinfo.txt" is the patch: its
// "patch.zip" when there is one, else the folder. Lower patches are not looked at. Null when there
// is none.
FileSystem* MountHighestPatch();

// "DLC%04d" for every number from first to last.
std::vector<std::string> AddOnFolderNames(int first, int last);

// The add-on records of the folders whose "dlcinfo.txt" opens, in ascending id order. The first
// line holds the id ("%04d"); a file without one is logged and skipped. A second line of exactly
// "DONT_MOUNT" (no line break after it) disables the add-on. A second folder with an id already
// seen is reported and replaces the first.
std::vector<OrvuFile::AddOnRecord> ScanAddOnFolders(const std::vector<std::string>& folders);

// Mounts each record's "dlc.zip", else its folder, and hands the mounted records to the file
// layer's add-on list. A disabled folder stays mounted but is not searched; a disabled archive
// carries the flag in its record only.
void MountAddOnFolders(std::vector<OrvuFile::AddOnRecord>& addOns);

// Everything in order: the data folder, the bundles, the highest patch, then the add-ons of the
// folders named. False when the data folder itself could not be mounted.
bool MountGameData(const std::vector<std::string>& addOnFolders);
