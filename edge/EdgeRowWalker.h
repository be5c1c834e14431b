#pragma once
// The edge detector's local stages on one band of rows, chunk by chunk: each chunk's rows are
// smoothed, then their magnitudes taken, then suppressed into the candidate image, while the
// chunk is still in the cache. The smoothed rows and the magnitudes live in rings of
// chunkRows + 4 rows of the walker's own, so no picture-sized plane but the candidates' is
// written: each candidate keeps its magnitude there as MagnitudeCode (IntegerSuppression.h),
// which decides the hysteresis's thresholds whenever they are at most 255; for higher ones
// MagnitudeRowsFromGrey computes the magnitudes again. Walkers of neighbouring bands write
// disjoint rows and may run on different threads at once. The chunk size the detector walks
// with is kEdgeChunkRows (edge/Schedule.h).

#include <cstdint>
#include <vector>

#include "edge/FastSmoothing.h"
#include "edge/IntegerSuppression.h"

namespace tarquel {

class EdgeRowWalker {
 public:
  // Rows firstRow .. endRow - 1 (within the picture) of the candidate image of the width x height
  // grey plane (width and height 3 or more), written into candidates (picture-sized,
  // row-major): each row smoothed (FastRowSmoother), its magnitudes taken
  // (MagnitudeRowFromSmoothed) and suppressed (IntegerRowSuppressor) with each candidate's
  // MagnitudeCode in place of kCandidateMark; the picture's first and last row and column are
  // 0. chunkRows (1 or more) rows at a time. Throws std::bad_alloc.
  EdgeRowWalker(const uint8_t* grey, int32_t width, int32_t height, double sigma, int32_t firstRow,
                int32_t endRow, int32_t chunkRows, uint8_t* candidates);
  EdgeRowWalker(const EdgeRowWalker&) = delete;
  EdgeRowWalker& operator=(const EdgeRowWalker&) = delete;

  // The grey rows (a count from the top) that must be final for the next chunk to run.
  int32_t RowsWanted() const;
  // Whether every row of the band has its candidates.
  bool Done() const { return suppressedTo_ >= endRow_; }
  // Runs every chunk that the grey rows 0 .. rowsReady - 1 allow.
  void Walk(int32_t rowsReady);
  // Adds the band's candidates, counted per magnitude, to histogram (kMagnitudeBins counts).
  void AddHistogramTo(int64_t* histogram) const { suppressor_.AddTo(histogram); }

 private:
  int32_t ChunkEnd() const;
  uint8_t* SmoothedRow(int32_t y);
  uint16_t* MagnitudeRow(int32_t y);

  const uint8_t* grey_;
  int32_t width_;
  int32_t height_;
  int32_t firstRow_;
  int32_t endRow_;
  int32_t chunkRows_;
  int32_t ringRows_;
  uint8_t* candidates_;
  std::vector<double> smoothingScratch_;
  FastRowSmoother smoother_;
  std::vector<uint8_t> smoothedRing_;
  std::vector<uint16_t> magnitudeRing_;
  IntegerRowSuppressor suppressor_;
  int32_t smoothedTo_;  // rows below are smoothed (from max(firstRow - 2, 0) on)
  int32_t magnitudesTo_;
  int32_t suppressedTo_;
};

// Rows firstRow .. endRow - 1 (clipped to the picture) of the magnitudes
// (MagnitudeRowFromSmoothed) of the smoothed width x height grey plane, smoothed again from the
// grey rows within reach. Throws std::bad_alloc.
void MagnitudeRowsFromGrey(const uint8_t* grey, int32_t width, int32_t height, double sigma,
                           int32_t firstRow, int32_t endRow, uint16_t* magnitudes);

}  // namespace tarquel
