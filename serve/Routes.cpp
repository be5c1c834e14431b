/*
 * Maps request targets to rows of a fixed route table, takes the picture and its options out of a
 * body, and builds the JSON or JPEG answers. A caller finds the Route first and hands it to
 * ExtractPicture, ErrorResponse and AnalysisResponse, which choose the answer's shape by its
 * deepStack flag. The functions keep no state between calls; what they share is constant. An
 * upload's bytes stay a view into the body passed in, so that body must outlive the upload.
 */
#include "serve/Routes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "serve/Multipart.h"

namespace tarquel::serve {

namespace {

using Json = nlohmann::ordered_json;

// The name of a raw upload that says none.
constexpr std::string_view kUnnamedUpload = "upload";
// The one label the detector knows, and its one confidence (see docs/SERVE.md).
constexpr std::string_view kFireLabel = "fire";
constexpr double kFireConfidence = 1.0;
constexpr double kDefaultMinConfidence = 0.4;
// Seconds a refused client is asked to wait before trying again.
constexpr std::string_view kRetryAfterSeconds = "1";

// The columns after the label are get, post, analysis and deepStack. FindRoute compares the label
// with the whole path, so a trailing slash makes another path, and the two ping rows keep labels
// of their own under one kind.
constexpr Route kRoutes[] = {
    {RouteKind::kAnalyse, "/v1/analyse", false, true, true, false},
    {RouteKind::kOverlay, "/v1/overlay", false, true, true, false},
    {RouteKind::kDetection, "/v1/vision/detection", false, true, true, true},
    {RouteKind::kCustomFire, "/v1/vision/custom/fire", false, true, true, true},
    {RouteKind::kCustomList, "/v1/vision/custom/list", true, true, false, true},
    {RouteKind::kPing, "/v1/server/status/ping", true, true, false, true},
    {RouteKind::kPing, "/v1/status/ping", true, true, false, true},
    {RouteKind::kLivez, "/livez", true, false, false, false},
    {RouteKind::kReadyz, "/readyz", true, false, false, false},
    {RouteKind::kMetrics, "/metrics", true, false, false, false},
    {RouteKind::kPage, "/", true, false, false, false},
};
// Both methods are allowed, so that an unknown path is answered 404 rather than 405, and the fixed
// label keeps the paths clients make up out of the metrics' label values.
constexpr Route kNotFoundRoute = {RouteKind::kNotFound, "other", true, true, false, false};

// Invalid UTF-8, which a client's file name may hold, is replaced; the library's default handler
// would throw from dump.
std::string Dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// An escape needs two hex digits after the sign; otherwise the '%' is kept as it stands. "%2B"
// gives 2 * 16 + 11 = 43, a '+', while "100%" is unchanged.
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '+') {
      decoded += ' ';
    } else if (text[at] == '%' && at + 2 < text.size() && HexValue(text[at + 1]) >= 0 &&
               HexValue(text[at + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[at + 1]) * 16 + HexValue(text[at + 2]));
      at += 2;
    } else {
      decoded += text[at];
    }
  }
  return decoded;
}

Response JsonResponse(unsigned status, const Json& body) {
  Response response;
  response.status = status;
  response.body = Dump(body);
  return response;
}

// The DeepStack answer to an image that does not decode, with the decoder's reason.
Response InvalidImage(const std::string& reason) {
  Json body;
  body["success"] = false;
  body["error"] = "invalid image file";
  body["duration"] = 0;
  body["tarquel"] = Json{{"error", reason}};
  Response response = JsonResponse(400, body);
  response.error = reason;
  return response;
}

