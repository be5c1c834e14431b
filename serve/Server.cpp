/*
 * Runs the HTTP service: it accepts connections, reads requests, has pictures analysed and drains
 * on a signal. Service owns the io_context, the acceptor, the signals and the analysis pool, and
 * each Session carries one connection on its own strand. A request goes from ReadHead through
 * OnHead, ReadBody, OnBody and Dispatch to Send, and OnSent starts the next on a kept connection.
 * Analyses leave the strand for the pool and are posted back to it. Settings reach sessions as
 * immutable snapshots. MakeLive and Listen must succeed before Accept and the threads start.
 */
#include "serve/Server.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "export/AtomicFile.h"
#include "serve/Analyser.h"
#include "serve/AnalysisPool.h"
#include "serve/ApiKey.h"
#include "serve/Log.h"
#include "serve/Metrics.h"
#include "serve/Multipart.h"
#include "serve/Page.h"
#include "serve/Routes.h"
#include "version/Version.h"

namespace tarquel::serve {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// How long a connection refused before its body was read goes on taking (and dropping) what
// the client still sends, so that the client reads the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(5);
// async_write keeps only a pointer to these bytes, so they need static storage.
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// Beast reads as much as the buffer has room for (at least 512 bytes): room for 64 KiB makes a
// body of a few megabytes a few dozen reads instead of thousands.
constexpr std::size_t kBodyReadBytes = 65536;
const std::string kServerName = std::string("tarquel-serve/") + kVersionText;

std::chrono::steady_clock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

// What SIGHUP may change while the service runs.
struct LiveSettings {
  ServerSettings server;
  std::optional<ApiKey> apiKey;
};

// A request id a client sent, when it is short and plain; otherwise none.
bool IsPlainRequestId(std::string_view id) {
  // The id goes back in X-Request-Id and into the log. A request without the header gives an empty
  // one here and keeps the generated id.
  if (id.empty() || id.size() > 64) {
    return false;
  }
  for (const char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain) {
      return false;
    }
  }
  return true;
}

class Service;

// One connection and the request now on it. Each pending handler holds a shared_ptr to the
// session, so it lives as long as an operation or an analysis is under way and is destroyed when
// none is left. The request's fields belong to the stream's strand and have no lock; a pool thread
// must post back before it changes them.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Service& service);
  ~Session();
  void Start();
  // Answers 503 at once and closes: too many connections.
  void Refuse();

 private:
  void ReadHead();
  void OnHead(beast::error_code error, std::size_t bytes);
  void ReadBody();
  void OnBody(beast::error_code error, std::size_t bytes);
  void Dispatch();
  void Analyse(PictureUpload upload);
  void OnAnalysed(const AnalysisOutcome& outcome, const PictureUpload& upload);
  // Sends response; keepReading false closes the connection after it, linger says the body
  // was not read (so the rest of it is taken and dropped first).
  void Send(Response response, bool close, bool linger = false);
  void OnSent(beast::error_code error, std::size_t bytes);
  // Logs and counts status for a request whose connection is already gone (a deadline closed
  // it), then closes.
  void Abandon(unsigned status, const std::string& error);
  void Record(std::size_t bytesOut, const beast::error_code& writeError);
  void Linger();
  void Discard();
  void Close();

  std::string Remote() const;

  beast::tcp_stream stream_;
  Service& service_;
  beast::flat_buffer buffer_;
  // Holds the request, whose body PictureUpload::bytes points into, so it must not be replaced
  // before the answer is sent.
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<const LiveSettings> live_;
  // The request's place in the pool, held from before the body is read until the answer is
  // written.
  std::optional<AnalysisPool::Ticket> ticket_;
  const Route* route_ = nullptr;
  std::string requestId_;
  // When the head had arrived, so the idle wait for a request is not counted in its time.
  Clock::time_point started_;
  bool closeAfter_ = false;
  bool lingerAfter_ = false;
  bool counted_ = false;
  std::string uploadName_;
  std::string verdict_;
  std::string error_;
  std::size_t bytesIn_ = 0;
  unsigned status_ = 0;
  // A member because async_write reads it until OnSent runs.
  http::response<http::string_body> response_;
  std::unique_ptr<char[]> discard_;  // made when the connection lingers
};

