// The rules about files CVS keeps: CVS rebuilds a file of CVSROOT from its
// ,v file at every commit in CVSROOT when checkoutlist lists it, so a change
// made beside CVS is undone, and a commit reaches the live file only then.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rk {

class directory;

// The names the checkoutlist in cvsroot lists: the first word of each line
// that is not a comment; none without one.
std::vector<std::string> checkoutlist_names(const std::shared_ptr<directory>& cvsroot);

// Whether a change to name in cvsroot lasts (listed: what checkoutlist
// lists): made directly (through_checkout false), CVS must not rebuild it;
// made in a checkout, its commit must reach the live file. Reports the file
// (path, and the repository's location) when not.
bool change_would_last(const directory& cvsroot, const std::string& name, const std::string& path,
                       std::string_view location, bool through_checkout,
                       const std::vector<std::string>& listed);

// Whether the checkout in cvsroot (nothing: none) brought a passwd file;
// reports how to set the repository at location up when not: a changing
// run's commit could not carry a change, and no run shows the live users.
bool checkout_has_passwd(const directory* cvsroot, std::string_view location, bool changing);

}  // namespace rk
