/*
 * Implements both IDNA conversions on ICU's UTS #46 API. One process-wide converter is opened with
 * the fixed options, and both public functions go through Convert with the matching ICU UTF-8
 * entry point. Convert sizes a buffer, retries once at the length ICU asks for, and accepts the
 * result unless ICU fails or flags an error other than a DNS length condition.
 */
#include "platform/text/idna.h"

#include <unicode/uidna.h>

#include <climits>
#include <memory>

namespace ostrevane::platform::text {
namespace {

constexpr uint32_t kOptions = UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                              UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;

// ICU always reports the DNS length conditions; the lookup profile here leaves them to callers.
constexpr uint32_t kLengthErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One converter for the process: an ICU UTS #46 object is immutable after opening and may be
// used from several threads at once.
const UIDNA* Converter() {
  // Built once, on the first call, under C++ static-local rules even when first callers race. If
  // opening fails, the pointer stays null for the life of the process.
  static const std::unique_ptr<UIDNA, IdnaCloser> converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(kOptions, &status);
    if (U_FAILURE(status)) idna = nullptr;
    return std::unique_ptr<UIDNA, IdnaCloser>(idna);
  }();
  return converter.get();
}

using ConvertFn = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);

Result<std::string> Convert(std::string_view name, ConvertFn convert) {
  const UIDNA* idna = Converter();
  if (idna == nullptr) return Fail("international domain names unavailable");
  if (name.size() > INT32_MAX / 4) return Fail("invalid international domain name");
  // Four bytes per input byte plus slack fits most names at once. On U_BUFFER_OVERFLOW_ERROR ICU
  // returns the needed length, the buffer takes that size and the conversion runs once more; a
  // second overflow falls out of the loop as a failure.
  std::string out(name.size() * 4 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = convert(idna, name.data(), static_cast<int32_t>(name.size()), out.data(),
                                   static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(length), '\0');
      continue;
    }
    // With kLengthErrors masked out, a 70-byte label passes, as the test expects; any other error
    // bit refuses the name.
    if (U_FAILURE(status) || (info.errors & ~kLengthErrors) != 0) return Fail("invalid international domain name");
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return Fail("invalid international domain name");
}

}  // namespace

Result<std::string> IdnaToAscii(std::string_view name) { return Convert(name, uidna_nameToASCII_UTF8); }

Result<std::string> IdnaToUnicode(std::string_view name) { return Convert(name, uidna_nameToUnicodeUTF8); }

}  // namespace ostrevane::platform::text
