/*
 * Turns HTTP requests into answers of the Alpaca camera protocol and a small HTML setup page.
 * Handle passes a request through the guard, then routes it by path to Management, Setup or
 * Device. Device parses the parameters, looks the name up in the Members table, and runs a getter
 * on a CameraView or a putter on the CameraOwner. Two exceptions carry failures: BadRequest
 * becomes a plain HTTP error in Handle, AlpacaFailure becomes a JSON envelope with an error number
 * in Device. Image downloads take their own route through ImageArray, because their bodies are
 * shared or produced while being sent.
 */
#include "alpaca/AlpacaApi.h"

#include "alpaca/ImageJsonBody.h"
#include "alpaca/ImageMemory.h"

#include "alpaca/SetupPage.h"
#include "platform/TextConversion.h"
#include "hostkit/CalendarTime.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <random>

namespace ambrel::alpaca {

using Json = nlohmann::json;

namespace {

constexpr int kInterfaceVersion = 4;
// The largest binning offered: the camera library's limit, within the
// visible area.
constexpr int kLibraryMaxBinning = 16;

// ---------------------------------------------------------------------------
// Parameters of a request: GET query names without regard to case, PUT form
// names exactly as the reference spells them.

class Arguments {
public:
  // Keeps a reference to the parameters, so the Parameters object must outlive this one. The
  // member name serves as the prefix of the error texts.
  Arguments(const Parameters& parameters, bool ignoreCase, std::string member)
      : parameters_(parameters), ignoreCase_(ignoreCase), member_(std::move(member)) {}

  // A missing parameter is a bad request, but one that is present and empty is returned as an
  // empty string; the typed readers below refuse that themselves.
  std::string Text(const char* name) const {
    auto value = parameters_.Find(name, ignoreCase_);
    if (!value) throw BadRequest(member_ + ": the request has no parameter " + name);
    return *value;
  }
  // The value is lower-cased before the comparison, so True, TRUE and true are alike, while 1 or
  // yes is refused.
  bool Boolean(const char* name) const {
    const std::string value = ToLowerAscii(Text(name));
    if (value == "true") return true;
    if (value == "false") return false;
    throw BadRequest(member_ + ": " + name + "=" + Text(name) + " is not True or False");
  }
  int Integer(const char* name) const {
    const std::string value = Text(name);
    int result = 0;
    const auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), result);
    // The whole text must be consumed: "12" passes, but "12.0" stops at the dot and is refused, as
    // are "+12", " 12" and a number too large for an int.
    if (value.empty() || error != std::errc() || ptr != value.data() + value.size())
      throw BadRequest(member_ + ": " + name + "=" + value + " is not an integer");
    return result;
  }
  double Real(const char* name) const {
    const std::string value = Text(name);
    std::size_t used = 0;
    double result = 0;
    try {
      result = std::stod(value, &used);
    } catch (const std::exception&) {
      // Zero characters used makes the size comparison below fail for text that std::stod could
      // not read or that is out of range.
      used = 0;
    }
    // The test for empty text is needed because zero characters used would equal its zero size.
    // "1.5s" fails with 3 of 4 characters used, and "inf" and "nan", which std::stod accepts, fail
    // the finite test.
    if (value.empty() || used != value.size() || !std::isfinite(result))
      throw BadRequest(member_ + ": " + name + "=" + value + " is not a number");
    return result;
  }
  // A client or transaction number: a uint32, 0 when missing; a value that
  // is not one (empty, blank, negative, not a number, too large) is a bad
  // request.
  uint32_t Id(const char* name) const {
    auto value = parameters_.Find(name, ignoreCase_);
    uint32_t result = 0;
    if (!value) return 0;
    // Parsing into an unsigned type makes std::from_chars reject a minus sign, so "-1" is an error
    // and does not wrap to 4294967295.
    const auto [ptr, error] = std::from_chars(value->data(), value->data() + value->size(), result);
    if (value->empty() || error != std::errc() || ptr != value->data() + value->size())
      throw BadRequest(member_ + ": " + name + "=" + *value + " is not a number from 0 to 4294967295");
    return result;
  }

private:
  const Parameters& parameters_;
  bool ignoreCase_;
  std::string member_;
};

// Ends a member's work with a protocol error, which Device catches and puts into the JSON
// envelope. The noreturn mark lets functions that must return a value finish with a call to it.
[[noreturn]] void Fail(AlpacaError error, const std::string& message) { throw AlpacaFailure(error, message); }

// Returns the view it was given, so that a getter can check the connection and read a field in one
// expression. A lost worker is reported ahead of the plain "not connected", so that the client
// learns the cause.
const CameraView& Connected(const CameraView& view) {
  if (view.link == LinkState::Connected) return view;
  if (!view.workerLoss.empty())
    Fail(AlpacaError::DriverFailure, view.workerLoss + "; the camera is not connected: connect again");
  Fail(AlpacaError::NotConnected, "the camera is not connected");
}

// The current readout mode, with the connection checked first. The reference points to data
// reached through the view, so it must not be kept longer than the view.
const CameraFacts::Mode& ModeOf(const CameraView& view) {
  const CameraFacts::Mode* mode = Connected(view).Mode();
  if (!mode) Fail(AlpacaError::InvalidOperation, "the readout mode is not described");
  return *mode;
}

