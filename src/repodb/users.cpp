// The user operations of the database.
#include <cstdio>
#include <string>

#include "formats/formats.h"
#include "repodb/database.h"
#include "base/readable_text.h"
#include "repodb/repo.h"

namespace rk {
namespace {

// An absent value changes nothing, neither the field nor the modified mark.
void store(repo& r, std::string_view name, user_field which, field_arg value) {
  if (!value) return;
  r.users.set(name, which, *value);
  r.modified = true;
}

// Addresses live in the users file alone; without one they last only as
// long as the run, which the administrator must hear of once.
void warn_addresses_unsaved(repo& r) {
  // At most once per repository, and only while it has no users file.
  if (r.has_users_file || r.warned_addresses_unsaved) return;
  r.warned_addresses_unsaved = true;
  if (r.use_cvs) {
    std::fprintf(stderr,
                 "Warning: the checkout of %s has no readable CVSROOT/users, so e-mail "
                 "addresses are not saved\n",
                 printable(r.where.text).c_str());
  } else {
    std::fprintf(stderr,
                 "Warning: %s/CVSROOT/users is missing or cannot be read, so e-mail addresses "
                 "are not saved\n",
                 printable(r.workdir).c_str());
  }
}

// A null out is a field the caller did not ask for; an absent field empties the caller's optional
// rather than leaving what it held.
void copy_out(std::optional<std::string>* out, std::optional<std::string_view> field) {
  if (!out) return;
  if (field) {
    out->emplace(*field);
  } else {
    out->reset();
  }
}

}  // namespace

// Marks the repository modified only for a new name or a given field; an address is stored for the
// run even when the warning says it will not be saved. Returns -1 only for an unknown handle.
int _set_user_info(int handle, std::string_view name, field_arg hash, field_arg sys_user,
                   field_arg email) {
  repo* r = repo_at(handle);
  if (!r) return -1;
  if (r->users.add(name)) r->modified = true;
  store(*r, name, user_field::hash, hash);
  store(*r, name, user_field::sys_user, sys_user);
  store(*r, name, user_field::email, email);
  if (email) warn_addresses_unsaved(*r);
  return 0;
}

// Returns -1 for an unknown handle or user, leaving every out untouched.
int _get_user_info(int handle, std::string_view name, std::optional<std::string>* hash,
                   std::optional<std::string>* sys_user, std::optional<std::string>* email) {
  repo* r = repo_at(handle);
  if (!r) return -1;
  auto u = r->users.find(name);
  if (!u) return -1;
  copy_out(hash, u->hash);
  copy_out(sys_user, u->sys_user);
  copy_out(email, u->email);
  return 0;
}

int _del_user(int handle, std::string_view name) {
  repo* r = repo_at(handle);
  if (!r || !r->users.erase(name)) return -1;
  r->modified = true;
  return 0;
}

int _rename_user(int handle, std::string_view old_name, std::string_view new_name) {
  repo* r = repo_at(handle);
  if (!r) return -1;
  // The new name is checked first, so renaming a user to its own name reports that the user
  // already exists.
  if (r->users.find(new_name)) {
    std::fprintf(stderr, "%s: user already exists\n", printable(new_name).c_str());
    return -1;
  }
  if (!r->users.find(old_name)) {
    std::fprintf(stderr, "%s: user doesn't exist\n", printable(old_name).c_str());
    return -1;
  }
  r->users.rename(old_name, new_name);
  r->modified = true;
  return 0;
}

int handle_pass_line(int handle, std::string_view line) {
  user fields;
  if (!parse_pass_line(line, fields)) return -1;
  // The address is passed absent, so a password-file line keeps an address the user already has.
  if (_set_user_info(handle, fields.name, fields.hash, fields.sys_user, std::nullopt) < 0) {
    std::fprintf(stderr, "INTERNAL ERROR: %s: _set_user_info problem\n", "handle_pass_line");
    return -1;
  }
  return 0;
}

long long _visit_users(int handle, user_visitor visit, void* context) {
  repo* r = repo_at(handle);
  if (!r) return -1;
  long long visited = 0;
  bool going = true;
  // for_each cannot be stopped, so later users are skipped once visit returns false; the count
  // includes the call that returned false.
  r->users.for_each([&](const user& u) {
    if (!going) return;
    ++visited;
    going = visit(u.name, u.hash, u.sys_user, u.email, context);
  });
  return visited;
}

std::optional<std::vector<std::string>> _list_users(int handle) {
  repo* r = repo_at(handle);
  if (!r) return std::nullopt;
  // An empty list is reported and answered like an unknown handle.
  if (r->users.size() == 0) {
    std::fputs("No users in database\n", stderr);
    return std::nullopt;
  }
  std::vector<std::string> names;
  names.reserve(r->users.size());
  // Names are copied, so they outlive later changes to the list.
  r->users.for_each([&names](const user& u) { names.emplace_back(u.name); });
  return names;
}

}  // namespace rk
