// What the server and a plug-in's worker process say to each other, as the
// host kit's channel messages (hostkit/WorkerChannel.h): the server's orders
// on the worker's standard input, one at a time, and the worker's answer to
// each on its channel. Pure, any thread.
//
//   order                          answer
//   (none: the worker's first)     "ready" + the identification record's texts, or "unloadable" + why
//   "run" + the command's lines    "answer" + the exchange (EncodeExchange)
//   "language" + the language id   "language" + the module handle ActivateLang_DLL gave
//   "map" + name + bytes           "mapped" + the block's address in the worker, or "refused" + why
//   "unmap" + name                 "unmapped"
//   (the end of its input)         the worker ends with exit status 0
//
// A crash on any of the worker's threads is written as the host kit's crash
// message ("crash" + code + address + thread) instead of an answer.
#pragma once

#include "hostkit/Exchange.h"
#include "hostkit/PluginHost.h"

#include <optional>
#include <string>
#include <vector>

namespace ambrel::alpaca::worker {

inline constexpr const char* kReady = "ready";
inline constexpr const char* kUnloadable = "unloadable";
inline constexpr const char* kRun = "run";
inline constexpr const char* kAnswer = "answer";
inline constexpr const char* kLanguage = "language";
inline constexpr const char* kMap = "map";
inline constexpr const char* kMapped = "mapped";
inline constexpr const char* kRefused = "refused";
inline constexpr const char* kUnmap = "unmap";
inline constexpr const char* kUnmapped = "unmapped";
inline constexpr const char* kCrash = "crash";

// The "run" order of a command: its lines, the name first.
std::vector<std::string> RunOrder(const std::vector<std::u16string>& lines);
std::vector<std::u16string> CommandLines(const std::vector<std::string>& order);

// An exchange after its kind word: the line count, whether a failure was
// raised and its message, the reason line, the lines read, then every
// buffer. The command's lines are the order's, not sent back.
std::vector<std::string> EncodeExchange(const hostkit::Exchange& exchange);
// Nothing when the fields are not an exchange.
std::optional<hostkit::Exchange> DecodeExchange(const std::vector<std::string>& message,
                                                std::vector<std::u16string> command);

std::vector<std::string> EncodeIdentity(const hostkit::DriverIdentity& identity);
std::optional<hostkit::DriverIdentity> DecodeIdentity(const std::vector<std::string>& message);

}  // namespace ambrel::alpaca::worker
