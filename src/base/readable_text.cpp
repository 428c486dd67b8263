#include "base/readable_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rk {
namespace {

bool is_control(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

bool ends_with_space(std::string_view text) { return !text.empty() && text.back() == ' '; }

}  // namespace

bool has_control(std::string_view text) {
  for (char c : text) {
    if (is_control(c)) return true;
  }
  return false;
}

std::optional<std::string_view> name_defect(std::string_view name) {
  if (name.empty()) return "is empty";
  if (name.find(':') != std::string_view::npos) return "contains ':'";
  if (has_control(name)) return "contains a control character";
  if (name.front() == '#') return "begins with '#'";
  if (name.front() == ' ' || ends_with_space(name)) return "begins or ends with whitespace";
  return std::nullopt;
}

std::optional<std::string_view> hash_defect(std::string_view hash) {
  if (hash.find(':') != std::string_view::npos) return "contains ':'";
  if (has_control(hash)) return "contains a control character";
  return std::nullopt;
}

std::optional<std::string_view> answer_defect(std::string_view answer) {
  if (has_control(answer)) return "contains a control character";
  if (ends_with_space(answer)) return "ends with whitespace";
  return std::nullopt;
}

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The length of the UTF-8 sequence at the start of text, or 0 when none
// starts there.
std::size_t sequence_length(std::string_view text) {
  auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2
                     : lead >= 0xe0 && lead <= 0xef               ? 3
                     : lead >= 0xf0 && lead <= 0xf4               ? 4
                                                                  : 0;
  if (length == 0 || length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) return 0;
  }
  return length;
}

// How many bytes at the start of text make a control character a terminal
// would act on, or 0: a byte below 0x20 or 0x7f; U+0080 to U+009F (CSI, OSC,
// ST...) encoded in UTF-8; or a byte 0x80 to 0x9f that starts no UTF-8
// sequence, which a terminal reading 8-bit controls takes as one. *length
// is the bytes the character (or stray byte) takes either way.
std::size_t control_at(std::string_view text, std::size_t* length) {
  auto byte = static_cast<unsigned char>(text[0]);
  std::size_t sequence = sequence_length(text);
  *length = sequence == 0 ? 1 : sequence;
  if (is_control(text[0])) return 1;
  if (sequence == 2 && byte == 0xc2 && static_cast<unsigned char>(text[1]) <= 0x9f) return 2;
  if (sequence == 0 && byte >= 0x80 && byte <= 0x9f) return 1;
  return 0;
}

bool needs_escapes(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 0;
    if (control_at(text.substr(at), &length) != 0) return true;
    at += length;
  }
  return false;
}

}  // namespace

void append_printable(std::string& out, std::string_view text) {
  if (!needs_escapes(text)) {
    out.append(text);
    return;
  }
  out.append(printable(text));
}

std::string printable(std::string_view text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 0;
    std::size_t control = control_at(text.substr(at), &length);
    if (control == 0) {
      shown.append(text.substr(at, length));
      at += length;
      continue;
    }
    for (std::size_t i = 0; i < control; ++i) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[at + i]));
      shown += escaped;
    }
    at += control;
  }
  return shown;
}

void report_error(std::string_view subject) {
  const char* reason = std::strerror(errno);
  std::fprintf(stderr, "%s: %s\n", printable(subject).c_str(), reason);
}

}  // namespace rk
