#pragma once
// The exit statuses every command of Tarquel shares.

namespace tarquel::util {

// Every input analysed; some input could not be read, decoded or saved (or the output could not
// be written); the command line could not be used.
inline constexpr int kExitAllAnalysed = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;
// With --fire-status: every input analysed and none shows fire.
inline constexpr int kExitNoFire = 3;

}  // namespace tarquel::util
