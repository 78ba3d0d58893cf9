/*
 * Turns the bytes of a connection into HTTP/1.x requests, one at a time, and writes the head of a
 * response. Bytes go through Feed, which gathers them in one buffer, has ParseHead read the
 * request line and headers once the blank line has arrived, then waits for the body that
 * Content-Length announced. Take hands the finished request over and readies the parser for the
 * next one on the same connection. A query stays encoded in the request; Parameters::Parse splits
 * and decodes it separately. The first error stops parsing and leaves a status and a text for the
 * answer.
 */
#include "alpaca/HttpMessage.h"

#include <cctype>
#include <charconv>

namespace ambrel::alpaca {

namespace {

// The value 0 to 15 of a hex digit in either case, or -1, which PercentDecode takes as a malformed
// escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Letters, digits and the listed marks; blanks, colons and control characters fail, so "Host :" is
// refused as a header name.
bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) !=
                                                            std::string_view::npos;
}

}  // namespace

// The cast to unsigned char matters: std::tolower has undefined behaviour for a negative char,
// which a byte from 0x80 up can be.
std::string ToLowerAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// Decodes in one pass, so "%2541" gives "%41", not "A". An escape cut short or with a non-hex
// digit fails the whole text. The result may hold any byte; the callers here check it with IsUtf8
// afterwards.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsBlank) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      result.push_back(static_cast<char>(high * 16 + low));
      // Skips the two digits; the loop's own step passes the '%'.
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      result.push_back(' ');
    } else {
      result.push_back(c);
    }
  }
  return result;
}

// Accepts well-formed sequences only, the empty text included. The lead byte gives the number of
// continuation bytes and the first bits of the code point; each continuation byte adds six. E2 82
// AC: 0x2, then 0x82, then 0x20AC.
bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    int extra = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // The minimum for the length refuses overlong forms: C0 80 decodes to 0, below 0x80.
    // Surrogates and values past 0x10FFFF are no valid code points either.
    if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

// Splits at '&' and at the first '=' before decoding, so an escaped separator stays part of its
// value: "a=1%262&b" gives a = "1&2" and b = "". Empty pairs are skipped, repeated names are kept
// in order, and one bad pair fails the whole text.
std::optional<Parameters> Parameters::Parse(std::string_view encoded) {
  Parameters parameters;
  while (!encoded.empty()) {
    const std::size_t amp = encoded.find('&');
    const std::string_view pair = encoded.substr(0, amp);
    encoded = amp == std::string_view::npos ? std::string_view() : encoded.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    auto name = PercentDecode(pair.substr(0, equals), true);
    auto value = PercentDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
    if (!name || !value || !IsUtf8(*name) || !IsUtf8(*value)) return std::nullopt;
    parameters.pairs_.emplace_back(std::move(*name), std::move(*value));
  }
  return parameters;
}

// With repeated names the first one wins. An empty result means the name is absent; a name without
// a value gives an empty string.
std::optional<std::string> Parameters::Find(std::string_view name, bool ignoreCase) const {
  for (const auto& [key, value] : pairs_)
    if (ignoreCase ? EqualsIgnoreCase(key, name) : key == name) return value;
  return std::nullopt;
}

// The comparison is exact, so the name must be passed in lower case, as ParseHead stores it. Of
// repeated headers the first is returned.
std::optional<std::string> HttpRequest::Header(std::string_view lowerName) const {
  for (const auto& [name, value] : headers)
    if (name == lowerName) return value;
  return std::nullopt;
}

// "close" wins over "keep-alive" when both are given. Without either, HTTP/1.1 keeps the
// connection open and HTTP/1.0 closes it.
bool HttpRequest::KeepAlive() const {
  const std::string connection = ToLowerAscii(Header("connection").value_or(""));
  if (connection.find("close") != std::string::npos) return false;
  if (versionMinor == 0) return connection.find("keep-alive") != std::string::npos;
  return true;
}

// A status sent without an entry here goes out as "Unknown".
const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

// Ends with the blank line that separates head from body; the body itself is not included.
std::string HttpResponse::HeaderText() const {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
  text += "Server: ambrel-alpaca\r\n";
  text += "Content-Type: " + contentType + "\r\n";
  text += "Content-Length: " + std::to_string(ContentLength()) + "\r\n";
  for (const auto& [name, value] : extraHeaders) text += name + ": " + value + "\r\n";
  if (close) text += "Connection: close\r\n";
  text += "\r\n";
  return text;
}

HttpResponse HttpResponse::Text(int status, std::string text) {
  HttpResponse response;
  response.status = status;
  response.contentType = "text/plain; charset=utf-8";
  response.body = std::move(text);
  return response;
}

// Malformed is final for Feed, which ignores further bytes from then on. Returning the state lets
// callers fail and return in one statement.
HttpRequestParser::State HttpRequestParser::Fail(int status, std::string text) {
  errorStatus_ = status;
  errorText_ = std::move(text);
  state_ = State::Malformed;
  return state_;
}

