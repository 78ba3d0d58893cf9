// A FITS header under construction: 80-character cards in the order they
// are added, fixed-format values (logical and numbers right-justified to
// column 30, texts in single quotes from column 11), then the END card and
// blank padding to whole 2880-byte blocks. Characters outside printable
// ASCII become '?'. Text() cuts a text longer than a card holds (68
// characters between the quotes); LongText() carries it on CONTINUE cards
// instead (the long-string convention, announced by LONGSTRN). One thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::tools {

constexpr std::size_t kFitsBlock = 2880;
constexpr std::size_t kFitsCard = 80;

class FitsHeader {
public:
  void Logical(std::string_view key, bool value, std::string_view comment);
  void Integer(std::string_view key, int64_t value, std::string_view comment);
  void Real(std::string_view key, double value, std::string_view comment);
  void Text(std::string_view key, std::string_view value, std::string_view comment);
  // A text of any length: one card when it fits, else pieces ending in '&'
  // on the key's card and CONTINUE cards after it.
  void LongText(std::string_view key, std::string_view value, std::string_view comment);
  void Comment(std::string_view text);
  void History(std::string_view text);
  // Whether LongText() needed CONTINUE cards.
  bool UsesLongStrings() const { return longStrings_; }

  const std::vector<std::string>& Cards() const { return cards_; }
  // The cards, the END card and the padding.
  std::string Bytes() const;

  // A real as a FITS value: up to 15 significant digits, always with a
  // decimal point ("1.0", "-5.5", "2451240.5", "1.5E-05").
  static std::string RealText(double value);

private:
  void Add(std::string_view key, const std::string& value, bool rightJustify,
           std::string_view comment);

  std::vector<std::string> cards_;
  bool longStrings_ = false;
};

}  // namespace ambrel::tools
