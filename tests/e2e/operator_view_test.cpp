// SPDX-License-Identifier: Apache-2.0
// What an operator sees beside the console: the progress line on a terminal
// during the flash, and the line each run leaves in the system journal.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/sim_server.h"

namespace {

class OperatorViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SimServer::NamespacesAvailable()) GTEST_SKIP() << "no private mount namespaces on this machine";
  }
  // The one-adapter server, due for an upgrade whose catalogue says 120 s.
  void LayOut(const std::string& extraScenario) {
    ASSERT_TRUE(m_server.Layout(extraScenario + e2e::OneAdapterScenario(), e2e::OneAdapterReference()))
        << m_server.Error();
  }
  SimServer m_server;
};

// The program with its standard streams on a pseudo-terminal (script(1)),
// what the terminal showed on standard output. The program's path is also
// an argument of its own, of the shell that starts script: fcsim-run keeps
// the directories of host paths among its arguments reachable, also below
// /tmp, where a clone and its build may lie.
std::vector<std::string> OnTerminal(const std::vector<std::string>& args) {
  const std::string program = SimServer::BuiltProgram("fwrun");
  std::string command = "exec '" + program + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  return {"/bin/sh", "-c", "exec /usr/bin/script --quiet --return --command \"$1\" /dev/null", "sh", command, program};
}

// True when the screen shows the progress line redrawn with a time past 0:00.
bool Redrawn(const std::string& screen) {
  const std::string line = "\rflashing: ";
  for (std::size_t at = screen.find(line); at != std::string::npos; at = screen.find(line, at + 1)) {
    if (screen.compare(at + line.size(), 4, "0:00") != 0) return true;
  }
  return false;
}

TEST_F(OperatorViewTest, ProgressLineOnATerminalOnlyWhileTheEngineRuns) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) on this machine";
  LayOut("engine-hold = yes\n");

  // The engine is held until the line has been redrawn at least once.
  const BackgroundRun background = m_server.Start(OnTerminal({}), "terminal");
  const bool held = m_server.WaitForHeldEngine(60) > 0;
  const bool redrawn = held && m_server.WaitForOutput(background, Redrawn, 60);
  const bool released = held && m_server.ReleaseEngine(60);
  const SimRun run = m_server.Finish(background);

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  ASSERT_TRUE(held && released) << run.out << run.err;
  EXPECT_EQ(1, run.exitCode) << run.out << run.err;
  const std::string& screen = run.out;  // the terminal turns "\n" into "\r\n"
  const std::string first = "flashing: 0:00 of about 2:00";
  const std::size_t shown = screen.find("\r" + first);
  ASSERT_NE(std::string::npos, shown) << screen;
  EXPECT_LT(screen.find("Executing flash engine: ./bcu boot --update bfa_boot_fw -a\r\n"), shown) << screen;
  EXPECT_TRUE(redrawn) << "redrawn about once a second:\n" << screen;
  const std::string blank = "\r" + std::string(first.size(), ' ') + "\r";
  const std::size_t blanked = screen.find(blank, shown);
  ASSERT_NE(std::string::npos, blanked) << screen;
  EXPECT_EQ(blanked + blank.size(), screen.find("Flash Engine exit code: 0\r\n")) << "blanked right before\n"
                                                                                  << screen;
  EXPECT_EQ(std::string::npos, m_server.Log().find("flashing")) << "never in the log";
}

TEST_F(OperatorViewTest, NoProgressLineWhenSilentOrNotOnATerminal) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) on this machine";
  LayOut("");
  const SimRun silent = m_server.Run(OnTerminal({"/s"}));
  ASSERT_FALSE(silent.SetupFailed()) << silent.err;
  EXPECT_EQ(1, silent.exitCode) << silent.out;
  EXPECT_EQ(std::string::npos, silent.out.find("flashing")) << silent.out;

  SimServer fresh;  // the first flash may have made the adapter current
  ASSERT_TRUE(fresh.Layout(e2e::OneAdapterScenario(), e2e::OneAdapterReference())) << fresh.Error();
  const SimRun piped = fresh.RunProgram("fwrun");
  EXPECT_EQ(1, piped.exitCode) << piped.err;
  EXPECT_EQ(std::string::npos, piped.err.find("flashing")) << piped.err;
  EXPECT_EQ(std::string::npos, piped.out.find("flashing")) << piped.out;
}

