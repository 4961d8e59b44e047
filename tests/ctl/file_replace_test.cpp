// The file replacement that store and plot -o write through: what may be
// replaced, what is refused and left as it was, and what the new file keeps.

#include "ctl/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ctl/exit_codes.h"
#include "support/protected_symlinks.h"

namespace {

using ctl::EXIT_OK;
using ctl::EXIT_USAGE;

// A fresh folder for one test, removed with everything in it when the test ends, also after a
// failed ASSERT. Since nothing else writes there, names() shows any temporary file left behind.
struct folder {
  std::string path;
  folder() {
    // mkdtemp writes the final name over the X's, so this has to be an array and not a pointer to
    // a literal.
    char templ[] = "/tmp/afetune-replace-XXXXXX";
    path = mkdtemp(templ);
  }
  ~folder() {
    // With an error code, a failed removal is not thrown; an exception leaving a destructor would
    // end the program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string at(const std::string& name) const { return path + "/" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    DIR* d = opendir(path.c_str());
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") v.push_back(e->d_name);
    }
    closedir(d);
    // readdir promises no order, and the tests compare whole lists.
    std::sort(v.begin(), v.end());
    return v;
  }
};

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// All three steps with `text` as the new content.
int replace(const std::string& path, const std::string& text) {
  // Resolving comes first, as it fills in what make_temporary works on. Once the temporary exists
  // it has to be committed or abandoned, so a failed write abandons it and returns -1.
  ctl::replacement r;
  int result = ctl::resolve_replacement(path.c_str(), "nothing was stored", r);
  if (result == EXIT_OK) result = ctl::make_temporary(r);
  if (result != EXIT_OK) return result;
  if (!ctl::write_all(r.fd, text.data(), text.size())) {
    ctl::abandon_replacement(r);
    return -1;
  }
  return ctl::commit_replacement(r);
}

