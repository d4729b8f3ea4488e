// SPDX-License-Identifier: Apache-2.0
// A host helper that includes only host/.
#include "host/text.h"
