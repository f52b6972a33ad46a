#pragma once
// Every global script function the engine calls on the client, doing nothing: a fixture's
// main.lua starts with it and defines its own after it.
namespace testsupport {

inline constexpr char kQuietGlobals[] = R"(
function PushEntityEvent(guid, event, data) end
function OnEntitySleep(guid) end
function OnEntityWake(guid) end
function RemoveEntity(guid) end
function OnRemoveEntity(guid) end
function WallUpdate(dt) end
function StaticUpdate(dt) end
function Update(dt) end
function PostUpdate() end
function PostPhysicsWallUpdate(dt) end
function OnInputText(text) end
function OnPosition(x, y) end
function OnControl(control, down, value) end
function OnInputKey(key, down) end
function OnMouseButton(button, down, x, y) end
function OnMouseMove(x, y) end
function OnControlMapped(...) end
function RequestShutdown() end
function DisplayError(text) print("Script error:\n" .. text) end
)";

}  // namespace testsupport
