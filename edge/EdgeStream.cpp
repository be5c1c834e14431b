#include "edge/EdgeStream.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "edge/EdgeRowWalker.h"
#include "edge/IntegerSuppression.h"
#include "imaging/ThreadStart.h"

namespace tarquel {
namespace {

// The detection's steps that are shared out by bands: the local stages (walked as the rows
// arrive), the planes' packing (once the thresholds are known) and their unpacking (after
// the sweeps).
enum Phase : int32_t { kWalk = 0, kPack = 1, kUnpack = 2, kPhaseCount = 3 };

}  // namespace

// The state of one detection. The bands are items that any thread claims in order, the
// helpers and the caller's own thread in Finish alike; a helper that has claimed a band
// waits on rowsArrived_ until the rows its next chunk needs are announced. The mutex guards
// the announced rows, the phase, the counts of finished items and the first failure; a
// thread that finishes an item publishes what it wrote to whoever waits for the count.
class EdgeStreamWork {
 public:
  EdgeStreamWork(const uint8_t* grey, int32_t width, int32_t height, double sigma, double lowRatio,
                 double highRatio, int32_t threads, const EdgeBandBuffers& buffers, uint8_t* edges,
                 int32_t sweepCap);
  EdgeStreamWork(const EdgeStreamWork&) = delete;
  EdgeStreamWork& operator=(const EdgeStreamWork&) = delete;
  ~EdgeStreamWork() { Stop(); }

  void RowsReady(int32_t rowsReady);
  BitPlaneLinkReport Finish();

 private:
  int32_t BandFirst(int32_t band) const {
    return static_cast<int32_t>(static_cast<int64_t>(height_) * band / bands_);
  }
  void WalkInline();
  void HelperLoop();
  void RunItems(Phase phase);
  void RunItem(Phase phase, int32_t band);
  void WalkBand(int32_t band);
  void StartPhase(Phase phase);
  void WaitForItems(Phase phase);
  void Stop();
  void RethrowIfFailed();

  const uint8_t* grey_;
  int32_t width_;
  int32_t height_;
  double sigma_;
  double lowRatio_;
  double highRatio_;
  EdgeBandBuffers buffers_;
  std::vector<std::ptrdiff_t> ownWorkList_;
  uint8_t* edges_;
  int32_t sweepCap_;
  int32_t bands_ = 0;
  bool finished_ = false;
  BitPlaneLinkReport report_;
  int32_t high_ = 0;
  int32_t low_ = 0;
  bool codesDecide_ = true;  // whether the candidates' codes decide both thresholds
  // A band's walker lives while its band is walked; its candidates' counts stay behind.
  std::vector<std::unique_ptr<EdgeRowWalker>> walkers_;
  std::vector<MagnitudeHistogram> histograms_;
  std::atomic<int32_t> nextItem_[kPhaseCount] = {0, 0, 0};

