// The server's output as the tray launcher reads it: split into lines, the
// address of its ready line ("ambrel-alpaca ready at http://HOST:PORT/ ...")
// and its last line, which says why a server that ended on its own ended.
// Pure; used by one thread at a time (its owner locks it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ambrel::tray {

class ServerOutput {
public:
  // Bytes as they come from the server's output; a line ends at "\n".
  void Add(std::string_view bytes);
  // "HOST:PORT" of the ready line; none before it.
  std::optional<std::string> Address() const { return address_; }
  // The last complete line that is not empty, without its end ("\r\n" too);
  // the unfinished rest when the output ended without a line end.
  std::string LastLine() const;

private:
  void Line(std::string line);

  std::string partial_;
  std::string last_;
  std::optional<std::string> address_;
};

}  // namespace ambrel::tray
