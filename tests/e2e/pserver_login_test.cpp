// A password set by the tool lets its user log in to a real CVS server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


#include "cvs_repo.h"
#include "harness.h"
#include "servers.h"

using namespace rk_test;

namespace {

TEST(pserver_login, passwords_set_by_add_and_pass_log_in) {
  reset_sandbox();
  scratch_dir dir;
  // The server runs the session as nobody, who must reach the repository.
  chmod(dir.path().c_str(), 0755);
  std::string repo = make_cvs_repo(dir, "", "", cvs_setup::plain);
  std::string home = dir / "home";
  run_program({"mkdir", "-p", home});

  ASSERT_EQ(run_tool({"-d", repo, "add", "alice", "bob"}, "first\nnobody\n\nbobpw\nnobody\n\n").status, 0);
  ASSERT_EQ(run_tool({"-d", repo, "pass", "bob"}, "second\n").status, 0);
  // A user that only an address made (a typo of "bob", say) is locked.
  ASSERT_EQ(run_tool({"-d", repo, "email", "bbo"}, "bbo@x\n").status, 0);
  // A stronger hash than DES, made elsewhere and stored as typed.
  std::string sha512 = run_program({"openssl", "passwd", "-6", "-salt", "0123456789abcdef", "long passphrase"}).out;
  sha512.pop_back();
  result stored = run_tool({"-C", "-d", repo, "add", "dan"}, sha512 + "\nnobody\n\n");
  ASSERT_EQ(stored.status, 0);
  ASSERT_EQ(stored.out.find("Refusing"), std::string::npos) << stored.out;

  int port = free_loopback_port();
  pserver server(repo, port);
  auto login = [&](const std::string& user, const std::string& password) {
    std::string root = ":pserver:" + user + ":" + password + "@127.0.0.1:" + std::to_string(port) + repo;
    return run_program({"cvs", "-d", root, "login"}, home, {{"HOME", home}}).status;
  };
  EXPECT_EQ(login("alice", "first"), 0);
  EXPECT_EQ(login("bob", "second"), 0);
  EXPECT_NE(login("bob", "bobpw"), 0);
  EXPECT_NE(login("alice", "wrong"), 0);
  for (const char* any : {"", "x", "bbo"}) EXPECT_NE(login("bbo", any), 0) << any;
  EXPECT_EQ(login("dan", "long passphrase"), 0);
  EXPECT_NE(login("dan", "long passp"), 0);

  ASSERT_EQ(run_tool({"-d", repo, "pass", "bbo"}, "now set\n").status, 0);
  EXPECT_EQ(login("bbo", "now set"), 0);
}

// Remote administration mostly goes through ssh: -c over :ext: keeps what
// ssh needs of the environment (CVS_RSH, HOME), and the user it adds logs in
// through the pserver.
TEST(pserver_login, a_user_added_over_ext_logs_in) {
  if (!sshd::available()) GTEST_SKIP() << "needs root and an sshd (Debian's openssh-server)";
  reset_sandbox();
  scratch_dir dir;
  chmod(dir.path().c_str(), 0755);
  std::string repo = make_cvs_repo(dir, "", "");
  std::string home = dir / "home";
  run_program({"mkdir", "-p", home});
  sshd ssh(dir);

  run_options options;
  options.args = {"-c", "-d", ":ext:root@127.0.0.1:" + repo, "add", "erin"};
  options.input = "over ssh\nnobody\nerin@x\n";
  options.env = {{"CVS_RSH", ssh.rsh()}, {"HOME", home}};
  options.cwd = home;
  result added = run_tool(options);
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(read_file(repo + "/CVSROOT/users"), "erin:erin@x\n");

  int port = free_loopback_port();
  pserver server(repo, port);
  auto login = [&](const std::string& password) {
    std::string root = ":pserver:erin:" + password + "@127.0.0.1:" + std::to_string(port) + repo;
    return run_program({"cvs", "-d", root, "login"}, home, {{"HOME", home}}).status;
  };
  EXPECT_EQ(login("over ssh"), 0);
  EXPECT_NE(login("over"), 0);
}

}  // namespace
