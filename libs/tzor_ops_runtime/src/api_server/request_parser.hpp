#pragma once
// Reads one request into the API's own `Request`, with every part of it bounded before it is
// stored: a field past the limits is refused, never inserted, so nothing the client sends can
// make the parser throw.

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_server/http.hpp"

namespace tzor::ops_runtime::api {

inline constexpr std::size_t kHeaderLimit = 65'536;  // the head, and again the trailer
inline constexpr std::size_t kFieldCountLimit = 100;
inline constexpr std::size_t kTargetLimit = 8'192;
// What the connection buffers at most: the head, or a trailer, with room for the chunk line.
inline constexpr std::size_t kBufferLimit = kHeaderLimit + 4'096;

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser();

  // The request line and header fields (lower-case names); the body once the message is done.
  Request& request() { return req_; }
  // The status a refused request is owed when the parser's error alone does not say it.
  std::optional<std::uint16_t> refusal() const { return refusal_; }
  void refuse(std::uint16_t status) { refusal_ = status; }
  // Whether the request line has been read (the parser then no longer holds it in the buffer).
  bool line_read() const { return line_read_; }

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view method,
                       boost::beast::string_view target, int version,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code& ec) override;
  void on_field_impl(boost::beast::http::field, boost::beast::string_view name,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                         boost::beast::error_code& ec) override;
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                            boost::beast::error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code& ec) override;

  Request req_;
  std::optional<std::uint16_t> refusal_;
  // The transfer codings of every Transfer-Encoding field, in order (lower case, trimmed).
  std::vector<std::string> codings_;
  bool transfer_encoded_ = false;
  bool line_read_ = false;
  bool in_trailer_ = false;
  std::size_t fields_ = 0;
  std::size_t trailer_bytes_ = 0;
};

// The refusal owed to a request whose Transfer-Encoding fields list `codings` (lower case, in
// order), or none when its framing can be read: the last coding must be chunked, else the body's
// end is unknown (400); chunked only once (400); and no other coding, since this server decodes
// none (501).
std::optional<std::uint16_t> transfer_coding_refusal(const std::vector<std::string>& codings);

// How a request that could not be read is answered: its status and the frame's error body, or
// nothing when the connection only ends (the client went away, a deadline passed).
std::optional<Response> read_refusal(const boost::beast::error_code& ec,
                                     const RequestParser& parser);

// The frame's own answers, in the API's error form; each closes the connection.
Response frame_error(std::uint16_t status, std::string_view message);

// Whether the buffered start of a request has grown past the request-line bound without ending
// its first line (checked before the whole head is in, so a long target is 414 rather than 431).
bool request_line_overlong(std::string_view buffered);

// Whether the buffered request line is well formed but names a version other than 1.0 and 1.1
// (the parser refuses both alike; the second is owed a 505).
bool request_line_names_other_version(std::string_view buffered);

}  // namespace tzor::ops_runtime::api