// Owns what the connections share. config_ is the configuration in force, with the values that
// need a restart kept as they run, while live_ is the snapshot handed to sessions. The flags and
// counters are atomic, as handlers on several io threads read and change them.
class Service {
 public:
  explicit Service(const ServerStart& start)
      : start_(start),
        io_(static_cast<int>(start.config.server.ioThreads)),
        acceptor_(asio::make_strand(io_)),
        signals_(io_, SIGTERM, SIGINT, SIGHUP),
        drainTimer_(io_),
        analyser_(AnalyserLimits{JobsOf(start.config.analysis), start.config.analysis.maxMemory,
                                 start.config.analysis.sandbox,
                                 start.config.analysis.pictureTimeout}),
        pool_(JobsOf(start.config.analysis), start.config.analysis.queue, metrics_) {
    std::random_device random;
    nextId_ = (static_cast<uint64_t>(random()) << 32) ^ random();
  }

  static unsigned JobsOf(const AnalysisSettings& analysis) {
    return analysis.jobs != 0 ? analysis.jobs : DefaultJobs();
  }

  int Run();

  // Only the pointer is copied under the lock; old settings live on until the last session that
  // holds them lets go.
  std::shared_ptr<const LiveSettings> Live() const {
    const std::lock_guard lock(liveMutex_);
    return live_;
  }
  Metrics& metrics() { return metrics_; }
  AnalysisPool& pool() { return pool_; }
  Analyser& analyser() { return analyser_; }
  bool draining() const { return draining_; }
  bool ready() const { return ready_ && !draining_; }
  // Sixteen hex digits and the NUL fill the 17 bytes. The step is odd, so the counter goes through
  // all 2^64 values before an id repeats, and fetch_add lets several threads draw at once.
  std::string NewRequestId() {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(nextId_.fetch_add(0x9E3779B97F4A7C15ull)));
    return text;
  }
  void Opened() { metrics_.SetConnections(++connections_); }
  void Closed() { metrics_.SetConnections(--connections_); }
  int64_t connections() const { return connections_; }

 private:
  bool Listen();
  void Accept();
  void WaitForSignal();
  void BeginDrain(int signal);
  void FinishDrain();
  void Reload();
  bool MakeLive(const ServiceConfig& config, bool starting);

  const ServerStart& start_;
  ServiceConfig config_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::steady_timer drainTimer_;
  Metrics metrics_;
  Analyser analyser_;
  AnalysisPool pool_;
  mutable std::mutex liveMutex_;
  std::shared_ptr<const LiveSettings> live_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> draining_{false};
  std::atomic<bool> finished_{false};
  std::atomic<uint64_t> nextId_{0};
  std::atomic<int64_t> connections_{0};
  int exitStatus_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Session

Session::Session(tcp::socket socket, Service& service)
    : stream_(std::move(socket)), service_(service) {
  service_.Opened();
}

Session::~Session() {
  service_.Closed();
}

std::string Session::Remote() const {
  beast::error_code error;
  const tcp::endpoint remote = stream_.socket().remote_endpoint(error);
  if (error) {
    return "";
  }
  return remote.address().to_string() + ":" + std::to_string(remote.port());
}

void Session::Start() {
  // Accept's handler runs on the acceptor's strand; dispatch moves the work to this connection's.
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHead(); });
}

void Session::Refuse() {
  // No request is read, so the fields that Send and Record use are set here: the placeholder
  // route, logged as "other", an id and a start time. Lingering lets the client read the 503
  // though its request was not taken.
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    self->live_ = self->service_.Live();
    self->route_ = &FindRoute("");
    self->requestId_ = self->service_.NewRequestId();
    self->started_ = Clock::now();
    self->service_.metrics().CountRefusal(Refusal::kConnections);
    self->Send(ErrorResponse(FindRoute("/livez"), 503, "too many connections; try again"), true,
               true);
  });
}

void Session::ReadHead() {
  if (buffer_.size() == 0) {
    buffer_.shrink_to_fit();  // an idle connection keeps no body's room
  }
  // Taken anew for each request, so a reload also reaches connections already open.
  live_ = service_.Live();
  // A parser serves one message only, and replacing it drops the last request's body. Bytes of a
  // following request that have already arrived stay in buffer_ and are parsed first.
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(live_->server.maxHeader));
  parser_->body_limit(live_->server.maxBody);
  route_ = nullptr;
  ticket_.reset();
  uploadName_.clear();
  verdict_.clear();
  error_.clear();
  bytesIn_ = 0;
  counted_ = false;
  stream_.expires_after(Seconds(live_->server.headerTimeout));
  http::async_read_header(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&Session::OnHead, shared_from_this()));
}

