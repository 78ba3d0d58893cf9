// HTTP/1.1 as this server speaks it: a request read from the bytes of a
// connection (with limits on the header section and the body), the decoded
// query and form parameters, and the response written back. The parser is
// fed whatever the socket delivered and says when a request is complete or
// malformed. Plain data and pure functions; a parser belongs to one
// connection and is used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambrel::alpaca {

// Decoded name=value pairs of a query or an application/x-www-form-urlencoded
// body, in their order.
class Parameters {
public:
  // Decodes "a=1&b=x%20y" ('+' is a blank); nothing when an escape is
  // malformed or a name or value is not UTF-8.
  static std::optional<Parameters> Parse(std::string_view encoded);

  // The first value of `name`: compared without regard to letter case
  // (queries), or exactly (form bodies).
  std::optional<std::string> Find(std::string_view name, bool ignoreCase) const;
  const std::vector<std::pair<std::string, std::string>>& All() const { return pairs_; }

private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // decoded, before '?'
  std::string query;   // raw, after '?'
  int versionMinor = 1;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> Header(std::string_view lowerName) const;
  // Whether the connection stays open after the answer.
  bool KeepAlive() const;
};

// Bytes of an answer made while it is sent, a piece at a time, so that a
// large text is never held whole (the JSON form of an image); its length is
// known before the first piece. Used by the one thread that sends the answer.
class HttpBodyProducer {
public:
  virtual ~HttpBodyProducer() = default;
  // The bytes all pieces hold together.
  virtual std::size_t Size() const = 0;
  // The next piece, valid until the next call; empty once all were given.
  virtual std::string_view Next() = 0;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "application/json; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> extraHeaders;
  std::string body;
  // Bytes sent after `body`, shared with whoever else sends them (an image
  // kept for every client); null for none.
  std::shared_ptr<const std::string> sharedTail;
  // Bytes made while they are sent, after the shared ones; null for none.
  std::shared_ptr<HttpBodyProducer> producer;
  std::string trailer;  // sent last
  bool close = false;

  std::size_t ContentLength() const {
    return body.size() + (sharedTail ? sharedTail->size() : 0) + (producer ? producer->Size() : 0) +
           trailer.size();
  }
  // The status line and the headers, ending in the blank line.
  std::string HeaderText() const;

  static HttpResponse Text(int status, std::string text);
};

const char* ReasonPhrase(int status);

// Limits of a request.
struct HttpLimits {
  std::size_t headerBytes = 16 * 1024;
  std::size_t bodyBytes = 64 * 1024;
};

class HttpRequestParser {
public:
  enum class State { NeedMore, Complete, Malformed };

  explicit HttpRequestParser(HttpLimits limits = {}) : limits_(limits) {}

  // Adds bytes; returns the state after them. After Complete, Take() gives
  // the request and the parser goes on with the bytes that followed it.
  State Feed(std::string_view bytes);
  // Looks at the bytes already fed again (after Take()).
  State Continue() { return Feed({}); }
  HttpRequest Take();

  // For Malformed: the status to answer (400, 411, 413, 431, 501, 505) and why.
  int ErrorStatus() const { return errorStatus_; }
  const std::string& ErrorText() const { return errorText_; }
  // Whether any byte of a next request has arrived (its head, or bytes
  // buffered behind the last request).
  bool HasPending() const { return headDone_ || !buffer_.empty(); }

private:
  State Fail(int status, std::string text);
  State ParseHead(std::size_t headEnd);

  HttpLimits limits_;
  std::string buffer_;
  bool headDone_ = false;
  std::size_t bodyLength_ = 0;
  HttpRequest request_;
  State state_ = State::NeedMore;
  int errorStatus_ = 0;
  std::string errorText_;
};

// Percent-decoding; '+' becomes a blank when `plusIsBlank`. Nothing for a
// malformed escape.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsBlank);
bool IsUtf8(std::string_view text);
std::string ToLowerAscii(std::string_view text);

}  // namespace ambrel::alpaca
