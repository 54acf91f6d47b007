/*
 * Turns Beast's parsing callbacks into a Request and turns failures into the API's error
 * responses. Beast calls the hooks in message order: request line, head fields, end of head, body
 * pieces, then trailer fields. A hook that refuses records the owed status in refusal_ and sets an
 * error to stop the parse, and read_refusal later prefers that status over the error code. The two
 * request_line helpers work on raw buffered bytes instead, for cases where the parser's own error
 * would not tell what is wrong.
 */
#include "api_server/request_parser.hpp"

#include <boost/beast/http/error.hpp>
#include <cstring>

namespace tzor::ops_runtime::api {
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The list elements of one field value (empty ones skipped), trimmed and in lower case.
void add_codings(std::vector<std::string>& out, std::string_view value) {
  // "gzip, ,Chunked" yields "gzip" and "chunked". Results are appended, so several
  // Transfer-Encoding fields build one list in the order they arrived.
  std::size_t start = 0;
  // The bound includes value.size() because a trailing comma puts start exactly there; the
  // substring is then empty and gets skipped.
  while (start <= value.size()) {
    auto comma = value.find(',', start);
    auto part = value.substr(start, comma == std::string_view::npos ? value.npos : comma - start);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (!part.empty()) {
      std::string coding(part);
      for (auto& c : coding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.push_back(std::move(coding));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

}  // namespace

// Examples: {"chunked"} passes, {"chunked", "gzip"} and {"chunked", "chunked"} give 400, {"gzip",
// "chunked"} gives 501.
std::optional<std::uint16_t> transfer_coding_refusal(const std::vector<std::string>& codings) {
  if (codings.empty() || codings.back() != "chunked") return 400;
  std::size_t chunked = 0;
  for (const auto& c : codings) chunked += c == "chunked";
  if (chunked > 1) return 400;
  // By now the last coding is known to be chunked and to occur once, so a longer list must hold
  // some other coding.
  if (codings.size() > 1) return 501;
  return std::nullopt;
}

RequestParser::RequestParser() {
  header_limit(static_cast<std::uint32_t>(kHeaderLimit));
  // No limit while the head is read, so an announced oversized body still reaches its route.
  body_limit(boost::none);
}

void RequestParser::on_request_impl(http::verb, beast::string_view method,
                                    beast::string_view target, int version, beast::error_code& ec) {
  // Set before the checks, so it is true for a refused line as well.
  line_read_ = true;
  if (target.size() > kTargetLimit) {
    refusal_ = 414;
    ec = http::error::bad_target;
    return;
  }
  // Beast passes the version as major times ten plus minor, so 11 is HTTP/1.1.
  if (version != 10 && version != 11) {
    refusal_ = 505;
    ec = http::error::bad_version;
    return;
  }
  req_.method.assign(method.data(), method.size());
  req_.target.assign(target.data(), target.size());
  req_.http_version = version;
  // "/a?b=c" splits into path "/a" and query "b=c". Only the first question mark splits, so later
  // ones stay in the query. A target of "?b=c" would leave the path empty, hence the "/" below.
  auto q = req_.target.find('?');
  req_.path = req_.target.substr(0, q);
  if (q != std::string::npos) req_.query = req_.target.substr(q + 1);
  if (req_.path.empty()) req_.path = "/";
}

// This parser reads requests only, so a response start line is turned into an error.
void RequestParser::on_response_impl(int, beast::string_view, int, beast::error_code& ec) {
  ec = http::error::bad_version;
}

void RequestParser::on_field_impl(http::field, beast::string_view name, beast::string_view value,
                                  beast::error_code& ec) {
  // Counted before anything is stored: the 100th field is accepted and the 101st refused. The same
  // counter serves head and trailer.
  if (++fields_ > kFieldCountLimit) {
    refusal_ = 431;
    ec = http::error::header_limit;
    return;
  }
  if (in_trailer_) {
    // Trailer fields are bounded like the head and then dropped: no route reads them.
    trailer_bytes_ += name.size() + value.size() + 4;
    // The total carries over between trailer fields, so many small ones reach the limit just as
    // one large one does.
    if (trailer_bytes_ > kHeaderLimit) {
      refusal_ = 431;
      ec = http::error::header_limit;
    }
    return;
  }
  // Names are stored in lower case because the header lookups compare them exactly.
  std::string lower(name.data(), name.size());
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "transfer-encoding") {
    // Kept apart from the list because a field with an empty value adds no coding. The flag still
    // sends it to the check after the head, where an empty list gives 400.
    transfer_encoded_ = true;
    add_codings(codings_, std::string_view(value.data(), value.size()));
  }
  req_.headers.emplace_back(std::move(lower), std::string(value.data(), value.size()));
}

void RequestParser::on_header_impl(beast::error_code& ec) {
  ec = {};
  // Beast frames a body by chunking only when chunked is the last coding, and reads none
  // otherwise: the bytes of a body sent under another coding would be read as the next request.
  if (auto status = transfer_encoded_ ? transfer_coding_refusal(codings_) : std::nullopt) {
    refusal_ = *status;
    ec = http::error::bad_transfer_encoding;
    return;
  }
  // From here on, fields belong to the trailer. Resetting the count gives the trailer its own
  // allowance of 100.
  in_trailer_ = true;
  fields_ = 0;
}

// The announced length comes from the client and no body limit is set in the constructor, so the
// reservation is capped. A huge Content-Length cannot by itself make the server allocate that
// much.
void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length,
                                      beast::error_code& ec) {
  ec = {};
  if (length)
    req_.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, kBodyLimit)));
}

