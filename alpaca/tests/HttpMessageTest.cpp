// The request parser, the parameter decoding and the response text.
#include "alpaca/HttpMessage.h"

#include <gtest/gtest.h>

namespace ambrel::alpaca {
namespace {

using State = HttpRequestParser::State;

// Fed one byte at a time, so every possible break between two deliveries occurs, inside names,
// line ends and the body alike. The parser has to carry its progress from call to call.
TEST(HttpRequestParser, ReadsARequestDeliveredInPieces) {
  HttpRequestParser parser;
  const std::string text =
      "PUT /api/v1/camera/0/startexposure HTTP/1.1\r\nHost: x\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\nContent-Length: 22\r\n\r\nDuration=1.5&Light=true";
  // 22 bytes of body: "Duration=1.5&Light=tru"; the last byte starts the next request.
  State state = State::NeedMore;
  // The form text has 23 bytes; without its last one the input ends exactly with the announced 22,
  // so nothing may be pending after Take. Each view points at the loop variable, which the next
  // pass overwrites, so the parser must copy what it keeps.
  for (char c : text.substr(0, text.size() - 1)) state = parser.Feed(std::string_view(&c, 1));
  ASSERT_EQ(state, State::Complete);
  const HttpRequest request = parser.Take();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.path, "/api/v1/camera/0/startexposure");
  EXPECT_EQ(request.body, "Duration=1.5&Light=tru");
  // Sent as Content-Type and asked for in lower case: the lookup must not depend on the case.
  EXPECT_EQ(request.Header("content-type").value_or(""), "application/x-www-form-urlencoded");
  EXPECT_TRUE(request.KeepAlive());
  EXPECT_FALSE(parser.HasPending());
}

TEST(HttpRequestParser, AHeadWaitingForItsBodyIsPending) {
  HttpRequestParser parser;
  ASSERT_EQ(parser.Feed("PUT /a HTTP/1.1\r\nContent-Length: 4\r\n\r\n"), State::NeedMore);
  EXPECT_TRUE(parser.HasPending());  // no byte is buffered, yet a request is under way
  ASSERT_EQ(parser.Feed("a=1&"), State::Complete);
  // Until the finished request is taken it belongs to the parser; the check below is about the
  // state after that.
  parser.Take();
  EXPECT_FALSE(parser.HasPending());
}

TEST(HttpRequestParser, KeepsTheNextPipelinedRequest) {
  HttpRequestParser parser;
  // One Feed delivers both requests but must stop at the end of the first and hold the rest back.
  ASSERT_EQ(parser.Feed("GET /a?x=1 HTTP/1.1\r\n\r\nGET /b HTTP/1.0\r\n\r\n"), State::Complete);
  const HttpRequest first = parser.Take();
  EXPECT_EQ(first.path, "/a");
  EXPECT_EQ(first.query, "x=1");
  EXPECT_TRUE(parser.HasPending());
  // Continue parses the bytes already held, without new input. A connection that waited for more
  // bytes here would leave the second request unanswered.
  ASSERT_EQ(parser.Continue(), State::Complete);
  const HttpRequest second = parser.Take();
  EXPECT_EQ(second.path, "/b");
  EXPECT_FALSE(second.KeepAlive());  // HTTP/1.0 without keep-alive
}

TEST(HttpRequestParser, RefusesMalformedRequestsWithTheirStatus) {
  struct Case {
    const char* label;
    std::string text;
    int status;
  };
  // Low limits let short texts pass them: a length of 65 is one above 64, and the 300 letters
  // alone exceed 256. The other texts stay below both, so each is refused for its own reason.
  HttpLimits small;
  small.headerBytes = 256;
  small.bodyBytes = 64;
  // The two long headers differ in their end. The second has no closing blank line, so the refusal
  // must come while the head is still incomplete; otherwise the buffer could grow without bound.
  const Case cases[] = {
      {"no version", "GET /\r\n\r\n", 400},
      {"three blanks", "GET / x HTTP/1.1\r\n\r\n", 400},
      {"relative target", "GET api HTTP/1.1\r\n\r\n", 400},
      {"unknown version", "GET / HTTP/2.0\r\n\r\n", 505},
      {"not HTTP", "GET / FTP/1.1\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
      {"bad length", "PUT / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
      {"two lengths", "PUT / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"PUT without length", "PUT / HTTP/1.1\r\n\r\n", 411},
      {"chunked", "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"body too large", "PUT / HTTP/1.1\r\nContent-Length: 65\r\n\r\n", 413},
      {"header too large", "GET / HTTP/1.1\r\nX: " + std::string(300, 'a') + "\r\n\r\n", 431},
      {"endless header", "GET / HTTP/1.1\r\nX: " + std::string(300, 'a'), 431},
      {"bad escape in path", "GET /a%zz HTTP/1.1\r\n\r\n", 400},
      {"control byte in target", "GET /a\x01 HTTP/1.1\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    // A new parser for each case, so no case starts from the failed state of the one before.
    HttpRequestParser parser(small);
    EXPECT_EQ(parser.Feed(c.text), State::Malformed) << c.label;
    EXPECT_EQ(parser.ErrorStatus(), c.status) << c.label << ": " << parser.ErrorText();
  }
}

TEST(Parameters, DecodesAndFindsNames) {
  const auto parameters = Parameters::Parse("ClientID=7&clienttransactionid=42&Name=a+b%2Fc&Empty=&Flag");
  ASSERT_TRUE(parameters);
  // The flag true ignores the case of the name, so this finds the lower-case spelling in the text.
  EXPECT_EQ(parameters->Find("ClientTransactionID", true).value_or("-"), "42");
  EXPECT_FALSE(parameters->Find("ClientTransactionID", false));  // a form name is exact
  // A plus becomes a blank and %2F a slash.
  EXPECT_EQ(parameters->Find("Name", false).value_or("-"), "a b/c");
  // The fallback "-" tells a missing name from an empty value: "Empty=" and the bare "Flag" must
  // both be found, with an empty text.
  EXPECT_EQ(parameters->Find("Empty", false).value_or("-"), "");
  EXPECT_EQ(parameters->Find("Flag", false).value_or("-"), "");
  EXPECT_EQ(parameters->Find("ClientID", true).value_or("-"), "7");
}

TEST(Parameters, RefusesBadEncodings) {
  struct Case {
    const char* label;
    const char* text;
  };
  // The first three break the percent escape itself. The others are proper escapes whose bytes are
  // not valid UTF-8: C0 AF spells a slash in two bytes, and ED A0 80 would be U+D800. The last one
  // shows that names are checked like values.
  const Case cases[] = {
      {"short escape", "a=%4"},
      {"escape at the end", "a=%"},
      {"not hex", "a=%g1"},
      {"lone continuation byte", "a=%80"},
      {"overlong slash", "a=%C0%AF"},
      {"surrogate", "a=%ED%A0%80"},
      {"truncated sequence", "a=%E2%82"},
      {"bad name", "%FF=1"},
  };
  for (const Case& c : cases) EXPECT_FALSE(Parameters::Parse(c.text)) << c.label;
  // The truncated case above with its third byte added, so it is the missing byte that gets
  // refused there.
  EXPECT_TRUE(Parameters::Parse("a=%E2%82%AC"));  // the euro sign
}

TEST(HttpResponse, CountsTheSharedTailAndTrailer) {
  HttpResponse response;
  response.body = "ab";
  response.sharedTail = std::make_shared<const std::string>("cde");
  response.trailer = "}";
  response.close = true;
  const std::string head = response.HeaderText();
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // The length is the sum of the three parts, 2 + 3 + 1. Counting the body alone would make a
  // client stop after "ab" and take the rest for the next answer.
  EXPECT_NE(head.find("Content-Length: 6\r\n"), std::string::npos);
  EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
}

}  // namespace
}  // namespace ambrel::alpaca
