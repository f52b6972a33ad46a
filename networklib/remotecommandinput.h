#pragma once
// Console lines that become console commands. No console is read yet: there are never lines.
#include <string>

class RemoteCommandInput {
public:
    // The oldest queued line; false when there is none.
    bool PopLine(std::string& line) { return false; }
};
