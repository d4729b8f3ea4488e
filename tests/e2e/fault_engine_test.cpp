// SPDX-License-Identifier: Apache-2.0
// Faults of the flash engine, end to end, on the Brocade program: bcu missing,
// a directory where bcu should be, and an engine that prints megabytes. When
// bcu cannot be copied into place nothing runs: the flash is reported failed
// (result 7) with the reason on standard error; a package without the build
// runs the command with nothing at ./bcu, and the shell's 127 gives 7. An
// engine that runs has its exit code named and everything it printed put into
// the log, without hanging. An engine killed by a signal is covered by the
// Brocade end-to-end table (BcuKilledBySignalGivesSeven,
// ShellOfBcuKilledBySignalGivesSeven) and one without execute bits by
// PackageBcuWithoutExecuteBits.
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/sim_server.h"
#include "support/temp_dir.h"

namespace {

using e2e::OneAdapterReference;
using e2e::OneAdapterScenario;

const char kExecuting[] = "Executing flash engine: ./bcu boot --update bfa_boot_fw -a\n";

// 8 MiB on standard output, 1 MiB on standard error, then a last line.
const std::size_t kOutBytes = 8u << 20;
const std::size_t kErrBytes = 1u << 20;
const char kLoudEngine[] =
    "#!/bin/sh\n"
    "head -c 8388608 /dev/zero | tr '\\0' x\n"
    "echo\n"
    "head -c 1048576 /dev/zero | tr '\\0' y >&2\n"
    "echo >&2\n"
    "echo 'loud engine done'\n"
    "exit 0\n";

enum class Engine {
  kMissing,             // neither build of bcu in the package
  kBuildIsADirectory,   // noioctl/bcu is a directory: nothing to copy
  kTargetIsADirectory,  // ./bcu is a directory: the copy cannot replace it, exec is refused
  kLoud,                // noioctl/bcu prints megabytes
};

struct EngineCase {
  const char* name;
  Engine engine;
  bool runs;        // the engine's command ran
  int shellCode;    // the engine's exit code as the shell reports it
  int result;       // the run's exit code
  const char* err;  // on standard error, "" for nothing there
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

const char kNotPutInPlace[] = "fwrun: no flash: the flash engine could not be put in place";

const EngineCase kEngineCases[] = {
    {"EngineMissing", Engine::kMissing, true, 127, 7,
     "fwrun: the flash engine exited 127 (not found or not runnable) (./bcu boot --update bfa_boot_fw -a)"},
    {"EngineBuildIsADirectory", Engine::kBuildIsADirectory, false, 0, 7, kNotPutInPlace},
    {"EngineIsADirectory", Engine::kTargetIsADirectory, false, 0, 7, kNotPutInPlace},
    {"EnginePrintsMegabytes", Engine::kLoud, true, 0, 1, ""},
};

using EngineFaultTest = e2e::ServerCaseTest<EngineCase>;

TEST_P(EngineFaultTest, ShellCodeIsReportedAndTheLogKeepsEverything) {
  const EngineCase& c = GetParam();
  ASSERT_TRUE(m_server.Layout(OneAdapterScenario(), OneAdapterReference())) << m_server.Error();
  const std::string package = m_server.ServerDir() + "/package/";
  switch (c.engine) {
    case Engine::kMissing:
      ASSERT_EQ(0, unlink((package + "noioctl/bcu").c_str()));
      ASSERT_EQ(0, unlink((package + "ioctl/bcu").c_str()));
      break;
    case Engine::kBuildIsADirectory:
      ASSERT_EQ(0, unlink((package + "noioctl/bcu").c_str()));
      ASSERT_EQ(0, mkdir((package + "noioctl/bcu").c_str(), 0755));
      break;
    case Engine::kTargetIsADirectory:
      ASSERT_EQ(0, mkdir((package + "bcu").c_str(), 0755));
      break;
    case Engine::kLoud:
      WriteWholeFile(package + "noioctl/bcu", kLoudEngine);
      break;
  }

  const SimRun run = m_server.RunProgram("fwrun");

  ASSERT_FALSE(run.SetupFailed()) << run.err;
  EXPECT_FALSE(run.timedOut);
  EXPECT_TRUE(e2e::NoSanitizerReport(run.err));
  EXPECT_EQ(c.result, run.exitCode) << run.err;
  const std::string before = e2e::kSeparator + std::string(e2e::kLoaded) + e2e::kFlashStarts + e2e::KernelLine() +
                             (c.runs ? kExecuting : "");
  const std::string after = (c.runs ? "Flash Engine exit code: " + std::to_string(c.shellCode) + "\n" : "") +
                            "Flash complete [" + std::to_string(c.result) + "]\n";
  EXPECT_EQ(before + after, run.out);
  if (*c.err != '\0') {
    EXPECT_NE(std::string::npos, run.err.find(c.err)) << run.err;
  }

  const std::string log = m_server.Log();
  ASSERT_GE(log.size(), before.size() + after.size());
  EXPECT_EQ(before, log.substr(0, before.size()));
  EXPECT_EQ(after, log.substr(log.size() - after.size()));
  const std::string engineOutput = log.substr(before.size(), log.size() - before.size() - after.size());
  if (c.engine == Engine::kLoud) {
    const std::string expected = std::string(kOutBytes, 'x') + "\n" + std::string(kErrBytes, 'y') + "\n" +
                                 "loud engine done\n";
    EXPECT_EQ(expected.size(), engineOutput.size()) << "every byte the engine printed";
    EXPECT_TRUE(expected == engineOutput) << "the engine's output, in order";
    EXPECT_LT(run.seconds, 30.0);
  } else if (c.engine == Engine::kMissing) {
    EXPECT_NE(std::string::npos, engineOutput.find("./bcu")) << "the shell's own complaint: " << engineOutput;
    EXPECT_EQ(-1, e2e::FileMode(package + "bcu")) << "nothing was put at ./bcu";
  } else {
    EXPECT_EQ("", engineOutput) << "nothing ran with its output in the log";
  }
  EXPECT_EQ("", m_server.PackageFile("engine-calls.txt")) << "no stand-in engine ran";
}

INSTANTIATE_TEST_SUITE_P(Engine, EngineFaultTest, ::testing::ValuesIn(kEngineCases), e2e::CaseName());

}  // namespace
