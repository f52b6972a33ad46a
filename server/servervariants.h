#pragma once
// The dedicated server's program variants: the game-server platform service, the window manager
// with no window (sized from the [GRAPHICS] settings of cluster.ini) and the game renderer on the
// null device. The game still makes its sound system (unless "-nosound") but never initialises it:
// with no event system nothing plays, and sound emitters only record for the clients.
void RegisterServerVariants();
