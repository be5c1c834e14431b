#pragma once
// One input through decoding, both recognition halves and the saving of its grids.

#include <string>

#include "cli/InputGathering.h"
#include "cli/OutputFormats.h"
#include "imaging/Workspace.h"

namespace tarquel::scan {

// Decodes input, runs AnalyseFire on it and, where a path is given, saves the final colour
// mask and the edge map there as greyscale PNGs; the picture is released before anything is
// written. A failure of reading or decoding gives a record with the decoder's reason and no
// figures; a failure of saving keeps the figures and names the file in the error (two
// failures are joined by "; "). Never throws: a failed allocation is the error "out of memory".
// The analysis runs in the calling thread's ScanThreadWorkspace.
ScanRecord ScanPicture(const ScanInput& input, const std::string& maskPath,
                       const std::string& edgesPath);

// The calling thread's workspace, made on first use and kept until the thread ends: a scan
// thread's buffers grow to the largest picture it has analysed and are reused for the next
// (imaging/Workspace.h says why).
AnalysisWorkspace& ScanThreadWorkspace();

}  // namespace tarquel::scan
