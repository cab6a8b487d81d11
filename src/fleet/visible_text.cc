/*
 * Works on single bytes without decoding UTF-8; an escape takes four characters, so the result may
 * outgrow the reserved size.
 */
#include "fleet/visible_text.h"

namespace vinv {
namespace {

void Escape(std::string& out, unsigned char byte) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  // The high half comes first: 0x1b gives '1', then 'b'. An unsigned byte keeps both indexes
  // within 0 to 15.
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

}  // namespace

std::string VisibleText(std::string_view text, Shown shown) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool control = byte < 0x20 || byte == 0x7f;
    if (shown == Shown::kPrintableAscii ? control || byte > 0x7f : control) {
      Escape(out, byte);
    } else if (shown == Shown::kUtf8 && byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      // A C1 control as UTF-8: some terminals take U+009B as ESC "[".
      Escape(out, byte);
      // Consumes the second byte too, so C2 9B becomes \xc2\x9b; otherwise the next pass would
      // copy 9B raw.
      Escape(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace vinv
