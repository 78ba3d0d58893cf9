// Alpaca over HTTP for the camera devices served, numbers 0, 1, ... : the
// management API, the common and camera members of the interface, ImageArray
// as ImageBytes or JSON, and the setup pages. It answers from each device
// owner's kept state and hands every change to that owner. Handle may be
// called on any number of HTTP threads at once.
#pragma once

#include "alpaca/CameraOwner.h"
#include "alpaca/HttpMessage.h"
#include "alpaca/RequestGuard.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::alpaca {

// A device served: its owner and its UniqueID.
struct ServedDevice {
  CameraOwner* owner = nullptr;
  std::string uniqueId;
};

struct ServerIdentity {
  std::string version;   // this server's
  std::function<std::vector<std::string>()> recentLog;  // the log's last lines for the setup page; may be empty
  std::string listen = "127.0.0.1";     // the address served
  std::vector<std::string> allowHosts;  // DNS names allowed in Host besides the local ones
};

class AlpacaApi {
public:
  // `devices` in the order of their numbers; at least one.
  AlpacaApi(std::vector<ServedDevice> devices, ServerIdentity identity);

  HttpResponse Handle(const HttpRequest& request);
  // The port served, once the listener has it (pages of this server are
  // told from pages of others by it).
  void SetPort(uint16_t port) { guard_.SetPort(port); }

private:
  HttpResponse Management(const HttpRequest& request, const std::string& path);
  HttpResponse Device(const HttpRequest& request, CameraOwner& owner, const std::string& member);
  HttpResponse ImageArray(const HttpRequest& request, const CameraOwner& owner, uint32_t clientTransaction);
  // The page of every device, or of device `number` (where its form is posted).
  HttpResponse Setup(const HttpRequest& request, std::optional<std::size_t> number);
  // The device a URL's number names: digits of a number below the count.
  std::optional<std::size_t> DeviceNumber(const std::string& text) const;
  uint32_t NextServerTransaction() { return ++serverTransaction_; }

  const std::vector<ServedDevice> devices_;
  const ServerIdentity identity_;
  RequestGuard guard_;
  const std::string setupToken_;  // random, of this run: the setup form must return it
  std::atomic<uint32_t> serverTransaction_{0};
};

// The UniqueID of a camera device: the same text for the same plug-in (its
// name and version), the same camera (the name the listing gives), the same
// camera record ("CCD#") and the same place among the devices that share
// all three (`occurrence`, from 0), in the form of a GUID; the first device
// of a plug-in and camera on record 1 keeps the text of a server of one
// device.
std::string UniqueIdFor(const std::string& plugin, const std::string& camera, int ccd = 1, int occurrence = 0);

}  // namespace ambrel::alpaca
