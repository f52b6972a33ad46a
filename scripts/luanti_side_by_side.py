#!/usr/bin/env python3
"""Our dedicated server beside Luanti's (Debian's minetest-server, LuaJIT) on this machine, in one
sitting, measured the same way for both: the share of a core each process takes over a stretch of
wall time, read from /proc.

- Idle: the sample world with nobody connected (ours pauses while empty, as shipped) against a new
  Luanti world of its default game; the share over --seconds (20 by default).
- Scripted entity step: each server runs N entities (0, then --entities), each moved every step by
  a Lua function of its own (read the position, advance its own clock, nudge x by 0.001 * sin(t),
  set the position); the step is (share at N - share at 0) / (N * steps per second). Ours ticks
  30 times a second, unpaused; Luanti is set to the same step of 1/30 s, with the entities in
  force-loaded blocks so that they stay active with nobody connected.

Not run by CI. Installs minetest-server with apt-get when it is missing (so run it as root), and
builds our Release server when --server is not given. Prints one table; --json writes the figures.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LUANTI = "/usr/lib/minetest/minetestserver"
TICKS_PER_SECOND = 30.0
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# A Luanti mod with the stone's step, spawning its entities once the blocks they stand in are
# generated and force-loaded.
LUANTI_MOD = r"""
local count = tonumber(minetest.settings:get("glrbench_entities")) or 0
local blocks = 8 -- along x, each 16 nodes wide: ten or so per block row keeps each block's load small
local steps = 0

minetest.register_entity("glrbench:stone", {
    initial_properties = {
        physical = false, collide_with_objects = false, pointable = false, static_save = false,
        visual = "sprite", textures = {"blank.png"},
    },
    on_activate = function(self) self.t = 0 end,
    on_step = function(self, dtime)
        local p = self.object:get_pos()
        self.t = self.t + dtime
        p.x = p.x + 0.001 * math.sin(self.t)
        self.object:set_pos(p)
        steps = steps + 1
    end,
})

local function spawn()
    for i = 1, count do
        local bx = i % blocks
        local bz = math.floor(i / blocks) % blocks
        local pos = {x = bx * 16 + (i % 13) + 1.5, y = 8, z = bz * 16 + (i % 11) + 1.5}
        minetest.add_entity(pos, "glrbench:stone")
    end
    minetest.log("action", "[glrbench] the world is ready: " .. count .. " stones wander")
end

minetest.after(0, function()
    local low, high = {x = 0, y = 0, z = 0}, {x = blocks * 16 - 1, y = 15, z = blocks * 16 - 1}
    minetest.emerge_area(low, high, function(_, _, remaining)
        if remaining > 0 then return end
        for bx = 0, blocks - 1 do
            for bz = 0, blocks - 1 do
                minetest.forceload_block({x = bx * 16, y = 0, z = bz * 16}, true)
            end
        end
        minetest.after(1, spawn)
    end)
end)

