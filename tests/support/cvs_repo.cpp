/*
 * Builds CVS repositories with the real cvs program and edits CVSROOT the way an administrator
 * would. Every CVS step goes through cvs(), which runs quietly against the given root and throws
 * on a nonzero status. make_cvs_repo and commit_in_cvsroot each check out into a scratch
 * subdirectory, change files there, commit, and remove that checkout afterwards.
 */
#include "cvs_repo.h"

#include <stdexcept>

namespace rk_test {
namespace {

// Prepends cvs -Q -d root to args, so each caller passes only the subcommand; HOME set to cwd
// keeps cvs away from the calling user's home directory.
void cvs(const std::string& root, std::vector<std::string> args, const std::string& cwd) {
  args.insert(args.begin(), {"cvs", "-Q", "-d", root});
  result r = run_program(args, cwd, {{"HOME", cwd}});
  if (r.status != 0) throw std::runtime_error("cvs failed: " + r.err);
}

}  // namespace

std::string make_cvs_repo(const scratch_dir& dir, const std::string& passwd,
                          const std::string& users, cvs_setup setup) {
  std::string root = dir / "cvsroot";
  std::string work = dir / "admin";
  run_program({"mkdir", "-p", work});
  cvs(root, {"init"}, work);
  // plain writes both files straight into the repository's CVSROOT without cvs; the other setups
  // go through a checkout and commit, so CVS records them.
  if (setup == cvs_setup::plain) {
    write_file(root + "/CVSROOT/passwd", passwd);
    write_file(root + "/CVSROOT/users", users);
  } else {
    cvs(root, {"checkout", "CVSROOT"}, work);
    write_file(work + "/CVSROOT/passwd", passwd);
    write_file(work + "/CVSROOT/users", users);
    // kept also appends both names to checkoutlist, which is already in the module and goes in
    // with the commit below.
    if (setup == cvs_setup::kept) {
      std::string checkoutlist = read_file(work + "/CVSROOT/checkoutlist");
      write_file(work + "/CVSROOT/checkoutlist", checkoutlist + "passwd\nusers\n");
    }
    cvs(root, {"add", "passwd", "users"}, work + "/CVSROOT");
    cvs(root, {"commit", "-m", "users of the repository"}, work + "/CVSROOT");
  }
  run_program({"rm", "-rf", work});
  return root;
}

void commit_in_cvsroot(const scratch_dir& dir, const std::string& root, const std::string& name,
                       const std::string& content) {
  std::string work = dir / "editor";
  run_program({"mkdir", "-p", work});
  cvs(root, {"checkout", "CVSROOT"}, work);
  write_file(work + "/CVSROOT/" + name, content);
  cvs(root, {"commit", "-m", name + " edited"}, work + "/CVSROOT");
  run_program({"rm", "-rf", work});
}

void commit_elsewhere_in_cvsroot(const scratch_dir& dir, const std::string& root) {
  commit_in_cvsroot(dir, root, "loginfo", read_file(root + "/CVSROOT/loginfo") + "# edited\n");
}

int revision_count(const std::string& rcs_file) {
  std::string text = read_file(rcs_file);
  int count = 0;
  // Counts each newline followed by "date" and a tab, searching on from one past the last hit; a
  // file committed once and then edited once gives 2.
  for (auto at = text.find("\ndate\t"); at != std::string::npos; at = text.find("\ndate\t", at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace rk_test
