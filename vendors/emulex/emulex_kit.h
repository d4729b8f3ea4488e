// SPDX-License-Identifier: Apache-2.0
// The Emulex flash kit in the package: its archive unpacked, checked and put
// in place, found again, and its query command.
#pragma once

#include <string>
#include <vector>

namespace EmulexComp {

// The flash command's script, as a pattern the shell expands in the package.
inline const char kKitScript[] = "./elxflashStandalone*/lx/elxflash.sh";
// The kit archives of the package.
inline const char kKitArchives[] = "elxflashStandalone*.zip";

// The names in the package directory (the working directory) that a shell
// pattern names; none when it names nothing.
std::vector<std::string> PackageGlob(const char* pattern);

// Unpacks the one kit archive, makes the kit go-w, checks its script, makes it
// executable and copies the package's images into it, all in a private
// directory of root's that no other user can reach; only then is the kit
// renamed into place, so what runs is what was checked. False with the reason
// when any step fails; the private directory goes either way. Nothing of the
// package is deleted: a package with two archives or two kit directories is
// refused, not cleaned up.
bool UnpackKit(std::string* problem);

// The one kit directory in the package: itself a directory and not a link,
// holding lx/elxflash.sh. False with the reason otherwise.
bool FindKit(std::string* name, std::string* problem);

// The query command of kit directory `kit` (a name in the package): its
// script, quoted as one shell word, with /q.
std::string KitQueryCommand(const std::string& kit);

}  // namespace EmulexComp
