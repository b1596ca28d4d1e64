// keldora-raw-decoder: decodes one camera RAW file for the program that started it, so that
// a fault inside LibRaw ends this process and fails that one picture (pictures/RawHelper.h).
#include "pictures/RawHelperChild.h"

int main(int argc, char** argv) {
  const std::optional<keldora::rawhelper::Request> request = keldora::rawhelper::StartChild(argc, argv);
  return request ? keldora::rawhelper::RunDecoder(*request) : 2;
}