std::optional<double> ParseConfidence(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  double value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "0.5x" stops early and is refused, as is an empty one.
  // from_chars also reads "nan", which would slip through both range comparisons, hence isfinite.
  if (error != std::errc() || stop != text.data() + text.size() || !std::isfinite(value) ||
      value < 0 || value > 1) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// The reference points at constants, so a caller may keep it beyond the target's life. An empty
// target matches no label and gives kNotFoundRoute.
const Route& FindRoute(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  for (const Route& route : kRoutes) {
    if (route.label == path) {
      return route;
    }
  }
  return kNotFoundRoute;
}

std::optional<std::string> QueryParameter(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    // Names are compared after decoding, and the first match wins. For "/p?a=1&b=c%20d" and b, the
    // pair "a=1" is passed over and "c d" returned; a name without '=' gives an empty string, not
    // nullopt.
    if (PercentDecoded(pair.substr(0, equals)) == name) {
      return equals == std::string_view::npos ? std::string()
                                              : PercentDecoded(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) {
      break;
    }
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

Response ErrorResponse(const Route& route, unsigned status, const std::string& message) {
  Json body;
  if (route.deepStack) {
    body["success"] = false;
    body["error"] = message;
    body["duration"] = 0;
  } else {
    body["error"] = message;
  }
  Response response = JsonResponse(status, body);
  response.error = message;
  if (status == 503) {
    response.headers.emplace_back("Retry-After", kRetryAfterSeconds);
  }
  // DeepStack clients may send their key as a form field, so only the native routes name the
  // Bearer scheme.
  if (status == 401 && !route.deepStack) {
    response.headers.emplace_back("WWW-Authenticate", "Bearer");
  }
  return response;
}

unsigned StatusOf(AnalysisFailure failure) {
  switch (failure) {
    case AnalysisFailure::kNone:
      return 200;
    case AnalysisFailure::kNotDecodable:
      return 422;
    case AnalysisFailure::kOverMemoryBudget:
      return 413;
    case AnalysisFailure::kOutOfMemory:
      return 503;
    case AnalysisFailure::kPastDeadline:
      return 504;
    case AnalysisFailure::kWorkerCrashed:
    case AnalysisFailure::kInternal:
      return 500;
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new one is not handled.
  return 500;
}

UploadOrError ExtractPicture(const Route& route, std::string_view contentType,
                             std::string_view contentDisposition, std::string_view body) {
  UploadOrError result;
  // Returns with upload unset, which is how callers tell a refusal from a picture.
  const auto refuse = [&](unsigned status, const std::string& message) {
    result.error = ErrorResponse(route, status, message);
    return result;
  };
  const std::string noImage = route.deepStack
                                  ? "No valid image file found"
                                  : "no picture: send it as the body (image/jpeg, image/png) "
                                    "or as the multipart/form-data field 'image'";
  std::string error;
  const std::optional<MediaType> type = ParseMediaType(contentType, error);
  PictureUpload upload;
  if (type && type->type == "multipart/form-data") {
    const std::optional<std::string> boundary = FormDataBoundary(*type, error);
    if (!boundary) {
      return refuse(400, "malformed multipart/form-data: " + error);
    }
    const MultipartBody form = ParseMultipart(body, *boundary);
    if (!form.ok()) {
      return refuse(400, "malformed multipart/form-data: " + form.error);
    }
    const MultipartPart* image = form.Find("image");
    if (image == nullptr || image->data.empty()) {
      return refuse(400, noImage);
    }
    upload.bytes = image->data;
    upload.name = image->fileName && !image->fileName->empty() ? *image->fileName
                                                               : std::string(kUnnamedUpload);
    if (const MultipartPart* key = form.Find("api_key")) {
      upload.apiKey = std::string(key->data);
    }
    upload.minConfidence = kDefaultMinConfidence;
    if (const MultipartPart* confidence = form.Find("min_confidence")) {
      const std::optional<double> value = ParseConfidence(confidence->data);
      if (!value) {
        return refuse(400, "min_confidence must be a number from 0 to 1");
      }
      upload.minConfidence = *value;
    }
    result.upload = std::move(upload);
    return result;
  }
  // On a DeepStack route any type but a form, or none at all, counts as a missing image and gets
  // 400 where a native route gives 415.
  if (route.deepStack) {
    return refuse(400, noImage);
  }
  if (!type ||
      (type->type != "image/jpeg" && type->type != "image/jpg" && type->type != "image/png")) {
    return refuse(415, "not a picture type: send image/jpeg, image/png or multipart/form-data");
  }
  if (body.empty()) {
    return refuse(400, noImage);
  }
  upload.bytes = body;
  upload.name = std::string(kUnnamedUpload);
  // A raw body may name itself as a download would: Content-Disposition with a filename.
  if (!contentDisposition.empty()) {
    // Content-Disposition has the parameter syntax of a media type but no slash, so "attachment;
    // filename=a.jpg" becomes "x/attachment; filename=a.jpg" for ParseMediaType. One that does not
    // parse leaves the name as "upload".
    const std::string asMedia = "x/" + std::string(contentDisposition);
    if (const std::optional<MediaType> disposition = ParseMediaType(asMedia, error)) {
      if (std::optional<std::string> name = disposition->Parameter("filename");
          name && !name->empty()) {
        upload.name = std::move(*name);
      }
    }
  }
  result.upload = std::move(upload);
  return result;
}

Response AnalysisResponse(const Route& route, const AnalysisOutcome& outcome,
                          const PictureUpload& upload, double processSeconds) {
  if (!outcome.ok()) {
    // An undecodable picture is 400 in the DeepStack shape but 422, from StatusOf, on native
    // routes.
    if (route.deepStack && outcome.failure == AnalysisFailure::kNotDecodable) {
      return InvalidImage(outcome.error);
    }
    return ErrorResponse(route, StatusOf(outcome.failure), outcome.error);
  }
  Response response;
  response.headers.emplace_back("X-Tarquel-Fire", outcome.fire ? "1" : "0");
  if (route.kind == RouteKind::kOverlay) {
    response.contentType = "image/jpeg";
    response.body.assign(outcome.overlayJpeg.begin(), outcome.overlayJpeg.end());
    return response;
  }
  if (!route.deepStack) {
    response.body = outcome.recordJson;
    return response;
  }
  Json predictions = Json::array();
  // Fire without a box gives no prediction. ParseConfidence keeps the minimum at 1 or below, so a
  // confidence of 1.0 meets every accepted minimum.
  if (outcome.fire && outcome.fireBox && kFireConfidence >= upload.minConfidence) {
    Json prediction;
    prediction["label"] = kFireLabel;
    prediction["confidence"] = kFireConfidence;
    prediction["x_min"] = outcome.fireBox->xMin;
    prediction["y_min"] = outcome.fireBox->yMin;
    prediction["x_max"] = outcome.fireBox->xMax;
    prediction["y_max"] = outcome.fireBox->yMax;
    predictions.push_back(std::move(prediction));
  }
  Json body;
  body["success"] = true;
  // Taken before the move, which leaves predictions empty.
  const std::size_t count = predictions.size();
  body["predictions"] = std::move(predictions);
  body["count"] = count;
  body["duration"] = processSeconds;
  // Milliseconds rounded to the nearest: 0.0126 s gives 13, while duration stays in seconds.
  body["inferenceMs"] = static_cast<int64_t>(std::llround(outcome.analysisSeconds * 1000));
  body["processMs"] = static_cast<int64_t>(std::llround(processSeconds * 1000));
  // Parsed so that the record nests as an object instead of a quoted string; parse throws on text
  // that is not JSON.
  body["tarquel"] = Json::parse(outcome.recordJson);
  response.body = Dump(body);
  return response;
}

Response CustomListResponse() {
  // Braces around pairs that start with a string make an object; Json::array keeps the single
  // label a list.
  return JsonResponse(200, Json{{"success", true}, {"models", Json::array({kFireLabel})}});
}

Response PingResponse() {
  return JsonResponse(200, Json{{"success", true}});
}

}  // namespace tarquel::serve
