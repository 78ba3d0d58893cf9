/*
 * Builds FITS header cards as text and joins them into padded blocks. Logicals, numbers and short
 * texts are formatted by their own methods and pass through Add(), which lays out the 80 columns;
 * long texts and the free-text cards are laid out directly. Cards are kept in call order with no
 * check for repeated keys, so the caller is responsible for order and uniqueness. Bytes() adds END
 * and the padding to a copy, so it can be called at any time without closing the header.
 */
#include "tools/FitsHeader.h"

#include <cstdio>
#include <vector>

namespace ambrel::tools {

namespace {

constexpr std::size_t kValueEnd = 30;   // fixed-format numbers end in column 30
// 80 columns less 8 for the key, 2 for "= " and 2 for the quotes.
constexpr std::size_t kMaxText = 68;    // the longest text between the quotes

std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte >= 0x20 && byte <= 0x7E ? c : '?';
  }
  return out;
}

// Never shortens; callers cut with substr() first where a card could be too long.
std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

std::string FitsHeader::RealText(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15G", value);
  std::string out = text;
  // The point has to go before an exponent: 32768 becomes "32768.0", but "1E+20" becomes
  // "1.0E+20".
  if (out.find('.') == std::string::npos) {
    const std::size_t exponent = out.find('E');
    if (exponent == std::string::npos)
      out += ".0";
    else
      out.insert(exponent, ".0");
  }
  return out;
}

void FitsHeader::Add(std::string_view key, const std::string& value, bool rightJustify,
                     std::string_view comment) {
  std::string card = Padded(Printable(key.substr(0, 8)), 8) + "= ";
  // The key part takes 10 columns, leaving 20: "T" gets 19 blanks and lands in column 30. The test
  // also keeps the unsigned subtraction from wrapping; a longer value starts in column 11 and runs
  // past 30.
  if (rightJustify && value.size() < kValueEnd - card.size())
    card += std::string(kValueEnd - card.size() - value.size(), ' ');
  card += value;
  // Added only if at least one character of it fits; the cut below shortens the rest.
  if (!comment.empty() && card.size() + 3 < kFitsCard) card += " / " + Printable(comment);
  cards_.push_back(Padded(card.substr(0, kFitsCard), kFitsCard));
}

void FitsHeader::Logical(std::string_view key, bool value, std::string_view comment) {
  Add(key, value ? "T" : "F", true, comment);
}

void FitsHeader::Integer(std::string_view key, int64_t value, std::string_view comment) {
  Add(key, std::to_string(value), true, comment);
}

void FitsHeader::Real(std::string_view key, double value, std::string_view comment) {
  Add(key, RealText(value), true, comment);
}

void FitsHeader::Text(std::string_view key, std::string_view value, std::string_view comment) {
  std::string quoted;
  for (const char c : Printable(value)) {
    if (c == '\'') {
      // A doubled quote counts as two characters and goes in whole or not at all, since half a
      // pair would end the text early.
      if (quoted.size() + 2 > kMaxText) break;
      quoted += "''";
    } else {
      if (quoted.size() + 1 > kMaxText) break;
      quoted += c;
    }
  }
  // Texts are at least eight characters between the quotes; trailing blanks
  // carry no meaning.
  Add(key, "'" + Padded(quoted, 8) + "'", false, comment);
}

namespace {

// The text with quotes doubled, in pieces of at most `size` characters that
// never split a doubled quote.
std::vector<std::string> QuotedPieces(const std::string& text, std::size_t size) {
  // Starting with one empty piece makes an empty text count as one piece, which LongText() puts on
  // a single card.
  std::vector<std::string> pieces(1);
  for (const char c : text) {
    const std::string unit = c == '\'' ? "''" : std::string(1, c);
    if (pieces.back().size() + unit.size() > size) pieces.emplace_back();
    pieces.back() += unit;
  }
  return pieces;
}

}  // namespace

// Splits at 68 to see whether one card is enough, then again at 67 to leave room for the '&'. A
// text of 150 characters without quotes becomes pieces of 67, 67 and 16 on three cards, the
// comment following the last.
void FitsHeader::LongText(std::string_view key, std::string_view value, std::string_view comment) {
  const std::string text = Printable(value);
  const std::vector<std::string> whole = QuotedPieces(text, kMaxText);
  if (whole.size() == 1) {
    Text(key, text, comment);
    return;
  }
  // Each piece but the last ends in '&' inside its quotes.
  const std::vector<std::string> pieces = QuotedPieces(text, kMaxText - 1);
  longStrings_ = true;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const bool last = k + 1 == pieces.size();
    const std::string quoted = "'" + pieces[k] + (last ? "" : "&") + "'";
    // Both prefixes are 10 characters, so the opening quote is in column 11 on each card and a
    // full piece with its '&' ends exactly at column 80.
    std::string card = k == 0 ? Padded(Printable(key.substr(0, 8)), 8) + "= " + quoted
                              : "CONTINUE  " + quoted;
    if (last && !comment.empty() && card.size() + 3 < kFitsCard) card += " / " + Printable(comment);
    cards_.push_back(Padded(card.substr(0, kFitsCard), kFitsCard));
  }
}

void FitsHeader::History(std::string_view text) {
  cards_.push_back(Padded(("HISTORY " + Printable(text)).substr(0, kFitsCard), kFitsCard));
}

void FitsHeader::Comment(std::string_view text) {
  cards_.push_back(Padded(("COMMENT " + Printable(text)).substr(0, kFitsCard), kFitsCard));
}

std::string FitsHeader::Bytes() const {
  std::string out;
  for (const std::string& card : cards_) out += card;
  out += Padded("END", kFitsCard);
  // Header padding is blanks, not the zeros of the data unit. A block holds 36 cards: 35 and END
  // fill one exactly, 36 and END need a second.
  if (out.size() % kFitsBlock != 0) out.append(kFitsBlock - out.size() % kFitsBlock, ' ');
  return out;
}

}  // namespace ambrel::tools
