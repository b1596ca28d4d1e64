// Times the export reader on a million lines (with its peak memory) and on single hostile
// lines (one huge field, millions of fields; the time per byte must stay flat, and the
// results are checked), and the page writer on a large gallery.
//   build/bench_export_pages [lines] [entries] [keywords]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "gallery/ExportReader.h"
#include "gallery/KeywordIndex.h"
#include "gallery/OutputStems.h"
#include "pages/PageWriter.h"

using namespace keldora;
using Clock = std::chrono::steady_clock;

static double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int main(int argc, char** argv) {
  const size_t lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const size_t entries = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
  const size_t keywords = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 20000;
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("keldora-bench-" + std::to_string(getpid()));
  fs::create_directories(dir / "pages");
  std::mt19937 rng(42);

  {
    std::ofstream f(dir / "export.txt", std::ios::binary);
    for (size_t i = 0; i < lines; ++i)
      f << "\"/home/ann/Photos/2024/summer/IMG_" << i << ".jpg\",\"A caption, with a comma\",\"Keyword"
        << rng() % 5000 << "\",\"sea\",\"Holiday\"\r\n";
  }
  auto bytes = fs::file_size(dir / "export.txt");
  // The first read in a process pays for fresh memory from the kernel (in a virtual machine
  // also the host's first touch of it); a build reads its export once, so that is the figure
  // that counts. Three more reads show the reader's own cost.
  double first[2] = {0, 0}, best[2] = {1e30, 1e30};
  double peak = 0;
  size_t count = 0;
  for (int run = 0; run < 4; ++run) {
    auto t0 = Clock::now();
    auto loaded = LoadExportLines((dir / "export.txt").string());
    const double load = Since(t0);
    auto t1 = Clock::now();
    const EntryList parsed = ParseExportLines(std::move(*loaded));
    const double parse = Since(t1);
    if (run == 0) {
      first[0] = load, first[1] = parse, count = parsed.size();
      rusage usage {};
      ::getrusage(RUSAGE_SELF, &usage);
      peak = usage.ru_maxrss * 1024.0;
    } else if (load + parse < best[0] + best[1]) {
      best[0] = load, best[1] = parse;
    }
  }
  std::printf("export: %zu lines, %.1f MB: load %.3f s, parse %.3f s, total %.3f s; peak memory %.1f MB (%.2f x the file)\n",
              count, bytes / 1e6, first[0], first[1], first[0] + first[1], peak / 1e6, peak / bytes);
  std::printf("export read again in the same process, best of 3: load %.3f s, parse %.3f s, total %.3f s\n", best[0],
              best[1], best[0] + best[1]);

  // One line of growing size: a single caption (a comma inside its quotes), then nothing
  // but fields, every other one empty. The results are checked as well as timed.
  bool right = count == lines;
  for (size_t megabytes : {25, 50, 100}) {
    std::string caption(megabytes << 20, 'c');
    caption[12345] = ',';
    const std::string longLine = "a.jpg,\"" + caption + "\"\n";
    std::string fields = "\"dir/b.c.jpg\",cap";
    for (size_t i = 0; fields.size() < (megabytes << 20) / 5; ++i) fields += i % 2 ? ",K" : ",\"\"";
    auto t = Clock::now();
    const std::vector<std::string_view> one = SplitLines(longLine);
    const TEntry big = ParseExportLine(one.at(0));
    const double captionTime = Since(t);
    t = Clock::now();
    const TEntry many = ParseExportLine(fields);
    const double fieldsTime = Since(t);
    const size_t count = many.Keywords.size();
    right = right && one.size() == 1 && big.Caption == caption && big.Keywords.empty() && many.Name == "b.c" &&
            count == static_cast<size_t>(std::count(fields.begin(), fields.end(), ',')) - 1 &&
            many.Keywords[0].empty() && many.Keywords[count - 1] == ((count - 1) % 2 ? "k" : "");
    const std::string both = longLine.substr(0, longLine.size() - 1) + "\r\n" + fields + "\n";
    const std::vector<std::string_view> two = SplitLines(both);
    right = right && two.size() == 2 && two[0].size() == longLine.size() - 1 && two[1] == fields;
    std::printf("one line: %zu MB caption %.3f s (%.2f ns/byte); %zu fields %.3f s (%.1f ns/field)\n",
                big.Caption.size() >> 20, captionTime, captionTime * 1e9 / longLine.size(), count, fieldsTime,
                fieldsTime * 1e9 / count);
  }
  if (!right) {
    std::fprintf(stderr, "bench_export_pages: an export was read wrongly\n");
    return 1;
  }

  std::vector<TEntry> gallery(entries);
  size_t occurrences = 0;
  for (size_t i = 0; i < entries; ++i) {
    gallery[i].Name = "IMG_" + std::to_string(i);
    gallery[i].Caption = "caption " + std::to_string(i);
    std::vector<std::string> words;
    for (int k = 0; k < 4; ++k) words.push_back("kw" + std::to_string(rng() % keywords));
    gallery[i].Keywords = words;
    occurrences += 4;
  }
  auto t2 = Clock::now();
  KeywordIndex index = BuildKeywordIndex(gallery);
  const std::vector<EntryText> stems = AssignOutputStems(gallery);
  PageSource source{gallery, stems};
  std::string scratch;
  WritePage("Full Gallery", (dir / "pages/index.html").string(), source, nullptr, scratch);
  for (size_t k = 0; k < index.AllKeywords.size(); ++k)
    WritePage("Images for keyword: " + index.AllKeywords[k],
              (dir / "pages" / ("key_" + index.AllKeywords[k] + ".html")).string(), source, &index.entriesOf[k], scratch);
  double all = Since(t2);
  auto t3 = Clock::now();
  size_t bytesRendered = RenderPage("Full Gallery", source, nullptr).size();
  for (size_t k = 0; k < index.AllKeywords.size(); ++k)
    bytesRendered += RenderPage("Images for keyword: " + index.AllKeywords[k], source, &index.entriesOf[k]).size();
  std::printf("pages: %zu entries, %zu keywords, %zu occurrences: %.3f s (rendering alone %.3f s, %.0f MB)\n", entries,
              index.AllKeywords.size(), occurrences, all, Since(t3), bytesRendered / 1e6);
  fs::remove_all(dir);
  return 0;
}
