-- A world with no content: every function the engine calls, each doing nothing.
function Start() end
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
