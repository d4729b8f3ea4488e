// placeholder: not yet written
#include "vendors/qlogic/qlogic_component.h"

namespace QLogicComp {
std::wstring CComponent::NormalizeVersion(const std::wstring& version) { return version; }
void CComponent::BuildDeviceList() {}
int CComponent::Flash() { return 7; }
int CComponent::FindReferenceDevice(const std::wstring& deviceId) { return CBaseCmp::FindReferenceDevice(deviceId); }
int QLogicResultFromExitCode(int exitCode) { return exitCode; }
}  // namespace QLogicComp