// Looks at the node itself and not at what a link points to, so a link that was kept can be told
// from a file put in its place.
struct stat lstat_of(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// Nodes that are not regular files, each made in the folder, refused with
// the node as it was and nothing beside it.
TEST(FileReplace, RefusesEveryNodeThatIsNotARegularFile) {
  folder f;
  ASSERT_EQ(mkfifo(f.at("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mknod(f.at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "needs root";
  ASSERT_EQ(mkdir(f.at("dir").c_str(), 0755), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", f.at("sock").c_str());
  // Binding is what creates the socket's node in the folder.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(symlink("fifo", f.at("to-fifo").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", f.at("to-dev-null").c_str()), 0);
  ASSERT_EQ(symlink("dir", f.at("to-dir").c_str()), 0);
  // Taken once all nodes exist; a temporary left by any refused attempt would make the later lists
  // differ.
  const std::vector<std::string> before = f.names();
  for (const char* name : {"fifo", "null", "dir", "sock", "to-fifo", "to-dev-null", "to-dir"}) {
    const struct stat was = lstat_of(f.at(name));
    EXPECT_EQ(replace(f.at(name), "new\n"), EXIT_USAGE) << name;
    const struct stat now = lstat_of(f.at(name));
    // The same inode number means the node was not swapped for a new one, which a check of the
    // name alone would miss.
    EXPECT_EQ(now.st_ino, was.st_ino) << name;
    EXPECT_EQ(now.st_mode, was.st_mode) << name;
    EXPECT_EQ(f.names(), before) << name;
  }
  close(sock);
  struct stat dev_null {};
  // Root could replace the real device through the link, so it is checked to be a character device
  // still.
  ASSERT_EQ(stat("/dev/null", &dev_null), 0);
  EXPECT_TRUE(S_ISCHR(dev_null.st_mode));
}

TEST(FileReplace, KeepsOwnerGroupAndModeOfTheFileItReplaces) {
  folder f;
  const std::string file = f.at("profile");
  write(file, "old\n");
  // Ids that a file newly made by root would not get by itself, so they can only come from the old
  // file.
  ASSERT_EQ(chown(file.c_str(), 1234, 5678), 0) << "needs root";
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(replace(file, "new\n"), EXIT_OK);
  EXPECT_EQ(read(file), "new\n");
  const struct stat st = lstat_of(file);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  // The mask drops the file type bits and keeps the permissions, with setuid, setgid and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(f.names(), std::vector<std::string>{"profile"});
}

TEST(FileReplace, NewFilesGetTheirModeFromTheUmask) {
  struct row {
    mode_t mask;
    mode_t mode;
  };
  // The expected mode is 0644 less the bits of the mask: 077 leaves 0600. The row with mask 0
  // shows that the starting point is 0644 and not 0666.
  for (const row r : {row{022, 0644}, row{077, 0600}, row{0, 0644}}) {
    folder f;
    const mode_t saved = umask(r.mask);
    const int result = replace(f.at("new"), "x\n");
    // The umask belongs to the whole process, so it is put back before an ASSERT can leave the
    // test.
    umask(saved);
    ASSERT_EQ(result, EXIT_OK);
    EXPECT_EQ(lstat_of(f.at("new")).st_mode & 07777, r.mode) << std::oct << r.mask;
  }
}

TEST(FileReplace, LinksStayLinks) {
  folder f;
  write(f.at("real"), "old\n");
  ASSERT_EQ(symlink("real", f.at("link").c_str()), 0);
  ASSERT_EQ(replace(f.at("link"), "new\n"), EXIT_OK);
  EXPECT_TRUE(S_ISLNK(lstat_of(f.at("link")).st_mode));
  // The new text has to arrive in the file behind the link; a rename onto the link's own name
  // would leave "old" here.
  EXPECT_EQ(read(f.at("real")), "new\n");

  // A dangling link: its target is made, as `echo > link` would.
  ASSERT_EQ(symlink("target", f.at("dangling").c_str()), 0);
  ASSERT_EQ(replace(f.at("dangling"), "made\n"), EXIT_OK);
  EXPECT_TRUE(S_ISLNK(lstat_of(f.at("dangling")).st_mode));
  EXPECT_EQ(read(f.at("target")), "made\n");
  EXPECT_EQ(f.names(), (std::vector<std::string>{"dangling", "link", "real", "target"}));
}

TEST(FileReplace, AbandonedReplacementLeavesNothing) {
  folder f;
  write(f.at("old"), "old\n");
  ASSERT_EQ(symlink("target", f.at("dangling").c_str()), 0);
  // An existing file, a link without a target and a name not in use. In no case may the temporary
  // stay, nor "target" or "missing" appear.
  for (const char* name : {"old", "dangling", "missing"}) {
    ctl::replacement r;
    ASSERT_EQ(ctl::resolve_replacement(f.at(name).c_str(), "nothing was stored", r), EXIT_OK);
    ASSERT_EQ(ctl::make_temporary(r), EXIT_OK);
    ASSERT_TRUE(ctl::write_all(r.fd, "half", 4));
    ctl::abandon_replacement(r);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"dangling", "old"})) << name;
    EXPECT_EQ(read(f.at("old")), "old\n");
  }
}

TEST(FileReplace, EveryValidNameLengthWorks) {
  folder f;
  // The longest name, and one whose cut for the temporary name falls inside
  // a two-byte character.
  const std::string longest(NAME_MAX, 'p');
  // Two bytes are swapped for two, so the name stays one byte below NAME_MAX, with the accented
  // character at offsets 240 and 241.
  std::string accented(NAME_MAX - 1, 'a');
  accented.replace(240, 2, "\xc3\xa9");
  for (const std::string& name : {longest, accented}) {
    write(f.at(name), "old\n");
    ASSERT_EQ(replace(f.at(name), "new\n"), EXIT_OK) << name.size();
    EXPECT_EQ(read(f.at(name)), "new\n");
    ASSERT_EQ(replace(f.at(std::string(NAME_MAX + 1, 'p')), "x"), EXIT_USAGE)
        << "a name longer than NAME_MAX is refused";
    unlink(f.at(name).c_str());
    // With the file itself gone, anything still listed would be a leftover temporary.
    EXPECT_TRUE(f.names().empty());
  }
}

// With fs.protected_symlinks=1 the kernel does not follow a link in a sticky
// world-writable folder that belongs to neither the caller nor the folder's
// owner, not even for root; neither may the replacement.
TEST(FileReplace, LinksTheKernelWouldNotFollowAreRefused) {
  const test_support::protected_symlinks setting;
  if (!setting.on()) GTEST_SKIP() << "cannot set fs.protected_symlinks";
  folder f;
  const std::string sticky = f.at("sticky");
  ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
  // mkdir's mode is cut by the umask, so the sticky, world-writable mode is set explicitly.
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  const std::string victim = f.at("victim");
  write(victim, "secret\n");
  const std::string link = sticky + "/x.prof";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  // lchown changes the link and not the victim. The id is neither root's nor that of the folder's
  // owner, which is the case the kernel refuses.
  ASSERT_EQ(lchown(link.c_str(), 4321, 4321), 0) << "needs root";
  const int result = replace(link, "overwritten\n");
  EXPECT_EQ(result, EXIT_USAGE);
  // An error code alone would not do: the victim must be unread by the new text and the link must
  // still be there.
  EXPECT_EQ(read(victim), "secret\n");
  EXPECT_TRUE(S_ISLNK(lstat_of(link).st_mode));
}

}  // namespace
