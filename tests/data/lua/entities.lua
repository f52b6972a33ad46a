-- A camp from script: a campfire with logs parented to it, a stray log far away and one the
-- queries are not meant to see. The C++ side flushes the entity manager between the phases
-- and gives the scripts place(entity, x, z) to move an entity's Transform.

function build_camp()
    fire = RurIze:CreateEntity()
    fire:SetName("campfire")
    fire:AddTag("fire")
    fire:AddTransform()
    place(fire, 0, 0)

    logs = {}
    for i = 1, 3 do
        local log = RurIze:CreateEntity()
        log:SetName("log" .. i)
        log:AddTag("log")
        log:AddTag("burnable")
        log:AddTransform()
        place(log, i, 0)
        log:SetParent(fire)
        logs[i] = log
    end

    stray = RurIze:CreateEntity()
    stray:AddTag("log")
    stray:AddTransform()
    place(stray, 40, 0)

    secret = RurIze:CreateEntity()
    secret:AddTag("log")
    secret:AddTag("CLASSIFIED")
    secret:AddTransform()
    place(secret, 0.5, 0)

    eq(RurIze:GetNumberOfEntities(), 0, "nothing flushed yet")
    eq(logs[2]:GetParent(), Ents[fire:GetGUID()], "parented")
end

local function names(list)
    local out = {}
    for i, ent in ipairs(list) do out[i] = ent.Entity:GetName() end
    return table.concat(out, ",")
end

function find_camp()
    eq(RurIze:GetNumberOfEntities(), 6, "flushed")
    eq(RurIze:FindFirstEntityWithTag("fire"), Ents[fire:GetGUID()], "first with tag")
    eq(RurIze:FindFirstEntityWithTag("nothing"), nil, "no such tag")

    local near = RurIze:FindEntities(0, 0, 0, 10, {"log"})
    eq(names(near), "log1,log2,log3", "nearest first, classified left out")
    eq(RurIze:CountEntities(0, 0, 0, 10, {"log"}), #near, "count agrees")
    eq(#RurIze:FindEntities(0, 0, 0, 10, {"log"}, nil, {"CLASSIFIED"}), 1, "asked for by one-of")
    eq(#RurIze:FindEntities(0, 0, 0, 10, {"log", "CLASSIFIED"}), 1, "asked for by must")
    eq(#RurIze:FindEntities(0, 0, 0, 100, {"log"}), 4, "the stray too")
    eq(#RurIze:FindEntities(0, 0, 0, 10, {"log"}, {"burnable"}), 0, "can't")
    eq(#RurIze:FindEntities(2, 0, 0, 0), 1, "radius 0 finds what stands on the point")
    eq(#RurIze:FindEntities(2.5, 0, 0, 0), 0, "and nothing else")
    eq(#RurIze:FindEntities(0, 0, 0, 10, "not a list"), 4, "a tag list that is no table is ignored")

    local query = RurIze:RegisterFindTags({"burnable"})
    eq(RurIze:RegisterFindTags({"burnable"}), query, "same filter, same id")
    eq(names(RurIze:FindEntities_Registered(3, 0, 0, 1.5, query)), "log3,log2", "registered query")
end

function burn_log()
    burnt = logs[3]
    burnt_guid = burnt:GetGUID()
    burnt:Retire()
    eq(burnt:IsValid(), false, "retired")
    eq(burnt:GetName(), "log3", "still answers until destroyed")
    eq(RurIze:CountEntities(0, 0, 0, 10, {"log"}), 2, "retired entities are not found")
end

function after_burn()
    eq(burnt:GetGUID(), nil, "destroyed")
    eq(burnt:GetParent(), nil, "stale")
    eq(#RurIze:FindEntities(0, 0, 0, 10, {"log"}), 2, "two left")
    eq(logs[1]:GetParent(), Ents[fire:GetGUID()], "the others keep their parent")
end
