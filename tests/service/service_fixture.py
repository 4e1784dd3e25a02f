#!/usr/bin/env python3
"""A local stand-in for the Ostrevane service, for tests: HTTPS on one address and port.

Serves the device API (activate, manifest, presence), the update manifest and installer
downloads. Everything is kept in memory except what the options name:

  --record FILE     every presence report is appended as one JSON line
                    {"authorization", "user_agent", "content_type", "body"}
  --control FILE    read on every request; a JSON object keyed by path whose values change the
                    answer of that path: {"status": int, "body": text, "size": int (a body of
                    that many "x"), "stall_seconds": number (wait before answering)}
  --downloads DIR   files served under /downloads/
  --update-manifest FILE  the body of the update manifest path (404 while it is missing)
  --awg KEY=VALUE   an AmneziaWG line of the profiles' [Interface] (once per key, e.g. S3=10);
                    without any the profiles are plain WireGuard
  --dns ADDRESS     the profiles' DNS server (default 1.1.1.1)

Only the Python standard library is used; the certificate and key come from the caller.
"""

import argparse
import datetime
import http.server
import json
import os
import secrets
import socketserver
import ssl
import threading
import time

TOKEN_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"


def random_key():
    import base64
    return base64.b64encode(secrets.token_bytes(32)).decode()


def iso(delta_days):
    moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=delta_days)
    return moment.replace(microsecond=0).isoformat().replace("+00:00", "Z")


