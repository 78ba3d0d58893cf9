// The channel between a supervisor and its worker: each message one line,
// its fields escaped, cut back into the same fields however the bytes come;
// and the Win32 command line of a worker, read back as its arguments.
#include "hostkit/WorkerChannel.h"
#include "hostkit/WorkerProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ambrel::hostkit {
namespace {

// Reads a whole byte string in one feed and drains the reader. A tail without its line end yields
// no message, so the count of messages returned also tells how many lines were complete.
std::vector<ChannelMessage> FedAtOnce(const std::string& bytes) {
  MessageReader reader;
  reader.Feed(bytes.data(), bytes.size());
  std::vector<ChannelMessage> messages;
  ChannelMessage message;
  while (reader.Next(message)) messages.push_back(message);
  return messages;
}

// One table serves both directions: the fields must encode to the line, and the line must read
// back as the same fields. A row added here therefore checks the escaping and its undoing
// together.
TEST(WorkerChannel, EncodesEachMessageAsOneEscapedLine) {
  struct Case {
    const char* label;
    std::vector<std::string> fields;
    std::string line;
  };
  // The separators are real tabs and the line ends real newlines, so a tab, CR, newline or
  // backslash inside a field has to go out as a backslash and a second character. The field of a
  // backslash and a t goes out as two backslashes and a t; were the backslash not doubled, it
  // would read back as a tab.
  const Case cases[] = {
      {"a kind alone", {"end"}, "end\n"},
      {"fields after the kind", {"call", "OPEN_Driver", "7"}, "call\tOPEN_Driver\t7\n"},
      {"a tab inside a field", {"result", "a\tb"}, "result\ta\\tb\n"},
      {"a newline and a CR", {"result", "one\r\ntwo"}, "result\tone\\r\\ntwo\n"},
      {"a backslash", {"path", "C:\\plug\\in"}, "path\tC:\\\\plug\\\\in\n"},
      {"a backslash before a t", {"x", "\\t"}, "x\t\\\\t\n"},
      {"an empty field between two", {"fault", "", "last"}, "fault\t\tlast\n"},
      {"an empty last field", {"result", "PASS", ""}, "result\tPASS\t\n"},
      {"bytes above 0x7F kept", {"text", "\xC3\xA9t\xC3\xA9"}, "text\t\xC3\xA9t\xC3\xA9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(EncodeMessage(c.fields), c.line);
    const std::vector<ChannelMessage> back = FedAtOnce(c.line);
    // Asserted, since back[0] is read next and would not exist if the line gave no message.
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].fields, c.fields);
    EXPECT_EQ(back[0].Kind(), c.fields[0]);
  }
}

// Kind() is field 0, and a message without fields answers "" for it too. Callers may thus ask for
// a field by number without checking how many came, but cannot tell an absent field from an empty
// one.
TEST(WorkerChannel, ReadsFieldsByNumberWithEmptyPastTheEnd) {
  ChannelMessage message;
  EXPECT_EQ(message.Kind(), "");
  EXPECT_EQ(message.Field(3), "");
  message.fields = {"crash", "0xC0000005", "0x0040123A", "main"};
  EXPECT_EQ(message.Kind(), "crash");
  EXPECT_EQ(message.Field(0), "crash");
  EXPECT_EQ(message.Field(2), "0x0040123A");
  EXPECT_EQ(message.Field(3), "main");
  EXPECT_EQ(message.Field(4), "");
}

TEST(WorkerChannel, CutsMessagesAcrossFeedsOfAnySize) {
  const std::vector<std::vector<std::string>> sent = {
      {"step", "connection"}, {"result", "a\tb\nc", ""}, {"call", "x\\"}, {"end"}};
  std::string bytes;
  // The four lines take 16, 16, 9 and 4 bytes, 45 in all. Pieces of 25 bytes, for example, end the
  // first feed between the backslash and the t of the escaped tab.
  for (const auto& fields : sent) bytes += EncodeMessage(fields);
  // Every size of piece, 1 byte up to all at once: an escape, a field
  // separator and a line end each cut between two feeds somewhere.
  for (std::size_t piece = 1; piece <= bytes.size(); ++piece) {
    SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
    MessageReader reader;
    std::vector<std::vector<std::string>> got;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      // The last piece may be shorter: pieces of 44 leave a feed of one byte, the final newline.
      reader.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
      ChannelMessage message;
      while (reader.Next(message)) got.push_back(message.fields);
    }
    EXPECT_EQ(got, sent);
  }
}

TEST(WorkerChannel, HoldsBackALineUntilItsEnd) {
  MessageReader reader;
  ChannelMessage message;
  // The lengths are counted by hand, without the literal's terminating null: 9 bytes here, 11 in
  // the second feed, where each newline counts as one.
  reader.Feed("step\tconn", 9);
  EXPECT_FALSE(reader.Next(message));
  reader.Feed("ection\n\nend", 11);
  ASSERT_TRUE(reader.Next(message));
  EXPECT_EQ(message.fields, (std::vector<std::string>{"step", "connection"}));
  ASSERT_TRUE(reader.Next(message)) << "an empty line is a message without a kind";
  EXPECT_EQ(message.Kind(), "");
  EXPECT_FALSE(reader.Next(message)) << "\"end\" has no line end yet";
}

// In the command line a backslash stands for itself unless a run of them meets a quote; such a run
// is doubled, and a quote of the argument gets one more. Two backslashes before a quote become 2 *
// 2 + 1 = 5. The closing quote counts as well, so the quoted folder ends in two backslashes while
// the unquoted one keeps its single one.
TEST(WorkerProcess, QuotesTheCommandLineAsWindowsReadsItBack) {
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::u16string line;
  };
  const Case cases[] = {
      {"plain words", {"--ccd", "1"}, u"C:\\w.exe --ccd 1"},
      {"a blank", {"my plug.dll"}, u"C:\\w.exe \"my plug.dll\""},
      {"an empty argument", {""}, u"C:\\w.exe \"\""},
      {"a quote", {"a\"b"}, u"C:\\w.exe \"a\\\"b\""},
      {"backslashes before a quote", {"a\\\\\"b"}, u"C:\\w.exe \"a\\\\\\\\\\\"b\""},
      {"backslashes at the end of a quoted one", {"C:\\my dir\\"}, u"C:\\w.exe \"C:\\my dir\\\\\""},
      {"backslashes in a plain word", {"C:\\dir\\"}, u"C:\\w.exe C:\\dir\\"},
      {"a tab", {"a\tb"}, u"C:\\w.exe \"a\tb\""},
      {"UTF-8 text", {"\xC3\xA9"}, u"C:\\w.exe \u00E9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CommandLineOf(u"C:\\w.exe", c.arguments), c.line);
  }
  // The program's own path is quoted by its blank like an argument, and no blank trails when there
  // are no arguments.
  EXPECT_EQ(CommandLineOf(u"C:\\Program Files\\w.exe", {}), u"\"C:\\Program Files\\w.exe\"");
}

}  // namespace
}  // namespace ambrel::hostkit
