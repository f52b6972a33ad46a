-- Gloamreach sample, what the client shows: the world's ground layers with its sea and roads under
-- a camera that follows the local player, with the sea going on beyond the world's edge, the
-- campfire's flame and light, the stones and the figures as animations, a label over the player and a line
-- of interface text with the world's name, the players and the frame rate. main.lua and
-- multiplayer.lua drive it through the global Scene; the dedicated server draws nothing and only
-- loads the animations and gives its stones, players' figures and fire theirs (Scene.LoadAnimations,
-- Scene.Animate, Scene.Fire), which its clients' replicas read. A message in a band along the
-- bottom of the screen, under the player's figure, tells the player what went wrong
-- (Scene.ShowMessage) or what the game is doing (Scene.ShowStatus).

Scene = {}

local TILES = dofile("scripts/worldtiles.lua")

local FONT = "gloam"
local MASK_ATLAS = "levels/tiles/ground.xml"
local NOISE = "levels/textures/ocean_noise.tex"
-- The ground layers, lowest first: a layer spills its soft edge onto the layers below it. The sea
-- lies lowest; being shallows, it is drawn through the map's ocean pass rather than as ground.
local GROUND = {
    { TILES.OCEAN_SHALLOW, "ocean" },
    { TILES.MARSH, "marsh" },
    { TILES.SAVANNA, "savanna" },
    { TILES.GRASS, "grass" },
    { TILES.FOREST, "forest" },
    { TILES.ROCKY, "rocky" },
    { TILES.DIRT, "dirt" },
}
-- The sea's colours (r, g, b, a): its own, the one its noise mixes in and that one's dusk form,
-- close together, so that the drifting noise ripples the water without changing its colour much.
-- The land's water colours tint the shallows near the shore as the ocean's textures blur them.
local SEA = { primary = { 0.09, 0.2, 0.3, 1 }, secondary = { 0.12, 0.25, 0.34, 1 }, dusk = { 0.1, 0.21, 0.32, 1 } }
local SHORE = { 0.16, 0.3, 0.32, 1 }
-- Two layers of noise: the angle (degrees) and speed (world units a second) of its drift, its scale
-- (repeats per world unit) and its weight.
local SEA_NOISE = { { 30, 1.5, 1 / 24, 0.6 }, { 200, 1, 1 / 40, 0.4 } }
-- The roads: one effect for the four strips of each, in the road manager's order corners, ends,
-- edges and middle, each cut out by its own shape from the road's ground; widths in world units.
local ROAD_EFFECT = "shaders/road.qsh"
local ROAD_GROUND = "levels/textures/road.tex"
local ROAD_SHAPES = { "road_corner", "road_end", "road_edge", "road_middle" }
local ROAD_STEPS, ROAD_MIDDLE, ROAD_EDGE = 8, { 3, 4 }, { 1, 1.5 }
-- The camera looks down on its target from behind and above (world units).
local CAMERA_HEIGHT, CAMERA_BACK = 15, 9
local WORLD_NAME = "Gloamreach camp"

local scene = {
    player = nil, -- { entity, transform } the camera follows
    line = nil, -- the interface line's text widget
    message = nil, -- the message's text widget, made with the first message
    world_name = WORLD_NAME,
    players = 1,
    ground = false, -- the world's ground layers are in its map
    animated = {}, -- bank -> how many entities play it
}

local function ground_texture(name)
    return "levels/tiles/" .. name .. ".tex"
end

local ANIMATIONS = {
    { type = "ANIM", file = "anim/figure.zip" },
    { type = "ANIM", file = "anim/stone.zip" },
    { type = "ANIM", file = "anim/fire.zip" },
}

-- The animations alone, for the dedicated server: its entities play them as the clients' do.
function Scene.LoadAnimations()
    RurIze:RegisterPrefab("sample_animations", ANIMATIONS, {})
    RurIze:LoadPrefabs({ "sample_animations" })
end