HttpRequestParser::State HttpRequestParser::Feed(std::string_view bytes) {
  if (state_ == State::Malformed) return state_;
  // Appended even when a request is already complete: these bytes belong to the next one and wait
  // in the buffer until after Take.
  buffer_.append(bytes.data(), bytes.size());
  if (state_ == State::Complete) return state_;
  if (!headDone_) {
    // Blank lines before a request are ignored (RFC 9112, 2.2).
    while (buffer_.size() >= 2 && buffer_.compare(0, 2, "\r\n") == 0) buffer_.erase(0, 2);
    const std::size_t end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) {
      // Without this check a sender that never ends its headers would grow the buffer without
      // bound.
      if (buffer_.size() > limits_.headerBytes)
        return Fail(431, "the header section exceeds " + std::to_string(limits_.headerBytes) + " bytes");
      return State::NeedMore;
    }
    // Measured to the end of the blank line, not by the buffer's size, since body bytes may have
    // arrived along with the head.
    if (end + 4 > limits_.headerBytes)
      return Fail(431, "the header section exceeds " + std::to_string(limits_.headerBytes) + " bytes");
    if (ParseHead(end) == State::Malformed) return state_;
    // Only after ParseHead, whose views point into the buffer; what it keeps are copies. headDone_
    // then stops later calls from parsing the head again.
    buffer_.erase(0, end + 4);
    headDone_ = true;
  }
  // A body length of 0 completes at once. With length 5 and "helloGET" buffered, "hello" becomes
  // the body and "GET" stays for the next request.
  if (buffer_.size() < bodyLength_) return State::NeedMore;
  request_.body = buffer_.substr(0, bodyLength_);
  buffer_.erase(0, bodyLength_);
  state_ = State::Complete;
  return state_;
}

// Takes the head without its closing blank line and fills request_ and bodyLength_. Success is
// reported as NeedMore, because Feed still has to see whether the body is there.
HttpRequestParser::State HttpRequestParser::ParseHead(std::size_t headEnd) {
  const std::string_view head(buffer_.data(), headEnd);
  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view requestLine = head.substr(0, lineEnd);
  const std::size_t sp1 = requestLine.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  // Exactly two blanks are allowed, so a doubled one is refused too.
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
      requestLine.find(' ', sp2 + 1) != std::string_view::npos)
    return Fail(400, "the request line is not METHOD TARGET VERSION");
  const std::string_view method = requestLine.substr(0, sp1);
  const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = requestLine.substr(sp2 + 1);
  if (method.empty()) return Fail(400, "the request has no method");
  for (char c : method)
    if (!IsTokenChar(c)) return Fail(400, "the method is not a token");
  if (target.empty() || target.front() != '/') return Fail(400, "the target is not an absolute path");
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      return Fail(400, "the target holds a control or non-ASCII byte");
  // "HTTP/2.0" gets 505, as a version this parser does not speak; anything not starting with
  // "HTTP/" gets 400. The length test comes first, so version[7] exists when it is read.
  if (version.size() != 8 || version.compare(0, 7, "HTTP/1.") != 0 || (version[7] != '0' && version[7] != '1'))
    return Fail(version.compare(0, 5, "HTTP/") == 0 ? 505 : 400, "the version is not HTTP/1.0 or HTTP/1.1");
  request_ = HttpRequest{};
  request_.method = std::string(method);
  request_.target = std::string(target);
  request_.versionMinor = version[7] - '0';
  const std::size_t question = target.find('?');
  // The '?' is searched before decoding, so "%3F" stays in the path. A '+' is kept as it is here,
  // unlike in a query.
  const auto path = PercentDecode(target.substr(0, question), false);
  if (!path || !IsUtf8(*path)) return Fail(400, "the path is not percent-encoded UTF-8");
  request_.path = *path;
  if (question != std::string_view::npos) request_.query = std::string(target.substr(question + 1));

  // A request without headers has no line end left in its head, so nothing remains to be read.
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
  std::optional<std::size_t> contentLength;
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      return Fail(400, "a header line is folded");
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return Fail(400, "a header line has no name");
    for (char c : line.substr(0, colon))
      if (!IsTokenChar(c)) return Fail(400, "a header name is not a token");
    const std::string name = ToLowerAscii(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (name == "content-length") {
      std::size_t length = 0;
      // The number must fill the whole value: signs, "12, 12" and values too large for size_t are
      // refused.
      const auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (error != std::errc() || ptr != value.data() + value.size() || value.empty())
        return Fail(400, "Content-Length is not a decimal number");
      // Equal repeats pass; different ones would leave the end of the body, and so the start of
      // the next request, ambiguous.
      if (contentLength && *contentLength != length) return Fail(400, "two Content-Length headers differ");
      contentLength = length;
    }
    if (name == "transfer-encoding") return Fail(501, "Transfer-Encoding is not supported: send Content-Length");
    request_.headers.emplace_back(name, std::string(value));
  }
  // Other methods without a length are taken to have no body.
  if (!contentLength && (request_.method == "PUT" || request_.method == "POST"))
    return Fail(411, request_.method + " needs a Content-Length");
  bodyLength_ = contentLength.value_or(0);
  if (bodyLength_ > limits_.bodyBytes)
    return Fail(413, "the body exceeds " + std::to_string(limits_.bodyBytes) + " bytes");
  return State::NeedMore;
}

// Call it once Feed has returned Complete. The buffer is kept, so a following request may already
// be there in full: Feed must run again, with no bytes if need be, to find it.
HttpRequest HttpRequestParser::Take() {
  HttpRequest request = std::move(request_);
  request_ = HttpRequest{};
  headDone_ = false;
  bodyLength_ = 0;
  state_ = State::NeedMore;
  return request;
}

}  // namespace ambrel::alpaca
