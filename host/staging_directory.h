// SPDX-License-Identifier: Apache-2.0
// A private directory for work that nobody else may see half done: an archive
// unpacked there, its modes fixed and its files checked, before it is renamed
// into place in the same file system.
//
// It is made fresh under a unique name (a prefix and six random characters, as
// mkdtemp makes it) in a directory the caller has checked, belongs to the
// running user and has mode 0700 whatever the umask, so no other user can even
// reach what lies in it. It is removed with everything in it when the object
// goes, by `rm -rf` through the system seam (which never follows a link and
// keeps its footing when a directory below changes meanwhile). A process killed
// meanwhile leaves it behind; RemoveStaleStaging clears such leftovers, whose
// content is never used.
#pragma once

#include <string>
#include <vector>

class StagingDirectory {
 public:
  StagingDirectory() = default;
  ~StagingDirectory();
  StagingDirectory(const StagingDirectory&) = delete;
  StagingDirectory& operator=(const StagingDirectory&) = delete;

  // Makes it in `parent` ("." for the working directory) as `prefix` and six
  // more characters. False with the reason.
  [[nodiscard]] bool Create(const std::string& parent, const std::string& prefix, std::string* reason);

  // "PARENT/PREFIXxxxxxx"; empty before Create has succeeded.
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// Removes each directory in `parent` named `prefix` and six more characters
// that belongs to root or the running user (never through a link): what a
// StagingDirectory of a killed process left. Safe only while no other process
// can be working in one, so the caller holds the run lock. Failures are
// ignored: a leftover that stays is never used.
void RemoveStaleStaging(const std::string& parent, const std::string& prefix);

// Moves into the directory `into` what the directory `from` holds that `into`
// lacks, at every depth: a regular file or directory of root's or the running
// user's (TrustedOwner) moves, or is made anew, beside what `into` already
// holds, made go-w; where both hold a directory of one name the two merge;
// where `into` holds anything else of that name, `into` keeps its own. A
// symbolic link, another user's file or directory, or anything else is
// dropped: one text each in `dropped`, its path relative to `from` and why.
// The top-level entries named in `skipped` are left where they are. Both
// directories must lie where no other user can reach them (a
// StagingDirectory): the walk never follows a link, but trusts that nothing
// changes meanwhile.
void CarryOver(const std::string& from, const std::string& into, const std::vector<std::string>& skipped,
               std::vector<std::string>* dropped);
