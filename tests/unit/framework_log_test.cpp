// SPDX-License-Identifier: Apache-2.0
// The component log: console echo, the file, and what happens when the file
// cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "framework/component_log.h"
#include "support/fake_system_env.h"
#include "support/temp_dir.h"

namespace {

const char kWriteError[] = "ERROR : Unable to write to log file\n";

class ComponentLogTest : public ::testing::Test {
 protected:
  ComponentLogTest() : m_env(m_root.Path()), m_scope(m_env) {}

  std::string LogPath() const { return m_root.Join("var/zvr/Component.log"); }
  std::string FileText() const { return ReadWholeFile(LogPath()); }
  // A directory where the file should be: opening it for appending fails, even as root.
  void MakeLogUnwritable() { std::filesystem::create_directories(LogPath()); }

  TempDir m_root;
  FakeSystemEnv m_env;
  ScopedSystemEnv m_scope;
};

// Fixed modes whatever the umask, and no shell: a umask of 0 must not leave a
// directory or log that any user could replace or write.
TEST_F(ComponentLogTest, ConstructorCreatesTheDirectoryAndTheEmptyFileWithFixedModes) {
  const mode_t umaskBefore = umask(0);
  CCmpLog log;
  umask(umaskBefore);
  EXPECT_EQ(LogPath(), log.Path());
  EXPECT_EQ(std::vector<std::string>{}, m_env.Commands());
  struct stat status {};
  ASSERT_EQ(0, lstat(m_root.Join("var/zvr").c_str(), &status));
  EXPECT_EQ(040755u, status.st_mode);
  ASSERT_EQ(0, lstat(LogPath().c_str(), &status));
  EXPECT_EQ(0100644u, status.st_mode);
  EXPECT_EQ("", FileText());
  EXPECT_EQ("1>> " + LogPath() + " 2>> " + LogPath() + " 3>> " + LogPath(), log.Redirection());
}

TEST_F(ComponentLogTest, MixedInsertionsReachConsoleAndFileInOrder) {
  CCmpLog log;
  log << "Loading references...";
  log << std::string("done.\n") << L"wide " << -1 << std::wstring(L" and ") << 42 << "\n";
  const std::string want = "Loading references...done.\nwide -1 and 42\n";
  EXPECT_EQ(want, m_env.Console());
  EXPECT_EQ(want, FileText());
}

TEST_F(ComponentLogTest, QuietWritesOnlyTheFile) {
  CCmpLog log;
  log.SetQuiet(true);
  log << "narrow " << L"wide " << 7 << "\n";
  EXPECT_EQ("", m_env.Console());
  EXPECT_EQ("narrow wide 7\n", FileText());
}

// A wide character with no narrow form is narrowed to its low byte; neither its
// message nor any later one is lost.
TEST_F(ComponentLogTest, WideTextWithoutNarrowFormIsKeptByteForByte) {
  CCmpLog log;
  log << L"caf\u00e9 \u4e2d\n" << "next\n" << L"wide again\n";
  const std::string want = "caf\xe9 -\nnext\nwide again\n";
  EXPECT_EQ(want, m_env.Console());
  EXPECT_EQ(want, FileText());
}

TEST_F(ComponentLogTest, UnwritableFileReportsEveryInsertion) {
  MakeLogUnwritable();
  struct Case {
    const char* name;
    bool quiet;
    std::string want;
  };
  const Case cases[] = {
      {"echoed", false,
       std::string("Flash complete [") + kWriteError + "1" + kWriteError + "]\n" + kWriteError},
      {"quiet", true, std::string(kWriteError) + kWriteError + kWriteError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_env.ClearConsole();
    CCmpLog log;
    log.SetQuiet(c.quiet);
    log << "Flash complete [" << 1 << "]\n";
    EXPECT_EQ(c.want, m_env.Console());
  }
  m_env.ClearConsole();
  CCmpLog log;
  log.SetQuiet(true);
  log << L"wide";
  EXPECT_EQ(kWriteError, m_env.Console());
  EXPECT_TRUE(std::filesystem::is_directory(LogPath()));
}

// Whatever stands at the log's path that is not our regular file counts as a
// log that cannot be written: nothing goes through it, nothing blocks, and
// every insertion says so.
TEST_F(ComponentLogTest, ALogThatIsNotOurRegularFileIsNeverWritten) {
  enum class Fault { kSymlink, kFifo, kOtherOwner };
  const struct {
    const char* name;
    Fault fault;
  } cases[] = {{"symlink", Fault::kSymlink}, {"FIFO", Fault::kFifo}, {"another user's file", Fault::kOtherOwner}};
  const std::string victim = m_root.Join("victim");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault == Fault::kOtherOwner && geteuid() != 0) continue;  // only root refuses other owners
    CCmpLog log;
    ASSERT_EQ(0, unlink(LogPath().c_str()));
    WriteWholeFile(victim, "precious\n");
    switch (c.fault) {
      case Fault::kSymlink:
        ASSERT_EQ(0, symlink(victim.c_str(), LogPath().c_str()));
        break;
      case Fault::kFifo:
        ASSERT_EQ(0, mkfifo(LogPath().c_str(), 0644));
        break;
      case Fault::kOtherOwner:
        WriteWholeFile(LogPath(), "");
        ASSERT_EQ(0, chown(LogPath().c_str(), 65534, 65534));
        break;
    }
    m_env.ClearConsole();
    log << "Flash complete [" << 1 << "]\n";
    EXPECT_EQ(std::string("Flash complete [") + kWriteError + "1" + kWriteError + "]\n" + kWriteError,
              m_env.Console());
    std::string reason;
    EXPECT_FALSE(log.SafeForEngine(&reason));
    EXPECT_EQ("precious\n", ReadWholeFile(victim));
    if (c.fault == Fault::kOtherOwner) {
      EXPECT_EQ("", FileText());
    }
    ASSERT_EQ(0, unlink(LogPath().c_str()));
  }
}

