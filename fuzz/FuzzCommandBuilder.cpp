/*
 * Builds one command record per call from fuzz input. Build draws a command from a fixed table,
 * writes its name, possibly distorted, and then adds a line for most of the command's keywords.
 * ConsumeValue supplies plausible or odd values, and ShapeLine and HugeLine decide how they are
 * written. Stray lines, a reversed order and a shortened count come last. A readout writes through
 * "ImageAddress", so lines made from input pass through Defused, and the true address comes only
 * from the caller's function.
 */
#include "FuzzCommandBuilder.h"

#include "FuzzText.h"

#include "platform/TextConversion.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ambrel::fuzz {

namespace {

// The ASCII letters upper-cased; every other unit as it is.
std::u16string UpperCase(std::u16string_view text) {
  // Units are replaced one for one, so a position in the result is the same position in `text`;
  // Defused relies on this.
  std::u16string result(text);
  for (char16_t& c : result)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return result;
}

// The keywords stand in the order in which Build writes their lines.
struct CommandKeywords {
  const char16_t* name;
  std::vector<const char16_t*> keywords;
};

// The thirteen commands, in the dispatcher's order, with what each reads.
const std::vector<CommandKeywords>& Commands() {
  static const std::vector<CommandKeywords> commands = {
      {u"GetDriverCCD_DLLinfos", {}},
      {u"OPEN_Driver", {u"ParamSetup1"}},
      {u"GetCCD_infos", {u"CCD#"}},
      {u"GetClockModes", {u"CCD#", u"ClockMode"}},
      {u"InitExposure",
       {u"CCD#", u"ClockMode", u"Exposure", u"BinningX", u"BinningY", u"X2", u"X1", u"Y2", u"Y1",
        u"ShutterOpen"}},
      {u"AbortExposure", {u"CCD#"}},
      {u"StartReadoutCCD", {u"CCD#", u"ImageAddress"}},
      {u"GetCCD_tempe", {u"CCD#"}},
      {u"SetCCD_tempe", {u"CCD#", u"Temperature"}},
      {u"Control_OPENCLOSE_Shutter", {u"ShutterCommand"}},
      {u"CLOSE_Driver", {}},
      {u"CCDStatus", {u"CCD#"}},
      {u"INIT_TDIMode", {}},
  };
  return commands;
}

const std::u16string kImageAddress = u"ImageAddress";

std::u16string Number(int64_t value) { return IntToStr(value); }

// A name one edit away from a command's.
std::u16string NearName(FuzzedDataProvider& input, std::u16string name) {
  // The name must not be empty, or size() - 1 would wrap around.
  const size_t at = input.ConsumeIntegralInRange<size_t>(0, name.size() - 1);
  switch (input.ConsumeIntegralInRange<int>(0, 6)) {
    // Flipping this bit swaps the case of an ASCII letter, as in "C" to "c"; an underscore or "#"
    // becomes another character instead.
    case 0: name[at] = static_cast<char16_t>(name[at] ^ 0x20); break;  // letter case
    case 1: name += u' '; break;
    case 2: name.insert(name.begin(), u' '); break;
    case 3: name.erase(at, 1); break;
    case 4: name.insert(at, 1, static_cast<char16_t>(input.ConsumeIntegral<uint8_t>())); break;
    // A position of 0 leaves an empty name.
    case 5: name.resize(at); break;
    default: name += name; break;
  }
  return name;
}

// Forms a keyword line may take; all but the last two still read the value.
std::u16string ShapeLine(FuzzedDataProvider& input, std::u16string keyword,
                         const std::u16string& value) {
  // Five of the twelve draws give the plain form. For "CCD#" and 1, case 0 gives "  CCD# = 1  "
  // and case 2 gives "=CCD#=1=".
  switch (input.ConsumeIntegralInRange<int>(0, 11)) {
    case 0: return u"  " + UpperCase(keyword) + u" = " + value + u"  ";
    case 1: return keyword + u"==" + value;
    case 2: return u"=" + keyword + u"=" + value + u"=";
    case 3: return keyword + u"=" + value + u"=" + ConsumeText(input, 20);
    case 4:
      // `keyword` is a copy, so lowering it here leaves the caller's string as it was.
      for (auto& c : keyword)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
      return keyword + u"=" + value;
    case 5: return keyword;  // no "=": an empty value
    case 6: return keyword + u"\t=\t" + value;
    default: return keyword + u"=" + value;
  }
}

// The length goes into the value, into separators alone, into blanks before the keyword, or into
// text after a short value, so different parts of a line reader meet the long run.
std::u16string HugeLine(FuzzedDataProvider& input, const std::u16string& keyword) {
  const size_t length = input.ConsumeIntegralInRange<size_t>(250, 6000);
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return keyword + u"=" + std::u16string(length, u'7');
    case 1: return std::u16string(length, u'=');
    case 2: return std::u16string(length, u' ') + keyword + u"=1";
    default: return keyword + u"=1" + std::u16string(length, u'x');
  }
}

