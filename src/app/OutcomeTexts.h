// The words for a build's count and how it ended, shared by the title and the status box.
#pragma once

#include <cstddef>

#include <QString>

namespace keldora {

// 1500 -> "1,500": grouped in thousands with a comma whatever the desktop's language,
// like the rest of the window's English.
QString CountText(size_t n);

// "picture" or "pictures", as `n` asks.
QString PicturesWord(size_t n);

// "366 of 1,500 pictures done": the pictures finished of the export's count.
QString DoneOfTotal(size_t done, size_t total);

// The status box's last line after Esc or Stop: "Stopped: 366 of 1,500 pictures done".
QString StoppedLine(size_t done, size_t total);

}  // namespace keldora
