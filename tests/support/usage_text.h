// The usage text the programs print for /h and for a /d without a path.
#pragma once

inline const char kUsageText[] =
    "FWXXXXXX.fwrun [options]\n"
    "    options\n"
    "    --------------------------\n"
    "    /f = Force the installation\n"
    "    /s = Execute silently\n"
    "    /d [path] = Perform self-discovery and output to [path]\n";