// The same limit holds for both axes: the smallest of 16, the width and the height of the visible
// area. An area of 4000 x 10 gives 10, and an empty area still gives 1, so the range 1 ..
// MaxBinning is not empty. A mode without binning gives 1.
int MaxBinning(const CameraView& view) {
  const CameraFacts::Mode& mode = ModeOf(view);
  if (!mode.binning) return 1;
  return std::max(1, std::min({kLibraryMaxBinning, mode.area.width, mode.area.height}));
}

// Turns an Outcome returned by the owner into the exception the members use, so that a putter can
// end with one call.
void Check(const Outcome& outcome) {
  if (!outcome.Ok()) throw AlpacaFailure(outcome.error, outcome.message);
}

HttpResponse JsonResponse(const Json& body) {
  HttpResponse response;
  // With the replace handler, bytes that are not valid UTF-8 come out as the replacement
  // character. The default handler would throw, and a name or message from outside could then cost
  // the client its answer.
  response.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  return response;
}

// The fields common to the JSON answers. The client's number is echoed so that it can match answer
// to request; callers add Value themselves where there is one.
Json Envelope(uint32_t client, uint32_t server, AlpacaError error, const std::string& message) {
  Json body;
  body["ClientTransactionID"] = client;
  body["ServerTransactionID"] = server;
  body["ErrorNumber"] = static_cast<int32_t>(error);
  body["ErrorMessage"] = message;
  return body;
}

// Used both for the name member and for the list of configured devices, so that the two agree.
std::string Name(const CameraView& view) { return ToUtf8(view.identity.name) + " camera over Alpaca"; }

// Names the plug-in and, when the view has one, the listed camera. It checks no connection, so it
// can be answered before a client connects.
std::string Description(const CameraView& view) {
  std::string text = ToUtf8(view.identity.description) + " " + ToUtf8(view.identity.name) + " " +
                     ToUtf8(view.identity.version);
  if (!view.listedCamera.empty()) text += ", camera " + view.listedCamera;
  return text;
}

// ---------------------------------------------------------------------------
// The members.

using Getter = std::function<Json(const CameraView&)>;
using Putter = std::function<void(CameraOwner&, const Arguments&)>;

// A member: how it is read and how it is written. Each one checks the
// connection itself: the common members answer without one.
struct Member {
  // Both arguments have defaults and the constructor is implicit, so a table entry with a single
  // function in braces is a read-only member.
  Member(Getter get = nullptr, Putter put = nullptr) : get(std::move(get)), put(std::move(put)) {}
  Getter get;  // null: not readable
  Putter put;  // null: not writable
};

Getter NotImplemented(const std::string& why) {
  // The reason is captured by value because the function lives in the table long after the
  // argument is gone. The connection is not checked: the answer is the same with or without a
  // camera.
  return [why](const CameraView&) -> Json { Fail(AlpacaError::NotImplemented, why); };
}
// A member not offered: its parameters are read first, so that a malformed
// request is a bad request as for any member.
Putter NotImplementedPut(const std::string& why, std::function<void(const Arguments&)> read = nullptr) {
  return [why, read](CameraOwner&, const Arguments& arguments) {
    if (read) read(arguments);
    Fail(AlpacaError::NotImplemented, why);
  };
}

// A setting kept by the server, with its check.
Putter SettingPut(const char* name, std::function<void(FrameSettings&, const CameraView&, int)> set) {
  // The name is captured as a pointer, not as text, so it must be a string literal or otherwise
  // live as long as the table.
  return [name, set](CameraOwner& owner, const Arguments& arguments) {
    const int value = arguments.Integer(name);
    // The connection check, the range check and the change all run inside ChangeSettings, on the
    // settings and view it passes in, so the value is judged against the same view that the change
    // goes with.
    Check(owner.ChangeSettings([&](FrameSettings& settings, const CameraView& view) {
      try {
        Connected(view);
        set(settings, view, value);
      } catch (const AlpacaFailure& failure) {
        // The failure is handed back as an Outcome instead of being thrown through ChangeSettings;
        // Check throws it again once that call has returned. A set function must therefore check
        // before it assigns, as a failure does not undo what it has already written.
        return Outcome::Failure(failure.Error(), failure.what());
      }
      return Outcome::Success();
    }));
  };
}

// Accepts both ends of the range: with a maximum of 16, 1 and 16 pass while 0 and 17 are invalid
// values. The parameter name is only for the message.
void BinningCheck(const CameraView& view, int value, const char* name) {
  if (value < 1 || value > MaxBinning(view))
    Fail(AlpacaError::InvalidValue, std::string(name) + " " + std::to_string(value) + " is outside 1 .. " +
                                        std::to_string(MaxBinning(view)));
}

