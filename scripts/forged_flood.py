#!/usr/bin/env python3
"""The dedicated server beside a flood of link requests forged from thousands of sources: do players
get in, and does a player in the game keep its round trips?

One run starts the server of a build on the sample world (offline, on loopback), joins a player
who then asks the sample's tick (its remote call 20) six frames after each answer, timing each
round trip, starts the flood (tools/linkflood, --floods processes flat out or at --rate together,
the --sources addresses split between them), and after a few seconds joins --players players 50 ms
away (through a relay of this script that holds each datagram 25 ms each way) and as many on the
server's machine, all at once. A player is in when its client loads the map within --join-wait
seconds. Prints what each flood process sent a second, the server's network thread's share of a
core and its socket's drops, the players that got in, and the playing player's round trips
meanwhile (median, p99, most).

The flood that once kept every join out: --rate 456000 (3 processes, 5,000 sources); --catch for answers
that leave the machine; --empty for empty datagrams from each process's own socket in place of
forged requests; --priority 10 --pin when other work keeps the CPUs busy.

Not run by CI: the flood takes whole cores, and the raw sockets need root. Needs a Release build
with the server, netgame and linkflood (the bench build has them):

  scripts/forged_flood.py --build build/bench [--floods 3] [--sources 5000] [--rate 0] [--players 3]
                          [--seconds 20] [--join-wait 60] [--catch] [--empty] [--no-flood] [--priority 10]
                          [--pin] [--perf out.data]
"""
import argparse
import asyncio
import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time

from serverrun import read, wait_for, stop_server

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = "gloamreach_dedicated_server_nullrenderer_x64"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# Appended to the netgame fixture's scripts for the playing player. The scripts have no clock finer
# than a second: the player reports "ask" as it asks and "answer" as the answer comes, and this
# script times the two lines as they appear in its report.
ROUND_TRIPS = """
-- forged_flood.py: once in the game, ask the server's tick (the sample's remote call 20) six
-- frames after each answer (21).
local asking, frames_to_ask = false, nil
local joined_LoadMapFile, joined_WallUpdate, joined_HandleClientRPC = LoadMapFile, WallUpdate, HandleClientRPC
function LoadMapFile(path)
    joined_LoadMapFile(path)
    frames_to_ask = 60
end
function WallUpdate(dt)
    joined_WallUpdate(dt)
    if frames_to_ask and not asking then
        frames_to_ask = frames_to_ask - 1
        if frames_to_ask <= 0 then
            asking = true
            report("ask")
            TheNet:SendRPCToServer(20)
        end
    end
end
function HandleClientRPC(parity, code, data)
    if code == 21 and asking then
        report("answer")
        asking, frames_to_ask = false, 6
    end
    joined_HandleClientRPC(parity, code, data)
end
"""


class RoundTrips:
    """Times the playing player's "ask" and "answer" lines as they appear in its report."""

    def __init__(self, report):
        self.report, self.times, self.stopped = report, [], False
        threading.Thread(target=self._watch, daemon=True).start()

    def _watch(self):
        asked, offset = None, 0
        while not self.stopped:
            try:
                with open(self.report, errors="replace") as f:
                    f.seek(offset)
                    text = f.read()
            except OSError:
                text = ""
            now = time.monotonic()
            complete = text[:text.rfind("\n") + 1]
            offset += len(complete.encode())
            for line in complete.splitlines():
                if line == "ask":
                    asked = now
                elif line == "answer" and asked is not None:
                    self.times.append((now - asked) * 1000.0)
                    asked = None
            time.sleep(0.002)


