// SPDX-License-Identifier: Apache-2.0
// An adapter access file that reaches up into the component.
#include "fcaccess/adapter_table.h"
#include "framework/base_component.h"
