#!/usr/bin/env python3
"""Players joining and leaving the dedicated server for a while, its slots nearly full: does every
join get its world?

Starts the dedicated server offline on loopback with the sample data (max_players = --slots), then
keeps --slots - 1 headless players of tools/netgame on it: every --interval seconds one of them
quits cleanly (its "quit" command) or a new one joins; about half of those that quit join again
--rejoin seconds later as the same user, the others are replaced by new users. A join is done when
its client loads the world it downloaded ("loadmap" in its report); it fails when the client is
told a network-disconnect event ("event <reason>") or when neither came within --join-limit
seconds. Prints the joins tried, the downloads started ("Downloading [" in the client's log) and
every failure with its reason, the client's last log lines and the server's lines about it, and
exits with 1 when any join failed.

Not run by CI. Needs a Release build with the server and netgame:

  scripts/join_churn.py [--build build/release] [--minutes 25] [--slots 8] [--interval 2.4]
                        [--rejoin 3] [--join-limit 60] [--seed 1] [--keep DIR]
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = "gloamreach_dedicated_server_nullrenderer_x64"


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class Join:
    """One client process: a user's join, from its start to its end."""

    def __init__(self, args, work, port, number, user):
        self.user = user
        self.home = os.path.join(work, f"join{number}")
        os.makedirs(self.home)
        self.report = os.path.join(self.home, "report.txt")
        self.commands = os.path.join(self.home, "commands.txt")
        self.log = os.path.join(self.home, "storage", "client_log.txt")
        open(self.commands, "w").close()
        self.started = time.time()
        self.outcome = None  # "loaded", "event <reason> <details>" or "no world"
        self.quit_at = None
        self.process = subprocess.Popen(
            [os.path.join(args.build, "bin64", "netgame"), "-report", self.report,
             "-data", os.path.join(ROOT, "tests", "data", "netgame"),
             "-persistent_storage_root", os.path.join(self.home, "storage"),
             "-join", "127.0.0.1", "-joinport", str(port), "-userid", str(user),
             "-commands", self.commands, "-lifetime", "3600000"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def look(self, limit):
        if self.outcome:
            return
        report = read(self.report)
        event = re.search(r"^event (.*)$", report, re.M)
        if "loadmap" in report:
            self.outcome = "loaded"
        elif event:
            self.outcome = "event " + event.group(1)
        elif self.process.poll() is not None:
            self.outcome = f"exited {self.process.returncode} without its world"
        elif time.time() - self.started > limit:
            self.outcome = "no world"

    def downloading(self):
        return "Downloading [" in read(self.log)

    def quit(self):
        with open(self.commands, "a") as f:
            f.write("quit\n")
        self.quit_at = time.time()

    def end(self):
        if self.process.poll() is None:
            self.quit()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def start_server(args, work):
    install = os.path.join(work, "install")
    os.makedirs(os.path.join(install, "bin64"))
    program = os.path.join(install, "bin64", SERVER)
    shutil.copy2(os.path.join(args.build, "bin64", SERVER), program)
    shutil.copytree(os.path.join(args.build, "data"), os.path.join(install, "data"))
    storage = os.path.join(work, "storage")
    cluster = os.path.join(storage, "Gloamreach", "Cluster_1")
    shutil.copytree(os.path.join(ROOT, "scripts", "sample_cluster", "Cluster_1"), cluster)
    with open(os.path.join(cluster, "cluster.ini"), "w") as f:
        f.write(f"[GAMEPLAY]\nmax_players = {args.slots}\n"
                "[NETWORK]\ncluster_name = Join churn\noffline_cluster = true\n")
    with open(os.path.join(cluster, "Master", "server.ini"), "w") as f:
        f.write("[NETWORK]\nserver_port = 0\n[SHARD]\nis_master = true\n")
    os.makedirs(os.path.join(storage, "store_registry"))
    settings = os.path.join(storage, "store_gameserver.ini")
    with open(settings, "w") as f:
        f.write(f"[GAMESERVER]\nregistry = {os.path.join(storage, 'store_registry')}\n")
    env = dict(os.environ, GLR_STORE_GAMESERVER_SETTINGS=settings)
    log = os.path.join(cluster, "Master", "server_log.txt")
    server = subprocess.Popen([program, "-persistent_storage_root", storage, "-offline", "-bind_ip", "127.0.0.1"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    end = time.time() + 300
    while time.time() < end and "uploads added to server" not in read(log):
        if server.poll() is not None:
            sys.exit(f"the server ended with {server.returncode}; its log: {log}")
        time.sleep(0.5)
    match = re.search(r"Server Started on port: (\d+)", read(log))
    if not match or "uploads added to server" not in read(log):
        server.kill()
        sys.exit("the server did not start its world")
    return server, log, int(match.group(1))


def tell_failure(join, server_log):
    print(f"  user {join.user} (joined at {time.strftime('%H:%M:%S', time.localtime(join.started))}): "
          f"{join.outcome}; download started: {'yes' if join.downloading() else 'no'}")
    for line in read(join.log).splitlines()[-8:]:
        print(f"    client: {line}")
    guids = set(re.findall(r"^guid (\S+)", read(join.report), re.M))
    for line in server_log.splitlines():
        if any(guid.strip("<>") in line for guid in guids) or f"OU_{join.user}" in line:
            print(f"    server: {line}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--minutes", type=float, default=25.0)
    parser.add_argument("--slots", type=int, default=8)
    parser.add_argument("--interval", type=float, default=2.4)
    parser.add_argument("--rejoin", type=float, default=3.0)
    parser.add_argument("--join-limit", type=float, default=60.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", default="", help="a folder to keep the logs in")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    work = args.keep or tempfile.mkdtemp(prefix="join_churn")
    os.makedirs(work, exist_ok=True)
    server, server_log_path, port = start_server(args, work)
    joins, active, rejoins = [], [], []
    next_user = 9000
    try:
        end = time.time() + args.minutes * 60
        next_step = time.time()
        while time.time() < end:
            now = time.time()
            for join in active:
                join.look(args.join_limit)
            # A failed join's client has ended (or is ended): its place is free.
            for join in [j for j in active if j.outcome and j.outcome != "loaded"]:
                join.end()
                active.remove(join)
            for when, user in [r for r in rejoins if r[0] <= now]:
                rejoins.remove((when, user))
                if len(active) < args.slots - 1:
                    joins.append(Join(args, work, port, len(joins), user))
                    active.append(joins[-1])
            if now >= next_step:
                next_step = now + args.interval
                loaded = [j for j in active if j.outcome == "loaded"]
                if len(active) + len(rejoins) < args.slots - 1:
                    joins.append(Join(args, work, port, len(joins), next_user))
                    active.append(joins[-1])
                    next_user += 1
                elif loaded:
                    leaving = rng.choice(loaded)
                    leaving.quit()
                    active.remove(leaving)
                    if rng.random() < 0.5:
                        rejoins.append((now + args.rejoin, leaving.user))
            time.sleep(0.1)
        for join in active:
            join.look(args.join_limit)
    finally:
        for join in joins:
            join.end()
        try:
            server.stdin.write(b"c_shutdown()\n")
            server.stdin.flush()
            server.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            server.kill()
            server.wait()
    server_log = read(server_log_path)
    decided = [j for j in joins if j.outcome]
    failed = [j for j in decided if j.outcome != "loaded"]
    downloads = sum(1 for j in joins if j.downloading())
    print(f"{len(joins)} joins tried, {downloads} downloads started, {len(decided) - len(failed)} got their world, "
          f"{len(failed)} failed, {len(joins) - len(decided)} still under way at the end")
    reasons = {}
    for join in failed:
        reasons[join.outcome] = reasons.get(join.outcome, 0) + 1
    for reason, count in sorted(reasons.items()):
        print(f"  {count} x {reason}")
    for join in failed:
        tell_failure(join, server_log)
    print(f"logs: {work}" if args.keep else "")
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
