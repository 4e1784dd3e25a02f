/* libFuzzer entry point; the code under test is linked in from fuzz_entry.cpp. */
#include <stddef.h>
#include <stdint.h>

int ServiceFuzzAnswer(const uint8_t* data, size_t size);

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return ServiceFuzzAnswer(data, size); }

/* g++ also traces floating-point comparisons, which clang's libFuzzer does not follow. */
void __sanitizer_cov_trace_cmpf(float a, float b) { (void)a, (void)b; }
void __sanitizer_cov_trace_cmpd(double a, double b) { (void)a, (void)b; }
