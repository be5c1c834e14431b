#pragma once
// The report of a run: a static page, index.html, with a card per picture, and the folders of
// pictures it shows; opened from disk with no server, network or third-party script.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "export/SaveTargets.h"
#include "records/OutputFormats.h"

namespace tarquel::exports {

using records::ScanRecord;

// The file whose presence says a folder holds a report this tool made, and may be replaced.
inline constexpr const char* kReportMarkerName = ".tarquel-report";

// The page's data for one record, as one compact JSON object: "f" the file (U+FFFD for bytes
// that are not UTF-8), "n" the number its pictures are named after, and for an analysed record
// "w", "h", "c" (colour measure), "t" (its threshold), "cp", "sp", "fire" (0/1), "e" (edge
// pixels), the shape evidence "sf" (the first shape condition that failed, "" when unknown or
// none) and "sn" (how many failed, -1 when unknown), and "near" (1 for a near miss); "err"
// when there is an error.
std::string ReportRecordJson(const ScanRecord& record, std::size_t number);

// text made safe inside a <script> element of HTML: every '<', '>' and '&' and the line
// separators U+2028 and U+2029 written as JSON \u escapes, so no "</script>" or "<!--" can
// end or change the element and the JSON still parses to the same value.
std::string EscapeJsonForScript(const std::string& json);

// The whole page for the records (JSON objects as ReportRecordJson writes them), with the
// run's summary figures; everything the page needs is inside it.
std::string BuildReportPage(const std::vector<std::string>& recordJson, double seconds);

// A report in the making. Begin checks the folder and makes a build folder beside it
// ("<folder>.tmp.XXXXXX", with thumbs/ and overlays/); the pictures are written there during
// the run, Finish writes the page and the marker and only then swaps the build folder in
// whole (an exchange of names, so the earlier report is never half-replaced); a report not
// finished leaves the folder as it was and its build folder is removed.
class ReportBuilder {
 public:
  // nullptr and error set ("--report: '<folder>' exists and is not a report ...") when the
  // folder exists but holds no marker, is not a folder, or the build folder cannot be made.
  static std::unique_ptr<ReportBuilder> Begin(const std::string& folder, std::string& error);
  ~ReportBuilder();
  ReportBuilder(const ReportBuilder&) = delete;
  ReportBuilder& operator=(const ReportBuilder&) = delete;

  // Fills the report's paths of targets for the picture of this input number.
  void FillTargets(std::size_t number, SaveTargets& targets) const;
  // Adds a record; call in input order.
  void Add(const ScanRecord& record, std::size_t number);
  // "" once the report is in place, otherwise "cannot write the report '<folder>': <reason>".
  std::string Finish(double seconds);

 private:
  ReportBuilder(std::string folder, std::string buildFolder);

  std::string folder_;
  std::string buildFolder_;
  std::vector<std::string> records_;
  bool finished_ = false;
};

}  // namespace tarquel::exports
