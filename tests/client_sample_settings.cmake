# The headless client sample's storage root, made afresh before each run: no session of an
# earlier run to resume, and the sample's settings fixing the world's seed and a small world, so
# that every run generates the same world. Arguments: -DROOT=<storage root> -DSETTINGS=<lines>.
file(REMOVE_RECURSE "${ROOT}")
string(REPLACE ";" "\n" lines "${SETTINGS}")
file(WRITE "${ROOT}/Gloamreach/client_save/multiplayer_settings" "${lines}\n")
