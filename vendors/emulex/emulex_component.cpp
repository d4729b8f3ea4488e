// placeholder: not yet written
#include "vendors/emulex/emulex_component.h"

namespace EmulexComp {
bool CComponent::Discover() { return false; }
std::wstring CComponent::NormalizeVersion(const std::wstring& version) { return version; }
int CComponent::PrepareKit() { return 0; }
int CComponent::Flash() { return 7; }
int EmulexResultFromExitCode(int exitCode) { return exitCode; }
}  // namespace EmulexComp
