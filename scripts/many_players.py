#!/usr/bin/env python3
"""The dedicated server with many headless players: the share of a core the server takes while N
networked rocks (M of them moving every tick) are held by every one of C players.

Each run copies the server beside the build's data folder with the world of
scripts/many_players/main.lua, starts it offline on loopback, joins C clients of tools/netgame
(each asks for a character, which stands at the origin among the rocks, so every rock is in range
of every player and held by every client), waits until every player has its character and the
clients have settled, then reads the server's CPU time from /proc over --seconds. Prints each
run's share (with the clients' own and the machine's load average, which tell how quiet the run
was) and the median; --perf records the last run's profile with perf (cpu-clock) beside.

Not run by CI. Needs a Release build with the server and netgame (cmake -DCMAKE_BUILD_TYPE=Release
-DGLR_BUILD_TESTS=OFF; the bench build has both):

  scripts/many_players.py --build build/bench [--clients 32] [--rocks 10000] [--movers 500]
                          [--seconds 20] [--runs 3] [--perf out.data]
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

from serverrun import read, wait_for, stop_server

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = "gloamreach_dedicated_server_nullrenderer_x64"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def one_run(args, work, run):
    install = os.path.join(work, f"install{run}")
    program_dir = os.path.join(args.build, "bin64")
    os.makedirs(os.path.join(install, "bin64"))
    program = os.path.join(install, "bin64", SERVER)
    shutil.copy2(os.path.join(program_dir, SERVER), program)
    shutil.copytree(os.path.join(program_dir, "..", "data"), os.path.join(install, "data"))
    shutil.copy2(os.path.join(ROOT, "scripts", "many_players", "main.lua"),
                 os.path.join(install, "data", "scripts", "main.lua"))

    storage = os.path.join(work, f"storage{run}")
    shard = os.path.join(storage, "Gloamreach", "Cluster_1", "Master")
    os.makedirs(os.path.join(shard, "save"))
    with open(os.path.join(storage, "Gloamreach", "Cluster_1", "cluster.ini"), "w") as f:
        f.write(f"[GAMEPLAY]\nmax_players = {args.clients + 8}\n"
                "[NETWORK]\ncluster_name = Many Players\noffline_cluster = true\n")
    with open(os.path.join(shard, "server.ini"), "w") as f:
        f.write("[NETWORK]\nserver_port = 0\n")
    with open(os.path.join(shard, "save", "many_players"), "w") as f:
        f.write(f"rocks = {args.rocks}\nmovers = {args.movers}\n")

    log = os.path.join(shard, "server_log.txt")
    server = subprocess.Popen([program, "-persistent_storage_root", storage, "-offline", "-bind_ip", "127.0.0.1"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    clients = []
    try:
        wait_for("the world", lambda: "the world is ready" in read(log), 300)
        port = re.search(r"Lan Server Started on port: (\d+)", read(log)).group(1)
        for i in range(args.clients):
            home = os.path.join(work, f"client{run}_{i}")
            os.makedirs(home)
            clients.append(subprocess.Popen(
                [os.path.join(program_dir, "netgame"), "-report", os.path.join(home, "report.txt"),
                 "-data", os.path.join(ROOT, "tests", "data", "netgame"), "-persistent_storage_root",
                 os.path.join(home, "storage"), "-join", "127.0.0.1", "-joinport", port, "-rpc",
                 "-lifetime", "3600000", "-userid", str(7000 + i)],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            time.sleep(0.2)
        wait_for("every player's character",
                 lambda: len(re.findall(r"\[many\] player", read(log))) >= args.clients, 600)
        # Every client holds every rock and every character.
        expected = args.rocks
        wait_for("every client's rocks", lambda: all(
            read(os.path.join(work, f"client{run}_{i}", "report.txt")).count("spawn rock") >= expected
            for i in range(args.clients)), 900)
        time.sleep(args.settle)
        perf = None
        if args.perf and run == args.runs - 1:
            perf = subprocess.Popen(["perf", "record", "-e", "cpu-clock", "-F", "999", "-g", "-p", str(server.pid),
                                     "-o", args.perf, "--", "sleep", str(args.seconds)],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        before, start = cpu_seconds(server.pid), time.time()
        clients_before = sum(cpu_seconds(client.pid) for client in clients)
        time.sleep(args.seconds)
        elapsed = time.time() - start
        share = 100.0 * (cpu_seconds(server.pid) - before) / elapsed
        clients_share = 100.0 * (sum(cpu_seconds(client.pid) for client in clients) - clients_before) / elapsed
        if perf:
            perf.wait()
        return share, clients_share, os.getloadavg()[0]
    finally:
        for client in clients:
            client.send_signal(signal.SIGTERM)
        for client in clients:
            try:
                client.wait(timeout=10)
            except subprocess.TimeoutExpired:
                client.kill()
                client.wait()
        stop_server(server)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--clients", type=int, default=32)
    parser.add_argument("--rocks", type=int, default=10000)
    parser.add_argument("--movers", type=int, default=500)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--perf", default="")
    args = parser.parse_args()
    shares = []
    with tempfile.TemporaryDirectory(prefix="many_players") as work:
        for run in range(args.runs):
            share, clients_share, load = one_run(args, work, run)
            shares.append(share)
            print(f"run {run + 1}: {share:.1f}% of a core (the clients took {clients_share:.0f}% together; load "
                  f"average {load:.1f})", flush=True)
    print(f"median: {statistics.median(shares):.1f}% of a core ({args.clients} players, {args.rocks} rocks, "
          f"{args.movers} moving)")


if __name__ == "__main__":
    main()
