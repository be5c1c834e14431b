/*
 * Turns one input into one record: AnalyseAndSave fills it step by step, and ScanPicture around it
 * turns exceptions into error records. Its early returns come before analysed is set, so a record
 * without figures says so; a reported save failure comes later and only adds to the error.
 */
#include "cli/PictureScan.h"

#include <exception>
#include <new>

#include "analysis/FireAnalysis.h"
#include "cli/PngWriter.h"
#include "platform/Picture.h"

namespace tarquel::scan {

namespace {

// Takes an empty error as success and leaves errors alone, without a stray separator.
void AppendError(std::string& errors, const std::string& error) {
  if (error.empty()) {
    return;
  }
  if (!errors.empty()) {
    errors += "; ";
  }
  errors += error;
}

ScanRecord AnalyseAndSave(const ScanInput& input, const std::string& maskPath,
                          const std::string& edgesPath) {
  ScanRecord record;
  record.file = input.path;
  if (!input.error.empty()) {
    record.error = input.error;
    return record;
  }
  ByteImage mask;
  ByteImage edges;
  {
    // Scoped so that the decoded picture, the largest thing held, is gone before the PNGs
    // are encoded.
    const Picture picture = DecodePictureFile(std::filesystem::path(input.path));
    if (!picture.ok()) {
      record.error = picture.error();
      return record;
    }
    // A null grid goes with an empty path, matching the tests below, so only a requested grid is
    // written.
    record.analysis =
        AnalyseFire(picture, ScanThreadWorkspace(), maskPath.empty() ? nullptr : &mask,
                    edgesPath.empty() ? nullptr : &edges);
    record.analysed = true;
  }
  if (!maskPath.empty()) {
    AppendError(record.error, WriteGreyPng(maskPath, mask));
  }
  if (!edgesPath.empty()) {
    AppendError(record.error, WriteGreyPng(edgesPath, edges));
  }
  return record;
}

}  // namespace

AnalysisWorkspace& ScanThreadWorkspace() {
  thread_local AnalysisWorkspace workspace;
  return workspace;
}

ScanRecord ScanPicture(const ScanInput& input, const std::string& maskPath,
                       const std::string& edgesPath) {
  try {
    return AnalyseAndSave(input, maskPath, edgesPath);
  } catch (const std::bad_alloc&) {
    // Must stand before the std::exception handler, which would catch bad_alloc too and report its
    // what() instead.
    return ScanRecord{input.path, false, {}, "out of memory"};
  } catch (const std::exception& error) {
    return ScanRecord{input.path, false, {}, error.what()};
  }
}

}  // namespace tarquel::scan
