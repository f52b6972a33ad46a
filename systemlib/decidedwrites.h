#pragma once
// Where the listeners of decided waiting writes (PersistentStorage::AddDecidedWritesListener)
// are kept: the shared archive's write notes each decision, and the end of an outermost script
// call tells the listeners of its thread.
namespace DecidedWrites {

// The archive's write decided the fate of writes someone had asked about.
void Note();
// Calls the listeners added on this thread, when anything was decided since this thread last told.
void Tell();

}  // namespace DecidedWrites
