#pragma once
// The dedicated server's program variants: the game-server platform service, the window manager
// with no window and the game renderer on the null device. No sound system is made.
void RegisterServerVariants();
