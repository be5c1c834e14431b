/*
 * Builds an HTML report in a temporary folder beside its destination and swaps it into place once
 * it is complete. Begin checks the destination and makes the build folder, FillTargets names the
 * picture files inside it, Add collects one JSON object per record, and Finish writes the page and
 * a marker file and then renames the folder. The marker is what lets a later run replace an
 * existing folder. Until finished_ is set, destroying the builder deletes the build folder.
 */
#include "export/ReportWriter.h"

#include <fcntl.h>  // AT_FDCWD
#include <stdio.h>  // renameat2 and RENAME_EXCHANGE
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "export/AtomicFile.h"
#include "imaging/Rules.h"
#include "records/OutputFormats.h"

namespace tarquel::exports {

// extern is needed because a const at namespace scope is otherwise private to its source file. The
// template is read by its size, not up to a null byte.
extern const unsigned char kReportTemplate[];
extern const std::size_t kReportTemplateSize;

using records::IsColorNearMiss;
using records::IsShapeNearMiss;
using records::ShapeReason;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDataPlaceholder = "@TARQUEL_REPORT_DATA@";

// Why the shape test failed, as the card shows it: the first failed condition with how it
// compared ("b (first column 212 ≤ 259.5)"), empty when it held or the map was too short;
// and how many of the five conditions failed (-1 for a map too short to scan).
void AddShapeEvidence(const FireAnalysis& analysis, nlohmann::ordered_json& object) {
  const ShapeEvidence& shape = analysis.shapeEvidence;
  constexpr std::string_view kFailsPrefix = "shape fails ";
  const std::string reason = ShapeReason(shape);
  // Only the text after the prefix is kept; a reason that does not begin with it gives an empty
  // string.
  object["sf"] = reason.starts_with(kFailsPrefix) ? reason.substr(kFailsPrefix.size()) : "";
  int failed = -1;
  if (!shape.tooShort) {
    failed = 0;
    for (const ShapeCheck& check : shape.checks) {
      failed += check.held ? 0 : 1;
    }
  }
  object["sn"] = failed;
}

// The near miss of a card: the colour measure 81 to 90, or the colour passed and exactly one
// shape condition failed (the record's colour and shape near misses, as the card reads them).
bool IsNearMiss(const FireAnalysis& analysis) {
  return IsColorNearMiss(analysis.colorEvidence) ||
         (analysis.color != 0 && IsShapeNearMiss(analysis.shapeEvidence));
}

std::string ReportFailure(const std::string& folder, const std::string& reason) {
  return "cannot write the report '" + folder + "': " + reason;
}

// Begin appends a suffix to the folder to name its sibling: with "out/" that would land inside the
// folder as "out/.tmp...". A lone "/" is kept.
std::string WithoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();
  }
  return folder;
}

// With the error_code overload, a missing or unreadable folder counts as no report instead of
// throwing.
bool IsEarlierReport(const std::string& folder) {
  std::error_code error;
  return fs::is_regular_file(fs::path(folder) / kReportMarkerName, error);
}

mode_t FolderMode() {
  // umask can only be read by setting it, so the old value is put back at once. A mask of 022
  // gives 0755.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0777 & ~mask);
}

}  // namespace

