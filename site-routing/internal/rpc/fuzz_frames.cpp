// The native host's side of the frames: a byte stream read as request frames (as the broker
// reads the shell's) and again as response frames (as the elevation client reads the worker's).
// Each frame read is copied, as the handlers copy arguments, and encoded again.

#include <cstddef>
#include <cstdint>
#include <string>

#include "site-routing/internal/rpc/memory_stream.h"
#include "site-routing/internal/rpc/rpc.h"

using namespace ostrevane::rpc;

extern "C" int RpcFuzzFrames(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    MemoryReader reader(bytes);
    for (Request request; ReadFrame(reader, request);) {
      const Json copy = request.args;
      (void)EncodeRequest(request);
    }
  }
  MemoryReader reader(bytes);
  for (Response response; ReadFrame(reader, response);) (void)EncodeResponse(response);
  return 0;
}
