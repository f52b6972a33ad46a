#!/usr/bin/env python3
"""A thin line for one player, to play or measure a game over a slow link by hand.

A UDP relay on 127.0.0.1: a client sends to --listen, the relay carries its datagrams to --target
and the answers back. Each way carries at most --rate bytes a second, one datagram after the
other, after --delay milliseconds; what comes faster waits, up to --queue bytes, and what does not
fit is dropped (as a router's queue would). It prints what it carried and dropped every --report
seconds, and runs until SIGINT or SIGTERM.

    scripts/slow_relay.py --listen 11000 --target 10999 --rate 10000
    GLR_CLIENT_STORAGE=... ./run.sh client join   # with its multiplayer_settings naming port 11000
"""
import argparse
import collections
import select
import signal
import socket
import sys
import time


class Way:
    """One way of the line: datagrams in the order they leave it, each due at the far end."""

    def __init__(self, rate, queue, delay):
        self.rate, self.queue, self.delay = rate, queue, delay
        self.held = collections.deque()
        self.line_free = 0.0
        self.carried = self.dropped = 0

    def take(self, data, now):
        sent = now
        if self.rate:
            start = max(now, self.line_free)
            waiting = (start - now) * self.rate
            if self.queue and waiting + len(data) > self.queue:
                self.dropped += 1
                return
            sent = start + len(data) / self.rate
            self.line_free = sent
        self.held.append((sent + self.delay, data))

    def due(self, now):
        while self.held and self.held[0][0] <= now:
            data = self.held.popleft()[1]
            self.carried += len(data)
            yield data

    def next_due(self):
        return self.held[0][0] if self.held else None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--listen", type=int, required=True, help="the port the client sends to")
    parser.add_argument("--target", type=int, required=True, help="the server's port on 127.0.0.1")
    parser.add_argument("--rate", type=int, default=10000, help="bytes a second each way (0: no limit)")
    parser.add_argument("--queue", type=int, default=64 * 1024, help="bytes that may wait for the line (0: no bound)")
    parser.add_argument("--delay", type=float, default=25, help="one-way delay in milliseconds")
    parser.add_argument("--report", type=float, default=10, help="seconds between the lines it prints (0: none)")
    args = parser.parse_args()

    front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    front.bind(("127.0.0.1", args.listen))
    back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    back.bind(("127.0.0.1", 0))
    target = ("127.0.0.1", args.target)
    for s in (front, back):
        s.setblocking(False)
    delay = args.delay / 1000.0
    to_target = Way(args.rate, args.queue, delay)
    to_client = Way(args.rate, args.queue, delay)
    client = None
    running = [True]

    def stop(*_):
        running[0] = False

    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    started = last_report = time.monotonic()
    print(f"relay 127.0.0.1:{args.listen} -> 127.0.0.1:{args.target}, {args.rate} B/s each way, "
          f"queue {args.queue} B, delay {args.delay} ms", flush=True)
    while running[0]:
        now = time.monotonic()
        for data in to_target.due(now):
            back.sendto(data, target)
        for data in to_client.due(now):
            if client:
                front.sendto(data, client)
        dues = [d for d in (to_target.next_due(), to_client.next_due()) if d is not None]
        wait = max(0.0, min(dues) - now) if dues else 0.05
        try:
            readable, _, _ = select.select([front, back], [], [], min(wait, 0.05))
        except InterruptedError:
            continue
        now = time.monotonic()
        if front in readable:
            while True:
                try:
                    data, sender = front.recvfrom(65536)
                except BlockingIOError:
                    break
                client = sender
                to_target.take(data, now)
        if back in readable:
            while True:
                try:
                    data = back.recv(65536)
                except BlockingIOError:
                    break
                to_client.take(data, now)
        if args.report and now - last_report >= args.report:
            last_report = now
            print(f"{now - started:7.1f} s: to the client {to_client.carried} B carried, {to_client.dropped} dropped; "
                  f"to the server {to_target.carried} B carried, {to_target.dropped} dropped", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
