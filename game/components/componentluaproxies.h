#pragma once
// The script classes of the game's component types, one per type, named as the scripts know them
// (Entity:AddTransform(), Ents[guid].Transform). A class without methods only lets the scripts add
// its component and hold a handle to it; each component's owner gives its class the methods. The
// sleep markers' classes are simlib's (simlib/sleepmarkerproxies.h).
#include "game/components/accountmanagerluaproxy.h"
#include "game/components/animstateluaproxy.h"
#include "game/components/debugrenderluaproxy.h"
#include "game/components/envelopemanagerluaproxy.h"
#include "game/components/followerluaproxy.h"
#include "game/components/fontmanagerluaproxy.h"
#include "game/components/graphicsoptionsluaproxy.h"
#include "game/components/groundcreepluaproxies.h"
#include "game/components/lightluaproxy.h"
#include "game/components/lightwatcherluaproxy.h"
#include "game/components/mapgensimluaproxy.h"
#include "game/components/maplayermanagerluaproxy.h"
#include "game/components/mapluaproxy.h"
#include "game/components/minimapluaproxies.h"
#include "game/components/networkcomponentluaproxy.h"
#include "game/components/particleemitterluaproxy.h"
#include "game/components/pathfinderluaproxy.h"
#include "game/components/physicsluaproxy.h"
#include "game/components/physicswakerluaproxy.h"
#include "game/components/postprocessorluaproxy.h"
#include "game/components/roadmanagercomponent.h"
#include "game/components/shadowluaproxies.h"
#include "game/components/shardclientcomponent.h"
#include "game/components/shardnetworkcomponent.h"
#include "game/components/soundemitterluaproxy.h"
#include "game/components/transformcomponent.h"
#include "game/components/transformluaproxy.h"
#include "game/components/twitchoptionsluaproxy.h"
#include "game/components/uiluaproxies.h"
#include "game/components/uitransformluaproxy.h"
#include "game/components/vfxeffectluaproxy.h"
#include "game/components/wavecomponent.h"
#include "simlib/componentluaproxy.h"

inline constexpr char kShardNetworkClassName[] = "ShardNetwork";
using ShardNetworkLuaProxy = BareComponentLuaProxy<ShardNetworkComponent, kShardNetworkClassName>;
inline constexpr char kShardClientClassName[] = "ShardClient";
using ShardClientLuaProxy = BareComponentLuaProxy<ShardClientComponent, kShardClientClassName>;