void Session::OnHead(beast::error_code error, std::size_t bytes) {
  started_ = Clock::now();
  bytesIn_ += bytes;
  requestId_ = service_.NewRequestId();
  // A placeholder until the target is known, so that the early returns have a route to answer with
  // and to log.
  route_ = &FindRoute("");
  // The client is gone, often between two requests, so there is nobody to answer and nothing is
  // logged.
  if (error == http::error::end_of_stream || error == asio::error::eof ||
      error == asio::error::connection_reset) {
    return Close();
  }
  if (error == beast::error::timeout) {
    // The stream closed the socket at its deadline. An idle connection kept alive simply ends;
    // one that began a request is logged and counted as a 408.
    if (buffer_.size() == 0 && bytes == 0) {
      return Close();
    }
    return Abandon(408, "the request's head did not arrive in time");
  }
  if (error == http::error::header_limit) {
    return Send(ErrorResponse(*route_, 431,
                              "the request's head is over " +
                                  std::to_string(live_->server.maxHeader) + " bytes"),
                true, true);
  }
  const auto& request = parser_->get();
  // A failed head may lack its target and fields, so the route and the client's own id are taken
  // only from a whole one.
  if (!error) {
    route_ = &FindRoute(request.target());
    const auto id = request["X-Request-Id"];
    if (IsPlainRequestId(std::string_view(id.data(), id.size()))) {
      requestId_ = std::string(id);
    }
  }
  // A Content-Length over the limit already fails here, before the body is waited for; a chunked
  // body declares none and is caught in OnBody.
  if (error == http::error::body_limit) {
    return Send(ErrorResponse(*route_, 413,
                              "the body is over the limit of " +
                                  std::to_string(live_->server.maxBody) + " bytes"),
                true, true);
  }
  if (error) {
    return Send(ErrorResponse(*route_, 400, "malformed request: " + error.message()), true);
  }
  const http::verb method = request.method();
  // HEAD goes wherever GET does. An unknown path passes with any method, so that Dispatch answers
  // 404.
  const bool allowed = ((method == http::verb::get || method == http::verb::head) && route_->get) ||
                       (method == http::verb::post && route_->post) ||
                       route_->kind == RouteKind::kNotFound;
  if (!allowed) {
    Response response =
        ErrorResponse(*route_, 405, "method not allowed on " + std::string(route_->label));
    response.headers.emplace_back(
        "Allow", route_->get ? (route_->post ? "GET, HEAD, POST" : "GET, HEAD") : "POST");
    return Send(std::move(response), true, true);
  }
  // These checks come before the body is read, so a refused upload does not fill memory. The place
  // in the pool is taken last, so that a request refused for its key or type never holds one.
  if (route_->analysis) {
    if (service_.draining()) {
      service_.metrics().CountRefusal(Refusal::kDraining);
      return Send(ErrorResponse(*route_, 503, "the service is shutting down"), true, true);
    }
    // A DeepStack key may be in the form's api_key field, so those routes are checked in Dispatch,
    // once the body is there.
    if (!route_->deepStack && live_->apiKey) {
      const auto authorization = request[http::field::authorization];
      const std::optional<std::string_view> token =
          BearerToken(std::string_view(authorization.data(), authorization.size()));
      if (!token || !live_->apiKey->Matches(*token)) {
        return Send(
            ErrorResponse(*route_, 401,
                          token ? "wrong API key" : "missing API key (Authorization: Bearer KEY)"),
            true, true);
      }
    }
    // ExtractPicture tests the type again; here it saves taking the body. DeepStack routes are
    // left to it, as they answer 400 instead of 415.
    if (!route_->deepStack) {
      const auto contentType = request[http::field::content_type];
      std::string ignored;
      const std::optional<MediaType> type =
          ParseMediaType(std::string_view(contentType.data(), contentType.size()), ignored);
      const bool picture =
          type && (type->type == "image/jpeg" || type->type == "image/jpg" ||
                   type->type == "image/png" || type->type == "multipart/form-data");
      if (!picture) {
        return Send(ErrorResponse(*route_, 415,
                                  "not a picture type: send image/jpeg, image/png or "
                                  "multipart/form-data"),
                    true, true);
      }
    }
    ticket_ = service_.pool().TryAdmit();
    if (!ticket_) {
      service_.metrics().CountRefusal(Refusal::kQueueFull);
      return Send(ErrorResponse(*route_, 503, "busy: every analysis and queue place is taken"),
                  true, true);
    }
  }
  const auto expect = request[http::field::expect];
  // The client may hold the body back until it sees this line, so ReadBody starts only once it is
  // written. With nothing left to read, the interim answer is skipped.
  if (!parser_->is_done() && beast::iequals(expect, "100-continue")) {
    stream_.expires_after(Seconds(live_->server.writeTimeout));
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](beast::error_code written, std::size_t) {
                        if (written) {
                          return self->Close();
                        }
                        self->ReadBody();
                      });
    return;
  }
  ReadBody();
}

