// Files that store and plot -o write, end to end through the virtual device:
// the nodes that are refused with their exact messages and left as they were,
// links the kernel would not follow, owners kept, the longest names, and
// SIGINT, SIGTERM and SIGHUP in the middle of a store or a drawing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/ctl.h"
#include "support/protected_symlinks.h"

namespace {

using ctl_test::read_file;
using ctl_test::run;
using ctl_test::temp_dir;

struct stat lstat_of(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

TEST(CtlFileKinds, StoreAndPlotRefuseEveryNodeButARegularFile) {
  temp_dir dir;
  const std::string fifo = dir.file("fifo"), null = dir.file("null"), sub = dir.file("sub");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "needs root";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/null", dir.file("to-dev-null.svg").c_str()), 0);
  ASSERT_EQ(symlink("fifo", dir.file("to-fifo.svg").c_str()), 0);
  const std::vector<std::string> before = ctl_test::list_dir(dir.path);
  for (const std::string& target : {fifo, null, sub, dir.file("to-dev-null.svg"),
                                    dir.file("to-fifo.svg"), std::string("/dev/null")}) {
    const struct stat was = lstat_of(target);
    const auto store = run({}, {"store", target});
    EXPECT_EQ(store.exit_code, 2) << target;
    EXPECT_EQ(store.err, "afetunectl: " + target + ": not a regular file; nothing was stored\n");
    EXPECT_EQ(store.out, "");
    EXPECT_EQ(lstat_of(target).st_ino, was.st_ino) << target;
    EXPECT_EQ(lstat_of(target).st_mode, was.st_mode) << target;
    EXPECT_EQ(ctl_test::list_dir(dir.path), before) << target;
  }
  // plot checks its output the same way, before gnuplot is started.
  for (const std::string& target : {dir.file("to-dev-null.svg"), dir.file("to-fifo.svg")}) {
    const auto plot = run({}, {"plot", "NLMODEL", "-o", target});
    EXPECT_EQ(plot.exit_code, 2) << target;
    EXPECT_EQ(plot.err, "afetunectl: " + target + ": not a regular file; nothing was drawn\n");
    EXPECT_EQ(ctl_test::list_dir(dir.path), before) << target;
  }
  struct stat dev_null {};
  ASSERT_EQ(stat("/dev/null", &dev_null), 0);
  EXPECT_TRUE(S_ISCHR(dev_null.st_mode));
}

TEST(CtlFileKinds, StoreKeepsAnotherUsersFileTheirs) {
  temp_dir dir;
  const std::string file = dir.file("theirs.prof");
  ctl_test::write_file(file, "old\n");
  ASSERT_EQ(chown(file.c_str(), 1234, 1234), 0) << "needs root";
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  const auto r = run({}, {"store", file});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const struct stat st = lstat_of(file);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 1234u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(file).rfind("# afetunectl profile", 0), 0u);
}

TEST(CtlFileKinds, DanglingLinkAndLongestNameStore) {
  temp_dir dir;
  ASSERT_EQ(symlink("made.prof", dir.file("link.prof").c_str()), 0);
  const auto linked = run({}, {"store", dir.file("link.prof")});
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_TRUE(S_ISLNK(lstat_of(dir.file("link.prof")).st_mode));
  EXPECT_EQ(read_file(dir.file("made.prof")).rfind("# afetunectl profile", 0), 0u);

  const std::string longest = dir.file(std::string(NAME_MAX, 'n'));
  const auto named = run({}, {"store", longest});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  EXPECT_EQ(read_file(longest).rfind("# afetunectl profile", 0), 0u);
  EXPECT_EQ(ctl_test::list_dir(dir.path),
            (std::vector<std::string>{"link.prof", "made.prof", std::string(NAME_MAX, 'n')}));
}

// fs.protected_symlinks=1: a link planted in a sticky world-writable folder
// by another user is not followed for root, so `sudo afetunectl store
// /tmp/x.prof` cannot be turned against a file elsewhere.
TEST(CtlFileKinds, LinkInAStickyFolderByAnotherUserIsRefused) {
  const test_support::protected_symlinks setting;
  if (!setting.on()) GTEST_SKIP() << "cannot set fs.protected_symlinks";
  temp_dir dir;
  const std::string sticky = dir.file("tmp");
  ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  const std::string victim = dir.file("shadow");
  ctl_test::write_file(victim, "root:secret\n");
  const std::string link = sticky + "/x.prof";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), 4321, 4321), 0);
  const std::string image = sticky + "/x.svg";
  ASSERT_EQ(symlink(victim.c_str(), image.c_str()), 0);
  ASSERT_EQ(lchown(image.c_str(), 4321, 4321), 0);
  const auto store = run({}, {"store", link});
  const auto plot = run({}, {"plot", "NLMODEL", "-o", image});
  EXPECT_EQ(store.exit_code, 2);
  EXPECT_EQ(store.err, "afetunectl: " + link + ": Permission denied; nothing was stored\n");
  EXPECT_EQ(read_file(victim), "root:secret\n");
  EXPECT_TRUE(S_ISLNK(lstat_of(link).st_mode));
  EXPECT_EQ(plot.exit_code, 2);
  EXPECT_EQ(plot.err, "afetunectl: " + image + ": Permission denied; nothing was drawn\n");
  EXPECT_EQ(read_file(victim), "root:secret\n");
  EXPECT_EQ(ctl_test::list_dir(sticky), (std::vector<std::string>{"x.prof", "x.svg"}));
}