minetest.register_on_shutdown(function()
    minetest.log("action", "[glrbench] entity steps: " .. steps)
end)
"""


def free_udp_port(low=0, high=0):
    """A UDP port of the loopback that nothing holds now (other checkouts run servers too): any
    port, or the first free one of [low, high]."""
    for port in range(low, high + 1) if low else [0]:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return probe.getsockname()[1]
    raise RuntimeError(f"no free UDP port in [{low}, {high}]")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def wait_for(path, text, bound):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, errors="replace") as log:
                if text in log.read():
                    return True
        time.sleep(0.1)
    return False


def share(command, env, log, ready, settle, seconds):
    """Starts the program, waits for the ready line, lets it settle and returns its share of a
    core (percent) over the given wall time."""
    with open(os.devnull, "rb") as nothing_in, open(os.devnull, "wb") as nothing_out:
        process = subprocess.Popen(command, env=env, stdin=nothing_in, stdout=nothing_out, stderr=nothing_out)
    try:
        if not wait_for(log, ready, 120):
            tail = ""
            if os.path.exists(log):
                with open(log, errors="replace") as text:
                    tail = "".join(text.readlines()[-15:])
            raise RuntimeError(f"{command[0]} did not get ready (no '{ready}' in {log}):\n{tail}")
        time.sleep(settle)
        cpu0, wall0 = cpu_seconds(process.pid), time.monotonic()
        time.sleep(seconds)
        cpu1, wall1 = cpu_seconds(process.pid), time.monotonic()
        return 100.0 * (cpu1 - cpu0) / (wall1 - wall0)
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def ours(server, entities, paused, seconds):
    with tempfile.TemporaryDirectory(prefix="glr-side-") as root:
        cluster = os.path.join(root, "Gloamreach", "Cluster_1")
        shutil.copytree(os.path.join(ROOT, "scripts", "sample_cluster", "Cluster_1"), cluster)
        os.makedirs(os.path.join(root, "store_registry"))
        with open(os.path.join(root, "store_gameserver.ini"), "w") as ini:
            ini.write(f"[GAMESERVER]\nregistry = {os.path.join(root, 'store_registry')}\n")
        if entities is not None:
            with open(os.path.join(cluster, "Master", "save", "multiplayer_settings"), "w") as settings:
                settings.write(f"scripted_entities = {entities}\nsave_interval = 100000\nworld_size = 128\n")
        path = os.path.join(cluster, "Master", "server.ini")
        with open(path) as ini:
            # Our server takes its game port from this range only.
            text = ini.read().replace("server_port = 10999", f"server_port = {free_udp_port(10998, 11018)}")
        with open(path, "w") as ini:
            ini.write(text)
        if not paused:
            path = os.path.join(cluster, "cluster.ini")
            with open(path) as ini:
                text = ini.read().replace("pause_when_empty = true", "pause_when_empty = false")
            with open(path, "w") as ini:
                ini.write(text)
        env = dict(os.environ, GLR_STORE_GAMESERVER_SETTINGS=os.path.join(root, "store_gameserver.ini"))
        command = [server, "-persistent_storage_root", root, "-offline", "-bind_ip", "127.0.0.1"]
        log = os.path.join(cluster, "Master", "server_log.txt")
        ready = "Server Started on port" if entities is None else "the world is ready"
        return share(command, env, log, ready, 2.0, seconds)


def luanti(entities, seconds):
    with tempfile.TemporaryDirectory(prefix="luanti-side-") as root:
        world = os.path.join(root, "world")
        os.makedirs(world)
        config = os.path.join(root, "minetest.conf")
        with open(config, "w") as conf:
            conf.write(f"bind_address = 127.0.0.1\nport = {free_udp_port()}\nserver_announce = false\n"
                       "enable_ipv6 = false\n")
            if entities is not None:
                conf.write(f"dedicated_server_step = {1.0 / TICKS_PER_SECOND}\nmg_name = singlenode\n"
                           f"max_objects_per_block = 1000\nmax_forceloaded_blocks = 64\n"
                           f"glrbench_entities = {entities}\n")
        if entities is not None:
            mod = os.path.join(world, "worldmods", "glrbench")
            os.makedirs(mod)
            with open(os.path.join(mod, "mod.conf"), "w") as conf:
                conf.write("name = glrbench\n")
            with open(os.path.join(mod, "init.lua"), "w") as init:
                init.write(LUANTI_MOD)
        log = os.path.join(root, "debug.txt")
        command = [LUANTI, "--config", config, "--world", world, "--gameid", "minetest_game", "--logfile", log]
        ready = "listening on" if entities is None else "[glrbench] the world is ready"
        return share(command, dict(os.environ), log, ready, 2.0, seconds)


def ensure_luanti():
    if os.path.exists(LUANTI):
        return
    print("installing minetest-server ...", file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", "minetest-server"], check=True, env=env)


def build_server():
    build = os.path.join(ROOT, "build", "release")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DGLR_BUILD_TESTS=OFF", "-DGLR_BUILD_BENCH=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", build, "gloamreach_dedicated_server_nullrenderer_x64"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build, "bin64", "gloamreach_dedicated_server_nullrenderer_x64")


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", help="our dedicated server program (built when not given)")
    parser.add_argument("--seconds", type=float, default=20.0, help="measured wall time of each run")
    parser.add_argument("--entities", type=int, default=5000)
    parser.add_argument("--rounds", type=int, default=3, help="runs of each measure; medians are shown")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    ensure_luanti()
    server = args.server or build_server()
    n, rounds, seconds = args.entities, args.rounds, args.seconds
    idle_ours, idle_luanti, steps_ours, steps_luanti = [], [], [], []
    # Alternating the programs round by round spreads the machine's moods over both.
    for _ in range(rounds):
        idle_ours.append(ours(server, None, True, seconds))
        idle_luanti.append(luanti(None, seconds))
        base, full = ours(server, 0, False, seconds), ours(server, n, False, seconds)
        steps_ours.append((full - base) / 100.0 / (n * TICKS_PER_SECOND) * 1e6)
        base, full = luanti(0, seconds), luanti(n, seconds)
        steps_luanti.append((full - base) / 100.0 / (n * TICKS_PER_SECOND) * 1e6)

    figures = {
        "idle_share_pct": {"ours": median(idle_ours), "luanti": median(idle_luanti)},
        "entity_step_us": {"ours": median(steps_ours), "luanti": median(steps_luanti)},
        "runs": {"idle_ours": idle_ours, "idle_luanti": idle_luanti, "step_ours": steps_ours,
                 "step_luanti": steps_luanti},
    }
    idle, step = figures["idle_share_pct"], figures["entity_step_us"]
    print(f"{'measure (medians of ' + str(rounds) + ')':<34}{'ours':>10}{'Luanti':>10}{'ratio':>10}")
    print(f"{'idle server, % of a core':<34}{idle['ours']:>10.2f}{idle['luanti']:>10.2f}"
          f"{idle['ours'] / max(idle['luanti'], 1e-9):>9.2f}x")
    print(f"{'scripted entity step, us (N=' + str(n) + ')':<34}{step['ours']:>10.3f}{step['luanti']:>10.3f}"
          f"{step['luanti'] / max(step['ours'], 1e-9):>9.2f}x ahead")
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out, indent=2)


if __name__ == "__main__":
    main()
