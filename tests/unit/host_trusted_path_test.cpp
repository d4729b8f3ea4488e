// SPDX-License-Identifier: Apache-2.0
// The walk from "/" that judges every component on its descriptor: what it
// accepts, what it refuses and where the fault lies, and that the file read
// afterwards is the very one judged, whatever was put at its name since.
#include "host/trusted_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

struct WalkCase {
  const char* name;
  const char* path;  // below the temporary directory
  TrustFault fault;
  // Checked for failures only. It is true when the fault belongs to the path as given, even if a
  // directory above the last name is missing, and false when it lies in a link's target or in a
  // writable directory on the way.
  bool atPath;
  const char* reasonHas;  // "" when trusted
};

// Each test gets its own tree. The walk starts at "/", so the directories above the temporary one
// must pass as well, or the trusted cases fail for a reason outside this tree.
class TrustedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir.WriteFile("pkg/tool", "tool\n");
    m_dir.WriteFile("pkg/sub/data", "data\n");
    m_dir.WriteFile("open/planted", "planted\n");
    // Anyone may write here without the sticky bit, so whatever is reached through this directory
    // is refused, however strict the file's own mode is.
    ASSERT_EQ(0, chmod(m_dir.Join("open").c_str(), 0777));
    ASSERT_EQ(0, mkdir(m_dir.Join("sticky").c_str(), 01777));
    // The umask may have taken bits from the mode given to mkdir; chmod sets exactly 1777, which a
    // case below looks for in the reason.
    ASSERT_EQ(0, chmod(m_dir.Join("sticky").c_str(), 01777));
    m_dir.WriteFile("sticky/ours", "ours\n");
    // Set explicitly so that the file's own mode gives no ground for refusal and only its place in
    // a sticky directory is tested.
    ASSERT_EQ(0, chmod(m_dir.Join("sticky/ours").c_str(), 0644));
    ASSERT_EQ(0, symlink("tool", m_dir.Join("pkg/to-tool").c_str()));
    // Resolves to pkg/sub/data, so the walk has to handle "..", "." and a repeated directory
    // inside a link's text.
    ASSERT_EQ(0, symlink("sub/../sub/./data", m_dir.Join("pkg/to-data").c_str()));
    // No file of this name is made, so the link itself exists and only its target is missing.
    ASSERT_EQ(0, symlink("later", m_dir.Join("pkg/dangling").c_str()));
    ASSERT_EQ(0, symlink("../open/planted", m_dir.Join("pkg/to-open").c_str()));
    ASSERT_EQ(0, symlink("../sticky/ours", m_dir.Join("pkg/to-sticky").c_str()));
    ASSERT_EQ(0, symlink("loop", m_dir.Join("pkg/loop").c_str()));
    ASSERT_EQ(0, symlink("sub", m_dir.Join("pkg/to-sub").c_str()));
  }

  TempDir m_dir;
};

TEST_F(TrustedPathTest, EachComponentJudgedLinksOnlyThroughTargetsThatPass) {
  // A sticky directory is accepted on the way to an entry of ours but refused as the end of the
  // path: pkg/to-sticky passes while sticky itself is kWritable.
  const WalkCase cases[] = {
      {"RegularFile", "pkg/tool", TrustFault::kNone, false, ""},
      {"LinkToAFile", "pkg/to-tool", TrustFault::kNone, false, ""},
      {"LinkWithDotDot", "pkg/to-data", TrustFault::kNone, false, ""},
      {"EntryOfOursInASticky", "pkg/to-sticky", TrustFault::kNone, false, ""},
      {"NothingThere", "pkg/none", TrustFault::kMissing, true, "No such file or directory"},
      {"NothingAboveIt", "pkg/none/tool", TrustFault::kMissing, true, "No such file or directory"},
      {"NothingBelowALinkedDirectory", "pkg/to-sub/none", TrustFault::kMissing, true, "No such file or directory"},
      {"DanglingLink", "pkg/dangling", TrustFault::kMissing, false, "reached through the link"},
      {"LinkIntoAWritableDirectory", "pkg/to-open", TrustFault::kWritable, false,
       "may be written by its group or others"},
      {"InAWritableDirectory", "open/planted", TrustFault::kWritable, false, "/open (a directory"},
      {"WritableDirectoryItself", "open", TrustFault::kWritable, true, "/open (a directory"},
      {"StickyDirectoryItself", "sticky", TrustFault::kWritable, true, "mode 1777"},
      {"LoopOfLinks", "pkg/loop", TrustFault::kUnexaminable, true, "too many levels of links"},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TrustedPath walked = WalkTrusted(m_dir.Join(c.path));
    EXPECT_EQ(c.fault, walked.trust.fault) << walked.trust.reason;
    if (c.fault == TrustFault::kNone) {
      EXPECT_TRUE(walked.file.Valid());
      EXPECT_TRUE(walked.directory.Valid());
      struct stat status {};
      ASSERT_EQ(0, fstat(walked.file.Get(), &status));
      // The recorded status and the open descriptor must speak of the same inode, since later
      // steps rely on the status describing this very file.
      EXPECT_EQ(walked.status.st_ino, status.st_ino);
      EXPECT_TRUE(S_ISREG(status.st_mode)) << "the file itself, never the link";
      // The links that pass all have names starting with "to-", so finding none of that in the
      // resolved path shows that every link was replaced by its target.
      EXPECT_EQ(std::string::npos, walked.trust.resolved.find("to-")) << walked.trust.resolved;
    } else {
      EXPECT_EQ(c.atPath, walked.trust.atPath);
      // A failed walk hands out no file descriptor, so a caller cannot go on to read what was
      // refused.
      EXPECT_FALSE(walked.file.Valid());
      EXPECT_NE(std::string::npos, walked.trust.reason.find(c.reasonHas)) << walked.trust.reason;
    }
  }
}