class State:
    def __init__(self, options):
        self.options = options
        self.lock = threading.Lock()
        self.tokens = set(options.token or [])
        self.latest_sequence = 0
        self.endpoints = options.endpoint or ["192.0.2.1:51820"]
        self.client_key = options.client_private_key or random_key()
        self.peer_key = options.peer_public_key or random_key()
        self.awg = [line.split("=", 1) for line in options.awg or []]
        for pair in self.awg:
            if len(pair) != 2 or not pair[0].strip() or "\n" in pair[1]:
                raise SystemExit("--awg takes KEY=VALUE")

    def control(self, path):
        try:
            with open(self.options.control, encoding="utf-8") as f:
                return json.load(f).get(path)
        except (OSError, ValueError, TypeError, AttributeError):
            return None

    def profile_config(self, endpoint, address):
        return (
            "[Interface]\n"
            f"PrivateKey = {self.client_key}\n"
            f"Address = {address}\n"
            f"DNS = {self.options.dns}\n"
            + "".join(f"{key} = {value}\n" for key, value in self.awg)
            + "\n"
            "[Peer]\n"
            f"PublicKey = {self.peer_key}\n"
            "AllowedIPs = 0.0.0.0/0\n"
            f"Endpoint = {endpoint}\n"
            "PersistentKeepalive = 25\n"
        )

    def locations(self):
        names = [("loc-nl", "Нидерланды", "NL"), ("loc-de", "Германия", "DE")]
        profiles = []
        for index, (pid, name, country) in enumerate(names):
            endpoint = self.endpoints[min(index, len(self.endpoints) - 1)]
            profiles.append({
                "id": pid,
                "name": name,
                "country_code": country,
                "revision": 1,
                "config": self.profile_config(endpoint, f"10.66.{index}.2/32"),
                "telemetry": {
                    "online_users": 3 + index,
                    "capacity": 100,
                    "load_percent": 12.5 * (index + 1),
                    "measured_at": iso(0),
                    "stale_after_seconds": 90,
                },
            })
        return profiles


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "OstrevaneTestService/1"

    def log_message(self, *args):
        pass

    @property
    def state(self):
        return self.server.state

    def reply(self, status, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def reply_json(self, status, value):
        self.reply(status, json.dumps(value, ensure_ascii=False))

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def bearer(self):
        value = self.headers.get("Authorization", "")
        return value[len("Bearer "):] if value.startswith("Bearer ") else ""

    def overridden(self, path):
        rule = self.state.control(path)
        if not isinstance(rule, dict):
            return False
        if rule.get("stall_seconds"):
            time.sleep(float(rule["stall_seconds"]))
        if "size" in rule:
            self.reply(int(rule.get("status", 200)), b"x" * int(rule["size"]), "text/plain")
            return True
        if "body" in rule or "status" in rule:
            self.reply(int(rule.get("status", 200)), rule.get("body", ""))
            return True
        return False

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if self.overridden(path):
            return
        if path == "/api/awg2/manifest":
            return self.manifest()
        if path == self.state.options.manifest_path:
            return self.update_manifest()
        if path.startswith("/downloads/"):
            return self.download(path[len("/downloads/"):])
        self.reply_json(404, {"success": False, "error": "not_found"})

    def do_POST(self):
        path = self.path.split("?", 1)[0]
        body = self.read_body()
        if self.overridden(path):
            return
        if path == "/api/awg2/activate":
            return self.activate(body)
        if path == "/api/awg2/presence":
            return self.presence(body)
        self.reply_json(404, {"success": False, "error": "not_found"})

    def activate(self, body):
        try:
            request = json.loads(body or b"{}")
        except ValueError:
            return self.reply_json(422, {"success": False, "error": "invalid_request"})
        code = request.get("code", "") if isinstance(request, dict) else ""
        prefix = self.state.options.activation_prefix
        if not isinstance(code, str) or not code.startswith(prefix) or len(code) != len(prefix) + 43:
            return self.reply_json(404, {"success": False, "error": "activation_not_found"})
        token = self.state.options.token_prefix + "".join(secrets.choice(TOKEN_ALPHABET) for _ in range(43))
        with self.state.lock:
            self.state.tokens.add(token)
        self.reply_json(200, {
            "success": True,
            "device_token": token,
            "owner_email": "owner@example.test",
            "device": {
                "id": "device-" + secrets.token_hex(8),
                "subscription_id": "subscription-0001",
                "status": "active",
                "expires_at": iso(30),
            },
        })

    def manifest(self):
        with self.state.lock:
            known = self.bearer() in self.state.tokens
        if not known:
            return self.reply_json(401, {"success": False, "error": "unauthorized"})
        self.reply_json(200, {
            "success": True,
            "subscription": {"status": "active", "expires_at": iso(30)},
            "owner_email": "owner@example.test",
            "catalog_count": 2,
            "profiles": self.state.locations(),
        })

    def presence(self, body):
        text = body.decode("utf-8", "replace")
        record = {
            "authorization": self.headers.get("Authorization", ""),
            "user_agent": self.headers.get("User-Agent", ""),
            "content_type": self.headers.get("Content-Type", ""),
            "body": text,
        }
        sequence = 0
        try:
            sequence = int(json.loads(text).get("sequence", 0))
        except (ValueError, AttributeError, TypeError):
            pass
        with self.state.lock:
            if self.state.options.record:
                with open(self.state.options.record, "a", encoding="utf-8") as f:
                    f.write(json.dumps(record, ensure_ascii=False) + "\n")
            self.state.latest_sequence = max(self.state.latest_sequence, sequence)
            latest = self.state.latest_sequence
        self.reply_json(200, {"success": True, "accepted": True, "latest_sequence": latest})

    def update_manifest(self):
        try:
            with open(self.state.options.update_manifest, "rb") as f:
                data = f.read()
        except (OSError, TypeError):
            return self.reply_json(404, {"error": "no_update"})
        self.reply(200, data)

    def download(self, name):
        folder = self.state.options.downloads
        if not folder or "/" in name or name.startswith("."):
            return self.reply_json(404, {"error": "not_found"})
        try:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
        except OSError:
            return self.reply_json(404, {"error": "not_found"})
        self.reply(200, data, "application/octet-stream")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--activation-prefix", default="OSTRA_")
    parser.add_argument("--token-prefix", default="OSTRT_")
    parser.add_argument("--token", action="append", help="a device token the manifest accepts from the start")
    parser.add_argument("--endpoint", action="append", help="host:port of the locations' server (once or twice)")
    parser.add_argument("--client-private-key")
    parser.add_argument("--peer-public-key")
    parser.add_argument("--awg", action="append", help="KEY=VALUE: an AmneziaWG line of the profiles")
    parser.add_argument("--dns", default="1.1.1.1")
    parser.add_argument("--manifest-path", default="/update/linux.json")
    parser.add_argument("--update-manifest")
    parser.add_argument("--downloads")
    parser.add_argument("--record")
    parser.add_argument("--control")
    options = parser.parse_args()

    server = Server((options.bind, options.port), Handler)
    server.state = State(options)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
