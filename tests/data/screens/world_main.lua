-- A world seen through the camera: an atlas image and a label, two animated figures, a light and
-- a debug line, drawn in the world's passes into "PrimaryRT" and carried to the screen by a chain
-- of two pass-through post-process effects (the second from the first's buffer).
--
-- Debug drawing is on for the line: the selected entity hands it to the world debug layer every
-- step, and the frame takes the layer's snapshot to the render thread. That layer keeps strings
-- and shapes only, so this line is dropped; the test hands the same line to the layer's immediate
-- lines, which the frame draws. Debug drawing also brings the developer
-- overlay, whose text (the build's date, the measured frame rate) would change the picture from
-- build to build and run; its strings draw only in the debug fonts, which this data folder does
-- not have, so nothing of the overlay can reach the picture.
function Start()
    RurIze:RegisterPrefab("world", {
        { type = "ATLAS", file = "images/ui.xml" },
        { type = "ANIM", file = "anim/figure.zip" },
    }, {})
    RurIze:LoadPrefabs({ "world" })
    RurIze:LoadFont("fonts/box.zip", "box")
    -- Looking down on the ground at the origin, as a game's camera does: the light map covers
    -- the ground the camera sees.
    RurIze:SetCameraPos(0, 8.66, 5)
    RurIze:SetCameraDir(0, -0.866, -0.5)
    RurIze:SetCameraUp(0, 0.5, -0.866)
    RurIze:SetVisualAmbientColour(0.35, 0.35, 0.45)

    local stone = RurIze:CreateEntity()
    stone:AddTransform():SetPosition(-3, 0, 0)
    local image = stone:AddImage()
    image:SetTexture("images/ui.xml", "gem")
    image:SetSize(96, 64)
    image:Enable(true)

    local sign = RurIze:CreateEntity()
    sign:AddTransform():SetPosition(3, 1, 0)
    local label = sign:AddLabel()
    label:SetFont("box")
    label:SetFontSize(20)
    label:SetText("CAMP")
    label:Enable(true)

    -- Two figures of the one build: one looping its two frames, one held larger.
    for i, place in ipairs({ { -1, 1 }, { 1.5, -1 } }) do
        local figure = RurIze:CreateEntity()
        figure:AddTransform():SetPosition(place[1], 0, place[2])
        local anim = figure:AddAnimState()
        anim:SetBank("figure")
        anim:SetBuild("figure")
        anim:PlayAnimation("idle", true)
        if i == 2 then anim:SetScale(1.5, 1.5) end
    end

    -- A warm light between the figures, small enough that each figure's side towards it is lit
    -- and its far side keeps the ambient tint.
    local lamp = RurIze:CreateEntity()
    lamp:AddTransform():SetPosition(0, 0, 0)
    local light = lamp:AddLight()
    light:SetRadius(1.2)
    light:SetFalloff(0.8)
    light:SetIntensity(0.9)
    light:SetColour(1, 0.8, 0.4)
    light:Enable(true)

    -- Placed (so that the sleep check finds it awake near the centre); debug-drawn when selected.
    local marker = RurIze:CreateEntity()
    marker:AddTransform():SetPosition(0, 0, 0)
    local debug = marker:AddDebugRender()
    debug:Line(-4, -3, 4, 3, 0, 1, 0, 1)
    marker:SetSelected(true)
    RurIze:SetDebugRenderEnabled(true)

    local chain = RurIze:CreateEntity():AddPostProcessor()
    local first = chain:AddPostProcessEffect("shaders/postprocess_none.qsh")
    local second = chain:AddPostProcessEffect("shaders/postprocess_none.qsh")
    chain:SetBasePostProcessEffect(first)
    chain:SetPostProcessEffectAfter(second, first)
    chain:EnablePostProcessEffect(first, true)
    chain:EnablePostProcessEffect(second, true)
    chain:SetPostProcessingEnabled(true)
end