// The table of members by name, in lower case as the URLs spell them. A name that is absent here
// is a bad request in Device; a name with a null getter or putter exists but refuses that method.
const std::map<std::string, Member>& Members() {
  // A local static is built once, on the first call, and is constant afterwards, so threads can
  // read it without a lock.
  static const std::map<std::string, Member> members = [] {
    std::map<std::string, Member> m;
    const std::string noGain = "the plug-in reports no gain setting";
    const std::string noOffset = "the plug-in reports no offset setting";
    // Common members.
    m["connected"] = {[](const CameraView& v) -> Json { return v.link == LinkState::Connected; },
                      [](CameraOwner& owner, const Arguments& a) {
                        Check(a.Boolean("Connected") ? owner.RequestConnect(true) : owner.RequestDisconnect());
                      }};
    m["connect"] = {nullptr, [](CameraOwner& owner, const Arguments&) { Check(owner.RequestConnect(false)); }};
    m["disconnect"] = {nullptr, [](CameraOwner& owner, const Arguments&) { Check(owner.RequestDisconnect()); }};
    m["connecting"] = {[](const CameraView& v) -> Json { return v.link == LinkState::Connecting; }, nullptr};
    m["description"] = {[](const CameraView& v) -> Json { return Description(v); }, nullptr};
    m["driverinfo"] = {[](const CameraView& v) -> Json {
                         return "ambrel-alpaca: an Alpaca camera server for the plug-in " + ToUtf8(v.identity.name) +
                                " " + ToUtf8(v.identity.version);
                       },
                       nullptr};
    m["driverversion"] = {[](const CameraView&) -> Json { return AMBREL_VERSION; }, nullptr};
    m["interfaceversion"] = {[](const CameraView&) -> Json { return kInterfaceVersion; }, nullptr};
    m["name"] = {[](const CameraView& v) -> Json { return Name(v); }, nullptr};
    m["supportedactions"] = {[](const CameraView&) -> Json { return Json::array(); }, nullptr};
    m["action"] = {nullptr,
                   [](CameraOwner&, const Arguments& a) {
                     // The values are not used. Reading them makes a request that lacks one a bad
                     // request instead of an unsupported action.
                     a.Text("Action");
                     a.Text("Parameters");
                     Fail(AlpacaError::ActionNotImplemented, "the server offers no actions");
                   }};
    for (const char* command : {"commandblind", "commandbool", "commandstring"})
      m[command] = {nullptr, NotImplementedPut("raw commands are not offered", [](const Arguments& a) {
                      a.Text("Command");
                      a.Boolean("Raw");
                    })};
    // Gathers several readings from one view, so they belong to the same moment, which separate
    // requests cannot promise.
    m["devicestate"] = {[](const CameraView& v) -> Json {
                          Connected(v);
                          Json state = Json::array();
                          auto add = [&](const char* name, Json value) {
                            state.push_back({{"Name", name}, {"Value", std::move(value)}});
                          };
                          add("CameraState", static_cast<int>(v.state));
                          // Left out, rather than sent as null or zero, while no temperature has
                          // been read; ccdtemperature answers that case with an error.
                          if (v.temperature) add("CCDTemperature", *v.temperature);
                          add("ImageReady", v.imageReady);
                          add("IsPulseGuiding", false);
                          add("PercentCompleted", v.percent);
                          add("TimeStamp", hostkit::IsoText(platform::UtcNow()));
                          return state;
                        },
                        nullptr};

    // Camera members kept by the server.
    m["binx"] = {[](const CameraView& v) -> Json { return Connected(v).settings.binX; },
                 SettingPut("BinX", [](FrameSettings& s, const CameraView& v, int value) {
                   BinningCheck(v, value, "BinX");
                   s.binX = value;
                   // A mode that cannot bin the axes differently keeps them equal: writing BinX=2
                   // sets 2 x 2. Writing BinY does the same the other way round, so the last write
                   // of either decides both.
                   if (!ModeOf(v).anyBinning) s.binY = value;
                 })};
    m["biny"] = {[](const CameraView& v) -> Json { return Connected(v).settings.binY; },
                 SettingPut("BinY", [](FrameSettings& s, const CameraView& v, int value) {
                   BinningCheck(v, value, "BinY");
                   s.binY = value;
                   if (!ModeOf(v).anyBinning) s.binX = value;
                 })};
    // The frame is checked against the visible area when the exposure starts.
    m["startx"] = {[](const CameraView& v) -> Json { return Connected(v).settings.startX; },
                   SettingPut("StartX", [](FrameSettings& s, const CameraView&, int value) { s.startX = value; })};
    m["starty"] = {[](const CameraView& v) -> Json { return Connected(v).settings.startY; },
                   SettingPut("StartY", [](FrameSettings& s, const CameraView&, int value) { s.startY = value; })};
    m["numx"] = {[](const CameraView& v) -> Json { return Connected(v).settings.numX; },
                 SettingPut("NumX", [](FrameSettings& s, const CameraView&, int value) { s.numX = value; })};
    m["numy"] = {[](const CameraView& v) -> Json { return Connected(v).settings.numY; },
                 SettingPut("NumY", [](FrameSettings& s, const CameraView&, int value) { s.numY = value; })};
    m["readoutmode"] = {[](const CameraView& v) -> Json { return Connected(v).settings.readoutMode; },
                        SettingPut("ReadoutMode", [](FrameSettings& s, const CameraView& v, int value) {
                          // SettingPut has already checked the connection when this runs. The
                          // count is cast to int so that the comparison is signed: with 3 modes, 0
                          // to 2 pass.
                          if (value < 0 || value >= static_cast<int>(v.facts.modes.size()))
                            Fail(AlpacaError::InvalidValue, "ReadoutMode " + std::to_string(value) +
                                                                " names none of the " +
                                                                std::to_string(v.facts.modes.size()) + " modes");
                          s.readoutMode = value;
                        })};
    // The position of a name in this list is the number that readoutmode takes and returns.
    m["readoutmodes"] = {[](const CameraView& v) -> Json {
      Json names = Json::array();
      for (const auto& mode : Connected(v).facts.modes) names.push_back(mode.name);
      return names;
    }};
    m["fastreadout"] = {[](const CameraView& v) -> Json { return Connected(v).settings.fastReadout; },
                        [](CameraOwner& owner, const Arguments& a) {
                          // Unlike the frame settings, this goes to the owner as a request of its
                          // own, outside SettingPut, so the connection is checked here. The setup
                          // page makes the same request without this check.
                          if (owner.View().link != LinkState::Connected)
                            Fail(AlpacaError::NotConnected, "the camera is not connected");
                          Check(owner.RequestFastReadout(a.Boolean("FastReadout")));
                        }};

    // What the camera reported.
    m["cameraxsize"] = {[](const CameraView& v) -> Json { return ModeOf(v).area.width; }};
    m["cameraysize"] = {[](const CameraView& v) -> Json { return ModeOf(v).area.height; }};
    m["pixelsizex"] = {[](const CameraView& v) -> Json { return Connected(v).facts.pixelSizeX; }};
    m["pixelsizey"] = {[](const CameraView& v) -> Json { return Connected(v).facts.pixelSizeY; }};
    m["maxbinx"] = {[](const CameraView& v) -> Json { return MaxBinning(v); }};
    m["maxbiny"] = {[](const CameraView& v) -> Json { return MaxBinning(v); }};
    m["canasymmetricbin"] = {[](const CameraView& v) -> Json { return ModeOf(v).binning && ModeOf(v).anyBinning; }};
    m["maxadu"] = {[](const CameraView& v) -> Json {
      // The clamp keeps the shift and its result within an int: 16 bits give 65535 and 31 bits
      // give 2147483647, the largest int. A depth of 32 would shift by the full width of the type,
      // which is undefined, and 0 is treated as 1.
      const int bits = std::min(31, std::max(1, ModeOf(v).bitsPerPixel));
      return static_cast<int>((1u << bits) - 1u);
    }};
    m["sensorname"] = {[](const CameraView& v) -> Json { return Connected(v).facts.sensorName; }};
    m["sensortype"] = {[](const CameraView& v) -> Json { return Connected(v).facts.isColor ? 1 : 0; }};
    m["bayeroffsetx"] = {NotImplemented("the sensor is monochrome: it has no Bayer matrix")};
    m["bayeroffsety"] = {NotImplemented("the sensor is monochrome: it has no Bayer matrix")};
    m["hasshutter"] = {[](const CameraView& v) -> Json { return Connected(v).facts.hasShutter; }};
    // The comma operator runs Connected for its exception and then yields the constant. The
    // constant members below use the same form, so that they too report a missing connection.
    m["exposuremin"] = {[](const CameraView& v) -> Json { return Connected(v), 0.0; }};
    m["exposuremax"] = {[](const CameraView& v) -> Json { return Connected(v).facts.exposureMax; }};
    m["exposureresolution"] = {[](const CameraView& v) -> Json { return Connected(v), 0.001; }};
    m["canabortexposure"] = {[](const CameraView& v) -> Json { return Connected(v), true; }};
    m["canstopexposure"] = {[](const CameraView& v) -> Json { return Connected(v), false; }};
    m["canfastreadout"] = {[](const CameraView& v) -> Json { return Connected(v), true; }};
    m["canpulseguide"] = {[](const CameraView& v) -> Json { return Connected(v), false; }};
    m["ispulseguiding"] = {[](const CameraView& v) -> Json { return Connected(v), false; }};
    m["cangetcoolerpower"] = {[](const CameraView& v) -> Json { return Connected(v), false; }};
    m["cansetccdtemperature"] = {[](const CameraView& v) -> Json { return Connected(v).facts.canCool; }};
    m["electronsperadu"] = {NotImplemented("the plug-in reports no gain in electrons per ADU")};
    m["fullwellcapacity"] = {NotImplemented("the plug-in reports no full well capacity")};
    m["coolerpower"] = {NotImplemented("the protocol reports no cooler power")};
    m["heatsinktemperature"] = {NotImplemented("the protocol reports no heat sink temperature")};
    // Reading and writing give the same reason, but a PUT whose Gain is missing or not an integer
    // is a bad request first.
    m["gain"] = {NotImplemented(noGain), NotImplementedPut(noGain, [](const Arguments& a) { a.Integer("Gain"); })};
    for (const char* name : {"gainmin", "gainmax", "gains"}) m[name] = {NotImplemented(noGain)};
    m["offset"] = {NotImplemented(noOffset),
                   NotImplementedPut(noOffset, [](const Arguments& a) { a.Integer("Offset"); })};
    for (const char* name : {"offsetmin", "offsetmax", "offsets"}) m[name] = {NotImplemented(noOffset)};
    m["subexposureduration"] = {NotImplemented("the protocol takes single exposures only"),
                                NotImplementedPut("the protocol takes single exposures only",
                                                  [](const Arguments& a) { a.Real("SubExposureDuration"); })};
    m["pulseguide"] = {nullptr, NotImplementedPut("the camera has no guiding port in the protocol",
                                                  [](const Arguments& a) {
                                                    a.Integer("Direction");
                                                    a.Integer("Duration");
                                                  })};
    m["stopexposure"] = {nullptr, NotImplementedPut("the protocol cannot stop an exposure early and keep it "
                                                    "(CanStopExposure is false): abort it instead")};

    // Temperature.
    m["ccdtemperature"] = {[](const CameraView& v) -> Json {
      // The view holds no temperature until one has been read; the check must come before the
      // dereference below.
      if (!Connected(v).temperature) Fail(AlpacaError::ValueNotSet, "the temperature has not been read yet");
      return *v.temperature;
    }};
    m["setccdtemperature"] = {[](const CameraView& v) -> Json {
                                // Without regulation there is no set point to report, so the
                                // stored value is withheld rather than shown as if it were in
                                // effect.
                                if (!Connected(v).facts.canCool)
                                  Fail(AlpacaError::NotImplemented, "the camera reports no temperature regulation");
                                return v.setPoint;
                              },
                              [](CameraOwner& owner, const Arguments& a) {
                                const double celsius = a.Real("SetCCDTemperature");
                                // The limits themselves are accepted. This check needs no camera;
                                // the owner's outcome settles the rest of the request.
                                if (celsius < -100 || celsius > 50)
                                  Fail(AlpacaError::InvalidValue, "SetCCDTemperature " + a.Text("SetCCDTemperature") +
                                                                      " C is outside -100 .. 50 C");
                                Check(owner.RequestSetPoint(celsius));
                              }};
    m["cooleron"] = {[](const CameraView& v) -> Json { return Connected(v).coolerOn; },
                     [](CameraOwner& owner, const Arguments& a) { Check(owner.RequestCoolerOn(a.Boolean("CoolerOn"))); }};

    // Exposures.
    m["startexposure"] = {nullptr, [](CameraOwner& owner, const Arguments& a) {
                            // Both parameters are read before the request is made, so a malformed
                            // Light does not start an exposure.
                            const double duration = a.Real("Duration");
                            const bool light = a.Boolean("Light");
                            Check(owner.RequestStartExposure(duration, light));
                          }};
    m["abortexposure"] = {nullptr, [](CameraOwner& owner, const Arguments&) { Check(owner.RequestAbortExposure()); }};
    m["camerastate"] = {[](const CameraView& v) -> Json {
      // A lost worker reads Error until a client connects again.
      if (v.link != LinkState::Connected && !v.workerLoss.empty()) return static_cast<int>(CameraState::Error);
      return static_cast<int>(Connected(v).state);
    }};
    m["percentcompleted"] = {[](const CameraView& v) -> Json {
      Connected(v);
      // The view's figure is used only while an exposure or a readout is under way. In the other
      // states the answer follows from the image: 100 when one is ready, 0 when none is.
      if (v.state == CameraState::Exposing || v.state == CameraState::Reading) return v.percent;
      return v.imageReady ? 100 : 0;
    }};
    // Answered by AlpacaApi::ImageArray, which negotiates the form.
    m["imagearray"] = {[](const CameraView&) -> Json { return nullptr; }};
    m["imagearrayvariant"] = {[](const CameraView&) -> Json { return nullptr; }};
    m["imageready"] = {[](const CameraView& v) -> Json { return Connected(v).imageReady; }};
    m["lastexposureduration"] = {[](const CameraView& v) -> Json {
      // Tested before the value is read: the duration is absent until there has been an exposure
      // to report.
      if (!Connected(v).lastDuration) Fail(AlpacaError::ValueNotSet, "no exposure has been taken yet");
      return *v.lastDuration;
    }};
    m["lastexposurestarttime"] = {[](const CameraView& v) -> Json {
      if (Connected(v).lastStart.empty()) Fail(AlpacaError::ValueNotSet, "no exposure has been taken yet");
      return v.lastStart;
    }};
    return m;
  }();
  return members;
}

