/*
 * Parses a repository location once into its parts: strip_method drops a ":method:" prefix, and
 * parse_location decides whether the location is local and may use the host file's section, and
 * with -c makes a relative directory absolute from the current directory.
 */
#include "repodb/location.h"

#include "files/directory.h"

namespace rk {

std::optional<std::string_view> strip_method(std::string_view location) {
  if (!location.starts_with(':')) return location;
  // The search starts past the leading ':'; ":ext:h:/r" finds the colon at index 4 and yields
  // "h:/r".
  auto second_colon = location.find(':', 1);
  if (second_colon == std::string_view::npos) return std::nullopt;
  return location.substr(second_colon + 1);
}

location parse_location(std::string_view text, bool use_cvs) {
  location where;
  where.text = text;
  where.cvs_text = text;
  auto stripped = strip_method(text);
  bool method = text.starts_with(':');
  bool local = use_cvs ? !method || text.starts_with(":local:") || text.starts_with(":fork:")
                       : !method || text.starts_with(":loc");
  where.needs_cvs = !use_cvs && !local;
  // A remote location, or a method with no closing ':', leaves directory and host_section empty.
  if (!local || !stripped) return where;
  where.directory = std::string(*stripped);
  if (!use_cvs || text.starts_with('/') || text.starts_with(":local:")) {
    where.host_section = where.directory;
  }
  // CVS and the run must find the same directory, and CVS refuses a
  // relative one.
  if (use_cvs && !stripped->empty() && !stripped->starts_with('/')) {
    std::string here = current_directory();
    if (here != ".") {
      where.directory = here + "/" + std::string(*stripped);
      where.cvs_text = std::string(text.substr(0, text.size() - stripped->size())) +
                       *where.directory;
    }
  }
  return where;
}

}  // namespace rk
