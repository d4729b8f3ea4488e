// SPDX-License-Identifier: Apache-2.0
#include "host/staging_directory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// Fresh, unique, the running user's and 0700 whatever the umask; gone with
// everything in it, read-only parts included, when the object goes.
TEST(StagingDirectoryTest, IsPrivateAndGoesWithItsTree) {
  TempDir parent;
  std::string first;
  {
    StagingDirectory staging;
    StagingDirectory other;
    std::string reason;
    const mode_t umaskBefore = umask(0777);
    const bool made = staging.Create(parent.Path(), ".kit.", &reason) && other.Create(parent.Path(), ".kit.", &reason);
    umask(umaskBefore);
    ASSERT_TRUE(made) << reason;
    first = staging.Path();
    EXPECT_EQ(parent.Path() + "/.kit.", first.substr(0, first.size() - 6));
    EXPECT_NE(first, other.Path());
    struct stat status {};
    ASSERT_EQ(0, lstat(first.c_str(), &status));
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(0700u, status.st_mode & 07777);
    EXPECT_EQ(geteuid(), status.st_uid);
    parent.WriteFile(first.substr(parent.Path().size() + 1) + "/kit/lx/elxflash.sh", "#!/bin/sh\n");
    ASSERT_EQ(0, chmod((first + "/kit/lx").c_str(), 0555));
  }
  EXPECT_NE(0, access(first.c_str(), F_OK));
}

TEST(StagingDirectoryTest, CreateFailsWhereNothingCanBeMade) {
  StagingDirectory staging;
  std::string reason;
  EXPECT_FALSE(staging.Create("/nonexistent-parent", ".kit.", &reason));
  EXPECT_NE(std::string::npos, reason.find("/nonexistent-parent/.kit.XXXXXX")) << reason;
  EXPECT_EQ("", staging.Path());
}

// Only directories of the staging names, never through a link, only of root
// or the running user; everything else stays as it is.
TEST(StagingDirectoryTest, RemoveStaleTakesOnlyLeftoverDirectories) {
  TempDir parent;
  const auto at = [&parent](const std::string& name) { return parent.Join(name); };
  parent.WriteFile(".kit.Aa0Zz9/unpacked/lx/elxflash.sh", "#!/bin/sh\n");
  parent.WriteFile("victim/precious", "precious\n");
  ASSERT_EQ(0, symlink(at("victim").c_str(), at(".kit.Link00").c_str()));
  parent.WriteFile(".kit.File00", "a file\n");
  ASSERT_EQ(0, mkdir(at(".kit.Longer0").c_str(), 0700));
  ASSERT_EQ(0, mkdir(at(".kit.Short").c_str(), 0700));
  ASSERT_EQ(0, mkdir(at(".other.Aa0Zz9").c_str(), 0700));
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(0, mkdir(at(".kit.Others").c_str(), 0700));
    ASSERT_EQ(0, chown(at(".kit.Others").c_str(), 4321, 4321));
  }

  RemoveStaleStaging(parent.Path(), ".kit.");

  EXPECT_NE(0, access(at(".kit.Aa0Zz9").c_str(), F_OK));
  for (const char* kept : {".kit.Link00", ".kit.File00", ".kit.Longer0", ".kit.Short", ".other.Aa0Zz9"}) {
    struct stat status {};
    EXPECT_EQ(0, lstat(at(kept).c_str(), &status)) << kept;
  }
  EXPECT_EQ("precious\n", ReadWholeFile(at("victim/precious")));
  if (root) {
    EXPECT_EQ(0, access(at(".kit.Others").c_str(), F_OK)) << "another user's is not ours to remove";
  }
}

// What `from` holds that `into` lacks moves over at every depth, directories
// merged; `into` keeps what it holds of the same name; a link is dropped and
// named; a skipped top-level entry stays.
TEST(CarryOverTest, MovesWhatIsMissingAndNamesWhatIsDropped) {
  TempDir root;
  root.WriteFile("from/kit.log", "kept");
  root.WriteFile("from/logs/old.txt", "old");
  root.WriteFile("from/lx/script", "earlier");
  root.WriteFile("from/firmware/image", "stale");
  ASSERT_EQ(0, symlink("/etc", root.Join("from/lx/etc").c_str()));
  root.WriteFile("into/lx/script", "new");
  root.WriteFile("into/firmware/other", "new image");
  ASSERT_EQ(0, chmod(root.Join("from/kit.log").c_str(), 0666));
  ASSERT_EQ(0, chmod(root.Join("from/logs").c_str(), 0775));

  std::vector<std::string> dropped;
  CarryOver(root.Join("from"), root.Join("into"), {"firmware"}, &dropped);

  EXPECT_EQ("kept", root.ReadFile("into/kit.log"));
  EXPECT_EQ("old", root.ReadFile("into/logs/old.txt"));
  EXPECT_EQ("new", root.ReadFile("into/lx/script"));
  struct stat status {};
  EXPECT_NE(0, lstat(root.Join("into/lx/etc").c_str(), &status));
  EXPECT_NE(0, lstat(root.Join("into/firmware/image").c_str(), &status));
  ASSERT_EQ(0, lstat(root.Join("into/kit.log").c_str(), &status));
  EXPECT_EQ(0644u, status.st_mode & 07777);
  ASSERT_EQ(0, lstat(root.Join("into/logs").c_str(), &status));
  EXPECT_EQ(0755u, status.st_mode & 07777);
  EXPECT_EQ(std::vector<std::string>{"lx/etc: a symlink"}, dropped);
}

}  // namespace