// A signal at any moment of a store or a drawing: the old file intact,
// nothing beside it, gnuplot stopped, and the process ended by that signal.
TEST(CtlSignals, StoreAndPlotEndByTheSignalAndLeaveNothing) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    temp_dir dir;
    ctl_test::write_file(dir.file("old.prof"), "old\n");
    ctl_test::write_file(dir.file("old.svg"), "old\n");
    ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
    // A gnuplot that takes its script, says it is drawing, and hangs for
    // longer than the test waits for it to be stopped.
    ctl_test::write_file(dir.file("bin/gnuplot"), "#!/bin/sh\ncat > /dev/null\necho $$ > " +
                                                      dir.file("drawing") + "\nexec sleep 600\n");
    chmod(dir.file("bin/gnuplot").c_str(), 0755);
    const std::string ctl = ctl_test::ctl_path();
    const std::string name = sig == SIGINT ? "INT" : sig == SIGTERM ? "TERM" : "HUP";
    // A background job of sh ignores SIGINT; env gives the default back. The
    // store is signalled once it is reading the device, the drawing once
    // gnuplot has its script. afetunectl stops gnuplot and ends without
    // waiting for it: the script waits for gnuplot to be gone (or a zombie,
    // left for a reaper that may not be there), and says so if it never is.
    const std::string gnuplot_state =
        "$(cut -d' ' -f3 /proc/$(cat " + dir.file("drawing") + ")/stat 2>/dev/null)";
    const std::string script =
        "env --default-signal=INT " + ctl + " store " + dir.file("old.prof") + " & p=$!\n" +
        e2e::sh_wait_until("the store's third transfer",
                           "[ $(grep -c '^t=' " + dir.file("log") + ") -ge 3 ]") +
        "kill -" + name + " $p; wait $p; echo store=$?\nPATH=" + dir.file("bin") +
        ":$PATH env --default-signal=INT " + ctl + " plot NLMODEL -o " + dir.file("old.svg") +
        " & p=$!\n" +
        e2e::sh_wait_until("gnuplot to take its script", "[ -s " + dir.file("drawing") + " ]") +
        "kill -" + name + " $p; wait $p; echo plot=$?\n" +
        e2e::sh_wait_until("gnuplot to be stopped",
                           "s=" + gnuplot_state + "; [ -z \"$s\" ] || [ \"$s\" = Z ]", 60);
    const auto r =
        ctl_test::run_command({e2e::vdev_path(), "--latency=40", "--log=" + dir.file("log"), "--",
                               "/bin/sh", "-c", script});
    const std::string code = std::to_string(128 + sig);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "store=" + code + "\nplot=" + code + "\n") << r.err;
    EXPECT_EQ(read_file(dir.file("old.prof")), "old\n");
    EXPECT_EQ(read_file(dir.file("old.svg")), "old\n");
    EXPECT_EQ(ctl_test::list_dir(dir.path),
              (std::vector<std::string>{"bin", "drawing", "log", "old.prof", "old.svg"}));
  }
}

}  // namespace
