#pragma once
// The one seam between the window's folder check (FolderCheck.h) and the analysis: the
// pictures go through the shared engine (engine/Engine.h) as tarquel-scan sends them, with the
// combined recognition exactly as its record gives it (fire = colour && shape), several at
// once under the engine's CPU and memory budgets, the largest files first, and the result
// store consulted and filled when one is named. Nothing of the engine shows in this header.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "analysis/FireAnalysis.h"

namespace tarquel {

enum class CheckVerdict { kFire, kNoFire, kUnreadable };

// What checking one picture gave.
struct PictureCheck {
  CheckVerdict verdict = CheckVerdict::kUnreadable;
  std::string reason;     // kUnreadable: the decoder's reason, word for word; else empty
  FireAnalysis analysis;  // every figure of both halves; zero when unreadable
  bool cached = false;    // the result store answered: the picture was not decoded
};

// How a check runs.
struct CheckSettings {
  // The result store to consult and fill (an SQLite file, store/ResultStore.h), empty for none.
  std::string storeFile;
  // Pictures checked at once; 0 for as many as the CPUs the process may use, as tarquel-scan.
  unsigned jobs = 0;
  // Analyse pictures as stored rather than turned upright by their orientation tag, as the
  // window opens them (tarquel-scan --keep-orientation; the store keeps such results apart).
  bool keepOrientation = false;
};

// Checks every path and calls report(index, check) for paths[index] on the calling thread, in
// the order of paths, each as soon as it and every one before it are done. Once cancelled is
// set no further picture is read; the ones under way are finished and still reported. When
// settings name a store that cannot be used, storeProblem(message) is called on the calling
// thread with the store's message: when it cannot be opened (the check then runs without it),
// and when results could not be written to it. Returns when every picture read has reported.
void RunPictureChecks(const std::vector<std::string>& paths, const CheckSettings& settings,
                      const std::atomic<bool>& cancelled,
                      const std::function<void(std::size_t, PictureCheck)>& report,
                      const std::function<void(const std::string&)>& storeProblem);

}  // namespace tarquel