std::string ReportRecordJson(const ScanRecord& record, std::size_t number) {
  nlohmann::ordered_json object;
  object["f"] = record.file;
  object["n"] = number;
  // A record that was not analysed has only its file, its number and any error; the measurements
  // are left out rather than written as zeros.
  if (record.analysed) {
    const FireAnalysis& analysis = record.analysis;
    object["w"] = analysis.width;
    object["h"] = analysis.height;
    object["c"] = analysis.colorMeasure;
    object["t"] = kFirePixelThreshold;
    object["cp"] = analysis.color;
    object["sp"] = analysis.shape;
    object["fire"] = analysis.fire;
    object["e"] = analysis.edgePixels;
    AddShapeEvidence(analysis, object);
    object["near"] = IsNearMiss(analysis) ? 1 : 0;
  }
  if (!record.error.empty()) {
    object["err"] = record.error;
  }
  // File names may hold bytes that are not valid UTF-8. The replace handler turns those into
  // U+FFFD, where the default one would throw.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string EscapeJsonForScript(const std::string& json) {
  std::string escaped;
  escaped.reserve(json.size() + json.size() / 16);
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      escaped += "\\u003c";
    } else if (c == '>') {
      escaped += "\\u003e";
    } else if (c == '&') {
      escaped += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      escaped += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the second and third bytes; the loop itself steps over the first.
      i += 2;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string BuildReportPage(const std::vector<std::string>& recordJson, double seconds) {
  // The records are JSON text already, so they are joined with commas instead of being parsed
  // again. Each must be one complete object.
  std::string data = "{\"seconds\":" + nlohmann::json(seconds).dump() + ",\"records\":[";
  for (std::size_t i = 0; i < recordJson.size(); ++i) {
    if (i != 0) {
      data += ',';
    }
    data += recordJson[i];
  }
  data += "]}";
  std::string page(reinterpret_cast<const char*>(kReportTemplate), kReportTemplateSize);
  const std::size_t at = page.find(kDataPlaceholder);
  if (at != std::string::npos) {
    // Escaping happens here, once, over the joined data. Only the first placeholder is replaced,
    // so the same text inside a record is left alone.
    page.replace(at, kDataPlaceholder.size(), EscapeJsonForScript(data));
  }
  return page;
}

// Takes charge of a build folder that already exists: from here on the destructor removes it
// unless Finish succeeds.
ReportBuilder::ReportBuilder(std::string folder, std::string buildFolder)
    : folder_(std::move(folder)), buildFolder_(std::move(buildFolder)) {}

ReportBuilder::~ReportBuilder() {
  if (!finished_) {
    std::error_code ignored;
    fs::remove_all(fs::path(buildFolder_), ignored);
  }
}

std::unique_ptr<ReportBuilder> ReportBuilder::Begin(const std::string& givenFolder,
                                                    std::string& error) {
  const std::string folder = WithoutTrailingSlashes(givenFolder);
  std::error_code status;
  // symlink_status does not follow links, so a symbolic link at the destination is refused below
  // even when it points to a folder.
  const fs::file_status existing = fs::symlink_status(fs::path(folder), status);
  if (fs::exists(existing)) {
    if (!fs::is_directory(existing)) {
      error = "--report: '" + folder + "' exists and is not a folder";
      return nullptr;
    }
    if (!IsEarlierReport(folder)) {
      error = "--report: '" + folder + "' exists and is not a report of tarquel-scan (it has no " +
              kReportMarkerName + "); give a new folder or remove this one";
      return nullptr;
    }
  }
  const fs::path parent = fs::path(folder).parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, status);
  }
  // Built beside the destination rather than in a general temporary folder, because a rename only
  // works within one file system. mkdtemp replaces the X's in this string.
  std::string buildFolder = folder + ".tmp.XXXXXX";
  if (::mkdtemp(buildFolder.data()) == nullptr) {
    error = "--report: cannot create a folder beside '" + folder +
            "': " + std::system_category().message(errno);
    return nullptr;
  }
  // Created before the subfolders, so that a failure in the loop below also removes the build
  // folder through the destructor.
  std::unique_ptr<ReportBuilder> builder(new ReportBuilder(folder, buildFolder));
  for (const char* inside : {"thumbs", "overlays"}) {
    if (!fs::create_directory(fs::path(buildFolder) / inside, status)) {
      error = "--report: cannot create '" + buildFolder + "/" + inside + "': " + status.message();
      return nullptr;
    }
  }
  return builder;
}

