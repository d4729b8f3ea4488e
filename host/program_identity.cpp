// SPDX-License-Identifier: Apache-2.0
#include "host/program_identity.h"

namespace {

// Built on first use, so a caller running during static initialization still finds the default
// identity in place.
ProgramIdentity& Identity() {
  static ProgramIdentity identity{"fwrun", "brocade", FWRUN_VERSION};
  return identity;
}

}  // namespace

void SetProgramIdentity(const ProgramIdentity& identity) { Identity() = identity; }

const ProgramIdentity& CurrentProgram() { return Identity(); }
