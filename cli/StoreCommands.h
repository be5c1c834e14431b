#pragma once
// The store as tarquel-scan's runs see it: opened with its message on failure, listed and
// pruned.

#include <cstdio>
#include <memory>
#include <string>

#include "cli/ResultStore.h"
#include "cli/ScanOptions.h"

namespace tarquel::scan {

// The analysis version results are stored under: AnalysisVersion(), unless the environment
// sets TARQUEL_TEST_ANALYSIS_VERSION (the tests' way to see a new version invalidate rows).
std::string EffectiveAnalysisVersion();

// Opens the store of --store; nothing after "tarquel-scan: <reason>" on err.
std::unique_ptr<ResultStore> OpenStoreOrReport(const std::string& path, std::FILE* err,
                                               bool readOnly = false);

// --prune, then --list: writes the stored records to out in the chosen format (the file is
// the absolute path the file was last seen at) and the number pruned to err. Exit status 2
// when the store cannot be opened, 1 when pruning or writing failed.
int RunStoreCommand(const ScanOptions& options, std::FILE* out, std::FILE* err);

// A store write failure at the end of a run: the message and how many records it lost, on
// err; false when there was one.
bool ReportStoreWrites(ResultStore& store, std::FILE* err);

}  // namespace tarquel::scan
