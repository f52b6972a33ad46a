#pragma once
// The one path policy of the engine.
//
// Every path that a script, a mod, a save or a network peer can name is checked here before it
// is opened, created, listed or deleted. Such a path stays inside the data folder, the mods folder
// or the storage root: it is never absolute, never carries a drive or the "APP:" prefix, never
// climbs out with "..", and never holds a NUL byte. "\" counts as "/" everywhere, as it does at
// the disk boundary (FileUtil::ToDiskPath).
//
// Which check to use:
//   - a file a script names relative to the data folder (io.open, require, asset paths): IsDataPath;
//   - a relative path that will be appended to a folder the engine chose (a file inside a mod, a
//     workshop item's folder, a received file under the download folder): IsConfinedPath;
//   - one name that becomes a single folder or file (a mod name, a slot or session name): IsPlainName;
//   - a storage path composed from an engine folder and a name a script gave: IsInsideRoot with
//     the storage root.
#include <string_view>

namespace PathPolicy {

// A path relative to the data folder (the working folder). Components are walked from depth 0:
// ".." (or any component beginning with "..") goes up one level, "." and empty components stay,
// anything else goes down one. Depth -1 is the folder above the data folder, where only "data"
// and "mods" may follow; the path is refused when the depth falls below -1, when depth -1 is
// followed by anything else or by nothing, when it begins with "/" and when it holds ":".
bool IsDataPath(std::string_view path);

// A relative path that never leaves the folder it is appended to: no leading "/", no ":", and
// no ".." that climbs above its own start.
bool IsConfinedPath(std::string_view relative);

// A single, ordinary name: not empty, no "/" or "\", not "." or "..", no ":".
bool IsPlainName(std::string_view name);

// Whether path is root followed by a confined rest. The comparison is textual: storage paths are
// composed by concatenation and compared as text. A root that does not end in a separator only
// contains itself and paths continuing with a separator.
bool IsInsideRoot(std::string_view root, std::string_view path);

}  // namespace PathPolicy
