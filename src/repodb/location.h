// A repository's location, parsed once: every question a run asks about it
// (is it on this host, may it use the host file, what is CVS given) is
// answered here, and nowhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rk {

struct location {
  // As given, method prefix and all.
  std::string text;
  // The repository's directory on this host: a path, or what follows
  // ":local:" or ":fork:" (without -c, any method beginning with "loc");
  // nothing for a remote repository, or a method with no closing ':'. With
  // -c it is made absolute, as CVS is given it.
  std::optional<std::string> directory;
  // A remote location given without -c, which cannot be worked on.
  bool needs_cvs = false;
  // The repository's section in the host file, where it may use that file:
  // always without -c, and with it only for a path from "/" or ":local:".
  std::optional<std::string> host_section;
  // What CVS is given with -c: a local directory made absolute (CVS refuses
  // a relative one), from the directory the run started in.
  std::string cvs_text;
};

location parse_location(std::string_view text, bool use_cvs);

// The location without its method prefix (":method:"), or nothing when the
// prefix has no closing ':'.
std::optional<std::string_view> strip_method(std::string_view location);

}  // namespace rk
