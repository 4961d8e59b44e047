// The verb table and the argument helpers every verb shares, linked from the
// library alone.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ctl/exit_codes.h"
#include "ctl/verbs.h"

using namespace ctl;

namespace {

// argv for a verb: writable copies, as main receives them.
struct args {
  std::vector<std::string> words;
  // Points into the strings of words, so that vector must not be changed once this is filled, and
  // the object must outlive any use of the pointers. A copied args would still point at the
  // original's strings.
  std::vector<char*> argv;
  explicit args(std::vector<std::string> w) : words(std::move(w)) {
    for (std::string& s : words) argv.push_back(s.data());
    // The closing null matches what main receives at argv[argc]. argc() counts words and not this
    // vector, so the null is not included.
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }
};

struct outcome {
  go_on end;
  std::string out, err;
  std::string seen;  ///< the options handed to the handler, "o=x d"
  int first_operand;
};

outcome scan(std::vector<std::string> words) {
  args a(std::move(words));
  outcome r;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  r.end = verb_getopt(a.argc(), a.argv.data(), "o:", {{"data", no_argument, nullptr, 'd'}},
                      "EXTRA\n", [&](int code, const char* arg) -> go_on {
                        // A value returned by the handler ends the scan and becomes its result,
                        // while nullopt carries on. Returning 7 before anything is appended leaves
                        // seen empty, which also shows that a later -o was not handled.
                        if (code == 'o' && std::string(arg) == "stop") return 7;
                        if (!r.seen.empty()) r.seen += ' ';
                        r.seen += static_cast<char>(code);
                        if (arg != nullptr) r.seen += std::string("=") + arg;
                        return std::nullopt;
                      });
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  // optind is a global of getopt that the next scan overwrites, so it is saved with this outcome.
  r.first_operand = optind;
  return r;
}

}  // namespace

TEST(VerbTable, NamesAreUniqueAndEachIsFound) {
  std::set<std::string> names;
  for (const verb& v : verb_table()) {
    EXPECT_TRUE(names.insert(v.name).second) << v.name;
    // Compares addresses: the lookup must return the table's own entry, not an equal copy.
    EXPECT_EQ(find_verb(v.name), &v);
    EXPECT_NE(v.run, nullptr) << v.name;
  }
  // Names match exactly, including case, and an empty name finds nothing.
  EXPECT_EQ(find_verb("LIST"), nullptr);
  EXPECT_EQ(find_verb(""), nullptr);
}

TEST(VerbGetopt, OptionsHelpAndErrors) {
  const std::string try_help = "Try 'afetunectl --help'.\n";
  struct row {
    std::vector<std::string> words;
    go_on end;
    std::string seen;
    std::string err;
  };
  // In the first row options and operands are mixed, and both options must still be seen. In the
  // last row "--" ends the options, so the "-o" after it is an operand and does not lack an
  // argument.
  const row rows[] = {
      {{"plot", "AECFILTER", "-o", "a.svg", "0", "--data"}, std::nullopt, "o=a.svg d", ""},
      {{"plot", "-o"},
       EXIT_USAGE,
       "",
       "afetunectl: plot: option -o needs an argument\n" + try_help},
      {{"plot", "-x"}, EXIT_USAGE, "", "afetunectl: plot: unknown option '-x'\n" + try_help},
      {{"plot", "--nope"},
       EXIT_USAGE,
       "",
       "afetunectl: plot: unknown option '--nope'\n" + try_help},
      {{"plot", "-o", "stop", "-o", "later"}, 7, "", ""},
      {{"plot", "--", "-o"}, std::nullopt, "", ""},
  };
  for (const row& r : rows) {
    const std::string label = r.words[1];
    const outcome got = scan(r.words);
    EXPECT_EQ(got.end, r.end) << label;
    EXPECT_EQ(got.err, r.err) << label;
    EXPECT_EQ(got.seen, r.seen) << label;
  }
  // Operands stay behind the options: the first is at optind.
  const outcome permuted = scan({"plot", "AECFILTER", "-o", "a.svg", "2"});
  ASSERT_FALSE(permuted.end);
  // The words are reordered to plot -o a.svg AECFILTER 2, so the first operand is at index 3.
  EXPECT_EQ(permuted.first_operand, 3);
}

TEST(VerbGetopt, HelpPrintsTheVerbsUsageAndItsOwnText) {
  for (const char* help : {"-h", "--help"}) {
    // Help ends the scan at once with EXIT_OK. The unknown -x behind it is never reached, which is
    // why the error output must be empty.
    const outcome got = scan({"plot", "AECFILTER", help, "-x"});
    EXPECT_EQ(got.end, EXIT_OK) << help;
    EXPECT_EQ(got.out.rfind("Usage: afetunectl [-s [[BUS]:][DEVNUM]] plot ", 0), 0u) << got.out;
    EXPECT_EQ(got.out.substr(got.out.size() - 6), "EXTRA\n");
    EXPECT_EQ(got.err, "");
  }
}

TEST(ParseFileArgs, OneFileDashAndTheDefault) {
  struct row {
    std::vector<std::string> words;
    go_on end;
    std::string file;
  };
  // A lone "-" is an operand, and after "--" even "-x" is a file name. A second file, an unknown
  // option and an empty name are usage errors, while --help after a file still ends with EXIT_OK.
  const row rows[] = {
      {{"store"}, std::nullopt, DEFAULT_PROFILE},
      {{"store", "a.prof"}, std::nullopt, "a.prof"},
      {{"restore", "-"}, std::nullopt, "-"},
      {{"restore", "--", "-x"}, std::nullopt, "-x"},
      {{"diff", "a", "b"}, EXIT_USAGE, ""},
      {{"diff", "-x"}, EXIT_USAGE, ""},
      {{"diff", ""}, EXIT_USAGE, ""},
      {{"diff", "a", "--help"}, EXIT_OK, ""},
  };
  for (const row& r : rows) {
    args a(r.words);
    const char* file = nullptr;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const go_on end = parse_file_args(a.argc(), a.argv.data(), file);
    // Fetching the text is what ends the capture. The text itself is dropped, as only the result
    // and the file are compared here.
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(end, r.end) << r.words.size();
    // The file counts only when parsing lets the verb go on. It is compared while the argument
    // strings in a are still alive, because it may point into them.
    if (!end) {
      EXPECT_EQ(file, r.file);
    }
  }
}