void Session::ReadBody() {
  // A request without a body, such as a plain GET, is complete with its head; OnBody is called
  // directly so that both ways meet in Dispatch.
  if (parser_->is_done()) {
    return OnBody({}, 0);
  }
  buffer_.reserve(kBodyReadBytes);
  stream_.expires_after(Seconds(live_->server.bodyTimeout));
  http::async_read(stream_, buffer_, *parser_,
                   beast::bind_front_handler(&Session::OnBody, shared_from_this()));
}

void Session::OnBody(beast::error_code error, std::size_t bytes) {
  bytesIn_ += bytes;
  if (error == http::error::body_limit) {
    return Send(ErrorResponse(*route_, 413,
                              "the body is over the limit of " +
                                  std::to_string(live_->server.maxBody) + " bytes"),
                true, true);
  }
  if (error == beast::error::timeout) {
    return Abandon(408, "the request's body did not arrive in time");
  }
  if (error == http::error::end_of_stream || error == asio::error::eof ||
      error == asio::error::connection_reset) {
    return Close();
  }
  if (error) {
    return Send(ErrorResponse(*route_, 400, "malformed request: " + error.message()), true);
  }
  Dispatch();
}

void Session::Dispatch() {
  const auto& request = parser_->get();
  // While draining, an answer closes its connection instead of waiting for another request.
  const bool close = !request.keep_alive() || service_.draining();
  Response response;
  switch (route_->kind) {
    case RouteKind::kLivez:
      response.contentType = "text/plain; charset=utf-8";
      response.body = "ok\n";
      return Send(std::move(response), close);
    case RouteKind::kReadyz:
      response.contentType = "text/plain; charset=utf-8";
      response.status = service_.ready() ? 200 : 503;
      response.body = service_.ready()      ? "ready\n"
                      : service_.draining() ? "draining\n"
                                            : "starting\n";
      return Send(std::move(response), close);
    case RouteKind::kMetrics:
      response.contentType = "text/plain; version=0.0.4; charset=utf-8";
      response.body = service_.metrics().Exposition();
      return Send(std::move(response), close);
    case RouteKind::kPage:
      response.contentType = "text/html; charset=utf-8";
      response.body = PageHtml();
      response.headers.emplace_back("Content-Security-Policy", PageContentSecurityPolicy());
      response.headers.emplace_back("X-Frame-Options", "DENY");
      response.headers.emplace_back("Referrer-Policy", "no-referrer");
      return Send(std::move(response), close);
    case RouteKind::kPing:
      return Send(PingResponse(), close);
    case RouteKind::kCustomList:
      return Send(CustomListResponse(), close);
    case RouteKind::kNotFound:
      return Send(ErrorResponse(*route_, 404, "no such route"), close);
    case RouteKind::kAnalyse:
    case RouteKind::kOverlay:
    case RouteKind::kDetection:
    case RouteKind::kCustomFire:
      break;
  }
  const auto contentType = request[http::field::content_type];
  const auto disposition = request[http::field::content_disposition];
  UploadOrError extracted =
      ExtractPicture(*route_, std::string_view(contentType.data(), contentType.size()),
                     std::string_view(disposition.data(), disposition.size()), request.body());
  if (!extracted.upload) {
    return Send(std::move(extracted.error), close);
  }
  // Either place will do: the form's api_key or a Bearer token. The body is already read here, so
  // the 401 needs no linger and the connection can be kept.
  if (route_->deepStack && live_->apiKey) {
    const auto authorization = request[http::field::authorization];
    const std::optional<std::string_view> token =
        BearerToken(std::string_view(authorization.data(), authorization.size()));
    const bool matches =
        (extracted.upload->apiKey && live_->apiKey->Matches(*extracted.upload->apiKey)) ||
        (token && live_->apiKey->Matches(*token));
    if (!matches) {
      return Send(ErrorResponse(*route_, 401, "Incorrect api key"), close);
    }
  }
  Analyse(std::move(*extracted.upload));
}