// Whether the Accept header names application/imagebytes with a weight
// above 0 (q=0 is "not acceptable").
bool AcceptsImageBytes(const HttpRequest& request) {
  const std::string accept = ToLowerAscii(request.Header("accept").value_or(""));
  std::size_t start = 0;
  while (start <= accept.size()) {
    // When no comma is left, the end of the text stands in for it; the next start then lies past
    // the end and the loop stops. An empty header gives one empty range, which does not match.
    const std::size_t comma = std::min(accept.find(',', start), accept.size());
    const std::string range = accept.substr(start, comma - start);
    start = comma + 1;
    const std::size_t semicolon = std::min(range.find(';'), range.size());
    std::string type = range.substr(0, semicolon);
    // A type made of blanks only is emptied by this line, and the next one then has nothing left
    // to remove.
    type.erase(0, type.find_first_not_of(" \t"));
    type.erase(type.find_last_not_of(" \t") + 1);
    if (type != "application/imagebytes") continue;
    double weight = 1.0;
    // Stands on a semicolon at the start of each pass, and the parameter runs from there to the
    // next one. Without a semicolon it equals the size of the range, the loop is skipped and the
    // weight stays 1.
    std::size_t at = semicolon;
    while (at < range.size()) {
      const std::size_t next = std::min(range.find(';', at + 1), range.size());
      std::string parameter = range.substr(at + 1, next - at - 1);
      parameter.erase(std::remove(parameter.begin(), parameter.end(), ' '), parameter.end());
      if (parameter.rfind("q=", 0) == 0) {
        try {
          weight = std::stod(parameter.substr(2));
        } catch (const std::exception&) {
          // A weight that cannot be read counts as not acceptable, which leads to the JSON form.
          weight = 0;
        }
      }
      at = next;
    }
    return weight > 0;
  }
  return false;
}

