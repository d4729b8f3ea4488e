// SPDX-License-Identifier: Apache-2.0
// Text helpers, the version comparison, child environments and commands run for their output.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/system_env.h"
#include "framework/version_compare.h"
#include "host/text.h"
#include "support/fake_system_env.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

std::string Narrow(const std::wstring& text) { return NarrowBytes(text); }

// Adapter texts are widened byte for byte up to their first NUL, whatever the
// locale: a byte above 0x7F used to end the text there.
TEST(ToWideTest, EveryByteBecomesOneCharacterThatNarrowsBack) {
  const struct {
    const char* text;
    std::size_t length;
  } cases[] = {
      {"3.2.3.0", 7}, {"\xb5" "3.2.3.0", 8}, {"\xc3\xa9" "425", 5}, {"\xff\x80", 2}, {"", 0}, {"ab\0cd", 2},
  };
  for (const auto& c : cases) {
    const std::wstring wide = ToWide(c.text);
    EXPECT_EQ(c.length, wide.size()) << c.text;
    EXPECT_EQ(std::string(c.text), Narrow(wide)) << c.text;
  }
  EXPECT_EQ(L"3.2.3.0", ToWide("\xb5" "3.2.3.0").substr(1));
}

TEST(SplitStringTest, PartsAtEverySeparator) {
  struct Case {
    const wchar_t* text;
    std::vector<std::wstring> want;
  };
  const Case cases[] = {
      {L"", {}},
      {L"1", {L"1"}},
      {L"1.2.3", {L"1", L"2", L"3"}},
      {L"1..2", {L"1", L"", L"2"}},
      {L".5", {L"", L"5"}},
      {L"1.2.", {L"1", L"2"}},
      {L"..", {L"", L""}},
      {L".", {L""}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, SplitString(c.text, L'.')) << Narrow(c.text);
}

TEST(SplitLinesTest, EveryLineFeedEndsALine) {
  const struct {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}}, {"a", {"a"}}, {"a\nb", {"a", "b"}}, {"a\nb\n", {"a", "b"}}, {"\n\na", {"", "", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, SplitLines(c.text)) << c.text;
}

TEST(CompareVersionsTest, PartByPart) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    int want;
  };
  const Case cases[] = {
      {L"1.2.3", L"1.2.3", 0},
      {L"1.2.10", L"1.2.9", 1},
      {L"1.2.9", L"1.2.10", -1},
      {L"3.0.1", L"03.0.1", 0},
      {L"010", L"10", 0},
      {L"1.0", L"1.0.0", -1},
      {L"1.0.0", L"1.0", 1},
      {L"", L"", 0},
      {L"", L"1", -1},
      {L"1", L"", 1},
      {L"1..2", L"1.0.2", -1},  // the empty part compares as text with 0
      {L"2.0a", L"2.0b", -1},
      {L"r2", L"r10", 1},
      {L"2a", L"10", 1},  // not both numeric: characters 2 and 1
      {L"1.2.", L"1.2", 0},
      {L"3.2.1.0", L"3.2.0.5", 1},
      {L"3.2", L"3.2a", -1},  // a proper beginning is smaller
      {L"-1", L"1", -1},      // not digits only: '-' sorts before '1'
      // Parts too long for 32 bits compare by value, never overflowing.
      {L"2147483648", L"2147483647", 1},
      {L"1.99999999999999999999", L"1.100000000000000000000", -1},
      {L"1.100000000000000000000", L"1.99999999999999999999", 1},
      {L"00000000000000000000012345678901", L"12345678901", 0},
      {L"12345678901234567890.1", L"12345678901234567891.0", -1},
      {L"4294967296", L"0", 1},
      {L"0000", L"0", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, CompareVersionTexts(c.a, c.b)) << Narrow(c.a) << " vs " << Narrow(c.b);
  }
}

// The whole output, whatever its length, a NUL byte or the exit status.
TEST(CaptureCommandTest, WholeOutput) {
  const auto capture = [](const std::string& command) {
    std::string output;
    EXPECT_TRUE(SystemEnv::Current().CaptureCommand(command, &output)) << command;
    return output;
  };
  const std::string line300 = std::string(300, 'x') + "\n";
  EXPECT_EQ(line300, capture("printf '%300s\\n' '' | tr ' ' x"));
  EXPECT_EQ("a\n" + line300 + "b", capture("printf 'a\\n'; printf '%300s\\n' '' | tr ' ' x; printf b"));
  EXPECT_EQ("partial\n", capture("echo partial; echo complaint >&2; exit 3"));
  EXPECT_EQ("", capture("true"));
  EXPECT_EQ(std::string("a\0b\n", 4), capture("printf 'a\\000b\\n'"));
}