void Session::Analyse(PictureUpload upload) {
  uploadName_ = upload.name;
  AnalysisWants wants;
  wants.overlay = route_->kind == RouteKind::kOverlay;
  wants.fireBox = route_->deepStack;
  // Runs on a pool thread. self keeps the session, and with it the body that upload.bytes points
  // into, alive until the analysis ends. No read or write is pending meanwhile, so a client that
  // leaves is noticed only when the answer is written.
  service_.pool().Submit([self = shared_from_this(), upload = std::move(upload), wants]() {
    AnalysisOutcome outcome;
    try {
      outcome = self->service_.analyser().Analyse(
          std::span(reinterpret_cast<const uint8_t*>(upload.bytes.data()), upload.bytes.size()),
          upload.name, wants);
    } catch (const std::exception& error) {
      // An exception that left the job would leave the client without an answer, so it becomes a
      // 500 by way of kInternal, with its text as the message.
      outcome.failure = AnalysisFailure::kInternal;
      outcome.error = error.what();
    }
    // Back to the strand, as OnAnalysed changes the session's fields. upload is copied, not moved,
    // because the outer lambda holds it as const.
    asio::post(self->stream_.get_executor(),
               [self, upload, outcome = std::move(outcome)] { self->OnAnalysed(outcome, upload); });
  });
}

