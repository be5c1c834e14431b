#include "imaging/EdgeStream.h"

#include <algorithm>

namespace tarquel {

// The plain form of the stream: the rows are only counted as they arrive, and Finish runs the
// whole band detector on the complete plane, which gives the same map by construction.

EdgeStream::EdgeStream(const uint8_t* grey, int32_t width, int32_t height, double sigma,
                       double lowRatio, double highRatio, int32_t threads,
                       const EdgeBandBuffers& buffers, uint8_t* edges, int32_t sweepCap)
    : grey_(grey),
      width_(width),
      height_(height),
      sigma_(sigma),
      lowRatio_(lowRatio),
      highRatio_(highRatio),
      threads_(threads),
      buffers_(buffers),
      edges_(edges),
      sweepCap_(sweepCap) {}

EdgeStream::~EdgeStream() = default;

void EdgeStream::RowsReady(int32_t rowsReady) {
  rowsReady_ = std::max(rowsReady_, std::min(rowsReady, height_));
}

BitPlaneLinkReport EdgeStream::Finish() {
  RowsReady(height_);
  return CannyDetectBands(grey_, width_, height_, sigma_, lowRatio_, highRatio_, threads_, buffers_,
                          edges_, sweepCap_);
}

}  // namespace tarquel
