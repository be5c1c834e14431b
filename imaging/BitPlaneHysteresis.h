#pragma once
// Hysteresis on bit planes: the edge linking of LinkStrongEdges (and of the byte stage
// reference::LinkStrongEdgesBytes, reference/ByteStages.h), giving the same edge map bit for
// bit, with the candidates held as bits instead of a work list of pixels.
// One plane marks the candidates at or above low, another the pixels found on an edge so far,
// seeded with the candidates at or above high; row sweeps, alternately downward and upward, add
// every candidate next to an edge pixel (8-connectivity) and fill each row's runs of candidates,
// until a sweep adds nothing. The fixpoint is the set the follow reaches: every candidate at or
// above low 8-connected through such candidates to one at or above high.
//
// The working memory is 2 bits per pixel and does not grow with the edge density. A picture
// whose paths turn up and down many times (a comb) needs a sweep per turn, so after sweepCap
// sweeps the linking hands what it has found so far to the follow with a work list, which
// finishes the job from there; the result is the same either way.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarquel {

// The sweeps after which the linking hands over to the follow. The shared photos settle in
// 5 to 13 sweeps. A sweep over a picture whose every row changes costs about 0.12 ms per
// megapixel, so on a comb (a sweep per tooth) the 32 sweeps before the hand-over cost less
// than the follow that finishes the job.
inline constexpr int32_t kDefaultSweepCap = 32;

// The 64-bit words both planes take for a width x height picture: 2 * height * ceil(width / 64);
// 0 for an empty picture.
std::size_t HysteresisPlaneWords(int32_t width, int32_t height);

// What one linking did: the sweeps it ran, and whether it handed over to the follow because
// the planes had not settled within the cap.
struct BitPlaneLinkReport {
  int32_t sweeps = 0;
  bool handedOver = false;
};

// Turns the candidate image in edges (kCandidateMark on candidates, 0 elsewhere; a 255 on
// entry is kept as it is and not linked through, as reference::LinkStrongEdgesBytes keeps it) into
// the edge map (0/255) in place, with the thresholds high and low (as PickThresholdsFromHistogram
// gives them). planes holds HysteresisPlaneWords(width, height) words, contents unspecified on
// entry; workList is used only after a hand-over (sweepCap of 0 hands over at once). Every
// candidate must lie off the border, as the suppression leaves them; one on the border is
// not linked.
BitPlaneLinkReport LinkBitPlanes(const uint16_t* magnitudes, int32_t width, int32_t height,
                                 int32_t high, int32_t low, int32_t sweepCap, uint64_t* planes,
                                 std::vector<std::ptrdiff_t>& workList, uint8_t* edges);

// LinkBitPlanes in three steps, for callers that pack and unpack row bands on threads of their
// own: PackHysteresisRows fills the planes' rows firstRow .. endRow - 1 from the candidates and
// magnitudes (every row must be packed before the sweeps); SweepHysteresisPlanes runs the
// sweeps on the whole picture and, past sweepCap, finishes the edge map itself by the follow
// (report.handedOver), writing every byte of edges; otherwise UnpackHysteresisRows writes the
// edge map's rows firstRow .. endRow - 1 from the planes. Rows outside the picture are left out.
void PackHysteresisRows(const uint16_t* magnitudes, int32_t width, int32_t height, int32_t high,
                        int32_t low, int32_t firstRow, int32_t endRow, uint64_t* planes,
                        const uint8_t* edges);
// PackHysteresisRows from candidates that carry their magnitudes' codes (MagnitudeCode,
// imaging/IntegerSuppression.h: 0 off the candidates, otherwise the magnitude saturated at
// 255), for thresholds high and low of at most 255, which the codes decide as the magnitudes
// do; the rows' codes are then cleared to 0, so that the edge map holds no 255 before the
// sweeps.
void PackCodedHysteresisRows(int32_t width, int32_t height, int32_t high, int32_t low,
                             int32_t firstRow, int32_t endRow, uint64_t* planes, uint8_t* codes);
BitPlaneLinkReport SweepHysteresisPlanes(int32_t width, int32_t height, int32_t sweepCap,
                                         uint64_t* planes, std::vector<std::ptrdiff_t>& workList,
                                         uint8_t* edges);
void UnpackHysteresisRows(int32_t width, int32_t height, int32_t firstRow, int32_t endRow,
                          const uint64_t* planes, uint8_t* edges);

}  // namespace tarquel
