#pragma once
// The edge detector's hysteresis on bit planes: every candidate whose magnitude is at or above
// low and that is 8-connected through such candidates to one at or above high becomes an edge
// pixel (255), every other pixel 0; the candidates are held as bits instead of a work list of
// pixels. One plane marks the candidates at or above low, another the pixels found on an edge
// so far, seeded with the candidates at or above high; row sweeps, alternately downward and
// upward, add every candidate next to an edge pixel and fill each row's runs of candidates,
// until a sweep adds nothing. The fixpoint is that connected set.
//
// The working memory is 2 bits per pixel (HysteresisPlaneWords, edge/EdgePlanes.h) and does
// not grow with the edge density. A picture whose paths turn up and down many times (a comb)
// needs a sweep per turn, so after a cap of sweeps (kDefaultSweepCap, edge/Schedule.h) the
// linking hands what it has found so far to the follow with a work list, which finishes the
// job from there; the result is the same either way.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "edge/EdgePlanes.h"

namespace tarquel {

// What one linking did: the sweeps it ran, and whether it handed over to the follow because
// the planes had not settled within the cap.
struct BitPlaneLinkReport {
  int32_t sweeps = 0;
  bool handedOver = false;
};

// The linking in three steps, so that row bands can be packed and unpacked on threads of their
// own. The edge map holds the candidate image on entry (kCandidateMark on candidates, 0
// elsewhere; a 255 is kept as it is and not linked through), its candidates off the border as
// the suppression leaves them (one on the border is not linked). PackHysteresisRows fills the
// planes' rows firstRow .. endRow - 1 from the candidates and their magnitudes, with the
// thresholds high and low (PickThresholdsFromHistogram); every row must be packed before the
// sweeps. planes holds HysteresisPlaneWords(width, height) words, contents unspecified before
// the packing. SweepHysteresisPlanes runs the sweeps on the whole picture and, past sweepCap
// (0 hands over at once), finishes the edge map itself by the follow (report.handedOver),
// writing every byte of edges, with workList as the follow's; otherwise UnpackHysteresisRows
// writes the edge map's rows firstRow .. endRow - 1 from the planes. Rows outside the picture
// are left out.
void PackHysteresisRows(const uint16_t* magnitudes, int32_t width, int32_t height, int32_t high,
                        int32_t low, int32_t firstRow, int32_t endRow, uint64_t* planes,
                        const uint8_t* edges);
// PackHysteresisRows from candidates that carry their magnitudes' codes (MagnitudeCode,
// edge/IntegerSuppression.h: 0 off the candidates, otherwise the magnitude saturated at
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
