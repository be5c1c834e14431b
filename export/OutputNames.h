#pragma once
// Names of the grids saved for each picture, fixed before any work starts so that they depend
// on the order of the inputs and never on which thread finishes first.

#include <string>
#include <vector>

namespace tarquel::exports {

// For each path, in order, the stem its saved files are named after: the file name without
// its last extension ("dir/a.b.jpg" gives "a.b"), or "picture" when that is empty. A stem
// already given to an earlier path gets "-1", "-2" ... appended, the first number that makes
// it unique, so that "<stem>.mask.png" and "<stem>.edges.png" never collide within one run.
std::vector<std::string> AssignOutputStems(const std::vector<std::string>& paths);

}  // namespace tarquel::exports