// Number 7 gives overlays/7.jpg, thumbs/7.jpg, thumbs/7.mask.png and thumbs/7.edges.png. The paths
// lie in the build folder, so the pictures have to be written before Finish moves it.
void ReportBuilder::FillTargets(std::size_t number, SaveTargets& targets) const {
  const std::string name = std::to_string(number);
  targets.reportOverlayPath = buildFolder_ + "/overlays/" + name + ".jpg";
  targets.thumbnailPath = buildFolder_ + "/thumbs/" + name + ".jpg";
  targets.thumbnailMaskPath = buildFolder_ + "/thumbs/" + name + ".mask.png";
  targets.thumbnailEdgesPath = buildFolder_ + "/thumbs/" + name + ".edges.png";
}

// The records appear in the page's data in the order of these calls, whatever their numbers.
void ReportBuilder::Add(const ScanRecord& record, std::size_t number) {
  records_.push_back(ReportRecordJson(record, number));
}

// Every return with an error leaves finished_ false, so the destructor then clears away what was
// built.
std::string ReportBuilder::Finish(double seconds) {
  const std::string page = BuildReportPage(records_, seconds);
  const std::string marker = "A report of tarquel-scan: a later --report may replace it.\n";
  // The marker comes after the page, so a folder that carries it already has its index.html.
  for (const auto& [name, bytes] : {std::pair<const char*, const std::string*>{"index.html", &page},
                                    {kReportMarkerName, &marker}}) {
    const std::string written = WriteFileAtomically(
        buildFolder_ + "/" + name,
        std::span(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()));
    if (!written.empty()) {
      return ReportFailure(folder_, written);
    }
  }
  // mkdtemp made the folder for its owner alone; a report is as readable as any other folder.
  ::chmod(buildFolder_.c_str(), FolderMode());
  std::error_code status;
  if (fs::exists(fs::symlink_status(fs::path(folder_), status))) {
    // Checked again: the folder may have been made by someone else since Begin.
    if (!IsEarlierReport(folder_)) {
      return ReportFailure(folder_, "it exists and is not a report of tarquel-scan");
    }
    // One exchange of the two names: the earlier report stays whole until the new one is.
    if (::renameat2(AT_FDCWD, buildFolder_.c_str(), AT_FDCWD, folder_.c_str(), RENAME_EXCHANGE) !=
        0) {
      // These two codes mean that the exchange is not supported; any other is a real failure and
      // ends the attempt.
      if (errno != EINVAL && errno != ENOSYS) {
        return ReportFailure(folder_, std::system_category().message(errno));
      }
      // A file system without the exchange: the earlier report moves aside first, so for a
      // moment there is none, but never half of one.
      std::string aside = folder_ + ".old.XXXXXX";
      // mkdtemp reserves an unused name as an empty folder, and rename may replace an empty folder
      // with another one.
      if (::mkdtemp(aside.data()) == nullptr || ::rename(folder_.c_str(), aside.c_str()) != 0) {
        // Saved because the clean-up call that follows can overwrite errno.
        const int error = errno;
        ::rmdir(aside.c_str());
        return ReportFailure(folder_, std::system_category().message(error));
      }
      // If the new report cannot take the name, the earlier one is moved back to it.
      if (::rename(buildFolder_.c_str(), folder_.c_str()) != 0) {
        const int error = errno;
        ::rename(aside.c_str(), folder_.c_str());
        return ReportFailure(folder_, std::system_category().message(error));
      }
      // The new report is in place by now, so trouble in deleting the old one does not make Finish
      // fail.
      finished_ = true;
      fs::remove_all(fs::path(aside), status);
      return "";
    }
    // After the exchange buildFolder_ names the earlier report, which is deleted here and not left
    // to the destructor.
    finished_ = true;
    fs::remove_all(fs::path(buildFolder_), status);  // the earlier report, now under that name
    return "";
  }
  // Nothing holds the destination's name, so a plain rename publishes the whole folder in one
  // step.
  if (::rename(buildFolder_.c_str(), folder_.c_str()) != 0) {
    return ReportFailure(folder_, std::system_category().message(errno));
  }
  finished_ = true;
  return "";
}

}  // namespace tarquel::exports