// A command the shell could not find or run counts as one that could not be
// started; any other status does not.
TEST(CaptureCommandTest, ShellThatCannotRunTheCommandIsAFailure) {
  std::string output;
  EXPECT_FALSE(SystemEnv::Current().CaptureCommand("no-such-command-anywhere", &output));
  EXPECT_FALSE(SystemEnv::Current().CaptureCommand("exit 126", &output));
  EXPECT_TRUE(SystemEnv::Current().CaptureCommand("exit 1", &output));
}

// Children see a fixed PATH, the account of the user the program runs as from
// the password database (never the caller's HOME) and, of the caller's
// environment, only what says how to show text.
TEST(ChildEnvironmentTest, ResetAsEnvResetDoes) {
  const char* const inherited[] = {"PATH=/home/user/bin:/usr/bin", "BASH_ENV=/tmp/x", "ENV=/tmp/x", "IFS=x",
                                   "CDPATH=/tmp", "LD_PRELOAD=/tmp/x.so", "LD_LIBRARY_PATH=/tmp", "HOME=/home/user",
                                   "USER=user", "LOGNAME=user", "SHELL=/tmp/sh", "MAIL=/tmp/mbox",
                                   "TERM=xterm", "LANG=C.UTF-8", "LC_ALL=de_DE.UTF-8", "LC_CTYPE=/tmp/locale",
                                   "TERM2=x", "TZ=Europe/Berlin", "TZ=/tmp/zone", "TZ=:../../tmp/zone", "NOEQUALS",
                                   nullptr};
  passwd account{};
  account.pw_name = const_cast<char*>("root");
  account.pw_dir = const_cast<char*>("/srv/root-home");
  account.pw_shell = const_cast<char*>("/bin/zsh");
  const std::vector<std::string> reset = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/srv/root-home",
                                          "LOGNAME=root", "USER=root", "SHELL=/bin/zsh", "MAIL=/var/mail/root",
                                          "TERM=xterm", "LANG=C.UTF-8", "LC_ALL=de_DE.UTF-8", "TZ=Europe/Berlin"};
  EXPECT_EQ(reset, ChildEnvironment(inherited, &account));
  // Resetting again changes nothing: the program's own reset environment
  // passes to its commands as it is.
  std::vector<const char*> again;
  for (const std::string& variable : reset) again.push_back(variable.c_str());
  again.push_back(nullptr);
  EXPECT_EQ(reset, ChildEnvironment(again.data(), &account));
  // A user the password database does not know gets no account variables.
  EXPECT_EQ((std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}), ChildEnvironment(nullptr, nullptr));
}

// The program's own environment becomes what its commands get.
TEST(ChildEnvironmentTest, ResetOwnEnvironmentKeepsOnlyTheResetList) {
  std::vector<std::string> saved;
  for (char** entry = environ; *entry != nullptr; ++entry) saved.emplace_back(*entry);
  setenv("TZ", "/tmp/zone", 1);
  setenv("HOME", "/home/user", 1);
  setenv("BASH_ENV", "/tmp/x", 1);
  setenv("LANG", "C.UTF-8", 1);
  const passwd* account = getpwuid(geteuid());

  ResetOwnEnvironment();

  EXPECT_EQ(nullptr, getenv("TZ"));
  EXPECT_EQ(nullptr, getenv("BASH_ENV"));
  EXPECT_STREQ("C.UTF-8", getenv("LANG"));
  EXPECT_STREQ("/usr/sbin:/usr/bin:/sbin:/bin", getenv("PATH"));
  if (account != nullptr) {
    EXPECT_STREQ(account->pw_dir, getenv("HOME"));
  }
  std::vector<std::string> now;
  for (char** entry = environ; *entry != nullptr; ++entry) now.emplace_back(*entry);
  EXPECT_EQ(ChildEnvironment(environ), now);

  clearenv();
  for (const std::string& variable : saved) {
    const std::size_t equals = variable.find('=');
    setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
  }
}

TEST(TextTest, EscapeForTerminal) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Brocade-425-0", "Brocade-425-0"},
      {"Evil\x1b[2J", "Evil\\033[2J"},
      {"a\nAdapter 2 of 2", "a\\nAdapter 2 of 2"},
      {"tab\there\r", "tab\\there\\r"},
      {"back\\slash", "back\\\\slash"},
      {"\xc3\xa9" "425\x7f\x9b", "\\303\\251425\\177\\233"},
      {std::string("nul\0x", 5), "nul\\000x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, EscapeForTerminal(c.text)) << c.text;
}

}  // namespace
