// Process entry point: builds the vendor component this program runs, parses the
// command line into it and turns the outcome into the exit code.
#if defined(FWRUN_VENDOR_QLOGIC)
#include "vendors/qlogic/qlogic_component.h"
using VendorComponent = QLogicComp::CComponent;
#elif defined(FWRUN_VENDOR_EMULEX)
#include "vendors/emulex/emulex_component.h"
using VendorComponent = EmulexComp::CComponent;
#else
#include "vendors/brocade/brocade_component.h"
using VendorComponent = BrocadeComp::CComponent;
#endif

#include "framework/console.h"

int main(int argc, char* argv[]) {
  VendorComponent component;
  switch (component.ParseCommandLine(argc, argv)) {
    case CBaseCmp::kCmdUnusable:
      ConsoleWriteLine("ERROR! : Failed to parse command line");
      return 7;
    case CBaseCmp::kCmdHelp:
      return 3;
    default:
      return component.Run();
  }
}
