#pragma once
// The script classes of the sleep markers: no methods; the scripts add the markers with
// Entity:AddServerNonSleepable() and Entity:AddClientSleepable().
#include "simlib/componentluaproxy.h"
#include "simlib/sleepmarkers.h"

inline constexpr char kServerNonSleepableClassName[] = "ServerNonSleepable";
inline constexpr char kClientSleepableClassName[] = "ClientSleepable";

using ServerNonSleepableLuaProxy = BareComponentLuaProxy<ServerNonSleepable, kServerNonSleepableClassName>;
using ClientSleepableLuaProxy = BareComponentLuaProxy<ClientSleepable, kClientSleepableClassName>;
