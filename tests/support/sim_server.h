// SPDX-License-Identifier: Apache-2.0
// A simulated server for end-to-end tests: lays one out in a private temporary
// directory with fcsim-layout (see simserver/README.md), runs programs on it
// through fcsim-run, and reads back what they left. The directory is removed
// with the object. Needs FWRUN_BINARY_DIR and FWRUN_SOURCE_DIR defined.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

struct SimRun {
  int exitCode = -1;      // the program's exit code; 128 + N when killed by signal N; -1 when timed out
  bool timedOut = false;  // it ran past the server's timeout and was killed with all its children
  std::string out;        // standard output
  std::string err;        // standard error
  double seconds = 0;     // wall-clock time of the run
  long maxRssKb = 0;      // peak resident memory of the program (and what it waited for), in KiB
  // fcsim-run could not set the server up (exit code 125 with its own message).
  bool SetupFailed() const;
};

// A run started in the background (SimServer::Start), not yet waited for.
struct BackgroundRun {
  pid_t pid = -1;    // the runner, which execs the program: also its process group
  std::string name;  // its output files are NAME.out and NAME.err beside the server
  std::chrono::steady_clock::time_point started;
};

class SimServer {
 public:
  SimServer() = default;

  // Writes the scenario text beside the server and lays the server out; when
  // `referenceXml` is not empty it becomes package/reference.xml. False with
  // the layout tool's message in Error() when the layout fails.
  [[nodiscard]] bool Layout(const std::string& scenario, const std::string& referenceXml = "");

  // Runs argv (argv[0] an absolute path) on the server, stdin from /dev/null,
  // in a process group of its own that is killed when it outlives the timeout.
  SimRun Run(const std::vector<std::string>& argv) const;
  // Starts argv as Run does without waiting for it; output files are named
  // after `name` (give concurrent runs different names). Finish waits for it,
  // killing its process group once it outlives the timeout.
  BackgroundRun Start(const std::vector<std::string>& argv, const std::string& name) const;
  SimRun Finish(const BackgroundRun& run) const;
  // Waits up to `seconds` until a file of the package directory exists and is
  // not empty (a stand-in engine's engine-calls.txt: the flash has started).
  bool WaitForPackageFile(const std::string& relative, int seconds) const;
  // With engine-hold = yes in the scenario, a stand-in flash records its call,
  // appends its pid to the server's engine-running and waits until the test
  // releases it. WaitForHeldEngine waits up to `seconds` for the last engine to
  // say it runs and returns its pid (-1 when none did); ReleaseEngine lets the
  // waiting engine go on (false when none waited within `seconds`).
  pid_t WaitForHeldEngine(int seconds) const;
  bool ReleaseEngine(int seconds) const;
  // Waits up to `seconds` until what a background run has written to standard
  // output so far satisfies `done`.
  bool WaitForOutput(const BackgroundRun& run, const std::function<bool(const std::string&)>& done,
                     int seconds) const;
  // Runs a program of the build ("fwrun") with arguments.
  SimRun RunProgram(const std::string& program, const std::vector<std::string>& args = {}) const;

  // /var/zvr/Component.log of the server, "" when absent.
  std::string Log() const;
  // A file of the package directory ("engine-calls.txt", a discovery report), "" when absent.
  std::string PackageFile(const std::string& relative) const;
  // The server directory (root/, var/, package/).
  std::string ServerDir() const { return m_dir.Join("server"); }
  const std::string& Error() const { return m_error; }
  // Seconds a run (and the layout) may take; 60 unless set.
  void SetTimeout(int seconds) { m_timeoutSeconds = seconds; }
  // Later runs start as root of a user namespace of their own whose uids and
  // gids 0-65535 are the host's (a container's map): there 65534 is a real
  // user, the container's nobody, and no stand-in for users outside it.
  // Needs real root to write the map.
  void RunInContainer() { m_container = true; }
  // Gives the server's whole directory to `user` and starts later runs as that
  // user (setpriv), so fcsim-run sets the server up without real root, in a
  // user namespace of its own where every other user's files show as 65534.
  // False with the reason in Error() when the directory cannot be given.
  [[nodiscard]] bool RunAsOrdinaryUser(uid_t user);

  // Where the build put a program, the simulated library and the tools.
  static std::string BuiltProgram(const std::string& name);
  static std::string LibraryPath();
  static std::string LayoutTool();
  static std::string Runner();
  // True when this process can enter a private mount namespace (root, or
  // unprivileged user namespaces); tests of the runner skip otherwise.
  static bool NamespacesAvailable();

 private:
  TempDir m_dir;
  std::string m_error;
  int m_timeoutSeconds = 60;
  bool m_container = false;
  uid_t m_user = 0;  // an ordinary user who runs fcsim-run; 0 for the caller
};