// Keeps a line that is not the harness's own from naming the pixel
// buffer: a line that holds "ImageAddress" in any case anywhere (whatever
// blanks, empty fields or separators the plug-in's reader skips around a
// keyword, the keyword itself is these twelve letters) is changed so that
// no keyword of it reads "ImageAddress".
std::optional<std::u16string> Defused(std::optional<std::u16string> line) {
  if (!line) return line;
  const std::u16string upper = UpperCase(*line);
  // The search runs on the upper-cased copy, which stays unchanged, while the hits are overwritten
  // in the line itself. "imageaddress=5" becomes "xmageaddress=5", and later occurrences in the
  // same line are changed too.
  for (size_t at = upper.find(u"IMAGEADDRESS"); at != std::u16string::npos;
       at = upper.find(u"IMAGEADDRESS", at + 1))
    (*line)[at] = u'x';
  return line;
}

}  // namespace

// The function is kept and called anew for each line that carries the real address, so whatever it
// captures must outlive the builder.
FuzzCommandBuilder::FuzzCommandBuilder(std::function<std::u16string()> imageAddress)
    : imageAddress_(std::move(imageAddress)) {}

// The lines are taken as given, without Defused, so a caller that passes an "ImageAddress" must
// pass that of a real buffer.
std::unique_ptr<FuzzCommandRecord> FuzzCommandBuilder::Plain(std::u16string name,
                                                             std::vector<std::u16string> parameters) {
  std::vector<std::optional<std::u16string>> lines{std::move(name)};
  for (auto& p : parameters) lines.emplace_back(std::move(p));
  // Taken before the move below: as an argument of the same call, the size might be read after
  // `lines` was emptied.
  const auto count = static_cast<int32_t>(lines.size());
  return std::make_unique<FuzzCommandRecord>(std::move(lines), count);
}

// `command` is set even when the name comes out distorted, arbitrary or empty, so Build still
// writes the keywords of the command drawn. Twelve of sixteen draws keep the exact name.
std::u16string FuzzCommandBuilder::ConsumeName(FuzzedDataProvider& input, int& command) const {
  const auto& commands = Commands();
  command = input.ConsumeIntegralInRange<int>(0, static_cast<int>(commands.size()) - 1);
  switch (input.ConsumeIntegralInRange<int>(0, 15)) {
    case 0: case 1: return NearName(input, commands[static_cast<size_t>(command)].name);
    case 2: return ConsumeText(input, 40);
    case 3: return u"";
    default: return commands[static_cast<size_t>(command)].name;
  }
}

std::u16string FuzzCommandBuilder::ConsumeValue(FuzzedDataProvider& input,
                                                const std::u16string& keyword) const {
  // One value in six is arbitrary text, whatever the keyword.
  if (input.ConsumeIntegralInRange<int>(0, 5) == 0) return ConsumeText(input, 30);
  // One draw in ten gives 3, outside the indexes 1 and 2 that the caller's pixel buffer serves.
  if (keyword == u"CCD#") return Number(input.ConsumeIntegralInRange<int>(0, 9) == 0 ? 3 : input.ConsumeIntegralInRange<int>(1, 2));
  if (keyword == u"ClockMode") return Number(input.ConsumeIntegralInRange<int>(0, 7) == 0 ? 2 : 1);
  if (keyword == u"Exposure") return Number(input.ConsumeIntegralInRange<int>(0, 200));
  if (keyword == u"BinningX" || keyword == u"BinningY")
    return Number(input.ConsumeIntegralInRange<int>(1, 4));
  if (keyword == u"X1" || keyword == u"X2" || keyword == u"Y1" || keyword == u"Y2") {
    // The corners are drawn independently, so X1 may exceed X2, and a window may reach past the
    // small sensor.
    const int value = input.ConsumeIntegralInRange<int>(1, 60);
    switch (input.ConsumeIntegralInRange<int>(0, 5)) {
      // The same number in hexadecimal or with a sign: 16 becomes "$10" here and "+16" below.
      case 0: return u"$" + IntToHex(static_cast<uint32_t>(value), 1);
      case 1: return u"+" + Number(value);
      default: return Number(value);
    }
  }
  if (keyword == u"ShutterOpen") return Number(input.ConsumeIntegralInRange<int>(0, 1));
  if (keyword == u"ParamSetup1" || keyword == u"ShutterCommand") {
    constexpr const char16_t* words[] = {u"TRUE", u"FALSE", u"true", u""};
    return words[input.ConsumeIntegralInRange<size_t>(0, std::size(words) - 1)];
  }
  if (keyword == u"Temperature") {
    // Fixed texts at and just past the drawn range of -100 to 50, with a decimal point, a decimal
    // comma, an exponent and a negative zero.
    constexpr const char16_t* temperatures[] = {u"-100", u"50", u"-12.5", u"-12,5", u"50.5",
                                                u"1e1", u"-0"};
    if (input.ConsumeBool()) return Number(input.ConsumeIntegralInRange<int>(-100, 50));
    return temperatures[input.ConsumeIntegralInRange<size_t>(0, std::size(temperatures) - 1)];
  }
  return ConsumeText(input, 30);
}

