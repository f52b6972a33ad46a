#pragma once
// Which program this process is: the windowed client or the console dedicated server. Each
// program's main sets it before anything else runs; the few places where the two differ in
// shared code ask it.
enum class ProcessFlavour { Client, DedicatedServer };

// The client until a program's main says otherwise.
ProcessFlavour GetProcessFlavour();
void SetProcessFlavour(ProcessFlavour flavour);
inline bool IsDedicatedServer() { return GetProcessFlavour() == ProcessFlavour::DedicatedServer; }
