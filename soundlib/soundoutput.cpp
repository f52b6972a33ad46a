/*
 * Keeps the process's single device factory; a later registration replaces the earlier one.
 */
#include "soundlib/soundoutput.h"

namespace {

SoundOutputFactory gFactory = nullptr;

}  // namespace

void RegisterSoundOutputFactory(SoundOutputFactory factory) { gFactory = factory; }

std::unique_ptr<SoundOutput> CreateSoundOutput() { return gFactory ? gFactory() : nullptr; }
