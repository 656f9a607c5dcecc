// libFuzzer target: any bytes as a BMP file, through load, grid pass, save and reload, and
// through the job's streamed route. A crash, a sanitizer report, an error outside our
// family, a reload that shows other pixels than were saved or a streamed file that differs
// is a find; so, with scripts/fuzz's limits, is a spin or a blow-up.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "fuzz/RoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tramelka::fuzz::RoundTripResult result = tramelka::fuzz::RoundTrip(std::span(data, size));
  if (result.outcome == tramelka::fuzz::Outcome::Broken) {
    std::fprintf(stderr, "round trip broken: %s\n", result.failure.c_str());
    std::abort();
  }
  return 0;
}