-- The pictures, the mask atlas and the animations in one prefab, and the font.
function Scene.Load()
    local assets = {
        { type = "FILE", file = MASK_ATLAS },
        { type = "IMAGE", file = NOISE },
        -- The text cursor's square, which every text widget looks for.
        { type = "IMAGE", file = "images/square.tex" },
        ANIMATIONS[1],
        ANIMATIONS[2],
        ANIMATIONS[3],
        { type = "SHADER", file = ROAD_EFFECT },
        { type = "IMAGE", file = ROAD_GROUND },
    }
    for _, shape in ipairs(ROAD_SHAPES) do
        assets[#assets + 1] = { type = "IMAGE", file = "levels/textures/" .. shape .. ".tex" }
    end
    for _, layer in ipairs(GROUND) do
        assets[#assets + 1] = { type = "IMAGE", file = ground_texture(layer[2]) }
    end
    RurIze:RegisterPrefab("sample_scene", assets, {})
    RurIze:LoadPrefabs({ "sample_scene" })
    RurIze:LoadFont("fonts/gloam.zip", FONT)
    -- Night at the camp: the fire's light stands out from a dim blue ambient.
    RurIze:SetVisualAmbientColour(0.55, 0.55, 0.7)
end

-- The world's ground layers and its sea, added to its map before the map is finalised.
function Scene.AddGroundLayers(layers, map)
    for _, layer in ipairs(GROUND) do
        local handle = layers:CreateRenderLayer(layer[1], MASK_ATLAS, ground_texture(layer[2]), NOISE)
        local sea = layer[1] == TILES.OCEAN_SHALLOW
        layers:SetPrimaryColor(handle, unpack(sea and SEA.primary or SHORE))
        layers:SetSecondaryColor(handle, unpack(sea and SEA.secondary or SHORE))
        layers:SetSecondaryColorDusk(handle, unpack(sea and SEA.dusk or SHORE))
        map:AddRenderLayer(handle)
    end
    map:SetOceanTextureBlurParameters(1, 1)
    map:SetOceanNoiseParameters0(unpack(SEA_NOISE[1]))
    map:SetOceanNoiseParameters1(unpack(SEA_NOISE[2]))
    map:SetOceanTextureBlendAmount(0.5)
    map:DoOceanRender(true)
    -- Beyond the generated world, and wherever no ground is drawn, the sea goes on.
    map:SetClearColor(unpack(SEA.primary))
    scene.ground = true
end

-- The world's roads (flat lists of ground points x1, z1, x2, z2, ...) into its road manager.
function Scene.AddRoads(manager, roads)
    for _, points in ipairs(roads) do
        manager:BeginRoad()
        for i = 1, #points - 1, 2 do
            manager:AddControlPoint(points[i], points[i + 1])
        end
        for strip, shape in ipairs(ROAD_SHAPES) do
            manager:SetStripEffect(strip - 1, ROAD_EFFECT)
            manager:SetStripTextures(strip - 1, "levels/textures/" .. shape .. ".tex", ROAD_GROUND, ROAD_GROUND)
        end
        manager:GenerateVB(ROAD_STEPS, ROAD_MIDDLE[1], ROAD_MIDDLE[2], ROAD_EDGE[1], ROAD_EDGE[2], 0, false)
    end
    manager:GenerateQuadTree()
end

-- An animation of the sample on the entity: "figure", "stone" or "fire", looping its idle.
function Scene.Animate(entity, bank)
    local anim = entity:AddAnimState()
    anim:SetBank(bank)
    anim:SetBuild(bank)
    anim:PlayAnimation("idle", true)
    scene.animated[bank] = (scene.animated[bank] or 0) + 1
    return anim
end

-- The campfire: its flickering flame over the logs, and its warm light.
function Scene.Fire(entity)
    Scene.Animate(entity, "fire")
    local light = entity:AddLight()
    light:SetRadius(3)
    light:SetFalloff(0.7)
    light:SetIntensity(0.85)
    light:SetColour(1, 0.7, 0.35)
    light:Enable(true)
    return light
end

-- The player the camera follows, with its name over its head.
function Scene.SetPlayer(entity, transform, name)
    scene.player = { entity = entity, transform = transform }
    local label = entity:AddLabel()
    label:SetFont(FONT)
    label:SetFontSize(28)
    label:SetWorldOffset(0, 2.4, 0)
    label:SetColour(1, 0.9, 0.6)
    label:SetText(name)
    label:Enable(true)
end

function Scene.HasPlayer()
    return scene.player ~= nil
end


-- Whether everything is there to look at: the ground, the player and at least stones stones.
function Scene.IsReady(stones)
    return scene.ground and scene.player ~= nil and (scene.animated.stone or 0) >= (stones or 0)
end

function Scene.SetWorldName(name)
    scene.world_name = name
end

function Scene.SetPlayers(count)
    scene.players = count
end

-- A text of the interface font centred at x, y in a region of width by height, in colour r, g, b;
-- with x nil, centred across the screen and y above its bottom edge, whatever the screen's size.
local function text_widget(x, y, width, height, r, g, b)
    local holder = RurIze:CreateEntity()
    local place = holder:AddUITransform()
    if x then
        place:SetPosition(x, y, 0)
    else
        place:SetHAnchor(0)
        place:SetVAnchor(1)
        place:SetPosition(0, -y, 0)
    end
    local widget = holder:AddTextWidget()
    widget:SetFont(FONT)
    widget:SetSize(20)
    widget:SetRegionSize(width, height)
    widget:SetColour(r, g, b, 1)
    return widget
end

-- The interface line along the top of the screen.
function Scene.ShowLine()
    local text = text_widget(320, 20, 620, 24, 0.95, 0.92, 0.8)
    -- From the left edge of its region: the frame rate at its end changes the line's length.
    text:SetHAnchor(1)
    scene.line = text
end

-- The message's colours: what went wrong, and what is happening.
local TROUBLE, STATUS = { 1, 0.45, 0.35 }, { 0.95, 0.92, 0.8 }
-- The message's band, pixels: six lines read from its top, its foot a little above the screen's
-- bottom edge. The camera keeps the player's figure in the middle of the screen, and its feet stand
-- above the band's top at any window height from the least (360) up; what does not fit the band is
-- cut at its foot rather than spreading over the figure.
local BAND = { width = 600, height = 120, above = 10 }

local function show(text, colour)
    if not scene.message then
        scene.message = text_widget(nil, BAND.above + BAND.height / 2, BAND.width, BAND.height, unpack(colour))
        scene.message:EnableWordWrap(true)
        scene.message:SetVAnchor(1)
    end
    scene.message:SetColour(colour[1], colour[2], colour[3], 1)
    scene.message:SetString(text)
end

-- A message in the band under the player's figure until the next one (an empty text clears it).
function Scene.ShowMessage(text)
    show(text, TROUBLE)
end

-- In the same place, in the interface's colour: what the game is doing (joining, waiting).
function Scene.ShowStatus(text)
    show(text, STATUS)
end

-- What the interface line and the message say.
function Scene.Texts()
    return scene.line and scene.line:GetString() or "", scene.message and scene.message:GetString() or ""
end

local function place_camera()
    local player = scene.player
    if not player or not Ents[player.entity:GetGUID()] then
        return
    end
    local x, y, z = player.transform:GetWorldPosition()
    -- What lies round the player stays awake (and drawn), not what lies round the fire.
    RurIze:SetActiveAreaCenterpoint(x, y, z)
    local length = math.sqrt(CAMERA_HEIGHT * CAMERA_HEIGHT + CAMERA_BACK * CAMERA_BACK)
    RurIze:SetCameraPos(x, y + CAMERA_HEIGHT, z + CAMERA_BACK)
    RurIze:SetCameraDir(0, -CAMERA_HEIGHT / length, -CAMERA_BACK / length)
    RurIze:SetCameraUp(0, CAMERA_BACK / length, -CAMERA_HEIGHT / length)
end

-- Once a tick: the camera to the player, the line to what it shows.
function Scene.Update()
    place_camera()
    if scene.line then
        scene.line:SetString(string.format("%s  |  players: %d  |  FPS: %.0f", scene.world_name, scene.players,
            RurIze:GetFPS()))
    end
end