TEST_F(TrustedPathTest, ARelativePathIsWalkedFromTheWorkingDirectorysOwnPath) {
  const std::string before = WorkingDirectory();
  ASSERT_EQ(0, chdir(m_dir.Join("pkg").c_str()));
  const TrustedPath trusted = WalkTrusted("to-tool");
  const TrustedPath dangling = WalkTrusted("dangling");
  // The working directory belongs to the whole process, so it is put back before the results are
  // checked.
  ASSERT_EQ(0, chdir(before.c_str()));
  EXPECT_TRUE(trusted.trust.Trusted()) << trusted.trust.reason;
  EXPECT_EQ(m_dir.Join("pkg/tool"), trusted.trust.resolved);
  EXPECT_EQ(TrustFault::kMissing, dangling.trust.fault);
  EXPECT_FALSE(dangling.trust.atPath);
}

// Another user's link, even in a sticky directory, is never followed; another
// user's file there fails as its own.
TEST_F(TrustedPathTest, AnotherUsersEntryInAStickyDirectoryFails) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs real root";
  ASSERT_EQ(0, symlink(m_dir.Join("pkg/tool").c_str(), m_dir.Join("sticky/link").c_str()));
  // lchown changes the link itself; chown would follow it and give pkg/tool away instead.
  ASSERT_EQ(0, lchown(m_dir.Join("sticky/link").c_str(), 4321, 4321));
  ASSERT_EQ(0, lchown(m_dir.Join("sticky/ours").c_str(), 4321, 4321));
  const TrustedPath link = WalkTrusted(m_dir.Join("sticky/link"));
  // Our own link in pkg passes, so the fault found is the owner of the file it leads to.
  const TrustedPath file = WalkTrusted(m_dir.Join("pkg/to-sticky"));
  EXPECT_EQ(TrustFault::kOwner, link.trust.fault);
  EXPECT_NE(std::string::npos, link.trust.reason.find("another user's link")) << link.trust.reason;
  EXPECT_EQ(TrustFault::kOwner, file.trust.fault);
  EXPECT_NE(std::string::npos, file.trust.reason.find("owner uid 4321")) << file.trust.reason;
}

// The moment between the judgement and the use, taken every time: another
// file renamed over the name after the walk is not what is read.
TEST_F(TrustedPathTest, WhatIsReadIsWhatWasJudged) {
  const TrustedPath walked = WalkTrusted(m_dir.Join("pkg/to-tool"));
  ASSERT_TRUE(walked.trust.Trusted()) << walked.trust.reason;
  m_dir.WriteFile("pkg/swapped", "swapped\n");
  // The rename puts a different inode at the name the link leads to, while the finished walk still
  // describes the old one.
  ASSERT_EQ(0, rename(m_dir.Join("pkg/swapped").c_str(), m_dir.Join("pkg/tool").c_str()));

  std::string reason;
  // The name no longer leads to the judged file, so the call fails with -1 instead of reading the
  // newcomer.
  EXPECT_EQ(-1, OpenJudgedForReading(walked, &reason));
  EXPECT_EQ("it was replaced while it was opened", reason);

  // A fresh walk judges the new file in its own right, and then it can be read.
  const TrustedPath again = WalkTrusted(m_dir.Join("pkg/to-tool"));
  const FileHandle fd(OpenJudgedForReading(again, &reason));
  ASSERT_TRUE(fd.Valid()) << reason;
  char text[16] = {};
  // At most 15 of the 16 zeroed bytes are filled, so the text stays NUL-terminated for the
  // comparison below.
  EXPECT_EQ(8, read(fd.Get(), text, sizeof text - 1));
  EXPECT_EQ(std::string("swapped\n"), text);
}

TEST_F(TrustedPathTest, ReadTrustedFileRefusesWhatIsNotARegularFileOrTooLarge) {
  std::string content, reason;
  EXPECT_TRUE(ReadTrustedFile(m_dir.Join("pkg/to-data"), 100, &content, &reason)) << reason;
  EXPECT_EQ("data\n", content);
  EXPECT_FALSE(ReadTrustedFile(m_dir.Join("pkg/sub"), 100, &content, &reason));
  EXPECT_EQ("a directory, not a regular file", reason);
  // The file holds 5 bytes, "tool" and a line feed, so a limit of 2 refuses it rather than
  // returning the first part.
  EXPECT_FALSE(ReadTrustedFile(m_dir.Join("pkg/tool"), 2, &content, &reason));
  EXPECT_EQ("larger than 2 bytes", reason);
  ASSERT_EQ(0, mkfifo(m_dir.Join("pkg/fifo").c_str(), 0600));
  // Nobody has this FIFO open for writing, and a plain blocking open for reading would wait for a
  // writer; the refusal has to come without that wait.
  EXPECT_FALSE(ReadTrustedFile(m_dir.Join("pkg/fifo"), 100, &content, &reason));
  EXPECT_EQ("a FIFO, not a regular file", reason);
}

}  // namespace
