-- Describes the sample world's tile types to the engine's one tile-group table. Both script
-- states see the same table, so this runs once, before a world is generated or loaded.
local TILES = dofile("scripts/worldtiles.lua")
local groups = TileGroupManager

local land = groups:AddTileGroup()
groups:SetValidTileRange(land, TILES.GRASS, TILES.DIRT)
groups:SetIsLandTileGroup(land)

local ocean = groups:AddTileGroup()
groups:SetValidTileRange(ocean, TILES.OCEAN_SHALLOW, TILES.OCEAN_DEEP)
groups:SetIsOceanTileGroup(ocean)

-- The shallows show the ground below them.
local shallows = groups:AddTileGroup(ocean)
groups:AddInvalidTile(shallows, TILES.OCEAN_DEEP)
groups:SetIsTransparentOceanTileGroup(shallows)

local impassable = groups:AddTileGroup()
groups:SetValidTileRange(impassable, TILES.IMPASSABLE, TILES.IMPASSABLE)
groups:SetIsImpassableTileGroup(impassable)

local invalid = groups:AddTileGroup()
groups:SetValidTileRange(invalid, TILES.INVALID, TILES.INVALID)
groups:SetIsInvalidTileGroup(invalid)

local noise = groups:AddTileGroup()
groups:SetValidTileRange(noise, TILES.MEADOW_NOISE, TILES.MEADOW_NOISE)
groups:SetIsNoiseTileGroup(noise)

groups:SetInvalidTile(TILES.INVALID)
groups:SetDefaultImpassableTile(TILES.IMPASSABLE)
groups:SetFakeGroundTile(TILES.DIRT)
