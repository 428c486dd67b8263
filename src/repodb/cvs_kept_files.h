// The files CVS itself keeps in CVSROOT: a file listed in checkoutlist is
// rebuilt from its ,v file at every commit in CVSROOT, and only such a file
// receives what a commit brings.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rk {

struct repo;
class directory;

// The names the checkoutlist in cvsroot lists: the first word of each line
// that is not a comment.
std::vector<std::string> checkoutlist_names(const std::shared_ptr<directory>& cvsroot);

// Whether the repository's passwd and users files can take a change that
// lasts: without a checkout, CVS must not be rebuilding them; with one, the
// commit must reach the files the server reads. Reports the file when not.
bool changes_would_last(const repo& r);

// With a checkout: whether it brought a passwd file; reports how to set the
// repository up when not.
bool checkout_has_passwd(const repo& r);

}  // namespace rk
