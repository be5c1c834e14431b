#pragma once
// The one seam between the window's folder check (FolderCheck.h) and the analysis: many
// pictures checked at once in the background, each with the combined recognition exactly as
// tarquel-scan's record gives it (fire = colour && shape). Moving the check onto another
// entry point of the analysis changes PictureChecks.cpp alone.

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
};

// How a check runs.
struct CheckSettings {
  // The result store to consult and fill (an SQLite file), empty for none. The store is
  // reached through the shared analysis engine; until the check is moved onto it, this is
  // carried here and not read.
  std::string storeFile;
  // Pictures checked at once; 0 for DefaultCheckJobs.
  unsigned jobs = 0;
};

// The pictures checked at once by default for count pictures, from the CPUs the process may
// run on: at least 1, at most count (when count is 0, 1).
unsigned DefaultCheckJobs(std::size_t count);

// The combined recognition of the file at path, in a workspace of the calling thread. Never
// throws: memory that runs out gives the reason "out of memory", any other failure its
// message.
PictureCheck CheckPictureFile(const std::string& path);

// Checks every path, settings.jobs at a time, the largest files first, and calls
// report(index, check) for paths[index] on a checking thread as each ends, in the order they
// end; calls may come from several threads at once. Once cancelled is set no further picture
// is started; the ones under way still report. Returns when every started picture has
// reported.
void RunPictureChecks(const std::vector<std::string>& paths, const CheckSettings& settings,
                      const std::atomic<bool>& cancelled,
                      const std::function<void(std::size_t, PictureCheck)>& report);

}  // namespace tarquel
