#pragma once
// The signals a dedicated server raises to the client that started it, when they come before the
// process has its signals running: a world that is ready while the server still starts up is
// announced right after its start signal, in the order raised.
#include <string>

// Keeps the signal of that full name until SendPendingSupervisorSignals.
void HoldSupervisorSignal(const std::string& name);
// Sends the held signals through the process's signals, in order, and forgets them.
void SendPendingSupervisorSignals();
