// A DNG for the RAW benchmarks: the Bayer mosaic (RGGB, 12 bits) of a photograph given
// as an 8-bit PPM, optionally with a JPEG preview, as a camera would store them.
//
//   bench_make_dng OUT.dng PHOTO.ppm [--orientation N] [--preview JPEG WIDTH HEIGHT]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "DngWriter.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_make_dng OUT.dng PHOTO.ppm [--orientation N] [--preview JPEG WIDTH HEIGHT]\n";
    return 2;
  }
  try {
    testsupport::DngPicture p;
    for (int i = 3; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--orientation" && i + 1 < argc) {
        p.orientation = std::atoi(argv[++i]);
      } else if (a == "--preview" && i + 3 < argc) {
        p.previewJpeg = Slurp(argv[++i]);
        p.previewWidth = std::atoi(argv[++i]);
        p.previewHeight = std::atoi(argv[++i]);
      } else {
        throw std::runtime_error("unknown argument " + a);
      }
    }
    const std::string ppm = Slurp(argv[2]);
    int maxval = 0, used = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &maxval, &used) != 3 || maxval != 255)
      throw std::runtime_error("not an 8-bit binary PPM: " + std::string(argv[2]));
    const size_t at = static_cast<size_t>(used) + 1;
    if (ppm.size() < at + static_cast<size_t>(p.width) * p.height * 3) throw std::runtime_error("PPM cut short");
    p.cfa.resize(static_cast<size_t>(p.width) * p.height);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const int channel = (y & 1) + (x & 1);  // red, green, blue of RGGB
        const size_t i = static_cast<size_t>(y) * p.width + x;
        p.cfa[i] = static_cast<uint16_t>(static_cast<uint8_t>(ppm[at + i * 3 + channel]) * 16);
      }
    std::ofstream(argv[1], std::ios::binary) << testsupport::MakeDng(p);
  } catch (const std::exception& e) {
    std::cerr << "bench_make_dng: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
