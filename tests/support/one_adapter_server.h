// SPDX-License-Identifier: Apache-2.0
// The one-adapter Brocade server that the root-safety cases start from (one
// adapter due for an upgrade, the noioctl bcu flashes it): what its runs
// print, a shell ahead of the program in the server's namespace, and a
// fixture that lays the server out and starts a flash that lasts until the
// test releases it. Header-only, as e2e_run.h.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/sim_server.h"

namespace e2e {

inline constexpr uid_t kOtherUser = 4321;  // an ordinary local user
inline const char kInProgress[] = "ERROR! : Another update run is in progress.\n";

// The console of an update whose bcu succeeds.
inline std::string FlashedConsole() { return kSeparator + std::string(kLoaded) + BcuFlashMessages(0, 1); }

// The console of a run that ends, after discovery, with the line `end`.
inline std::string DiscoveryConsole(const std::string& end) { return kSeparator + std::string(kLoaded) + end; }

// The argv that runs `script` in the server's namespace with the built
// `program` and `args` as "$@".
inline std::vector<std::string> InShell(const std::string& script, const std::string& program,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh", SimServer::BuiltProgram(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Cases that give files to another user need real root.
inline bool IsRoot() { return geteuid() == 0; }

class OneAdapterServerTest : public ServerTest {
 protected:
  // Lays the server out, with `extra` scenario keys ahead of the one-adapter scenario.
  void LayOut(const std::string& extra = "") {
    ASSERT_TRUE(m_server.Layout(extra + OneAdapterScenario(), OneAdapterReference())) << m_server.Error();
  }
  // A path below the server directory.
  std::string At(const std::string& relative) const { return m_server.ServerDir() + "/" + relative; }

  // With engine-hold = yes laid out: starts an update in the background named
  // `name` and waits until its engine runs; the engine's pid, -1 (a failure
  // of the test) when it never started.
  pid_t StartHeldFlash(BackgroundRun* run, const std::string& name) {
    *run = m_server.Start({SimServer::BuiltProgram("fwrun")}, name);
    const pid_t engine = m_server.WaitForHeldEngine(60);
    EXPECT_GT(engine, 0) << "the engine of " << name << " never started";
    return engine;
  }
};

}  // namespace e2e