// A datagram socket where syslog(3) finds /dev/log inside the server's
// namespace (fcsim-run links /dev/log to /run/systemd/journal/dev-log).
class JournalSocket {
 public:
  explicit JournalSocket(const std::string& serverDir) {
    const std::string dir = serverDir + "/run/systemd/journal";
    std::filesystem::create_directories(dir);
    m_path = dir + "/dev-log";
    m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_path.size() >= sizeof address.sun_path) {
      ADD_FAILURE() << "socket path too long: " << m_path;
      return;
    }
    m_path.copy(address.sun_path, m_path.size());
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "bind failed";
  }
  ~JournalSocket() {
    if (m_fd >= 0) close(m_fd);
  }
  JournalSocket(const JournalSocket&) = delete;
  JournalSocket& operator=(const JournalSocket&) = delete;

  // Every datagram that has arrived.
  std::vector<std::string> Received() const {
    std::vector<std::string> lines;
    pollfd ready{m_fd, POLLIN, 0};
    while (poll(&ready, 1, 0) == 1) {
      char buffer[4096];
      const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
      if (got < 0) break;
      lines.emplace_back(buffer, static_cast<std::size_t>(got));
    }
    return lines;
  }

 private:
  std::string m_path;
  int m_fd = -1;
};

// "<13>Dec 15 09:50:00 fwrun[123]: TEXT" -> priority 13 and TEXT.
::testing::AssertionResult JournalLineIs(const std::string& datagram, int priority, const std::string& text) {
  const std::string head = "<" + std::to_string(priority) + ">";
  const std::size_t tag = datagram.find(" fwrun[");
  const std::size_t colon = datagram.find("]: ", tag);
  if (datagram.compare(0, head.size(), head) != 0 || tag == std::string::npos || colon == std::string::npos ||
      datagram.substr(colon + 3) != text) {
    return ::testing::AssertionFailure() << "got \"" << datagram << "\", wanted " << head << "... fwrun[PID]: "
                                         << text;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(OperatorViewTest, EveryRunLeavesOneLineInTheJournal) {
  LayOut("");
  const JournalSocket journal(m_server.ServerDir());
  const std::string package = std::filesystem::canonical(m_server.ServerDir() + "/package").string();
  const std::string program = m_server.RunProgram("fwrun", {"--version"}).out;  // "fwrun 1.0.0 (brocade)\n"
  ASSERT_FALSE(program.empty());
  struct Case {
    std::vector<std::string> args;
    int priority;  // facility user (8) + severity
    std::string text;
  };
  const Case cases[] = {
      {{"/d", "discovery.xml"},
       8 + 6,
       ": report_written, exit code 3, adapters: 1 found, 1 due, 0 flashed, package "},
      {{"/s"}, 8 + 5, ": flashed, exit code 1, adapters: 1 found, 1 due, 1 flashed, package "},
      // Current now, and forced: flashed all the same.
      {{"/s", "/f"}, 8 + 5, ": flashed, exit code 1, adapters: 1 found, 0 due, 1 flashed, package "},
  };
  for (const Case& c : cases) {
    const SimRun run = m_server.RunProgram("fwrun", c.args);
    ASSERT_FALSE(run.SetupFailed()) << run.err;
    const std::vector<std::string> lines = journal.Received();
    ASSERT_EQ(1u, lines.size()) << run.out << run.err;
    EXPECT_TRUE(JournalLineIs(lines[0], c.priority, program.substr(0, program.size() - 1) + c.text + package));
  }

  EXPECT_EQ(3, m_server.RunProgram("fwrun", {"/h"}).exitCode);
  EXPECT_TRUE(journal.Received().empty()) << "the usage and --version are no runs";
}

}  // namespace