void Session::OnAnalysed(const AnalysisOutcome& outcome, const PictureUpload& upload) {
  if (outcome.ok()) {
    verdict_ = outcome.fire ? "fire" : "no fire";
    service_.metrics().CountAnalysis(outcome.analysisSeconds,
                                     outcome.fire ? Verdict::kFire : Verdict::kNoFire);
  } else if (outcome.failure == AnalysisFailure::kNotDecodable) {
    // A picture that does not decode counts as an analysis with an error; a timeout, a crash or a
    // lack of memory shows only in the request's status.
    service_.metrics().CountAnalysis(outcome.analysisSeconds, Verdict::kError);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  const bool close = !parser_->get().keep_alive() || service_.draining();
  Send(AnalysisResponse(*route_, outcome, upload, seconds), close);
}

void Session::Send(Response response, bool close, bool linger) {
  status_ = response.status;
  // The unread rest of a body would be taken for the next request, so lingering implies closing.
  closeAfter_ = close || linger;
  lingerAfter_ = linger;
  // Refuse and a failed head come here without a complete request, hence the tests before get().
  const bool head =
      parser_ && parser_->is_header_done() && parser_->get().method() == http::verb::head;
  response_ = {};
  response_.version(11);
  response_.result(response.status);
  response_.set(http::field::server, kServerName);
  response_.set(http::field::content_type, response.contentType);
  response_.set(http::field::cache_control, "no-store");
  response_.set("X-Content-Type-Options", "nosniff");
  response_.set("X-Request-Id", requestId_);
  // set replaces a field of the same name, so a route's own header wins over the ones above.
  for (const auto& [name, value] : response.headers) {
    response_.set(name, value);
  }
  response_.keep_alive(!closeAfter_);
  if (!response.error.empty()) {
    error_ = response.error;
  }
  // Read before the body is moved. A HEAD is answered with the length a GET would have: for
  // /livez, Content-Length 3 and no body. prepare_payload goes by the emptied body, so the real
  // length is put in after it.
  const std::size_t length = response.body.size();
  response_.body() = head ? std::string() : std::move(response.body);
  response_.prepare_payload();
  if (head) {
    response_.content_length(length);
  }
  stream_.expires_after(Seconds(live_ ? live_->server.writeTimeout : 30));
  http::async_write(stream_, response_,
                    beast::bind_front_handler(&Session::OnSent, shared_from_this()));
}

// Called once for each request that is answered or abandoned. It reads status_, error_, verdict_
// and the parser, so it must run before ReadHead resets them.
void Session::Record(std::size_t bytes, const beast::error_code& error) {
  const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  const std::string label(route_ != nullptr ? route_->label : "other");
  service_.metrics().CountRequest(label, status_);
  nlohmann::ordered_json fields;
  fields["request_id"] = requestId_;
  if (parser_ && parser_->is_header_done()) {
    fields["method"] = std::string(parser_->get().method_string());
  }
  fields["route"] = label;
  fields["status"] = status_;
  // Rounded to microseconds: 0.0123456 becomes 0.012346.
  fields["seconds"] = std::round(seconds * 1e6) / 1e6;
  fields["bytes_in"] = bytesIn_;
  fields["bytes_out"] = bytes;
  fields["remote"] = Remote();
  if (!uploadName_.empty()) {
    fields["file"] = uploadName_;
  }
  if (!verdict_.empty()) {
    fields["verdict"] = verdict_;
  }
  if (!error_.empty()) {
    fields["error"] = error_;
  }
  if (error) {
    fields["write_error"] = error.message();
  }
  // The probes and the scrapes come every few seconds; they are counted, not logged.
  const bool quiet = route_ != nullptr && status_ == 200 &&
                     (route_->kind == RouteKind::kLivez || route_->kind == RouteKind::kReadyz ||
                      route_->kind == RouteKind::kMetrics);
  // A /readyz that answers 503 is not quiet, so a service that is starting or draining shows in
  // the log.
  if (!quiet) {
    Log::Write(status_ >= 500   ? LogLevel::kError
               : status_ >= 400 ? LogLevel::kWarning
                                : LogLevel::kInfo,
               "request", fields);
  }
}

void Session::Abandon(unsigned status, const std::string& error) {
  status_ = status;
  error_ = error;
  Record(0, {});
  ticket_.reset();
  Close();
}

void Session::OnSent(beast::error_code error, std::size_t bytes) {
  Record(bytes, error);
  // Written: the request's place in the queue is free for the next.
  ticket_.reset();
  if (error) {
    return Close();
  }
  // Tested first, because Send sets closeAfter_ for a lingering answer too.
  if (lingerAfter_) {
    return Linger();
  }
  if (closeAfter_) {
    return Close();
  }
  ReadHead();
}

void Session::Linger() {
  beast::error_code ignored;
  // Ends the sending side after the answer, so the client sees it complete while reading goes on
  // here. The deadline is set once and not renewed by Discard, so the five seconds cover all the
  // reads together, however much is sent.
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kLingerTime);
  Discard();
}

void Session::Discard() {
  // What the parser already took stays with it; the rest of the socket is read and dropped.
  if (!discard_) {
    discard_ = std::make_unique<char[]>(kBodyReadBytes);
  }
  stream_.async_read_some(asio::buffer(discard_.get(), kBodyReadBytes),
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                            if (error) {
                              return self->Close();
                            }
                            self->Discard();
                          });
}

void Session::Close() {
  // Errors are ignored, as the socket may be closed already. No new operation is started after
  // this, so the session goes with the last handler that holds it.
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
}

// ---------------------------------------------------------------------------------------------
// Service

bool Service::MakeLive(const ServiceConfig& config, bool starting) {
  // Built aside and published last: a key file that cannot be used returns before the log format,
  // the queue or live_ is changed, so a refused reload leaves them as they were. Sessions in
  // mid-request keep the snapshot they hold.
  auto live = std::make_shared<LiveSettings>();
  live->server = config.server;
  if (!config.server.apiKeyFile.empty()) {
    std::string error;
    live->apiKey = ApiKey::FromFile(config.server.apiKeyFile, error);
    if (!live->apiKey) {
      Log::Error(starting ? "cannot start" : "reload refused: the settings in use are kept",
                 {{"error", error}});
      return false;
    }
  }
  Log::Configure(config.log.format);
  pool_.SetQueue(config.analysis.queue);
  const std::lock_guard lock(liveMutex_);
  live_ = std::move(live);
  return true;
}

