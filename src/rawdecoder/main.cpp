// keldora-raw-decoder: decodes camera RAW files for the program that started it, one at a
// time, so that a fault inside LibRaw ends this process and fails that one picture
// (pictures/RawHelper.h).
#include "pictures/RawHelperChild.h"

int main(int argc, char** argv) {
  if (!keldora::rawhelper::StartChild(argc, argv)) return 2;
  return keldora::rawhelper::Serve(keldora::rawhelper::Decode);
}
