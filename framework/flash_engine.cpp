// SPDX-License-Identifier: Apache-2.0
#include "framework/flash_engine.h"

#include <sys/wait.h>

int ExitCodeFromWaitStatus(int waitStatus) {
  if (waitStatus == -1) return 255;
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return (waitStatus >> 8) & 0xFF;
}