bool Service::Listen() {
  std::string host;
  uint16_t port = 0;
  const std::string& listen = config_.server.listen;
  beast::error_code error;
  tcp::endpoint endpoint;
  // make_address takes numeric addresses only, so a host name such as localhost splits well but
  // ends in the error below. Each step runs only if those before it succeeded, so error holds the
  // first failure.
  if (SplitListenAddress(listen, host, port)) {
    const asio::ip::address address = asio::ip::make_address(host, error);
    endpoint = tcp::endpoint(address, port);
  } else {
    error = asio::error::invalid_argument;
  }
  if (!error) {
    acceptor_.open(endpoint.protocol(), error);
  }
  if (!error) {
    // Lets a restarted service bind while old connections of the port are still in TIME_WAIT.
    acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  }
  if (!error) {
    acceptor_.bind(endpoint, error);
  }
  if (!error) {
    acceptor_.listen(asio::socket_base::max_listen_connections, error);
  }
  if (error) {
    Log::Error("cannot listen", {{"listen", listen}, {"error", error.message()}});
    return false;
  }
  // Asked of the socket, since with port 0 the system chooses one.
  const tcp::endpoint bound = acceptor_.local_endpoint(error);
  Log::Info("listening", {{"address", bound.address().to_string()},
                          {"port", bound.port()},
                          {"jobs", JobsOf(config_.analysis)},
                          {"queue", config_.analysis.queue},
                          {"memory_budget_bytes", analyser_.memoryBudget()},
                          {"sandbox", config_.analysis.sandbox},
                          {"picture_timeout_seconds", config_.analysis.pictureTimeout},
                          {"version", kVersionText}});
  // Written after listen succeeded, so whoever waits for the file can connect to the port in it.
  if (!start_.portFile.empty()) {
    const std::string text = std::to_string(bound.port()) + "\n";
    const std::string reason = exports::WriteFileAtomically(
        start_.portFile,
        std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    if (!reason.empty()) {
      Log::Error("cannot write the port file", {{"file", start_.portFile}, {"error", reason}});
      return false;
    }
  }
  return true;
}

void Service::Accept() {
  // One accept is pending at a time, and its handler starts the next unless the acceptor was
  // closed. Each socket gets a strand of its own, so its handlers do not overlap though several
  // threads run io_.
  acceptor_.async_accept(
      asio::make_strand(io_), [this](beast::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor_.is_open()) {
          return;
        }
        if (!error) {
          auto session = std::make_shared<Session>(std::move(socket), *this);
          // The new session's constructor has already raised the count, hence the '>': with a
          // limit of 512 the 513th connection is refused.
          if (connections() > static_cast<int64_t>(Live()->server.maxConnections)) {
            session->Refuse();
          } else {
            session->Start();
          }
        } else if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space) {
          // Out of descriptors: a short pause, or the loop would spin on the same failure.
          Log::Error("cannot accept a connection", {{"error", error.message()}});
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Accept();
      });
}

void Service::WaitForSignal() {
  // A wait reports one signal, so it is set up again at the end; as that comes after the handling,
  // two reloads never overlap. A further SIGTERM or SIGINT during a drain is ignored.
  signals_.async_wait([this](beast::error_code error, int signal) {
    if (error) {
      return;
    }
    if (signal == SIGHUP) {
      Reload();
    } else if (!draining_) {
      BeginDrain(signal);
    }
    WaitForSignal();
  });
}

