-- The world generator's error handler: a failed recipe reports its message with the Lua stack
-- under it, so that the log says where the recipe failed.
_TRACEBACK = function(message)
    if debug and debug.traceback then
        return debug.traceback(tostring(message), 2)
    end
    return tostring(message)
end
