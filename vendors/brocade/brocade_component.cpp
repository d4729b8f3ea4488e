// placeholder: not yet written
#include "vendors/brocade/brocade_component.h"

namespace BrocadeComp {
std::wstring CComponent::NormalizeVersion(const std::wstring& version) { return version; }
void CComponent::BuildDeviceList() {}
int CComponent::Flash() { return 7; }
bool CComponent::CheckKernelVersion() { return false; }
}  // namespace BrocadeComp
