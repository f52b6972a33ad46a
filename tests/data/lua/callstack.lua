-- Line numbers matter: capture runs on line 3, inner on line 6, outer on line 8.
local function inner()
    capture()
end
function outer()
    inner()
end
outer()
