#!/usr/bin/env python3
"""A scripted HTTPS service for the web tests, on 127.0.0.1 only.

Run as: fake_web_service.py <folder> <host name>...
    or: fake_web_service.py <folder> --plain

At start it makes, with the openssl tool, a certificate authority and a server certificate for the
host names (plus localhost and 127.0.0.1) in the folder ("ca.pem"), and a second authority with its
own certificate for the same names. It then serves HTTPS on two ports picked by the system: the
first with the trusted certificate, the second ("foreign") with the other authority's. When both
listen it writes "ports" ("<trusted> <foreign>") into the folder. With --plain it serves plain
HTTP on one port instead (an internet gateway's UPnP services) and writes "<port> 0".

Answers come from "script.json" in the folder, read again whenever it changes (which also starts
every path's answer list over):
  {"paths": {"/some/path": [answer, ...]}, "default": answer}
An answer is {"status": 200, "body": "...", "gzip": false, "delay_ms": 0, "headers": {...}}
("repeat": n sends the body n times over);
the answers of a path are used in turn and the last one repeats. Answers with "if_body_has": text
serve, in turn among themselves, only the requests whose body holds the text. A request with a SOAPAction
header ("...#Action") takes the answers of "<path>#<Action>" when the script has them. Every
request is appended to "requests.log" as one JSON line: method, path, host, headers, body.
"""
import gzip
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = sys.argv[1]
PLAIN = sys.argv[2:] == ["--plain"]
NAMES = [] if PLAIN else sys.argv[2:]
LOCK = threading.Lock()
STATE = {"stamp": None, "script": {}, "used": {}}


def run(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_authority(prefix, names):
    key, ca = f"{prefix}-ca.key", f"{prefix}-ca.pem"
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
        "-out", ca, "-days", "2", "-subj", f"/CN={prefix} test authority")
    server_key, request, cert = f"{prefix}-server.key", f"{prefix}-server.csr", f"{prefix}-server.pem"
    run("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
        server_key, "-out", request, "-subj", "/CN=fake web service")
    extensions = f"{prefix}-ext.cnf"
    alt = ",".join([f"DNS:{name}" for name in ["localhost", *names]] + ["IP:127.0.0.1"])
    with open(extensions, "w") as out:
        out.write(f"subjectAltName={alt}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", request, "-CA", ca, "-CAkey", key, "-CAcreateserial", "-out", cert, "-days", "2",
        "-extfile", extensions)
    return ca, cert, server_key


def current_script():
    path = os.path.join(FOLDER, "script.json")
    try:
        stamp = os.stat(path).st_mtime_ns, os.stat(path).st_size
    except OSError:
        return {}
    if stamp != STATE["stamp"]:
        with open(path) as source:
            text = source.read()
        try:
            STATE["script"] = json.loads(text)
        except ValueError:
            return STATE["script"]  # half written: keep the last one
        STATE["stamp"] = stamp
        STATE["used"] = {}
    return STATE["script"]


def next_answer(path, body=""):
    with LOCK:
        script = current_script()
        answers = script.get("paths", {}).get(path)
        if not answers and "#" in path:
            path = path.split("#", 1)[0]
            answers = script.get("paths", {}).get(path)
        matching = [a for a in answers or [] if "if_body_has" in a and a["if_body_has"] in body]
        if matching:
            path = path + "|" + matching[0]["if_body_has"]
        answers = matching or [a for a in answers or [] if "if_body_has" not in a]
        if not answers:
            return script.get("default", {"status": 404, "body": "{}"})
        index = STATE["used"].get(path, 0)
        STATE["used"][path] = index + 1
        return answers[min(index, len(answers) - 1)]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes: without this, delayed acknowledgements hold
    # every answer back by tens of milliseconds.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        path = self.path.split("?", 1)[0]
        record = {"method": self.command, "path": path, "host": self.headers.get("Host", ""),
                  "headers": {k: v for k, v in self.headers.items()}, "body": body}
        with LOCK:
            with open(os.path.join(FOLDER, "requests.log"), "a") as log:
                log.write(json.dumps(record) + "\n")
        action = self.headers.get("SOAPAction", "").strip('"')
        reply = next_answer(path + "#" + action.split("#", 1)[1] if "#" in action else path, body)
        if reply.get("delay_ms"):
            time.sleep(reply["delay_ms"] / 1000.0)
        data = (reply.get("body", "") * reply.get("repeat", 1)).encode("utf-8")
        self.send_response(reply.get("status", 200))
        if reply.get("gzip"):
            data = gzip.compress(data)
            self.send_header("Content-Encoding", "gzip")
        for name, value in reply.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = answer
    do_POST = answer


class TlsServer(ThreadingHTTPServer):
    """Serves HTTPS with the context, plain HTTP without one."""
    daemon_threads = True
    # Many connections may open at once; a short backlog drops them for a second.
    request_queue_size = 128

    def __init__(self, context):
        self.context = context
        super().__init__(("127.0.0.1", 0), Handler)

    def get_request(self):
        connection, address = self.socket.accept()
        if self.context is None:
            return connection, address
        return self.context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped connections are part of the tests


def serve(ca_prefix):
    cert, key = f"{ca_prefix}-server.pem", f"{ca_prefix}-server.key"
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = TlsServer(context)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    os.chdir(FOLDER)
    if PLAIN:
        server = TlsServer(None)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        publish(f"{server.server_address[1]} 0")
        wait_for_parent()
        return
    foreign = threading.Thread(target=make_authority, args=("foreign", NAMES))
    foreign.start()
    ca, _, _ = make_authority("trusted", NAMES)
    foreign.join()
    os.replace(ca, "ca.pem")
    trusted, foreign = serve("trusted"), serve("foreign")
    publish(f"{trusted} {foreign}")
    wait_for_parent()


def publish(ports):
    with open("ports.tmp", "w") as out:
        out.write(ports + "\n")
    os.replace("ports.tmp", "ports")


def wait_for_parent():
    # Ends with the test program that started it, however that ends.
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)


if __name__ == "__main__":
    main()
