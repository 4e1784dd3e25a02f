/* libFuzzer entry points; the code under test is linked in from fuzz_entry.cpp. */
#include <stddef.h>
#include <stdint.h>

int AwgFuzzSetText(const uint8_t* data, size_t size);
int AwgFuzzDatagram(const uint8_t* data, size_t size);

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(AWG_FUZZ_SET)
  return AwgFuzzSetText(data, size);
#else
  return AwgFuzzDatagram(data, size);
#endif
}