std::optional<std::u16string> FuzzCommandBuilder::ConsumeParameterLine(
    FuzzedDataProvider& input, const std::u16string& keyword) const {
  // This branch returns before Defused, which would break the keyword. Five of eight draws carry
  // the real address; the others are a null line, a value behind "#", or the bare keyword.
  if (keyword == kImageAddress) {
    // The real buffer, or a value that is certainly no number.
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: return std::nullopt;
      case 1: return kImageAddress + u"=#" + ConsumeText(input, 20);
      case 2: return kImageAddress;
      default: return kImageAddress + u"=" + imageAddress_();
    }
  }
  // Of 24 draws, one gives a null line, one a huge line and one arbitrary text; the other 21 give
  // the keyword with a value.
  switch (input.ConsumeIntegralInRange<int>(0, 23)) {
    case 0: return std::nullopt;
    case 1: return Defused(HugeLine(input, keyword));
    case 2: return Defused(ConsumeText(input, 80));
    default: return Defused(ShapeLine(input, keyword, ConsumeValue(input, keyword)));
  }
}

std::unique_ptr<FuzzCommandRecord> FuzzCommandBuilder::Build(FuzzedDataProvider& input) const {
  int command = 0;
  std::vector<std::optional<std::u16string>> lines;
  if (input.ConsumeIntegralInRange<int>(0, 31) == 0) {
    // `command` stays 0 here, and that table entry has no keywords, so only stray lines can follow
    // a null name.
    lines.emplace_back(std::nullopt);  // a null name
  } else {
    lines.emplace_back(ConsumeName(input, command));
  }
  for (const char16_t* keyword : Commands()[static_cast<size_t>(command)].keywords) {
    if (input.ConsumeIntegralInRange<int>(0, 19) == 0) continue;  // missing
    lines.push_back(ConsumeParameterLine(input, keyword));
    if (input.ConsumeIntegralInRange<int>(0, 15) == 0)  // a second line, which never wins
      lines.push_back(Defused(std::u16string(keyword) + u"=" + ConsumeText(input, 12)));
  }
  const int stray = input.ConsumeIntegralInRange<int>(0, 8) == 0 ? input.ConsumeIntegralInRange<int>(1, 3) : 0;
  for (int i = 0; i < stray; ++i) {
    // Starting at 1 keeps the name in first place; a position equal to the size appends. The range
    // is valid because the name line, null or not, is already there.
    const size_t at = input.ConsumeIntegralInRange<size_t>(1, lines.size());
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Defused(ConsumeText(input, 300)));
  }
  // Parameter order does not matter: sometimes the lines come reversed.
  if (lines.size() > 2 && input.ConsumeIntegralInRange<int>(0, 7) == 0)
    std::reverse(lines.begin() + 1, lines.end());

  // The count may fall short of the lines, be 0 or go down to -3, but it never exceeds the number
  // of lines, so it does not send a reader past the last one.
  auto count = static_cast<int32_t>(lines.size());
  switch (input.ConsumeIntegralInRange<int>(0, 15)) {
    case 0: count = 0; break;
    case 1: count = 1; break;
    case 2: count = input.ConsumeIntegralInRange<int32_t>(-3, count); break;
    default: break;
  }
  return std::make_unique<FuzzCommandRecord>(std::move(lines), count);
}

}  // namespace ambrel::fuzz
