-- The sample world's tile types, shared by the tile-group script and the world recipe.
-- The engine knows no tile type: scripts/tilegroups.lua tells it which of these are land,
-- ocean, impassable, invalid and noise.
return {
    INVALID = 0, -- no tile at all
    IMPASSABLE = 1, -- the world's edge and everything between rooms
    -- Land
    GRASS = 2,
    FOREST = 3,
    ROCKY = 4,
    MARSH = 5,
    SAVANNA = 6,
    DIRT = 7,
    -- Noise tiles: painted point by point through the recipe's resolve function
    MEADOW_NOISE = 10,
    -- Water
    OCEAN_SHALLOW = 20,
    OCEAN_DEEP = 21,
}
