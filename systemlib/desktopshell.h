#pragma once
// What the engine asks of the user's desktop: the folder dialog (ChooseFolder, systemlib/fileutil.h)
// and showing a folder in the file browser. Both start the desktop's own programs from argument
// vectors, never through a shell, hand them none of our files (SpawnFromPath), and do nothing in
// a process without a display.
#include <string>

// Whether the process can show windows (an X11 or Wayland display is named).
bool HasDesktopDisplay();

// Opens the folder (a storage path; "APP:" is resolved) in the desktop's file browser through
// xdg-open and returns without waiting for it. False when there is no display or it cannot start.
bool OpenInFileBrowser(const std::string& folder);
