-- A world seen through the camera: an atlas image and a label on two entities, drawn in the
-- world's passes into "PrimaryRT" and carried to the screen by a chain of two pass-through
-- post-process effects (the second from the first's buffer). No debug drawing: the debug flag
-- brings the developer overlay, whose build date changes the picture from build to build.
function Start()
    RurIze:RegisterPrefab("world", { { type = "ATLAS", file = "images/ui.xml" } }, {})
    RurIze:LoadPrefabs({ "world" })
    RurIze:LoadFont("fonts/box.zip", "box")
    RurIze:SetCameraPos(0, 0, 10)
    RurIze:SetCameraDir(0, 0, -1)
    RurIze:SetCameraUp(0, 1, 0)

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

    local chain = RurIze:CreateEntity():AddPostProcessor()
    local first = chain:AddPostProcessEffect("shaders/postprocess_none.qsh")
    local second = chain:AddPostProcessEffect("shaders/postprocess_none.qsh")
    chain:SetBasePostProcessEffect(first)
    chain:SetPostProcessEffectAfter(second, first)
    chain:EnablePostProcessEffect(first, true)
    chain:EnablePostProcessEffect(second, true)
    chain:SetPostProcessingEnabled(true)
end
