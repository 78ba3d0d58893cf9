// Alpaca over HTTP for one camera, device 0: the management API, the common
// and camera members of the interface, ImageArray as ImageBytes or JSON, and
// the setup pages. It answers from the owner's kept state and hands every
// change to the owner. Handle may be called on any number of HTTP threads at
// once.
#pragma once

#include "alpaca/CameraOwner.h"
#include "alpaca/HttpMessage.h"
#include "alpaca/RequestGuard.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ambrel::alpaca {

struct ServerIdentity {
  std::string uniqueId;  // of the camera device
  std::string version;   // this server's
  std::function<std::vector<std::string>()> recentLog;  // the log's last lines for the setup page; may be empty
  std::string listen = "127.0.0.1";     // the address served
  std::vector<std::string> allowHosts;  // DNS names allowed in Host besides the local ones
};

class AlpacaApi {
public:
  AlpacaApi(CameraOwner& owner, ServerIdentity identity);

  HttpResponse Handle(const HttpRequest& request);
  // The port served, once the listener has it (pages of this server are
  // told from pages of others by it).
  void SetPort(uint16_t port) { guard_.SetPort(port); }

private:
  HttpResponse Management(const HttpRequest& request, const std::string& path);
  HttpResponse Device(const HttpRequest& request, const std::string& member);
  HttpResponse ImageArray(const HttpRequest& request, uint32_t clientTransaction);
  HttpResponse Setup(const HttpRequest& request);
  uint32_t NextServerTransaction() { return ++serverTransaction_; }

  CameraOwner& owner_;
  const ServerIdentity identity_;
  RequestGuard guard_;
  const std::string setupToken_;  // random, of this run: the setup form must return it
  std::atomic<uint32_t> serverTransaction_{0};
};

// The UniqueID of a camera: the same text for the same plug-in (its name and
// version) and the same camera (the name the listing gives), in the form
// of a GUID.
std::string UniqueIdFor(const std::string& plugin, const std::string& camera);

}  // namespace ambrel::alpaca
