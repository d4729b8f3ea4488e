// SPDX-License-Identifier: Apache-2.0
// Running a flash engine: CBaseCmp::RunFlashEngine and EngineInPlace live in
// flash_engine.cpp, beside the turning of its wait status into the exit code
// that the vendor tables map.
#pragma once

// The engine's exit status; 128 + the signal number when a signal ended it (as
// shells report it), so that a killed engine never reads as success; 255 when no
// shell could be started (status -1).
int ExitCodeFromWaitStatus(int waitStatus);
