// SPDX-License-Identifier: Apache-2.0
// The option table of ParseCommandLine, and the real binary's two early exits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/base_component.h"
#include "framework/command_line.h"
#include "framework/option_suggestion.h"
#include "support/fake_system_env.h"
#include "support/temp_dir.h"
#include "support/usage_text.h"

namespace {

// Checks how arguments turn into component settings, a result code and messages, then runs the
// built program to confirm its exit codes and what it leaves on disk. ParsedCommandLine parses one
// argument list on a fake host, and the table tests read the component, the console and standard
// error from it. AsksForVersion and NearestOption are tested directly, since they need only
// strings. RunBinary starts the real program in its own mount namespace and brings its output and
// log back as a BinaryRun.
const char* const kUsage = kUsageText;

// A component that parsed "fwrun ARGS..." on a fake host whose console and
// standard error are captured.
struct ParsedCommandLine {
  // The members are built before this body runs, so the fake host is already installed when
  // parsing starts. The array has no null pointer at its end, so the count is its only bound.
  explicit ParsedCommandLine(const std::vector<const char*>& args) {
    std::vector<const char*> argv = {"fwrun"};
    argv.insert(argv.end(), args.begin(), args.end());
    result = component.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  }
  // Keep this order: the environment needs the root, the scope needs the environment, and the
  // component must be created after and destroyed before all three.
  TempDir root;
  FakeSystemEnv env{root.Path()};
  ScopedSystemEnv scope{env};
  CBaseCmp component;
  int result = -1;
};

// The expected settings count even when parsing fails, because options read before the failing one
// stay in force.
struct ParseCase {
  const char* name;
  std::vector<const char*> args;  // without the program name
  int want;
  bool silent;
  bool force;
  bool selfDiscovery;
  const char* path;
  bool usage;
};

// /d takes the next argument as its path but does not consume it, so /d /s sets the path to /s and
// turns silent mode on as well. A lone /d still sets self-discovery before it fails. Help ends
// parsing at once: /h /d never reaches the missing path, while /d out.xml /h keeps the path
// already read.
TEST(CommandLineTest, ParsesTheOptionTable) {
  const ParseCase cases[] = {
      {"no arguments", {}, CBaseCmp::kCmdRun, false, false, false, "", false},
      {"silent /s", {"/s"}, CBaseCmp::kCmdRun, true, false, false, "", false},
      {"silent -s", {"-s"}, CBaseCmp::kCmdRun, true, false, false, "", false},
      {"force /f", {"/f"}, CBaseCmp::kCmdRun, false, true, false, "", false},
      {"force -e", {"-e"}, CBaseCmp::kCmdRun, false, true, false, "", false},
      {"force /g", {"/g"}, CBaseCmp::kCmdRun, false, true, false, "", false},
      {"discovery -d", {"-d", "out.xml"}, CBaseCmp::kCmdRun, false, false, true, "out.xml", false},
      {"path that is an option", {"/d", "/s"}, CBaseCmp::kCmdRun, true, false, true, "/s", false},
      {"last path wins", {"/d", "a.xml", "/d", "b.xml"}, CBaseCmp::kCmdRun, false, false, true, "b.xml", false},
      {"ignored /S -silent /x", {"/S", "-silent", "/x"}, CBaseCmp::kCmdRun, false, false, false, "", false},
      // The one "--word" that update managers pass is theirs: ignored.
      {"--silent", {"--silent"}, CBaseCmp::kCmdRun, false, false, false, "", false},
      {"--silent with /s", {"/s", "--silent"}, CBaseCmp::kCmdRun, true, false, false, "", false},
      // Any other unknown "--word" is a command-line error.
      {"--silently", {"/s", "--silently"}, CBaseCmp::kCmdUnusable, true, false, false, "", true},
      {"/d without a path", {"/d"}, CBaseCmp::kCmdUnusable, false, false, true, "", true},
      {"/f then /d without a path", {"/f", "-d"}, CBaseCmp::kCmdUnusable, false, true, true, "", true},
      {"help /h", {"/h"}, CBaseCmp::kCmdHelp, false, false, false, "", true},
      {"help stops before /d", {"/h", "/d"}, CBaseCmp::kCmdHelp, false, false, false, "", true},
      {"help after a path", {"/d", "out.xml", "/h"}, CBaseCmp::kCmdHelp, false, false, true, "out.xml", true},
      {"silent then help", {"/s", "-h"}, CBaseCmp::kCmdHelp, true, false, false, "", true},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedCommandLine parsed(c.args);
    const CBaseCmp& component = parsed.component;
    const FakeSystemEnv& env = parsed.env;

    EXPECT_EQ(c.want, parsed.result);
    EXPECT_EQ(c.silent, component.IsSilent());
    // Silence is held by the component and by its log, and the two must agree.
    EXPECT_EQ(c.silent, parsed.component.Log().IsQuiet());
    EXPECT_EQ(c.force, component.IsForced());
    EXPECT_EQ(c.selfDiscovery, component.IsSelfDiscovery());
    EXPECT_EQ(c.path, component.DiscoveryPath());
    EXPECT_EQ(c.usage ? kUsage : "", env.Console());
  }
}

// Our own options beside the contract's: --help, --list, --result, and the
// notice for every argument that is ignored.
TEST(CommandLineTest, ParsesOurOwnOptions) {
  // The last field is the exact text expected on standard error, so a case with an empty one also
  // shows that no notice was given.
  struct Case {
    const char* name;
    std::vector<const char*> args;
    int want;
    bool list;
    const char* resultPath;
    bool fullUsage;
    const char* errors;
  };
  // Unlike /d, --result consumes its path: --result /s does not turn on silent mode, and an empty
  // path counts as missing. Unknown arguments with a slash, a single dash or no dash, and a bare
  // --, are named and parsing goes on, as it does for --silent. Another unknown double-dash word
  // ends parsing, so the --help after --RESULT is not acted on. After /d a mistyped word is
  // accepted as the path, but a real option there still takes effect.
  const Case cases[] = {
      {"list", {"--list"}, CBaseCmp::kCmdRun, true, "", false, ""},
      {"result path consumed", {"--result", "/s"}, CBaseCmp::kCmdRun, false, "/s", false, ""},
      {"result with =", {"--result=-"}, CBaseCmp::kCmdRun, false, "-", false, ""},
      {"result without a path", {"--result"}, CBaseCmp::kCmdUnusable, false, "", false,
       "fwrun: --result needs a path (- for standard output)\n"},
      {"result with an empty path", {"--result", ""}, CBaseCmp::kCmdUnusable, false, "", false,
       "fwrun: --result needs a path (- for standard output)\n"},
      {"result= empty", {"--result="}, CBaseCmp::kCmdUnusable, false, "", false,
       "fwrun: --result needs a path (- for standard output)\n"},
      {"help", {"/f", "--help", "/x"}, CBaseCmp::kCmdHelp, false, "", true, ""},
      {"unknown options named", {"/D", "out.xml", "-silent", "--", "--silent"}, CBaseCmp::kCmdRun, false, "", false,
       "fwrun: ignoring unknown option '/D'\nfwrun: ignoring unknown option 'out.xml'\n"
       "fwrun: ignoring unknown option '-silent'\nfwrun: ignoring unknown option '--'\n"
       "fwrun: ignoring unknown option '--silent'\n"},
      {"mistyped --word", {"--lsit"}, CBaseCmp::kCmdUnusable, false, "", false,
       "fwrun: unknown option '--lsit' (did you mean --list?)\n"},
      {"unknown --word=value", {"--dry-run=yes"}, CBaseCmp::kCmdUnusable, false, "", false,
       "fwrun: unknown option '--dry-run=yes'\n"},
      {"a value where ours takes none", {"--help=all"}, CBaseCmp::kCmdUnusable, false, "", false,
       "fwrun: unknown option '--help=all' (did you mean --help?)\n"},
      {"parsing stops at it", {"--list", "--RESULT", "r.json", "--help"}, CBaseCmp::kCmdUnusable, true, "", false,
       "fwrun: unknown option '--RESULT' (did you mean --result?)\n"},
      {"a report path is a path", {"/d", "--lsit"}, CBaseCmp::kCmdRun, false, "", false, ""},
      {"and so is a record's", {"--result", "--lsit"}, CBaseCmp::kCmdRun, false, "--lsit", false, ""},
      {"a report path is not an option", {"/d", "out.xml"}, CBaseCmp::kCmdRun, false, "", false, ""},
      {"but a path that is one still acts", {"/d", "--list"}, CBaseCmp::kCmdRun, true, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedCommandLine parsed(c.args);
    const CBaseCmp& component = parsed.component;
    const FakeSystemEnv& env = parsed.env;

    EXPECT_EQ(c.want, parsed.result);
    EXPECT_EQ(c.list, component.IsListing());
    EXPECT_EQ(c.resultPath, component.ResultPath());
    // A command-line error prints the short usage; --help prints that followed by our own options,
    // which is why the two texts are told apart here.
    const std::string usage = c.want == CBaseCmp::kCmdUnusable ? kUsage : "";
    EXPECT_EQ(c.fullUsage ? std::string(kUsage) + kOwnOptionsText : usage, env.Console());
    EXPECT_EQ(c.errors, env.Errors());
  }
}

// --metrics takes its path as --result does: consumed, never an option.
TEST(CommandLineTest, ParsesTheMetricsPath) {
  const struct {
    std::vector<const char*> args;
    int want;
    const char* metricsPath;
    const char* errors;
  } cases[] = {
      {{"--metrics", "/s"}, CBaseCmp::kCmdRun, "/s", ""},
      {{"--metrics=m.prom", "/s"}, CBaseCmp::kCmdRun, "m.prom", ""},
      {{"--metrics", "--lsit"}, CBaseCmp::kCmdRun, "--lsit", ""},
      {{"--metrics"}, CBaseCmp::kCmdUnusable, "", "fwrun: --metrics needs a path\n"},
      {{"--metrics="}, CBaseCmp::kCmdUnusable, "", "fwrun: --metrics needs a path\n"},
      {{"--metric", "m.prom"}, CBaseCmp::kCmdUnusable, "", "fwrun: unknown option '--metric' (did you mean --metrics?)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ParsedCommandLine parsed(c.args);
    EXPECT_EQ(c.want, parsed.result);
    EXPECT_EQ(c.metricsPath, parsed.component.MetricsPath());
    // Each error is a single complete line, so a second message for the same mistake would fail.
    EXPECT_EQ(c.errors, parsed.env.Errors());
  }
  std::vector<const char*> argv = {"fwrun", "--metrics", "--version"};
  // The scan for --version has to skip a consumed path just as the parser does.
  EXPECT_FALSE(AsksForVersion(static_cast<int>(argv.size()), argv.data())) << "the path is not an option";
}

// AsksForVersion reads the arguments separately from the parser and must stop and skip at the same
// places. Help or an unknown double-dash word before --version hides it. In /d --lsit --version
// the mistyped word is a path, so the answer is yes. In --result /d --lsit --version the /d has
// been consumed as a path, so --lsit is an error and the answer is no.
TEST(CommandLineTest, VersionIsSeenWhereTheParseWouldReachIt) {
  const struct {
    std::vector<const char*> args;
    bool want;
  } cases[] = {
      {{"--version"}, true},         {{"/f", "--version", "/h"}, true}, {{"/h", "--version"}, false},
      {{"--help", "--version"}, false}, {{"--result", "--version"}, false}, {{"/d", "--version"}, true},
      {{"/d"}, false},               {{"/version"}, false},
      {{"--lsit", "--version"}, false}, {{"/d", "--lsit", "--version"}, true},
      {{"--result", "--lsit", "--version"}, true}, {{"--result", "/d", "--lsit", "--version"}, false},
      {{"--silent", "--version"}, true},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"fwrun"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Every case has at least one argument, so argv[1] exists for the message.
    EXPECT_EQ(c.want, AsksForVersion(static_cast<int>(argv.size()), argv.data())) << argv[1];
  }
}

// The "did you mean" of a mistyped option: near means at most two edits (a
// swap of neighbours is one) or a beginning of the option, letter case aside.
TEST(CommandLineTest, NearestOptionSuggestsOnlyANearOne) {
  // The table sets the limits: --lsit is one swap away and --lst lacks one letter, so both are
  // near. --li is accepted as a beginning, but the single letter of --v is too little to go on,
  // and --listing-all has far more than two letters to remove.
  const std::vector<std::string> own = {"--list", "--result", "--help", "--version"};
  const struct {
    const char* typed;
    const char* want;
  } cases[] = {
      {"--list", "--list"},      {"--LIST", "--list"},       {"--lsit", "--list"},     {"--lst", "--list"},
      {"--lisst", "--list"},     {"--li", "--list"},         {"--hlep", "--help"},     {"--verison", "--version"},
      {"--resutl", "--result"},  {"--res", "--result"},      {"--vers", "--version"},  {"--dry-run", ""},
      {"--silent", ""},          {"--force", ""},            {"--x", ""},              {"--v", ""},
      {"--listing-all", ""},     {"--", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, NearestOption(c.typed, own)) << c.typed;
}

// Runs the real binary in a private mount namespace with an empty tmpfs over
// /var, so the host's /var/zvr is never touched.
struct BinaryRun {
  // Stays -1 when the program never ran, so a failed setup cannot pass for a real exit code.
  int exitCode = -1;
  std::string out;
  std::string err;
  bool zvrExisted = false;  // /var/zvr existed before the run
  bool logCreated = false;
  std::string logContent;
};

// The script reports through files in the work directory, since the tmpfs and the log on it vanish
// with the namespace. It notes whether /var/zvr exists before the program starts and copies the
// log out afterwards.
BinaryRun RunBinary(const std::string& arguments) {
  TempDir work;
  // Status 90 or 91 means the setup failed. The program's own code goes to the rc file, and the
  // closing exit 0 keeps a missing log from looking like a setup failure.
  const std::string script =
      "mount -t tmpfs tmpfs /var || exit 90\n"
      "test -e /var/zvr && echo yes > '" + work.Join("existed") + "'\n"
      "cd '" + work.Path() + "' || exit 91\n"
      "'" FWRUN_BINARY_DIR "/fwrun' " + arguments + " > out 2> err\n"
      "echo $? > rc\n"
      "test -f /var/zvr/Component.log && cp /var/zvr/Component.log log\n"
      "exit 0\n";
  work.WriteFile("script.sh", script);
  // Root may unshare mounts directly; another user needs -r, which maps it to root in a new user
  // namespace so that it may mount. Private propagation keeps the tmpfs from spreading to the
  // host.
  const std::string unshare = geteuid() == 0 ? "unshare --mount --propagation private" : "unshare -rm";
  // Empty standard input keeps the program from waiting on a terminal.
  const std::string command = unshare + " sh '" + work.Join("script.sh") + "' < /dev/null";

  BinaryRun run;
  const int status = std::system(command.c_str());
  EXPECT_EQ(0, status) << "could not run the binary in a private mount namespace: " << command;
  const std::string rc = work.ReadFile("rc");
  // atoi turns an empty string into 0, which would look like success, so the code is read only
  // when the file has content.
  if (!rc.empty()) run.exitCode = std::atoi(rc.c_str());
  run.out = work.ReadFile("out");
  run.err = work.ReadFile("err");
  run.zvrExisted = !work.ReadFile("existed").empty();
  // Existence is checked apart from the content because an empty log and a missing one both read
  // as an empty string.
  run.logCreated = access(work.Join("log").c_str(), F_OK) == 0;
  run.logContent = work.ReadFile("log");
  return run;
}

// Help exits with 3 and an unusable command line with 7. The usage and the error line reach the
// console only, so the log is created but stays empty.
TEST(CommandLineBinaryTest, HelpAndMissingPathCreateTheLogButAppendNothing) {
  struct Case {
    const char* arguments;
    int wantExit;
    std::string wantOut;
  };
  const Case cases[] = {
      {"/h", 3, kUsage},
      {"/s /h /d", 3, kUsage},
      {"/d", 7, std::string(kUsage) + "ERROR! : Failed to parse command line\n"},
      {"--lsit", 7, std::string(kUsage) + "ERROR! : Failed to parse command line\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const BinaryRun run = RunBinary(c.arguments);
    EXPECT_EQ(c.wantExit, run.exitCode);
    EXPECT_EQ(c.wantOut, run.out);
    // The directory was absent before the run, so the log found afterwards was made by this run.
    EXPECT_FALSE(run.zvrExisted);
    EXPECT_TRUE(run.logCreated);
    EXPECT_EQ("", run.logContent);
  }
}

// --version is answered before the log is opened, even behind /s, so it exits with 0 and leaves no
// file. --help goes through the component instead: it creates the log and exits with 3, as /h
// does.
TEST(CommandLineBinaryTest, VersionCreatesNoLogAndHelpListsOurOptions) {
  const BinaryRun version = RunBinary("/s --version");
  EXPECT_EQ(0, version.exitCode);
  EXPECT_EQ(std::string("fwrun ") + FWRUN_VERSION + " (brocade)\n", version.out);
  EXPECT_EQ("", version.err);
  EXPECT_FALSE(version.logCreated);

  const BinaryRun help = RunBinary("--help");
  EXPECT_EQ(3, help.exitCode);
  // The options added by this program follow the usage text here, whereas /h prints the usage
  // alone.
  EXPECT_EQ(std::string(kUsage) + kOwnOptionsText, help.out);
  EXPECT_TRUE(help.logCreated);
  EXPECT_EQ("", help.logContent);
}

}  // namespace
