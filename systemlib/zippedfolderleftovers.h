#pragma once
// What killed writes of an archive leave beside it. An archive is written into a temporary file
// of the file layer's writer, locked by it until renamed over the archive
// (systemlib/zippedfolderfile.h); a process killed in between leaves one such file behind, held
// by no one, after every such crash.
//
// Only those files are ever touched, by their name of our writers' own form
// ("Master.zip.glr-tmp-" and 16 letters or digits), and the copies of them moved aside
// ("Master.zip.unfinished-" and the same letters or digits). Copies an operator keeps beside the archive
// ("Master.zip.backup", "Master.zip.2024v1", "Master.zip.tmp-202406") and a temporary file a live
// writer still holds, in this process or another, are left as they are.
#include <string>

// Clears the archive's leftovers once per archive (storage) path in this process, the first time
// it is opened while the log has a file: a leftover that is not a complete archive is removed; one
// that is (its write died between finishing the file and renaming it, so it may hold a save newer
// than the archive) is moved aside to FileUtil::kUnfinishedMark's name instead
// ("Master.zip.unfinished-" and its random part). Of the copies moved aside, by this open or by
// earlier ones, only the newest FileUtil::kKeptUnfinishedCopies complete archives stay. Each removal
// and move is said in the log, so nothing is touched before the log can say it.
void ClearArchiveLeftovers(const std::string& archivePath);