  std::mutex mutex_;
  std::condition_variable rowsArrived_;
  std::condition_variable phaseStarted_;
  std::condition_variable itemFinished_;
  int32_t rowsReady_ = 0;
  int32_t rowsWanted_ = INT_MAX;  // the fewest rows a waiting helper waits for
  int32_t phase_ = kWalk;
  int32_t itemsDone_[kPhaseCount] = {0, 0, 0};
  bool stop_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> helpers_;
};

EdgeStreamWork::EdgeStreamWork(const uint8_t* grey, int32_t width, int32_t height, double sigma,
                               double lowRatio, double highRatio, int32_t threads,
                               const EdgeBandBuffers& buffers, uint8_t* edges, int32_t sweepCap)
    : grey_(grey),
      width_(width),
      height_(height),
      sigma_(sigma),
      lowRatio_(lowRatio),
      highRatio_(highRatio),
      buffers_(buffers),
      edges_(edges),
      sweepCap_(sweepCap) {
  if (buffers_.workList == nullptr) {
    buffers_.workList = &ownWorkList_;
  }
  if (width < 3 || height < 3) {
    // Nothing to walk: Finish clears the edge map of a thin picture.
    return;
  }
  assert(buffers_.magnitudes != nullptr && buffers_.planes != nullptr && "the planes are given");
  threads = std::max(threads, 1);
  bands_ = std::clamp(threads, 1, std::max(1, height / kLeastBandRows));
  if (threads == 1) {
    WalkInline();
    return;
  }
  walkers_.resize(static_cast<std::size_t>(bands_));
  histograms_.assign(static_cast<std::size_t>(bands_), MagnitudeHistogram(kMagnitudeBins, 0));
  const int32_t helperCount = std::clamp(threads - 1, 1, bands_);
  helpers_.reserve(static_cast<std::size_t>(helperCount));
  for (int32_t helper = 0; helper < helperCount; ++helper) {
    std::thread started = TryStartThread([this] { HelperLoop(); });
    if (!started.joinable()) {
      // The system gives no more threads: the ones that started and the caller's own share
      // the bands, or without a helper the caller walks the picture as the rows arrive.
      break;
    }
    helpers_.push_back(std::move(started));  // within the reserved room: cannot throw
  }
  if (helpers_.empty()) {
    WalkInline();
  }
}

// One band, walked by the calling thread inside RowsReady. Its memory is taken here, where a
// failure belongs to the caller.
void EdgeStreamWork::WalkInline() {
  bands_ = 1;
  walkers_.clear();
  walkers_.resize(1);
  histograms_.assign(1, MagnitudeHistogram(kMagnitudeBins, 0));
  walkers_[0] = std::make_unique<EdgeRowWalker>(grey_, width_, height_, sigma_, 0, height_,
                                                kEdgeChunkRows, edges_);
}

void EdgeStreamWork::RowsReady(int32_t rowsReady) {
  assert(rowsReady <= std::max(height_, 0) && "at most the picture's rows are ready");
  rowsReady = std::min(rowsReady, height_);
  if (helpers_.empty()) {
    assert(rowsReady >= rowsReady_ && "the rows ready never decrease");
    if (rowsReady > rowsReady_) {
      rowsReady_ = rowsReady;
      if (bands_ > 0) {
        walkers_[0]->Walk(rowsReady_);
      }
    }
    return;
  }
  const std::lock_guard lock(mutex_);
  assert(rowsReady >= rowsReady_ && "the rows ready never decrease");
  if (rowsReady <= rowsReady_) {
    return;
  }
  rowsReady_ = rowsReady;
  if (rowsReady_ >= rowsWanted_) {
    rowsWanted_ = INT_MAX;
    rowsArrived_.notify_all();
  }
}

void EdgeStreamWork::HelperLoop() {
  int32_t phase = kWalk;
  for (;;) {
    RunItems(static_cast<Phase>(phase));
    std::unique_lock lock(mutex_);
    phaseStarted_.wait(lock, [&] { return stop_ || phase_ > phase; });
    if (stop_) {
      return;
    }
    phase = phase_;
  }
}

// Items are claimed from a counter of their own per phase, so a thread that comes late from
// one phase's last claim cannot take an item of the next.
void EdgeStreamWork::RunItems(Phase phase) {
  for (;;) {
    const int32_t band = nextItem_[phase].fetch_add(1);
    if (band >= bands_) {
      return;
    }
    std::exception_ptr failure;
    try {
      RunItem(phase, band);
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    if (failure && !failure_) {
      failure_ = failure;
    }
    if (++itemsDone_[phase] == bands_) {
      itemFinished_.notify_all();
    }
  }
}

void EdgeStreamWork::RunItem(Phase phase, int32_t band) {
  const int32_t first = BandFirst(band);
  const int32_t end = BandFirst(band + 1);
  switch (phase) {
    case kWalk:
      WalkBand(band);
      break;
    case kPack:
      if (codesDecide_) {
        PackCodedHysteresisRows(width_, height_, high_, low_, first, end, buffers_.planes, edges_);
      } else {
        // Thresholds above what a code holds: the band's magnitudes are computed again, and
        // its codes become the plain candidate marks.
        MagnitudeRowsFromGrey(grey_, width_, height_, sigma_, first, end, buffers_.magnitudes);
        const std::size_t stride = static_cast<std::size_t>(width_);
        uint8_t* const rowsEnd = edges_ + static_cast<std::size_t>(end) * stride;
        for (uint8_t* code = edges_ + static_cast<std::size_t>(first) * stride; code < rowsEnd;
             ++code) {
          *code = *code != 0 ? kCandidateMark : 0;
        }
        PackHysteresisRows(buffers_.magnitudes, width_, height_, high_, low_, first, end,
                           buffers_.planes, edges_);
      }
      break;
    case kUnpack:
      UnpackHysteresisRows(width_, height_, first, end, buffers_.planes, edges_);
      break;
    case kPhaseCount:
      break;
  }
}

void EdgeStreamWork::WalkBand(int32_t band) {
  std::unique_ptr<EdgeRowWalker>& walker = walkers_[band];
  if (!walker) {
    walker = std::make_unique<EdgeRowWalker>(grey_, width_, height_, sigma_, BandFirst(band),
                                             BandFirst(band + 1), kEdgeChunkRows, edges_);
  }
  while (!walker->Done()) {
    const int32_t wanted = walker->RowsWanted();
    int32_t ready = 0;
    {
      std::unique_lock lock(mutex_);
      while (rowsReady_ < wanted && !stop_) {
        rowsWanted_ = std::min(rowsWanted_, wanted);
        rowsArrived_.wait(lock);
      }
      if (stop_) {
        return;
      }
      ready = rowsReady_;
    }
    walker->Walk(ready);
  }
  walker->AddHistogramTo(histograms_[band].data());
  walker.reset();
}

void EdgeStreamWork::StartPhase(Phase phase) {
  {
    const std::lock_guard lock(mutex_);
    phase_ = phase;
  }
  phaseStarted_.notify_all();
}

void EdgeStreamWork::WaitForItems(Phase phase) {
  std::unique_lock lock(mutex_);
  itemFinished_.wait(lock, [&] { return itemsDone_[phase] == bands_; });
}

void EdgeStreamWork::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  rowsArrived_.notify_all();
  phaseStarted_.notify_all();
  for (std::thread& helper : helpers_) {
    if (helper.joinable()) {
      helper.join();
    }
  }
}

void EdgeStreamWork::RethrowIfFailed() {
  std::exception_ptr failure;
  {
    const std::lock_guard lock(mutex_);
    failure = failure_;
  }
  if (failure) {
    Stop();
    std::rethrow_exception(failure);
  }
}

BitPlaneLinkReport EdgeStreamWork::Finish() {
  assert(!finished_ && "a detection is finished once");
  if (finished_) {
    return report_;
  }
  finished_ = true;
  RowsReady(height_);
  if (width_ <= 0 || height_ <= 0) {
    return report_;
  }
  if (bands_ == 0) {
    std::memset(edges_, 0, static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    return report_;
  }
  // The caller's thread takes the bands no helper has claimed yet, then waits for the rest.
  RunItems(kWalk);
  WaitForItems(kWalk);
  RethrowIfFailed();
  MagnitudeHistogram& histogram = histograms_[0];
  for (int32_t band = 1; band < bands_; ++band) {
    for (int32_t m = 0; m < kMagnitudeBins; ++m) {
      histogram[m] += histograms_[band][m];
    }
  }
  PickThresholdsFromHistogram(histogram, highRatio_, lowRatio_, high_, low_);
  codesDecide_ = high_ <= kLargestMagnitudeCode && low_ <= kLargestMagnitudeCode;
  StartPhase(kPack);
  RunItems(kPack);
  WaitForItems(kPack);
  RethrowIfFailed();
  report_ = SweepHysteresisPlanes(width_, height_, sweepCap_, buffers_.planes, *buffers_.workList,
                                  edges_);
  if (!report_.handedOver) {
    StartPhase(kUnpack);
    RunItems(kUnpack);
    WaitForItems(kUnpack);
  }
  Stop();
  RethrowIfFailed();
  return report_;
}

EdgeStream::EdgeStream(const uint8_t* grey, int32_t width, int32_t height, double sigma,
                       double lowRatio, double highRatio, int32_t threads,
                       const EdgeBandBuffers& buffers, uint8_t* edges, int32_t sweepCap)
    : work_(std::make_unique<EdgeStreamWork>(grey, width, height, sigma, lowRatio, highRatio,
                                             threads, buffers, edges, sweepCap)) {}

EdgeStream::~EdgeStream() = default;

void EdgeStream::RowsReady(int32_t rowsReady) {
  work_->RowsReady(rowsReady);
}

BitPlaneLinkReport EdgeStream::Finish() {
  return work_->Finish();
}

BitPlaneLinkReport CannyDetectBytes(const uint8_t* grey, int32_t width, int32_t height,
                                    double sigma, double lowRatio, double highRatio, int32_t bands,
                                    EdgeWorkspace& workspace, uint8_t* edges, int32_t sweepCap) {
  if (width <= 0 || height <= 0) {
    return {};
  }
  if (width < 3 || height < 3) {
    std::memset(edges, 0, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    return {};
  }
  EdgeStream stream(grey, width, height, sigma, lowRatio, highRatio, bands,
                    ReserveEdgeBandBuffers(workspace, width, height), edges, sweepCap);
  stream.RowsReady(height);
  return stream.Finish();
}

}  // namespace tarquel