void Service::Reload() {
  if (start_.configPath.empty()) {
    // Without a file, SIGHUP reads the API key file again (a key turned).
    ServiceConfig config = config_;
    if (MakeLive(config, false)) {
      Log::Info("reloaded", {{"api_key_file", !config.server.apiKeyFile.empty()}});
    }
    return;
  }
  // Read into a fresh object, so a key deleted from the file does not keep its old value, and a
  // file with errors touches nothing in use.
  ServiceConfig config;
  ConfigErrors errors;
  ReadConfigFile(start_.configPath, config, errors);
  if (!errors.empty()) {
    for (const ConfigError& problem : errors.all()) {
      Log::Error("reload refused: the settings in use are kept",
                 {{"file", start_.configPath}, {"line", problem.line}, {"error", problem.message}});
    }
    return;
  }
  if (start_.applyCommandLine) {
    start_.applyCommandLine(config);
  }
  if (!MakeLive(config, false)) {
    return;
  }
  std::vector<std::string> restart;
  if (config.server.listen != config_.server.listen) {
    restart.push_back("server.listen");
  }
  if (config.server.ioThreads != config_.server.ioThreads) {
    restart.push_back("server.io_threads");
  }
  if (config.analysis.jobs != config_.analysis.jobs) {
    restart.push_back("analysis.jobs");
  }
  if (config.analysis.maxMemory != config_.analysis.maxMemory) {
    restart.push_back("analysis.max_memory");
  }
  if (config.analysis.sandbox != config_.analysis.sandbox) {
    restart.push_back("analysis.sandbox");
  }
  if (config.analysis.pictureTimeout != config_.analysis.pictureTimeout) {
    restart.push_back("analysis.picture_timeout");
  }
  for (const std::string& key : restart) {
    Log::Warning("changed, but takes effect only after a restart", {{"key", key}});
    (void)key;
  }
  // What takes a restart stays as it runs; the rest is in use from now on.
  const ServiceConfig running = config_;
  config_ = config;
  // Keeping the running values makes the next reload compare with them: with 4 jobs running and 8
  // in the file, each SIGHUP warns again until a restart.
  config_.server.listen = running.server.listen;
  config_.server.ioThreads = running.server.ioThreads;
  config_.analysis.jobs = running.analysis.jobs;
  config_.analysis.maxMemory = running.analysis.maxMemory;
  config_.analysis.sandbox = running.analysis.sandbox;
  config_.analysis.pictureTimeout = running.analysis.pictureTimeout;
  Log::Info("reloaded", {{"file", start_.configPath}});
}

void Service::BeginDrain(int signal) {
  // Set before the count is read, so that analyses whose head comes later are refused. The
  // acceptor stays open, and the probes still get their answers while the work runs out.
  draining_ = true;
  const std::size_t inWork = pool_.admitted();
  Log::Info("draining", {{"signal", signal == SIGINT ? "SIGINT" : "SIGTERM"},
                         {"requests_in_work", inWork},
                         {"drain_timeout_seconds", config_.server.drainTimeout}});
  pool_.OnIdle([this] { asio::post(io_, [this] { FinishDrain(); }); });
  drainTimer_.expires_after(Seconds(config_.server.drainTimeout));
  drainTimer_.async_wait([this](beast::error_code error) {
    if (error || finished_) {
      return;
    }
    Log::Error("the drain ran out of time", {{"requests_in_work", pool_.admitted()}});
    exitStatus_ = 1;
    finished_ = true;
    io_.stop();
  });
  // With nothing admitted there may be no ticket left whose release would report the pool idle, so
  // the finish is posted here; should both come, the second stops at finished_.
  if (inWork == 0) {
    asio::post(io_, [this] { FinishDrain(); });
  }
}

void Service::FinishDrain() {
  // Counted again, as a request that passed the draining check just before may have been admitted
  // since.
  if (finished_ || pool_.admitted() != 0) {
    return;
  }
  finished_ = true;
  beast::error_code ignored;
  acceptor_.close(ignored);
  drainTimer_.cancel();
  Log::Info("stopped", {{"requests_in_work", 0}});
  io_.stop();
}

// The exit status is 0 after a full drain, 1 when the drain ran out of time and 2 when the service
// could not start.
int Service::Run() {
  config_ = start_.config;
  if (!MakeLive(config_, true)) {
    return 2;
  }
  if (!Listen()) {
    return 2;
  }
  WaitForSignal();
  Accept();
  ready_ = true;
  std::vector<std::thread> threads;
  // Starts at 1 because this thread runs io_ as well: 2 io_threads means one more thread.
  for (unsigned i = 1; i < config_.server.ioThreads; ++i) {
    threads.emplace_back([this] { io_.run(); });
  }
  io_.run();
  for (std::thread& thread : threads) {
    thread.join();
  }
  if (exitStatus_ != 0) {
    // Analyses still running cannot be waited for: leave without joining their threads.
    std::fflush(nullptr);
    // _Exit runs no destructors and need not flush open streams, hence the fflush before it.
    std::_Exit(exitStatus_);
  }
  return exitStatus_;
}

}  // namespace

int RunServer(const ServerStart& start) {
  // A client that goes away mid-answer shows up as a failed write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // The service keeps a reference to start, which must therefore outlive Run.
  Service service(start);
  return service.Run();
}

}  // namespace tarquel::serve
