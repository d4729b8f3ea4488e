// SPDX-License-Identifier: Apache-2.0
// Turning a flash engine's wait status into the exit code the vendor tables map.
#pragma once

// The engine's exit status; 128 + the signal number when a signal ended it (as
// shells report it), so that a killed engine never reads as success; 255 when no
// shell could be started (status -1).
int ExitCodeFromWaitStatus(int waitStatus);