TEST_F(ComponentLogTest, SafeForEngineOnlyWhenNobodyElseCanReplaceTheLog) {
  CCmpLog log;
  std::string reason;
  log << "Performing flash -- DO NOT INTERRUPT!\n";
  EXPECT_TRUE(log.SafeForEngine(&reason)) << reason;

  ASSERT_EQ(0, chmod(m_root.Join("var/zvr").c_str(), 0777));
  EXPECT_FALSE(log.SafeForEngine(&reason));
  EXPECT_NE(std::string::npos, reason.find("0777")) << reason;
  ASSERT_EQ(0, chmod(m_root.Join("var/zvr").c_str(), 0755));

  // Root's link to a directory elsewhere (another volume) is as good as the directory.
  std::filesystem::rename(m_root.Join("var/zvr"), m_root.Join("elsewhere"));
  ASSERT_EQ(0, symlink(m_root.Join("elsewhere").c_str(), m_root.Join("var/zvr").c_str()));
  EXPECT_TRUE(log.SafeForEngine(&reason)) << reason;

  ASSERT_EQ(0, unlink(LogPath().c_str()));
  MakeLogUnwritable();  // the last message then cannot reach it
  log << "lost\n";
  EXPECT_FALSE(log.SafeForEngine(&reason));
}

// Each message is one write on an append descriptor, so concurrent writers'
// messages never interleave mid-line.
TEST_F(ComponentLogTest, ConcurrentWritersNeverMixWithinAMessage) {
  CCmpLog log;
  log.SetQuiet(true);
  const std::string line(3000, 'c');
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  const std::string mine = child == 0 ? std::string(3000, 'p') + "\n" : line + "\n";
  for (int i = 0; i < 200; ++i) log << mine;
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  const std::string text = FileText();
  ASSERT_EQ(400u * 3001u, text.size());
  for (std::size_t at = 0; at < text.size(); at += 3001) {
    const char first = text[at];
    EXPECT_EQ(std::string(3000, first) + "\n", text.substr(at, 3001)) << "at byte " << at;
    if (HasFailure()) break;
  }
}

}  // namespace
