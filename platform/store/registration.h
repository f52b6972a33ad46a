#pragma once
// Registration files of the local store's registry folders (peer-to-peer endpoints, game-server
// query ports): one file per registered name, holding "<number> <pid>\n". A name is taken under
// the folder's lock and its file appears with its text, so that exactly one process holds each
// name however many start together. A file whose process is gone, or that holds no such text,
// is stale: the next process takes it over, so crashed processes leave nothing taken.
#include <string>

bool IsStaleRegistration(const std::string& path);
// Creates the file for this process with the number; false when a live process holds it or it
// cannot be written.
bool TakeRegistration(const std::string& path, unsigned number);
