#!/usr/bin/env python3
"""Players joining and leaving the dedicated server for a while, its slots nearly full: does every
join get its world?

Starts the dedicated server offline on loopback with the sample data and the sample cluster's
settings (max_players = --slots), then keeps --players headless players on it (--slots - 1 unless
given): every --interval seconds one of them quits or a new one joins; about half of those that
quit (--rejoin-share) join again --rejoin seconds later as the same user (once its last game has
ended), the others are replaced by new users. A quit is clean, or a kill -9 for the share --kill of
them (the server then holds the player's last connection until its time-out).

The players are tools/netgame processes (--client netgame), or the game's own client program run
headless (--client game: GLR_CLIENT_HEADLESS=1, each user a storage folder of its own that it keeps
for its rejoins, so that a rejoining player already holds the world it downloaded, as a player of
`./run.sh client join` does). A join is done when its client has its world (netgame: "loadmap" in
its report; the game: it loaded the world, its figure came and it reads the players' listing, "the
client stays"); it fails when the client is told a network-disconnect event (netgame: "event
<reason>"; the game: the reason it shows, "the game ends in"), when its process ends first, or
when neither came within --join-limit seconds. --load busy processes load the machine meanwhile.

Prints the joins tried, the downloads started ("Downloading [" in the client's log), the worlds
loaded ("Download complete["), the failed joins whose download had started (stuck) and every
failure with its reason, the client's last log lines and the server's lines about it, and exits
with 1 when any join failed.

Not run by CI. Needs a Release build with the server and netgame, or the client program:

  scripts/join_churn.py [--build build/release] [--client netgame|game] [--minutes 25] [--slots 8]
                        [--players N] [--interval 2.4] [--rejoin 3] [--rejoin-share 0.5]
                        [--kill 0] [--load 0] [--connection-timeout MS] [--join-limit 60]
                        [--seed 1] [--keep DIR]
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from serverrun import read, stop_server

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = "gloamreach_dedicated_server_nullrenderer_x64"
CLIENT = "gloamreach_steam_x64"


class Join:
    """One client process: a user's join, from its start to its end."""

    def __init__(self, number, user):
        self.number = number
        self.user = user
        self.started = time.time()
        self.outcome = None  # "loaded", "event <reason>", "exited ..." or "no world"
        self.quit_at = None
        self.process = None
        self.saved_log = None  # the log as it stood when this join ended

    def client_log(self):
        return self.saved_log if self.saved_log is not None else read(self.log)

    def look(self, limit):
        if self.outcome:
            return
        self.outcome = self.decide()
        if not self.outcome and self.process.poll() is not None:
            self.outcome = self.decide() or f"exited {self.process.returncode} without its world"
        if not self.outcome and time.time() - self.started > limit:
            self.outcome = "no world"

    def downloading(self):
        return "Downloading [" in self.client_log()

    def downloaded(self):
        return "Download complete[" in self.client_log()

    def ended(self):
        return self.process.poll() is not None

    def quit(self, kill):
        self.quit_at = time.time()
        if kill:
            self.process.kill()
        else:
            self.quit_cleanly()

    def keep_log(self):
        if self.saved_log is None and self.ended():
            self.saved_log = read(self.log)

    def end(self):
        if self.process.poll() is None:
            self.quit_cleanly()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.keep_log()