// Four random words of 8 hexadecimal digits each make a token of 32 characters. The constructor
// draws one per AlpacaApi; the setup page carries it and a posted form must return it.
std::string RandomToken() {
  std::random_device random;
  std::string token;
  // Eight digits and the terminating null.
  char part[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    token += part;
  }
  return token;
}

}  // namespace

// The same arguments give the same identifier in each run, which lets clients recognize a camera
// again. Any change to the key or the hashing gives the cameras new identities.
std::string UniqueIdFor(const std::string& plugin, const std::string& camera, int ccd, int occurrence) {
  // Two FNV-1a hashes of the names, laid out as a GUID.
  auto fnv = [](const std::string& text, uint64_t basis) {
    uint64_t hash = basis;
    // The unsigned type matters: a signed char above 127 would be sign-extended and alter the
    // upper bytes of the hash.
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 0x100000001B3ull;
    }
    return hash;
  };
  // The newline keeps the parts apart, so that "ab" with "c" and "a" with "bc" give different
  // keys.
  std::string key = plugin + "\n" + camera;
  // The number and the occurrence join the key only when they differ from 1 and 0. The ordinary
  // case therefore depends on the two names alone.
  if (ccd != 1 || occurrence != 0) key += "\n" + std::to_string(ccd) + "\n" + std::to_string(occurrence);
  const uint64_t a = fnv(key, 0xCBF29CE484222325ull);
  // The first hash enters the start value of the second, so the two halves differ although they
  // hash the same key.
  const uint64_t b = fnv(key, a ^ 0x9E3779B97F4A7C15ull);
  char text[40];
  // The first hash fills the groups of 8, 4 and 4 digits, the second those of 4 and 12. With the
  // hyphens that is 36 characters and a null, within the 40 of the buffer.
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return text;
}

