-- A world whose start registers one prefab with a whole-file asset and loads it; every other
-- function the engine calls does nothing.
function Start()
    RurIze:RegisterPrefab("campfire", { { type = "FILE", file = "tuning/campfire.txt" } }, {})
    RurIze:LoadPrefabs({ "campfire" })
end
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
