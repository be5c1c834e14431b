// The libFuzzer entry of one target; TARQUEL_FUZZ_ENTRY names the target's input function.

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return tarquel::fuzz::TARQUEL_FUZZ_ENTRY(data, size);
}
