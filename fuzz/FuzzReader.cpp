// The fuzz target of one reader, built for each reader of the format table:
// KELDORA_FUZZ_READER is its id there.
#include <cstdio>
#include <cstdlib>

#include "FuzzReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!keldora::fuzz::ReaderRow(KELDORA_FUZZ_READER)) {
    std::fprintf(stderr, "no reader %s in the format table\n", KELDORA_FUZZ_READER);
    std::exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const keldora::PictureFormat& row = *keldora::fuzz::ReaderRow(KELDORA_FUZZ_READER);
  return keldora::fuzz::RunReader(row, data, size);
}
