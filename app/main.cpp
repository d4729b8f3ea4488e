// SPDX-License-Identifier: Apache-2.0
// Process entry point: builds the vendor component this program runs, parses the
// command line into it and turns the outcome into the exit code.
#if defined(FWRUN_VENDOR_QLOGIC)
#include "vendors/qlogic/qlogic_component.h"
using VendorComponent = QLogicComp::CComponent;
constexpr char kProgram[] = "fwrun-qlogic";
constexpr char kComponent[] = "qlogic";
#elif defined(FWRUN_VENDOR_EMULEX)
#include "vendors/emulex/emulex_component.h"
using VendorComponent = EmulexComp::CComponent;
constexpr char kProgram[] = "fwrun-emulex";
constexpr char kComponent[] = "emulex";
#else
#include "vendors/brocade/brocade_component.h"
using VendorComponent = BrocadeComp::CComponent;
constexpr char kProgram[] = "fwrun";
constexpr char kComponent[] = "brocade";
#endif

#include "host/console.h"
#include "host/program_identity.h"
#include "host/system_env.h"
#include "framework/command_line.h"
#include "framework/run_journal.h"
#include "framework/run_outcome.h"
#include "framework/run_record.h"

int main(int argc, char* argv[]) {
  // What the program itself reads of its environment (TZ for the journal's
  // time) is what its commands get, never more of the caller's.
  ResetOwnEnvironment();
  SetProgramIdentity({kProgram, kComponent, FWRUN_VERSION});
  // Before the component exists: asking for the version leaves no log behind.
  if (AsksForVersion(argc, argv)) {
    ConsoleWriteLine(VersionText());
    return 0;
  }
  RunRecorder recorder(argc, argv);
  VendorComponent component;
  switch (component.ParseCommandLine(argc, argv)) {
    case CBaseCmp::kCmdUnusable:
      ConsoleWriteLine("ERROR! : Failed to parse command line");
      return kExitUnusable;
    case CBaseCmp::kCmdHelp:
      return kExitDone;
    default: {
      const int exitCode = recorder.Finish(component, component.Run());
      JournalRun(component, exitCode);
      return exitCode;
    }
  }
}
