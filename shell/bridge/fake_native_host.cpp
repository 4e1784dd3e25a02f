// A stand-in native host for the bridge's tests. Its behaviour is chosen by the name it is
// started under (the tests link it under several names):
//   echo        answers request frames by method (below) and exits at the end of its input
//   ignore-eof  the same, but keeps running after the end of its input
//   never-read  never reads its input and never ends on its own
//   exit-now    exits at once
// Methods in echo mode: "echo" answers {"raw": the request body}; "fds" answers the list of its
// open descriptors ("fd target"); "frame" writes the raw frame {"length", "body"} of its args;
// "exit" exits; "silent" is never answered.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

bool ReadExactly(std::string& out, std::size_t n) {
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = read(0, out.data() + got, n - got);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

void WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = write(1, bytes.data() + done, bytes.size() - done);
    if (w <= 0) std::exit(3);
    done += static_cast<std::size_t>(w);
  }
}

std::string Header(std::uint32_t length) {
  std::string h(4, '\0');
  for (int i = 0; i < 4; ++i) h[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return h;
}

void Answer(const json& answer) {
  std::string body = answer.dump();
  WriteAll(Header(static_cast<std::uint32_t>(body.size())) + body);
}

json OpenDescriptors() {
  json list = json::array();
  DIR* dir = opendir("/proc/self/fd");
  int self = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == self) continue;
    char target[4096] = {};
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    list.push_back(std::string(entry->d_name) + " " + (n > 0 ? target : "?"));
  }
  closedir(dir);
  return list;
}

void Serve(const std::string& body) {
  json request = json::parse(body);
  const std::string method = request["method"];
  const json& id = request["id"];
  if (method == "echo") return Answer({{"id", id}, {"result", {{"raw", body}}}});
  if (method == "fds") return Answer({{"id", id}, {"result", OpenDescriptors()}});
  if (method == "exit") std::exit(0);
  if (method == "frame") {
    const json& args = request["args"];
    return WriteAll(Header(args["length"].get<std::uint32_t>()) + args["body"].get<std::string>());
  }
}

}  // namespace

int main(int, char** argv) {
  std::string name = argv[0];
  name = name.substr(name.rfind('/') + 1);
  if (name == "exit-now") return 0;
  if (name == "never-read") {
    while (true) pause();
  }
  std::string header, body;
  while (ReadExactly(header, 4)) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
    if (!ReadExactly(body, length)) break;
    Serve(body);
  }
  if (name == "ignore-eof") {
    while (true) pause();
  }
  return 0;
}
