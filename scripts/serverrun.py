"""What the soak and flood scripts share when they run a dedicated server beside their players:
reading a log that may not be there yet, waiting for a condition with a bound, and ending the
server as its console asks (c_shutdown()), by force when it does not end in time."""
import subprocess
import sys
import time


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def wait_for(what, check, bound):
    end = time.time() + bound
    while time.time() < end:
        if check():
            return True
        time.sleep(0.2)
    sys.exit(f"gave up waiting for {what}")


def stop_server(server):
    try:
        server.stdin.write(b"c_shutdown()\n")
        server.stdin.flush()
        server.wait(timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        server.kill()
        server.wait()
