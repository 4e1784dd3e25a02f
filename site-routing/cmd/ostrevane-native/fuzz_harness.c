/* libFuzzer entry point; the code under test is linked in from fuzz_entry.cpp. */
#include <stddef.h>
#include <stdint.h>

int NativeFuzzServiceText(const uint8_t* data, size_t size);

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return NativeFuzzServiceText(data, size); }