// The guard is built from the member identity_, since the parameter has been moved from by then.
// Members are initialized in the order of their declaration, so identity_ has to be declared
// before guard_.
AlpacaApi::AlpacaApi(std::vector<ServedDevice> devices, ServerIdentity identity)
    : devices_(std::move(devices)), identity_(std::move(identity)), guard_(identity_.listen, identity_.allowHosts),
      setupToken_(RandomToken()) {
  Members();  // the table is made here, before any HTTP thread reads it
}

HttpResponse AlpacaApi::Handle(const HttpRequest& request) {
  // Comes before any routing, so a refused request reaches no device, no form and no transaction
  // counter.
  if (const auto refusal = guard_.Refusal(request)) return HttpResponse::Text(403, *refusal);
  // The protocol's URLs are lower case: /api/v1/CAMERA/0/... is not a camera.
  const std::string& path = request.path;
  try {
    if (path.rfind("/management/", 0) == 0) return Management(request, path);
    // The setup pages are matched without regard to case, unlike the management and device URLs,
    // which are compared as sent.
    const std::string lower = ToLowerAscii(path);
    if (lower == "/setup" || lower == "/setup/") return Setup(request, std::nullopt);
    if (lower.rfind("/setup/v1/camera/", 0) == 0) {
      const std::string rest = lower.substr(std::string("/setup/v1/camera/").size());
      const std::size_t slash = rest.find('/');
      // Without a slash the whole rest is taken as the number. The test for npos below must stay
      // first, because substr with npos as its start would throw.
      const std::optional<std::size_t> number = DeviceNumber(rest.substr(0, slash));
      if (slash == std::string::npos || rest.substr(slash) != "/setup" || !number)
        return HttpResponse::Text(404, "not found: " + request.path);
      return Setup(request, number);
    }
    const std::string prefix = "/api/v1/";
    if (path.rfind(prefix, 0) == 0) {
      const std::string rest = path.substr(prefix.size());
      const std::size_t slash1 = rest.find('/');
      // For "camera/0/binx" the slashes are at 6 and 8, which gives the type "camera", the number
      // "0" and the member "binx". A missing first slash carries over as a missing second one, so
      // one test covers both.
      const std::size_t slash2 = slash1 == std::string::npos ? slash1 : rest.find('/', slash1 + 1);
      if (slash2 == std::string::npos || rest.find('/', slash2 + 1) != std::string::npos)
        throw BadRequest("the path is not /api/v1/camera/N/MEMBER", 404);
      const std::string type = rest.substr(0, slash1);
      const std::string number = rest.substr(slash1 + 1, slash2 - slash1 - 1);
      if (type != "camera") throw BadRequest("this server has no device of type " + type);
      const std::optional<std::size_t> device = DeviceNumber(number);
      if (!device)
        throw BadRequest("this server has no camera " + number + ": its cameras are 0 to " +
                         std::to_string(devices_.size() - 1));
      return Device(request, *devices_[*device].owner, rest.substr(slash2 + 1));
    }
    return HttpResponse::Text(404, "not found: " + request.path);
  } catch (const BadRequest& bad) {
    return HttpResponse::Text(bad.Status(), bad.what());
  }
}

