// The component log: console echo, the file, and what happens when the file
// cannot be written.
#include <gtest/gtest.h>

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

TEST_F(ComponentLogTest, ConstructorCreatesTheDirectoryAndTheEmptyFile) {
  CCmpLog log;
  EXPECT_EQ(LogPath(), log.Path());
  const std::vector<std::string> want = {"mkdir -p " + m_root.Join("var/zvr"), "touch " + LogPath()};
  EXPECT_EQ(want, m_env.Commands());
  EXPECT_TRUE(std::filesystem::is_regular_file(LogPath()));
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

}  // namespace
