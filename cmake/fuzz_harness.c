/* libFuzzer's entry point for one fuzz target. It is compiled by clang, so that libFuzzer has
 * the coverage counters it needs; the code under test, built by the project's compiler, defines
 * FUZZ_ENTRY. */
#include <stddef.h>
#include <stdint.h>

int FUZZ_ENTRY(const uint8_t* data, size_t size);

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FUZZ_ENTRY(data, size); }

/* g++'s comparison tracing also reports floating-point comparisons, which libFuzzer does not
 * follow. */
void __sanitizer_cov_trace_cmpf(float a, float b) { (void)a, (void)b; }
void __sanitizer_cov_trace_cmpd(double a, double b) { (void)a, (void)b; }
