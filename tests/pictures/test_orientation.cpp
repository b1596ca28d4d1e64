#include <gtest/gtest.h>

#include <vector>

#include "pictures/Orientation.h"

using keldora::MapOrientation;
using keldora::OrientationMap;

namespace {

enum Side { kTop, kBottom, kLeft, kRight };

bool OnSide(const OrientationMap& m, int64_t at, Side side) {
  const int64_t x = at % m.width, y = at / m.width;
  switch (side) {
    case kTop: return y == 0;
    case kBottom: return y == m.height - 1;
    case kLeft: return x == 0;
    case kRight: return x == m.width - 1;
  }
  return false;
}

}  // namespace

// Against the TIFF names of the values: the first word is the upright side that stored
// row 0 runs along, the second the side that stored column 0 runs down ("RightTop": row 0
// is the right side, column 0 the top). With every upright place taken once, that fixes
// the whole turn. A non-square picture, so that a swap of the sides shows.
TEST(OrientationMap, FirstRowAndColumnLandOnTheNamedSides) {
  struct Case {
    int orientation;
    Side row0, column0;
  };
  const Case cases[] = {{1, kTop, kLeft},     {2, kTop, kRight},  {3, kBottom, kRight}, {4, kBottom, kLeft},
                        {5, kLeft, kTop},     {6, kRight, kTop},  {7, kRight, kBottom}, {8, kLeft, kBottom},
                        {0, kTop, kLeft},     {9, kTop, kLeft}};  // unknown values: as stored
  constexpr int64_t w = 5, h = 3;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.orientation);
    const OrientationMap m = MapOrientation(k.orientation, w, h);
    const bool swaps = k.row0 == kLeft || k.row0 == kRight;
    ASSERT_EQ(m.width, swaps ? h : w);
    ASSERT_EQ(m.height, swaps ? w : h);
    EXPECT_EQ(m.swapsSides, swaps);
    std::vector<int> taken(static_cast<size_t>(w * h), 0);
    bool rowsInOrder = true;
    for (int64_t r = 0; r < h; ++r) {
      for (int64_t c = 0; c < w; ++c) {
        const int64_t at = m.At(c, r);
        ASSERT_TRUE(at >= 0 && at < w * h) << c << "," << r;
        ++taken[static_cast<size_t>(at)];
        if (r == 0) {
          EXPECT_TRUE(OnSide(m, at, k.row0)) << "column " << c << " of row 0";
        }
        if (c == 0) {
          EXPECT_TRUE(OnSide(m, at, k.column0)) << "row " << r << " of column 0";
        }
        rowsInOrder &= at / m.width == r;
      }
    }
    for (int n : taken) EXPECT_EQ(n, 1);
    // The streaming conversion passes rows on as decoded exactly when this holds.
    EXPECT_EQ(m.KeepsRowOrder(), rowsInOrder);
  }
}
