#include "support/sim_server.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Runs argv with stdout and stderr into files; returns the exit code as the
// shell reports it.
int Spawn(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

bool SimRun::SetupFailed() const { return exitCode == 125 && err.compare(0, 10, "fcsim-run:") == 0; }

bool SimServer::Layout(const std::string& scenario, const std::string& referenceXml) {
  m_dir.WriteFile("scenario.txt", scenario);
  int rc = Spawn({LayoutTool(), m_dir.Join("scenario.txt"), ServerDir()}, m_dir.Join("layout.out"),
                 m_dir.Join("layout.err"));
  m_error = m_dir.ReadFile("layout.err");
  if (rc != 0) {
    if (m_error.empty()) m_error = "fcsim-layout exited with " + std::to_string(rc);
    return false;
  }
  if (!referenceXml.empty()) m_dir.WriteFile("server/package/reference.xml", referenceXml);
  return true;
}

SimRun SimServer::Run(const std::vector<std::string>& argv) const {
  std::vector<std::string> full = {Runner(), ServerDir()};
  full.insert(full.end(), argv.begin(), argv.end());
  SimRun run;
  run.exitCode = Spawn(full, m_dir.Join("run.out"), m_dir.Join("run.err"));
  run.out = m_dir.ReadFile("run.out");
  run.err = m_dir.ReadFile("run.err");
  return run;
}

SimRun SimServer::RunProgram(const std::string& program, const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {BuiltProgram(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

std::string SimServer::Log() const { return m_dir.ReadFile("server/var/zvr/Component.log"); }

std::string SimServer::PackageFile(const std::string& relative) const {
  return m_dir.ReadFile("server/package/" + relative);
}

std::string SimServer::BuiltProgram(const std::string& name) { return std::string(FWRUN_BINARY_DIR) + "/" + name; }
std::string SimServer::LibraryPath() { return std::string(FWRUN_BINARY_DIR) + "/simserver/libfcsim_hba.so"; }
std::string SimServer::LayoutTool() { return std::string(FWRUN_BINARY_DIR) + "/simserver/fcsim-layout"; }
std::string SimServer::Runner() { return std::string(FWRUN_SOURCE_DIR) + "/simserver/fcsim-run"; }

bool SimServer::NamespacesAvailable() {
  if (geteuid() == 0) return true;
  static const int available = Spawn({"/usr/bin/unshare", "-rm", "/bin/true"}, "/dev/null", "/dev/null") == 0;
  return available != 0;
}
