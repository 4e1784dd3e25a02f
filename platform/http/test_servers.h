#pragma once

// Test support: a throwaway certificate authority and local TLS servers (a Python HTTP/1.1
// server with fixed answers, and nghttpd for HTTP/2), each a child process of the test.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ostrevane::testing {

inline int RunShell(const std::string& command) { return std::system(command.c_str()); }

// A CA and a server certificate for `host_name` and 127.0.0.1, in `dir`: ca.pem, server.pem,
// server.key.
inline bool MakeTestCertificates(const std::filesystem::path& dir, const std::string& host_name) {
  std::string d = dir.string();
  std::string script =
      "set -e; cd '" + d + "'; "
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA -keyout ca.key -out ca.pem 2>/dev/null; "
      "openssl req -newkey rsa:2048 -nodes -subj /CN=" + host_name + " -keyout server.key -out server.csr 2>/dev/null; "
      "printf 'subjectAltName=DNS:" + host_name + ",IP:127.0.0.1\\n' > ext.cnf; "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf "
      "-out server.pem 2>/dev/null";
  return RunShell("bash -c \"" + script + "\"") == 0;
}

class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(std::vector<std::string> argv) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    Stop();
    pid_ = other.pid_;
    other.pid_ = -1;
    return *this;
  }
  ~ChildProcess() { Stop(); }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

inline int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Waits (real time, at most 20 s: interpreters start slowly on a busy machine) until something
// listens on host:port.
inline bool WaitForListener(const std::string& host, int port) {
  for (int attempt = 0; attempt < 800; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// A TLS HTTP/1.1 server on address:port: /redirect answers 302 with a Location and the body
// "moved"; /whoami answers the caller's address; /big answers 4096 bytes; /short announces 100
// bytes, sends 5 and closes; /stall announces 100 bytes, sends 5 and then nothing; /hang sends
// nothing at all; anything else 200 with the body "hello". `prefix` runs it through another command (e.g. into a network namespace).
inline ChildProcess StartFixedTlsServer(const std::filesystem::path& dir, const std::string& address, int port,
                                        std::vector<std::string> prefix = {}) {
  std::filesystem::path script = dir / "server.py";
  std::ofstream(script) << R"PY(
import http.server, socketserver, ssl, sys
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        if self.path == "/redirect":
            body = b"moved"; self.send_response(302); self.send_header("Location", "https://elsewhere.example/")
        elif self.path == "/whoami":
            body = self.client_address[0].encode(); self.send_response(200)
        elif self.path == "/big":
            body = b"x" * 4096; self.send_response(200)
        elif self.path == "/short":
            self.send_response(200); self.send_header("Content-Length", "100"); self.end_headers()
            self.wfile.write(b"short"); self.wfile.flush(); self.close_connection = True; return
        elif self.path == "/stall":
            self.send_response(200); self.send_header("Content-Length", "100"); self.end_headers()
            self.wfile.write(b"stall"); self.wfile.flush(); self.rfile.read(1); self.close_connection = True; return
        elif self.path == "/hang":
            self.rfile.read(1); self.close_connection = True; return
        else:
            body = b"hello"; self.send_response(200)
        self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)
    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0")); data = self.rfile.read(n)
        body = (self.headers.get("Content-Type", "none") + "|").encode() + data
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)
    def log_message(self, *a): pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True; allow_reuse_address = True
server = S((sys.argv[1], int(sys.argv[2])), H)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[3], sys.argv[4])
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
)PY";
  std::vector<std::string> argv = std::move(prefix);
  for (std::string arg : {std::string("python3"), script.string(), address, std::to_string(port),
                          (dir / "server.pem").string(), (dir / "server.key").string()}) {
    argv.push_back(std::move(arg));
  }
  return ChildProcess(std::move(argv));
}

}  // namespace ostrevane::testing