class NetgameJoin(Join):
    """A tools/netgame player, in a folder of its own for each join."""

    def __init__(self, args, work, port, number, user):
        super().__init__(number, user)
        self.home = os.path.join(work, f"join{number}")
        os.makedirs(self.home)
        self.report = os.path.join(self.home, "report.txt")
        self.commands = os.path.join(self.home, "commands.txt")
        self.log = os.path.join(self.home, "storage", "client_log.txt")
        open(self.commands, "w").close()
        self.process = subprocess.Popen(
            [os.path.join(args.build, "bin64", "netgame"), "-report", self.report,
             "-data", os.path.join(ROOT, "tests", "data", "netgame"),
             "-persistent_storage_root", os.path.join(self.home, "storage"),
             "-join", "127.0.0.1", "-joinport", str(port), "-userid", str(user),
             "-commands", self.commands, "-lifetime", "3600000"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def decide(self):
        report = read(self.report)
        event = re.search(r"^event (.*)$", report, re.M)
        if "loadmap" in report:
            return "loaded"
        return "event " + event.group(1) if event else None

    def quit_cleanly(self):
        with open(self.commands, "a") as f:
            f.write("quit\n")

    def user_id(self):
        return f"OU_{self.user}"

    def guids(self):
        return set(re.findall(r"^guid (\S+)", read(self.report), re.M))


class GameJoin(Join):
    """The game's client program, headless, on the user's own storage folder (kept across its
    joins: the folder is the player)."""

    def __init__(self, args, work, port, number, user):
        super().__init__(number, user)
        self.home = os.path.join(work, "users", str(user))
        self.log = os.path.join(self.home, "Gloamreach", "client_log.txt")
        settings = os.path.join(self.home, "Gloamreach", "client_save", "multiplayer_settings")
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        with open(settings, "w") as f:
            f.write(f"join = 127.0.0.1:{port}\n")
        # The log of the user's last join is kept by that join: this one starts a new file.
        try:
            os.unlink(self.log)
        except OSError:
            pass
        env = dict(os.environ, GLR_CLIENT_HEADLESS="1")
        env.pop("GLR_STORE_SETTINGS", None)
        env.pop("DISPLAY", None)
        self.process = subprocess.Popen(
            [os.path.join(args.build, "bin64", CLIENT), "-persistent_storage_root", self.home],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)

    def decide(self):
        log = self.client_log()
        if "[multiplayer] the client stays" in log:
            return "loaded"
        shown = re.search(r"\[multiplayer\] the game ends in \d+ seconds: (.*)$", log, re.M)
        said = re.search(r"\[multiplayer\] disconnected: (.*)$", log, re.M)
        if shown:
            return "event " + (said.group(1) + ": " if said else "") + shown.group(1)
        return None

    def quit_cleanly(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)

    def user_id(self):
        return read(os.path.join(self.home, "Gloamreach", "store_user_id")).strip() or f"user {self.user}"

    def guids(self):
        # The client names its own GUID when it starts its connection.
        return set(re.findall(r"InternalInitClient <(\d+)>", self.client_log()))


def write_cluster(args, cluster):
    # The sample's settings, as ./run.sh serves them, with the slots and time-out of this soak.
    text = read(os.path.join(cluster, "cluster.ini"))
    text = re.sub(r"(?m)^max_players *=.*$", f"max_players = {args.slots}", text)
    text = re.sub(r"(?m)^cluster_name *=.*$", "cluster_name = Join churn", text)
    if args.connection_timeout:
        text = text.replace("[NETWORK]\n", f"[NETWORK]\nconnection_timeout = {args.connection_timeout}\n", 1)
    with open(os.path.join(cluster, "cluster.ini"), "w") as f:
        f.write(text)


def start_server(args, work):
    install = os.path.join(work, "install")
    os.makedirs(os.path.join(install, "bin64"))
    program = os.path.join(install, "bin64", SERVER)
    shutil.copy2(os.path.join(args.build, "bin64", SERVER), program)
    shutil.copytree(os.path.join(args.build, "data"), os.path.join(install, "data"))
    storage = os.path.join(work, "storage")
    cluster = os.path.join(storage, "Gloamreach", "Cluster_1")
    shutil.copytree(os.path.join(ROOT, "scripts", "sample_cluster", "Cluster_1"), cluster)
    write_cluster(args, cluster)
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


def start_load(count):
    # Busy processes at the lowest priority: the machine is loaded, the soak's own processes first.
    return [subprocess.Popen([sys.executable, "-c", "import os\nos.nice(19)\nwhile True: pass"])
            for _ in range(count)]


def tell_failure(join, server_log):
    print(f"  user {join.user_id()} (join {join.number}, at {time.strftime('%H:%M:%S', time.localtime(join.started))}): "
          f"{join.outcome}; download started: {'yes' if join.downloading() else 'no'}")
    for line in join.client_log().splitlines()[-12:]:
        print(f"    client: {line}")
    guids = {guid.strip("<>") for guid in join.guids()}
    user = join.user_id()
    for line in server_log.splitlines():
        if any(guid in line for guid in guids) or user in line:
            print(f"    server: {line}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--client", choices=["netgame", "game"], default="netgame")
    parser.add_argument("--minutes", type=float, default=25.0)
    parser.add_argument("--slots", type=int, default=8)
    parser.add_argument("--players", type=int, default=0, help="players kept on the server (0: slots - 1)")
    parser.add_argument("--interval", type=float, default=2.4)
    parser.add_argument("--rejoin", type=float, default=3.0)
    parser.add_argument("--rejoin-share", type=float, default=0.5)
    parser.add_argument("--kill", type=float, default=0.0, help="the share of quits made by kill -9")
    parser.add_argument("--load", type=int, default=0, help="busy processes loading the machine")
    parser.add_argument("--connection-timeout", type=int, default=0, help="the cluster's connection_timeout (ms)")
    parser.add_argument("--join-limit", type=float, default=60.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", default="", help="a folder to keep the logs in")
    args = parser.parse_args()
    players = args.players or args.slots - 1
    make_join = GameJoin if args.client == "game" else NetgameJoin
    rng = random.Random(args.seed)
    work = args.keep or tempfile.mkdtemp(prefix="join_churn")
    os.makedirs(work, exist_ok=True)
    server, server_log_path, port = start_server(args, work)
    load = start_load(args.load)
    joins, active, rejoins, leaving = [], [], [], []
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
            for join in [j for j in leaving if j.ended()]:
                join.keep_log()
                leaving.remove(join)
            # A user joins again once its last game has ended (a game that is killed ends at once).
            for when, user in [r for r in rejoins if r[0] <= now]:
                if any(j.user == user for j in leaving):
                    continue
                rejoins.remove((when, user))
                if len(active) < players:
                    joins.append(make_join(args, work, port, len(joins), user))
                    active.append(joins[-1])
            if now >= next_step:
                next_step = now + args.interval
                loaded = [j for j in active if j.outcome == "loaded"]
                if len(active) + len(rejoins) < players:
                    joins.append(make_join(args, work, port, len(joins), next_user))
                    active.append(joins[-1])
                    next_user += 1
                elif loaded:
                    going = rng.choice(loaded)
                    going.quit(rng.random() < args.kill)
                    active.remove(going)
                    leaving.append(going)
                    if rng.random() < args.rejoin_share:
                        rejoins.append((now + args.rejoin, going.user))
            time.sleep(0.1)
        for join in active:
            join.look(args.join_limit)
    finally:
        for process in load:
            process.kill()
            process.wait()
        for join in joins:
            join.end()
        stop_server(server)
    server_log = read(server_log_path)
    decided = [j for j in joins if j.outcome]
    failed = [j for j in decided if j.outcome != "loaded"]
    downloads = sum(1 for j in joins if j.downloading())
    worlds = sum(1 for j in joins if j.downloaded())
    # A download that started and ended the join without its world: the stuck ones this soak
    # looks for (a refused join never starts one).
    stuck = [j for j in failed if j.downloading() and not j.downloaded()]
    print(f"{len(joins)} joins tried, {downloads} downloads started, {worlds} worlds downloaded, "
          f"{len(decided) - len(failed)} got their world, {len(failed)} failed ({len(stuck)} of them stuck in "
          f"their download), {len(joins) - len(decided)} still under way at the end")
    reasons = {}
    for join in failed:
        reasons[join.outcome] = reasons.get(join.outcome, 0) + 1
    for reason, count in sorted(reasons.items()):
        print(f"  {count} x {reason}")
    # The stuck ones first: the others are refusals that tell their reason.
    for join in stuck + [j for j in failed if j not in stuck]:
        tell_failure(join, server_log)
    print(f"logs: {work}" if args.keep else "")
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
