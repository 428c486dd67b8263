// What opening a repository refuses or warns about before any question:
// files a change would part or not make last, a host file that hides the
// repository's own users, a location that names no repository.
#pragma once

namespace rk {

struct repo;

// Says so where the host file is in use and has no section for the
// repository while the repository's own passwd names users.
void warn_if_host_file_has_no_section(const repo& r);
// Where the host file exists but is not in use: whether the repository's
// own passwd may stand in for it (reported either way).
bool may_fall_back_from_host_file(const repo& r, bool changing);
// Where a repository's CVSROOT is missing, says what the location names
// instead.
void hint_at_missing_cvsroot(const repo& r);
// Whether a change must be refused now, before any question, with the
// registered files read: reported when so.
bool change_is_refused(const repo& r);

}  // namespace rk