// Returning the full size tells Beast that all the bytes were consumed. No length is checked here;
// that is left to the parser's body limit.
std::size_t RequestParser::on_body_impl(beast::string_view body, beast::error_code& ec) {
  ec = {};
  req_.body.append(body.data(), body.size());
  return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code& ec) {
  ec = {};
}

// Chunk payloads are joined into the same body string, so routes see no difference between chunked
// and plain bodies.
std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                              beast::error_code& ec) {
  ec = {};
  req_.body.append(body.data(), body.size());
  return body.size();
}

void RequestParser::on_finish_impl(beast::error_code& ec) {
  ec = {};
}

// A status without a case of its own, such as 400, keeps the code "bad_request".
Response frame_error(std::uint16_t status, std::string_view message) {
  std::string_view code = "bad_request";
  switch (status) {
    case 413:
      code = "payload_too_large";
      break;
    case 414:
      code = "uri_too_long";
      break;
    case 421:
      code = "misdirected_request";
      break;
    case 431:
      code = "request_header_fields_too_large";
      break;
    case 500:
      code = "internal_error";
      break;
    case 503:
      code = "service_unavailable";
      break;
    case 501:
      code = "not_implemented";
      break;
    case 505:
      code = "http_version_not_supported";
      break;
    default:
      break;
  }
  Response r = api_error_body(status, code, message);
  r.close = true;
  return r;
}

std::optional<Response> read_refusal(const beast::error_code& ec, const RequestParser& parser) {
  auto too_large_fields = [&] {
    return frame_error(431, parser.is_header_done() ? "request trailer fields too large"
                                                    : "request header fields too large");
  };
  // The recorded status must come first, because the error code alone is less exact: a 9000-byte
  // target is refused with bad_target, which the switch further down would answer as 400 instead
  // of 414.
  if (auto status = parser.refusal()) {
    switch (*status) {
      case 414:
        return frame_error(414, "request target longer than 8192 bytes");
      case 505:
        return frame_error(505, "HTTP version not supported");
      case 400:
        return frame_error(400, "invalid Transfer-Encoding");
      case 501:
        return frame_error(501, "Transfer-Encoding other than chunked is not supported");
      default:
        return too_large_fields();
    }
  }
  // The numeric values below mean something only within Beast's HTTP error category. An error from
  // another category, such as a socket failure, gets no answer.
  if (ec.category() != http::make_error_code(http::error::bad_method).category())
    return std::nullopt;
  switch (static_cast<http::error>(ec.value())) {
    // The input ended or is incomplete here, so there is no malformed request to answer.
    case http::error::end_of_stream:
    case http::error::partial_message:
    case http::error::need_more:
      return std::nullopt;
    case http::error::header_limit:
    case http::error::buffer_overflow:  // the head or a trailer outgrew the connection's buffer
      return too_large_fields();
    case http::error::body_limit:
      return frame_error(413, "Failed to buffer the request body: length limit exceeded");
    case http::error::bad_method:
    case http::error::bad_target:
    case http::error::bad_version:
    case http::error::bad_line_ending:
      return frame_error(400, "malformed request line");
    case http::error::bad_content_length:
      return frame_error(400, "invalid Content-Length");
    case http::error::multiple_content_length:
      return frame_error(400, "conflicting Content-Length");
    case http::error::bad_transfer_encoding:
      return frame_error(400, "invalid Transfer-Encoding");
    case http::error::bad_chunk:
    case http::error::bad_chunk_extension:
      return frame_error(400, "malformed chunk");
    default:
      return frame_error(400, "malformed header field");
  }
}

bool request_line_overlong(std::string_view buffered) {
  // Method, a space, the target, a space and "HTTP/1.1" with its line end.
  constexpr std::size_t kLineLimit = kTargetLimit + 64;
  // The limit is 8192 + 64 = 8256, and at most 8257 bytes are searched however much is buffered.
  // Exactly 8256 bytes without a line end are still within bounds.
  auto window = buffered.substr(0, kLineLimit + 1);
  return window.size() > kLineLimit && std::memchr(window.data(), '\n', window.size()) == nullptr;
}

bool request_line_names_other_version(std::string_view buffered) {
  auto line = buffered.substr(0, buffered.find("\r\n"));
  // The version part, such as " HTTP/2.0", takes 9 characters. Without this check the subtraction
  // below would wrap around on a shorter line.
  if (line.size() < 9) return false;
  auto v = line.substr(line.size() - 9);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // "GET / HTTP/2.0" gives true and "GET / HTTP/1.1" false. A tail of another shape, such as "
  // HTTP/2", is also false and is left to the general error handling.
  return v.substr(0, 6) == " HTTP/" && digit(v[6]) && v[7] == '.' && digit(v[8]) &&
         v.substr(6) != "1.0" && v.substr(6) != "1.1";
}

}  // namespace tzor::ops_runtime::api
