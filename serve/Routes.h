#pragma once
// What each route answers, apart from the connection that carries it: the routes and their
// methods, the picture taken out of a request (the raw body or the multipart field "image"),
// and the answers in the native and in the DeepStack / CodeProject.AI shapes, errors included.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serve/Analyser.h"

namespace tarquel::serve {

enum class RouteKind {
  kAnalyse,     // POST /v1/analyse: the record
  kOverlay,     // POST /v1/overlay: the overlay JPEG
  kDetection,   // POST /v1/vision/detection (DeepStack)
  kCustomFire,  // POST /v1/vision/custom/fire (DeepStack custom model)
  kCustomList,  // POST or GET /v1/vision/custom/list
  kPing,        // GET /v1/server/status/ping, /v1/status/ping
  kLivez,
  kReadyz,
  kMetrics,
  kPage,      // GET /: the page to try it
  kNotFound,  // any other path
};

struct Route {
  RouteKind kind;
  std::string_view label;  // the route as metrics and logs name it
  bool get;                // answers GET (and HEAD)
  bool post;               // answers POST
  bool analysis;           // analyses a picture: admitted to the queue, key checked
  bool deepStack;          // answers in the DeepStack shape
};

// The route of a request target's path (the query ignored).
const Route& FindRoute(std::string_view target);

// The value of name in the target's query string (percent-decoded), or nullopt.
std::optional<std::string> QueryParameter(std::string_view target, std::string_view name);

struct Response {
  unsigned status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides the usual ones
  std::string error;  // the message of an error answer, for the log
};

// An error in the route's shape: {"error": message} on the native routes; on the DeepStack
// routes {"success": false, "error": message, "duration": 0}. A 503 carries Retry-After.
Response ErrorResponse(const Route& route, unsigned status, const std::string& message);

// The status of an analysis that gave no record.
unsigned StatusOf(AnalysisFailure failure);

// The picture of a request, and what else its form says.
struct PictureUpload {
  std::string_view bytes;             // inside the request's body
  std::string name;                   // the record's "file"
  std::optional<std::string> apiKey;  // DeepStack's api_key field
  double minConfidence = 0.4;         // DeepStack's min_confidence
};

// The upload in body given its Content-Type (and Content-Disposition, for a raw body's name),
// or the error answer: 415 for a native request that is neither image/jpeg, image/png nor
// multipart/form-data, 400 for a malformed form, a missing "image" field or a min_confidence
// outside 0 to 1.
struct UploadOrError {
  std::optional<PictureUpload> upload;
  Response error;
};
UploadOrError ExtractPicture(const Route& route, std::string_view contentType,
                             std::string_view contentDisposition, std::string_view body);

// The answer of an analysed upload: the record (native), the overlay JPEG, or the DeepStack
// object with its predictions and Tarquel's record under "tarquel". processSeconds is the
// request's time from its arrival to the answer.
Response AnalysisResponse(const Route& route, const AnalysisOutcome& outcome,
                          const PictureUpload& upload, double processSeconds);

// The answers that need no analysis.
Response CustomListResponse();
Response PingResponse();

}  // namespace tarquel::serve