// Answers about the server itself, without needing a connected camera. The client numbers are
// checked before the path, so a malformed one is a bad request even for an unknown path.
HttpResponse AlpacaApi::Management(const HttpRequest& request, const std::string& path) {
  if (request.method != "GET") throw BadRequest("the management API answers GET only", 405);
  const auto parameters = Parameters::Parse(request.query);
  if (!parameters) throw BadRequest("the query is not percent-encoded UTF-8");
  const Arguments arguments(*parameters, true, path);
  // Read for its check only; the number is not used.
  arguments.Id("ClientID");
  Json body = Envelope(arguments.Id("ClientTransactionID"), NextServerTransaction(), AlpacaError::Ok, "");
  if (path == "/management/apiversions") {
    body["Value"] = Json::array({1});
  } else if (path == "/management/v1/description") {
    // A braced list whose elements are all pairs beginning with a string becomes a JSON object.
    body["Value"] = {{"ServerName", "ambrel-alpaca"},
                     {"Manufacturer", "The Ambrel project"},
                     {"ManufacturerVersion", identity_.version},
                     {"Location", "this computer"}};
  } else if (path == "/management/v1/configureddevices") {
    Json devices = Json::array();
    // The position in devices_ is the device number in the URLs, so the order of the vector is
    // visible to clients.
    for (std::size_t k = 0; k < devices_.size(); ++k)
      devices.push_back({{"DeviceName", Name(devices_[k].owner->View())},
                         {"DeviceType", "Camera"},
                         {"DeviceNumber", k},
                         {"UniqueID", devices_[k].uniqueId}});
    body["Value"] = std::move(devices);
  } else {
    return HttpResponse::Text(404, "not found: " + request.path);
  }
  return JsonResponse(body);
}

// Turns the number in a URL into an index into devices_, for the API and the setup pages alike.
// With two devices "0" and "1" are valid; "2", "-1", "1x" and empty text give no value.
std::optional<std::size_t> AlpacaApi::DeviceNumber(const std::string& text) const {
  std::size_t number = 0;
  const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Digits only, without a leading zero: "01" is not device 1.
  if (text.empty() || error != std::errc() || ptr != text.data() + text.size() || (text.size() > 1 && text[0] == '0') ||
      number >= devices_.size())
    return std::nullopt;
  return number;
}

// Handles one member request: first the form of the request, then the name, then the method, and
// last the member itself. A failure in the first three is an HTTP error, one in the member is an
// envelope.
HttpResponse AlpacaApi::Device(const HttpRequest& request, CameraOwner& owner, const std::string& member) {
  const bool put = request.method == "PUT";
  if (!put && request.method != "GET") throw BadRequest("the device API answers GET and PUT only", 405);
  std::optional<Parameters> parameters;
  if (put) {
    const std::string type = ToLowerAscii(request.Header("content-type").value_or(""));
    // An empty body needs no content type, as for members without parameters. Only the beginning
    // is compared, so a charset after the type is accepted.
    if (!request.body.empty() && type.rfind("application/x-www-form-urlencoded", 0) != 0)
      throw BadRequest("a PUT body must be application/x-www-form-urlencoded");
    // A PUT takes its parameters from the body alone; a query on its URL is not read.
    parameters = Parameters::Parse(request.body);
  } else {
    parameters = Parameters::Parse(request.query);
  }
  if (!parameters) throw BadRequest("the parameters are not percent-encoded UTF-8");
  const Arguments arguments(*parameters, !put, member);
  arguments.Id("ClientID");
  const uint32_t client = arguments.Id("ClientTransactionID");

  const auto found = Members().find(member);
  if (found == Members().end()) throw BadRequest("the camera has no member " + member);
  const Member& entry = found->second;
  // Images leave the general path here, since their answers do not fit into a single JSON value
  // built in memory.
  if ((member == "imagearray" || member == "imagearrayvariant") && !put) return ImageArray(request, owner, client);
  if ((put && !entry.put) || (!put && !entry.get))
    throw BadRequest(member + " cannot be " + (put ? "written (PUT)" : "read (GET)"), 405);

  try {
    if (put) {
      // The putter runs to its end before the answer is built, so an error it throws is answered
      // below and no success is sent.
      entry.put(owner, arguments);
      return JsonResponse(Envelope(client, NextServerTransaction(), AlpacaError::Ok, ""));
    }
    // The getter runs before a server transaction number is drawn. If it throws, the number is
    // drawn in the handler below, so the request uses one either way.
    Json value = entry.get(owner.View());
    Json body = Envelope(client, NextServerTransaction(), AlpacaError::Ok, "");
    body["Value"] = std::move(value);
    return JsonResponse(body);
  } catch (const AlpacaFailure& failure) {
    Json body = Envelope(client, NextServerTransaction(), failure.Error(), failure.what());
    if (!put) body["Value"] = nullptr;  // every GET answer has one
    return JsonResponse(body);
  }
}