def thread_seconds(pid, name):
    """The CPU time of the process's threads of that name, in seconds."""
    total = 0.0
    for task in os.listdir(f"/proc/{pid}/task"):
        if read(f"/proc/{pid}/task/{task}/comm").strip() != name:
            continue
        fields = read(f"/proc/{pid}/task/{task}/stat").rsplit(")", 1)[1].split()
        total += (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    return total


def socket_drops(port):
    """The datagrams the kernel dropped at the server's UDP socket on the port (its buffer full): the
    one not connected to a peer (each player in the game has a socket of its own on the port)."""
    for line in read("/proc/net/udp").splitlines()[1:]:
        fields = line.split()
        if fields[1].endswith(f":{port:04X}") and fields[2] == "00000000:0000":
            return int(fields[-1])
    return 0


class Relays:
    """UDP relays on 127.0.0.1, each for one client, holding every datagram `delay` seconds each
    way; run by an event loop on a thread of their own."""

    def __init__(self, server_port, delay):
        self.server_port, self.delay = server_port, delay
        self.loop = asyncio.new_event_loop()
        threading.Thread(target=self.loop.run_forever, daemon=True).start()

    def open(self):
        return asyncio.run_coroutine_threadsafe(self._open(), self.loop).result()

    async def _open(self):
        loop, delay, server = self.loop, self.delay, ("127.0.0.1", self.server_port)
        client = {}

        class Side(asyncio.DatagramProtocol):
            def __init__(self, forward):
                self.forward = forward

            def datagram_received(self, data, addr):
                self.forward(data, addr)

        def from_client(data, addr):
            client["addr"] = addr
            loop.call_later(delay, up.sendto, data, server)

        def from_server(data, addr):
            if "addr" in client:
                loop.call_later(delay, down.sendto, data, client["addr"])

        down, _ = await loop.create_datagram_endpoint(lambda: Side(from_client), local_addr=("127.0.0.1", 0))
        up, _ = await loop.create_datagram_endpoint(lambda: Side(from_server), local_addr=("127.0.0.1", 0))
        return down.get_extra_info("sockname")[1]


def pinned(cpus):
    """For a child: runs it on those CPUs only (none: wherever)."""
    return (lambda: os.sched_setaffinity(0, cpus)) if cpus else None


def netgame(build, work, name, port, data, user, cpus=None):
    home = os.path.join(work, name)
    os.makedirs(home)
    report = os.path.join(home, "report.txt")
    process = subprocess.Popen(
        [os.path.join(build, "bin64", "netgame"), "-report", report, "-data", data,
         "-persistent_storage_root", os.path.join(home, "storage"), "-join", "127.0.0.1", "-joinport", str(port),
         "-lifetime", "3600000", "-userid", str(user)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=pinned(cpus))
    return process, report


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def run(args, work):
    storage = os.path.join(work, "storage")
    shard = os.path.join(storage, "Gloamreach", "Cluster_1", "Master")
    os.makedirs(shard)
    with open(os.path.join(storage, "Gloamreach", "Cluster_1", "cluster.ini"), "w") as f:
        f.write("[GAMEPLAY]\nmax_players = 64\n[NETWORK]\ncluster_name = Forged Flood\noffline_cluster = true\n")
    with open(os.path.join(shard, "server.ini"), "w") as f:
        f.write("[NETWORK]\nserver_port = 0\n")
    data = os.path.join(work, "netgame")
    shutil.copytree(os.path.join(ROOT, "tests", "data", "netgame"), data)
    player_data = os.path.join(work, "player")
    shutil.copytree(data, player_data)
    with open(os.path.join(player_data, "scripts", "main.lua"), "a") as f:
        f.write(ROUND_TRIPS)

    # With --pin each flood process has a CPU of its own and the server and the players the rest,
    # as when the flood comes from other machines.
    flood_cpus = [{i % os.cpu_count()} for i in range(args.floods)] if args.pin else [None] * args.floods
    game_cpus = set(range(args.floods, os.cpu_count())) if args.pin else None
    log = os.path.join(shard, "server_log.txt")
    server = subprocess.Popen([os.path.join(args.build, "bin64", SERVER), "-persistent_storage_root", storage,
                               "-offline", "-bind_ip", "127.0.0.1"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              preexec_fn=pinned(game_cpus))
    processes, floods = [], []
    try:
        wait_for("the world", lambda: "the world is ready" in read(log), 300)
        port = int(re.search(r"Lan Server Started on port: (\d+)", read(log)).group(1))
        playing, playing_report = netgame(args.build, work, "playing", port, player_data, 7000, game_cpus)
        processes.append(playing)
        round_trips = RoundTrips(playing_report)
        wait_for("the playing player's round trips", lambda: len(round_trips.times) >= 5, 120)

        flood_outputs = []
        if not args.no_flood:
            each = args.sources // args.floods
            for i in range(args.floods):
                output = os.path.join(work, f"flood{i}.txt")
                flood_outputs.append(output)
                command = [os.path.join(args.build, "bin64", "linkflood"), "-port", str(port), "-sources", str(each),
                           "-first", f"127.{1 + i}.0.1"] + (["-catch"] if args.catch else []) + \
                          (["-rate", str(args.rate / args.floods)] if args.rate else []) + \
                          (["-empty"] if args.empty else [])
                floods.append(subprocess.Popen(command, stdout=open(output, "w"), stderr=subprocess.STDOUT,
                                               preexec_fn=pinned(flood_cpus[i])))
        time.sleep(3)
        if args.perf:
            tasks = [t for t in os.listdir(f"/proc/{server.pid}/task")
                     if read(f"/proc/{server.pid}/task/{t}/comm").strip() == "RakPeerNetwork"]
            subprocess.Popen(["perf", "record", "-e", "cpu-clock", "-g", "-t", tasks[0], "-o", args.perf, "--",
                              "sleep", "5"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rtt_before = len(round_trips.times)
        network_before, start = thread_seconds(server.pid, "RakPeerNetwork"), time.time()
        drops_before = socket_drops(port)

        relays = Relays(port, args.distant_ms / 2000.0)
        joining = []
        for i in range(args.players):
            relay = relays.open()
            joining.append(("distant", *netgame(args.build, work, f"distant{i}", relay, data, 7100 + i, game_cpus)))
            joining.append(("local", *netgame(args.build, work, f"local{i}", port, data, 7200 + i, game_cpus)))
        processes += [process for _, process, _ in joining]
        joined = {"distant": [], "local": []}
        end = time.time() + args.join_wait
        while time.time() < end and sum(map(len, joined.values())) < len(joining):
            for kind, process, report in joining:
                if report not in joined[kind] and "loadmap " in read(report):
                    joined[kind].append(report)
            time.sleep(0.2)
        remaining = args.seconds - (time.time() - start)
        if remaining > 0:
            time.sleep(remaining)
        elapsed = time.time() - start
        network_share = 100.0 * (thread_seconds(server.pid, "RakPeerNetwork") - network_before) / elapsed
        drops = (socket_drops(port) - drops_before) / elapsed

        round_trips.stopped = True
        rtts = round_trips.times[rtt_before:]
        for i, output in enumerate(flood_outputs):
            sent = [int(n) for n in re.findall(r"^sent (\d+)$", read(output), re.M)[1:]]
            if sent:
                print(f"flood {i}: {statistics.median(sent):,.0f} {'empty datagrams' if args.empty else 'requests'} "
                      f"a second (median of {len(sent)} s)")
        print(f"the server's network thread: {network_share:.0f}% of a core over {elapsed:.0f} s "
              f"(load average {os.getloadavg()[0]:.1f}); its socket dropped {drops:,.0f} datagrams a second")
        for kind in ("distant", "local"):
            print(f"{kind} players in: {len(joined[kind])} of {args.players}")
        if rtts:
            rtts.sort()
            p99 = rtts[min(len(rtts) - 1, int(len(rtts) * 0.99))]
            print(f"the playing player's round trips: {len(rtts)}, median {statistics.median(rtts):.0f} ms, "
                  f"p99 {p99:.0f} ms, most {rtts[-1]:.0f} ms")
        else:
            print("the playing player's round trips: none came back")
        for event in re.findall(r"^event .*$", read(playing_report), re.M):
            print(f"the playing player's {event}")
    finally:
        for flood in floods:
            stop(flood)
        for process in processes:
            stop(process)
        stop_server(server)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--floods", type=int, default=3)
    parser.add_argument("--sources", type=int, default=5000)
    parser.add_argument("--rate", type=float, default=0, help="requests a second of all floods together (0: flat out)")
    parser.add_argument("--players", type=int, default=3)
    parser.add_argument("--distant-ms", type=float, default=50.0)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--join-wait", type=float, default=60.0)
    parser.add_argument("--catch", action="store_true", help="the flood's sources hold one port (linkflood -catch)")
    parser.add_argument("--empty", action="store_true", help="empty datagrams in place of requests (linkflood -empty)")
    parser.add_argument("--no-flood", action="store_true")
    parser.add_argument("--priority", type=int, default=0, help="niceness steps above the machine's other work")
    parser.add_argument("--pin", action="store_true", help="a CPU for each flood process, the rest for the game")
    parser.add_argument("--perf", default="", help="records the server's network thread for 5 s into this file")
    args = parser.parse_args()
    if args.priority:
        # On a machine busy with other work the run's processes (they inherit it, the relays run
        # here) go that many steps of niceness above it (root): the figures tell the server.
        os.setpriority(os.PRIO_PROCESS, 0, -args.priority)
        # Where the kernel shares the CPUs between sessions first, the session's share too.
        try:
            with open("/proc/self/autogroup", "w") as autogroup:
                autogroup.write(str(-args.priority))
        except OSError:
            pass
    with tempfile.TemporaryDirectory(prefix="forged_flood") as work:
        run(args, work)


if __name__ == "__main__":
    main()