HttpResponse AlpacaApi::ImageArray(const HttpRequest& request, const CameraOwner& owner, uint32_t client) {
  // One view serves the checks and the download, so the image that was found ready is the one that
  // is sent, and its shared pointer keeps it alive meanwhile.
  const CameraView view = owner.View();
  const uint32_t server = NextServerTransaction();
  // Errors are collected here rather than thrown, so that the checks of the state and the failure
  // to obtain the data share one answer below.
  AlpacaError error = AlpacaError::Ok;
  std::string message;
  if (view.link != LinkState::Connected) {
    error = view.workerLoss.empty() ? AlpacaError::NotConnected : AlpacaError::DriverFailure;
    message = view.workerLoss.empty() ? "the camera is not connected"
                                      : view.workerLoss + "; the camera is not connected: connect again";
  } else if (!view.imageReady || !view.image) {
    error = AlpacaError::InvalidOperation;
    message = view.exposureFailure.empty() ? "no image is ready" : "no image is ready: " + view.exposureFailure;
  }
  const bool imageBytes = AcceptsImageBytes(request);
  std::shared_ptr<const std::string> bytes;
  std::shared_ptr<ImageJsonBody> json;
  if (error == AlpacaError::Ok) {
    if (imageBytes)
      bytes = view.image->ImageBytesData();
    else
      json = ImageJsonBody::Make(view.image);
    // Both pointers are still null when the form asked for could not be provided. The client is
    // told that this is temporary, with the memory in use and the limit.
    if (!bytes && !json) {
      error = AlpacaError::DriverFailure;
      message = "the image cannot be sent now: downloads still in progress hold " +
                std::to_string(ImageMemory::InUse() >> 20) + " MB of images, the limit is " +
                std::to_string(ImageMemory::Limit() >> 20) + " MB; try again later";
    }
  }
  // An error is answered as JSON, which every client reads, also when
  // ImageBytes was asked for.
  if (error != AlpacaError::Ok) {
    Json body = Envelope(client, server, error, message);
    body["Value"] = nullptr;
    return JsonResponse(body);
  }
  HttpResponse response;
  if (imageBytes) {
    // The kept data itself follows the header, shared by every download.
    response.contentType = "application/imagebytes";
    response.body = ImageBytesHeader(0, client, server, view.image->Width(), view.image->Height());
    // The shared pointer travels with the response, so the data stays valid until the sending is
    // done, even if the camera has moved on to another image.
    response.sharedTail = bytes;
    return response;
  }
  // The envelope around the array written while it is sent:
  // {"Type":2,"Rank":2,"Value":[...],...}.
  Json envelope = Envelope(client, server, AlpacaError::Ok, "");
  envelope["Type"] = static_cast<int>(ImageElementType::Int32);
  envelope["Rank"] = 2;
  std::string text = envelope.dump();
  // Opens the finished object again so that Value can be added as its last field. The envelope
  // already has fields, so the comma is valid; the producer writes the array and the trailer puts
  // the brace back.
  text.pop_back();  // the closing brace
  response.body = text + ",\"Value\":";
  response.producer = json;
  response.trailer = "}";
  return response;
}

// Shows one device, or all of them when no number is given. A POST first applies the form and then
// falls through to the same page, which carries the result as a notice.
HttpResponse AlpacaApi::Setup(const HttpRequest& request, std::optional<std::size_t> number) {
  std::string notice;
  if (request.method == "POST") {
    if (!number) return HttpResponse::Text(405, "a setup form is posted to its device's page, /setup/v1/camera/N/setup");
    CameraOwner& owner = *devices_[*number].owner;
    const auto form = Parameters::Parse(request.body);
    if (!form) throw BadRequest("the form is not percent-encoded UTF-8");
    // Compared before anything is changed. The token is new for each run, so a page loaded before
    // a restart has to be loaded again.
    if (form->Find("token", false).value_or("") != setupToken_)
      return HttpResponse::Text(403, "the form is not one this server gave out in this run: load the setup page "
                                     "again");
    // A browser leaves an unchecked box out of the form, so a missing field means off.
    const bool fast = form->Find("fastreadout", false).value_or("") == "on";
    Outcome outcome = owner.RequestFastReadout(fast);
    const std::string language = form->Find("language", false).value_or("0");
    uint32_t id = 0;
    // Text that is not a number leaves the id at 0, which means no change of language below, as
    // does a missing field.
    std::from_chars(language.data(), language.data() + language.size(), id);
    // Asked for only when the fast readout request was accepted and the language differs from the
    // current one. The outcome is replaced, so the notice tells of the last request made.
    if (outcome.Ok() && id != 0 && id != owner.View().language) outcome = owner.RequestLanguage(id);
    notice = outcome.Ok() ? "Applied." : "Not applied: " + outcome.message;
  } else if (request.method != "GET") {
    throw BadRequest("the setup page answers GET and POST only", 405);
  }
  std::vector<SetupDevice> shown;
  // The views are taken after the form has been applied. The index k is kept as the device number,
  // also when a single device is shown.
  for (std::size_t k = 0; k < devices_.size(); ++k)
    if (!number || *number == k) shown.push_back({static_cast<int>(k), devices_[k].owner->View()});
  HttpResponse response;
  response.contentType = "text/html; charset=utf-8";
  // The log source is optional; calling an empty std::function would throw, so an empty list takes
  // its place.
  response.body = SetupPageHtml(shown, notice, setupToken_,
                                identity_.recentLog ? identity_.recentLog() : std::vector<std::string>());
  return response;
}

}  // namespace ambrel::alpaca
